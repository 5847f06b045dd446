// What the tool tests that run the built programs share: a scratch
// directory whose files go with it, and a substring check for their output.
#ifndef NOLU_TESTS_TOOLS_SCRATCH_H
#define NOLU_TESTS_TOOLS_SCRATCH_H

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace tool_test {

inline bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Files of one test in the directory dir_ (made by the fixture with
// mkdtemp); remove_files() takes them away again.
class ScratchFiles {
 protected:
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
