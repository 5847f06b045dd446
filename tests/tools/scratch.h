// What the tool tests that run the built programs share: a scratch
// directory whose files go with it, reading back what a run wrote, and
// substring checks for their output.
#ifndef NOLU_TESTS_TOOLS_SCRATCH_H
#define NOLU_TESTS_TOOLS_SCRATCH_H

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tool_test {

inline bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// How often `part` occurs in `text`, counting overlapping occurrences.
inline size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// The whole text of a file; "" when it cannot be read.
inline std::string read_file(const std::string &path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// A directory of one test's own files, made by make_dir() and taken away
// with them by remove_dir().
class ScratchFiles {
 protected:
  // Makes /tmp/PREFIX-XXXXXX; false when it cannot.
  bool make_dir(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return false;
    dir_ = pattern;
    return true;
  }
  void remove_dir() {
    remove_files();
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // Writes a file into the directory and returns its path.
  std::string file(const std::string &name, const std::string &text) {
    const std::string at = path(name);
    std::ofstream(at) << text;
    return at;
  }
  // The path of a file a run will write, removed with the others.
  std::string path(const std::string &name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  void remove_files() {
    for (const std::string &f : files_) unlink(f.c_str());
    files_.clear();
  }

  std::string dir_;
  std::vector<std::string> files_;
};

}  // namespace tool_test

#endif
