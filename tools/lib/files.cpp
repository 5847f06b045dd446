/*
 * Does the file and stream work of the tools and turns failures into a false result with a message
 * built from errno. Text for standard output goes through write_standard_output, which sets a flag
 * when it fails; close_standard_output, called last, reads that flag to stay quiet about a failure
 * already reported. OutputFile splits one write over two calls: open() takes the descriptor and
 * notes whether it created the file, then write() or discard() ends that state.
 */
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nolu_tool {

const char kStandardInput[] = "standard input";
const char kStandardOutput[] = "standard output";

namespace {

// Set once a write to standard output has failed and been reported.
bool g_standard_output_failed = false;

// Takes the errno value as an argument because a later call such as fclose may have changed errno.
std::string cannot_write(const std::string &name, int err) {
  return "cannot write " + name + ": " + strerror(err);
}

}  // namespace

bool read_file(const std::string &path, std::string *text, std::string *error,
               bool dash_is_stdin) {
  const bool from_stdin = dash_is_stdin && path == "-";
  const std::string name = from_stdin ? kStandardInput : path;
  FILE *f = from_stdin ? stdin : fopen(path.c_str(), "re");
  if (f == nullptr) {
    *error = "cannot read " + name + ": " + strerror(errno);
    return false;
  }
  text->clear();
  char buf[4096];
  size_t n;
  bool too_large = false;
  while (!too_large && (n = fread(buf, 1, sizeof buf, f)) > 0) {
    text->append(buf, n);
    // Checked after each buffer, so an endless input is read at most one buffer past the limit.
    too_large = text->size() > kMaxInputBytes;
  }
  const bool failed = ferror(f) != 0;
  // Saved before fclose, which may change errno.
  const int err = errno;
  if (!from_stdin) fclose(f);
  if (too_large) {
    *error = name + " is larger than " + std::to_string(kMaxInputBytes >> 20) +
             " MiB: that is no file of codes";
    return false;
  }
  if (failed) {
    *error = "cannot read " + name + ": " + strerror(err);
    return false;
  }
  return true;
}

bool write_file(const std::string &path, const std::string &text,
                std::string *error) {
  FILE *f = fopen(path.c_str(), "we");
  if (f == nullptr) {
    *error = cannot_write(path, errno);
    return false;
  }
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  const int err = errno;
  // fclose writes out what is still buffered, so a full disk may show up only here. When fwrite
  // has failed already, its errno is the one reported.
  if (fclose(f) != 0 || !ok) {
    *error = cannot_write(path, ok ? errno : err);
    return false;
  }
  return true;
}

bool write_stream(FILE *stream, const std::string &name,
                  const std::string &text, std::string *error) {
  // Cleared so that a nonzero value afterwards comes from these calls. If it stays 0 while the
  // stream's error flag is set, the failure is an older one and gets its own message.
  errno = 0;
  const bool written =
      fwrite(text.data(), 1, text.size(), stream) == text.size();
  int err = errno;
  const bool flushed = fflush(stream) == 0;
  if (err == 0) err = errno;
  if (written && flushed && ferror(stream) == 0) return true;
  *error = err != 0
               ? cannot_write(name, err)
               : "cannot write " + name + ": an earlier write to it failed";
  return false;
}

bool write_standard_output(const std::string &text, std::string *error) {
  if (write_stream(stdout, kStandardOutput, text, error)) return true;
  g_standard_output_failed = true;
  return false;
}

bool close_standard_output(std::string *error) {
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  int err = errno;
  const bool clean = ferror(stdout) == 0;
  const bool closed = fclose(stdout) == 0;
  if (err == 0) err = errno;
  // After a failure already reported this returns true, which then does not mean that the output
  // is complete.
  if ((flushed && clean && closed) || g_standard_output_failed) return true;
  *error = err != 0 ? cannot_write(kStandardOutput, err)
                    : std::string(
                          "cannot write standard output: an earlier "
                          "write to it failed");
  return false;
}

bool OutputFile::open(const std::string &path, std::string *error) {
  discard();
  path_ = path;
  // Created only when missing, so that a file already there is emptied no
  // sooner than the result is written into it.
  created_ = true;
  // O_EXCL makes the call fail on an existing path, so success shows that this object created the
  // file and may remove it.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0 && errno == EEXIST) {
    created_ = false;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // A link to a file that is not there (yet) is followed and created.
    if (fd_ < 0 && errno == ENOENT) {
      created_ = true;
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
  }
  if (fd_ >= 0) return true;
  *error = cannot_write(path, errno);
  created_ = false;
  return false;
}

bool OutputFile::write(const std::string &text, std::string *error) {
  if (fd_ < 0) {
    *error = cannot_write(path_, EBADF);
    return false;
  }
  int err = 0;
  struct stat st;
  // Only a regular file has a content to replace; a device or a pipe
  // takes the text as it comes.
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd_, 0) != 0)
    err = errno;
  // A write may take only part of the text, so the loop goes on from `done`. An interrupted write
  // matches no branch and is tried again; a return of 0 becomes EIO, or the loop would spin.
  for (size_t done = 0; err == 0 && done < text.size();) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      err = errno;
    else if (n == 0)
      err = EIO;
  }
  // On Linux a close cut short by a signal has closed the file all the same.
  if (::close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
  // From here discard() does nothing, so the file stays in place even after a failed write.
  fd_ = -1;
  created_ = false;
  if (err == 0) return true;
  *error = cannot_write(path_, err);
  return false;
}

void OutputFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (created_) unlink(path_.c_str());
  created_ = false;
}

}  // namespace nolu_tool
