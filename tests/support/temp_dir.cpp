/*
 * Creates a uniquely named directory, writes test files into it and deletes it again. An empty
 * path_ means that no directory is held.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace support {

bool TempDir::make(const std::string &prefix) {
  remove();
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (mkdtemp(&pattern[0]) == nullptr) {
    ADD_FAILURE() << "cannot make the directory " << pattern << ": "
                  << strerror(errno) << " (errno " << errno
                  << "); check that /tmp is there and writable";
    return false;
  }
  path_ = pattern;
  return true;
}

void TempDir::remove() {
  if (path_.empty()) return;
  // The error_code overload reports failure without throwing, which matters because the destructor
  // calls this.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  EXPECT_FALSE(error) << "cannot remove " << path_ << ": " << error.message();
  path_.clear();
}

std::string TempDir::file(const std::string &name, const std::string &text,
                          int mode) {
  const std::string at = path(name);
  std::ofstream out(at, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so the check below also sees late write errors.
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write " << at;
  if (mode >= 0) {
    EXPECT_EQ(chmod(at.c_str(), static_cast<mode_t>(mode)), 0)
        << "cannot set the mode of " << at << ": " << strerror(errno);
  }
  return at;
}

}  // namespace support
