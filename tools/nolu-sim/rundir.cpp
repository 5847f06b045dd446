/*
 * Makes the run's directory, writes new files into it and deletes it with its contents. create has
 * to succeed before file and write are used, since both build on path_; remove clears path_, so
 * the destructor does nothing after an explicit remove.
 */
#include "rundir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nolu_sim {

namespace {

// Empties the directory open at `fd` (closed here), without following a
// symbolic link out of it. Returns 0 or the first errno met.
int empty_dir(int fd) {
  // On success the stream owns fd and closedir closes it; on failure fd must be closed here.
  DIR *dir = fdopendir(fd);
  if (!dir) {
    const int err = errno;
    close(fd);
    return err;
  }
  int first = 0;
  while (dirent *entry = readdir(dir)) {
    const char *name = entry->d_name;
    if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
    if (unlinkat(dirfd(dir), name, 0) == 0) continue;
    int err = errno;
    // unlink refuses a directory with EISDIR on Linux and EPERM under POSIX, so both lead to
    // opening it as one. A plain file that gave EPERM then fails with ENOTDIR.
    if (err == EISDIR || err == EPERM) {
      const int sub = openat(dirfd(dir), name,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      err = sub < 0 ? errno : empty_dir(sub);
      if (!err && unlinkat(dirfd(dir), name, AT_REMOVEDIR) != 0) err = errno;
    }
    // The loop goes on after a failure, so the rest is still removed.
    if (err && !first) first = err;
  }
  closedir(dir);
  return first;
}

}  // namespace

bool RunDir::create(std::string *error) {
  const char *tmp = getenv("TMPDIR");
  std::string templ =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/nolu-sim-XXXXXX";
  if (!mkdtemp(&templ[0])) {
    *error = "cannot make a run directory like " + templ + ": " +
             strerror(errno) + " (TMPDIR names where it goes)";
    return false;
  }
  // Absolute, so that the paths in it hold after the command changes
  // directory (TMPDIR may be relative).
  char *real = realpath(templ.c_str(), nullptr);
  if (real == nullptr) {
    *error =
        "cannot find the run directory " + templ + " again: " + strerror(errno);
    // path_ is still empty, so the destructor would not remove this directory.
    rmdir(templ.c_str());
    return false;
  }
  path_ = real;
  free(real);
  return true;
}

bool RunDir::write(const std::string &name, const std::string &text,
                   std::string *error) const {
  const std::string path = file(name);
  // O_EXCL makes a second write of the same name fail.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  int err = errno;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    err = errno;
    if (ok) done += static_cast<size_t>(n);
  }
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) *error = "cannot write " + path + ": " + strerror(err);
  return ok;
}

bool RunDir::remove(std::string *error) {
  if (path_.empty()) return true;
  const int fd =
      open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int err = fd < 0 ? errno : empty_dir(fd);
  if (!err && rmdir(path_.c_str()) != 0) err = errno;
  // A directory that is already gone counts as removed.
  if (err == ENOENT) err = 0;
  if (err && error)
    *error = "cannot remove the run directory " + path_ + ": " + strerror(err);
  path_.clear();
  return err == 0;
}

}  // namespace nolu_sim
