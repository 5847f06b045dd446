// Reading and writing what the tools take in and put out: whole files of
// bounded size, the standard streams with every write checked, and a
// result file opened before the work that makes the result.
#ifndef NOLU_TOOLS_LIB_FILES_H
#define NOLU_TOOLS_LIB_FILES_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace nolu_tool {

// Far more than the longest file of codes; stops reading a device or a
// stream that never ends.
constexpr size_t kMaxInputBytes = 16u << 20;

// What messages call the standard streams.
extern const char kStandardInput[];   // "standard input"
extern const char kStandardOutput[];  // "standard output"

// Reads a whole file of at most kMaxInputBytes; "-" is standard input when
// dash_is_stdin is set. False, and *error saying why, otherwise.
bool read_file(const std::string &path, std::string *text, std::string *error,
               bool dash_is_stdin = false);
// Writes a whole file; false, and *error saying why, when that fails.
bool write_file(const std::string &path, const std::string &text,
                std::string *error);

// Writes all of `text` to an open stream and flushes it. False, and *error
// "cannot write NAME: <the errno text>", when any of it was not written.
bool write_stream(FILE *stream, const std::string &name,
                  const std::string &text, std::string *error);

// write_stream to standard output. A failure is remembered, so that
// close_standard_output does not report it a second time.
bool write_standard_output(const std::string &text, std::string *error);

// At the end of a tool: standard output flushed, checked and closed. False,
// and *error naming it with the errno text, when that fails, unless
// write_standard_output has reported a failure already.
bool close_standard_output(std::string *error);

// A file an option names for a result, opened before the work that makes
// the result, so that a path that cannot be written is refused before
// anything is done. It is emptied only when the result is written; a file
// that open() created and nothing was written to is removed again.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile() { discard(); }

  // Opens PATH for writing, creating it when missing. False, and *error
  // "cannot write PATH: <the errno text>", when it cannot be.
  bool open(const std::string &path, std::string *error);
  bool is_open() const { return fd_ >= 0; }
  const std::string &path() const { return path_; }
  // Replaces the file's content by `text` and closes it; every write and
  // the close checked. False, and *error as for open(), when one failed.
  bool write(const std::string &text, std::string *error);
  // Closes it unwritten; a file open() created is removed.
  void discard();

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
};

}  // namespace nolu_tool

#endif
