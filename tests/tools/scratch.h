// What the tool tests that run the built programs share: a scratch
// directory that goes with all it holds, reading back what a run wrote, and
// substring checks for their output.
#ifndef NOLU_TESTS_TOOLS_SCRATCH_H
#define NOLU_TESTS_TOOLS_SCRATCH_H

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tool_test {

// The shared program runner and temporary directory (tests/support/).
using namespace support;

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

// A directory of one test's own files (support/temp_dir.h).
using support::ScratchFiles;

}  // namespace tool_test

#endif
