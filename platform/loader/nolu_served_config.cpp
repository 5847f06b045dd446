#include "nolu_served_config.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nolu_loader.h"

extern char **environ;

namespace nolu_loader {

namespace {

// An unset variable and an empty one look the same to callers: both give "".
std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "";
}

// Whether the chip stand-in is loaded in this process as a wrapper said
// it would be.
bool stand_in_loaded() {
  if (env(kStandInExpected).empty()) return false;
  std::string ignored;
  return !stand_in_missing(&ignored);
}

// This program's arguments as it was started.
bool own_arguments(std::vector<std::string> *args) {
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may change errno, and serve_config() reports the value that read() left.
      const int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Each argument ends in a NUL: "tool\0-x\0" gives "tool" (end 4), then "-x" (end 7), and stops
  // at 8, the size. Two NULs in a row keep an empty argument. Text without a final NUL is taken to
  // its end.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    args->push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (args->empty()) errno = ENOENT;
  return !args->empty();
}

// Descriptors are marked and not closed, so they still work here if the exec fails. The entries
// "." and ".." become 0 through atoi and are passed over with the standard streams.
void close_on_exec_above_stderr() {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (dirent *entry = readdir(dir)) {
    const int fd = atoi(entry->d_name);
    if (fd > 2 && fd != own) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  closedir(dir);
}

bool fail(ServeFailure *failure, ServeFailure::Kind kind, int error) {
  failure->kind = kind;
  failure->error = error;
  return false;
}

}  // namespace

std::string served_config() {
  // The environment is inherited even where the preload is not, so the variables alone do not
  // prove that the file is served.
  if (env("NOLU_SIM_REAL") != "1" || !stand_in_loaded()) return "";
  return env("NOLU_SIM_CONFIG");
}

bool serve_config(const std::string &file, const ServeSettings &settings,
                  ServeFailure *failure) {
  // Absolute, so that it holds wherever the module is; a file this
  // process can read.
  char *real = realpath(file.c_str(), nullptr);
  if (real == nullptr) return fail(failure, ServeFailure::kUnreadable, errno);
  const std::string path = real;
  free(real);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0)
    return fail(failure, ServeFailure::kUnreadable, errno);
  // A directory passes the stat and read-access tests above, so it needs its own refusal.
  if (S_ISDIR(st.st_mode)) return fail(failure, ServeFailure::kUnreadable, EISDIR);
  if (served_config() == path) return true;
  // Without this stop, a process whose preload did not take would start itself again without end.
  if (env("NOLU_SIM_REAL") == "1" && env("NOLU_SIM_CONFIG") == path)
    return fail(failure, ServeFailure::kPreloadLost, 0);
  std::string library;
  std::string looked;
  for (const std::string &place : settings.stand_in_places) {
    // A place that is readable but cannot be resolved is listed in looked too, and the search goes
    // on.
    if (access(place.c_str(), R_OK) == 0) {
      char *found = realpath(place.c_str(), nullptr);
      if (found) library = found;
      free(found);
      if (!library.empty()) break;
    }
    looked += (looked.empty() ? "" : ", ") + place;
  }
  if (library.empty()) {
    failure->looked = looked;
    return fail(failure, ServeFailure::kNoStandIn, 0);
  }
  std::vector<std::string> args;
  if (!own_arguments(&args)) return fail(failure, ServeFailure::kNoArguments, errno);

  // Under nolu-sim or nolu-trace their settings stay, the configuration
  // replaced; otherwise none but these.
  const bool wrapped = !env(kStandInExpected).empty();
  std::string preload;
  // A sanitized library needs the sanitizer's runtime loaded before it.
  if (!settings.sanitizer_runtime.empty()) preload = settings.sanitizer_runtime + ":";
  preload += library;
  std::vector<std::string> vars;
  for (char **e = environ; e && *e; ++e) {
    const std::string item = *e;
    if (item.rfind("LD_PRELOAD=", 0) == 0) {
      if (item.size() > 11) preload += ":" + item.substr(11);
      continue;
    }
    // The three names dropped in every case are set anew below, so none appears twice.
    // NOLU_SIM_RUNNER survives a wrapped run, which keeps the wrapper's name in the message of
    // stand_in_missing().
    if (item.rfind("NOLU_SIM_", 0) == 0 &&
        (!wrapped || item.rfind("NOLU_SIM_REAL=", 0) == 0 ||
         item.rfind("NOLU_SIM_CONFIG=", 0) == 0 ||
         item.rfind("NOLU_SIM_EXPECTED=", 0) == 0))
      continue;
    vars.push_back(item);
  }
  vars.push_back("LD_PRELOAD=" + preload);
  vars.push_back("NOLU_SIM_REAL=1");
  vars.push_back("NOLU_SIM_CONFIG=" + path);
  vars.push_back(std::string(kStandInExpected) + "=" + library);
  // These arrays point into the strings of args and vars, so they are built only once both vectors
  // have stopped growing.
  std::vector<char *> argv, envp;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string &v : vars) envp.push_back(&v[0]);
  envp.push_back(nullptr);
  // The exec discards this process's memory, and with it any stdio output still buffered.
  fflush(nullptr);
  if (settings.close_inherited) close_on_exec_above_stderr();
  // Going through /proc/self/exe finds the running binary even if argv[0] is relative or came from
  // a PATH search. The call returns only on failure.
  execve("/proc/self/exe", argv.data(), envp.data());
  return fail(failure, ServeFailure::kNoRestart, errno);
}

}  // namespace nolu_loader
