// A directory of one test's own files under /tmp, taken away with all it
// holds when the test is done.
#ifndef NOLU_TESTS_SUPPORT_TEMP_DIR_H
#define NOLU_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

namespace support {

class TempDir {
 public:
  TempDir() = default;
  // Made at once; path() is empty when it could not be.
  explicit TempDir(const std::string &prefix) { make(prefix); }
  ~TempDir() { remove(); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // Makes /tmp/PREFIX-XXXXXX (the one made before is removed first); false
  // when it cannot, the reason with its errno added to the test's failures.
  bool make(const std::string &prefix);
  // Removes the directory and everything in it.
  void remove();

  const std::string &path() const { return path_; }
  // The path of `name` in the directory (a file a run will write).
  std::string path(const std::string &name) const {
    return path_ + "/" + name;
  }
  // Writes `text` into `name` in the directory, with the permissions `mode`
  // when one is given (0000 too), and returns its path; a file that cannot
  // be written fails the test.
  std::string file(const std::string &name, const std::string &text,
                   int mode = -1);

 private:
  std::string path_;
};

// For a fixture: the directory as make_dir(), remove_dir(), file(), path()
// and dir_ (its path).
class ScratchFiles {
 protected:
  bool make_dir(const std::string &prefix) {
    const bool made = scratch_.make(prefix);
    dir_ = scratch_.path();
    return made;
  }
  void remove_dir() { scratch_.remove(); }
  std::string file(const std::string &name, const std::string &text) {
    return scratch_.file(name, text);
  }
  std::string path(const std::string &name) const {
    return scratch_.path(name);
  }

  TempDir scratch_;
  std::string dir_;
};

}  // namespace support

#endif
