// A fuzz target's inputs replayed where libFuzzer is not built: every file
// named, and every file in each directory named (in name order), is given
// to LLVMFuzzerTestOneInput once, as the fuzzer gives its corpus. A fault
// ends the program as it ends the fuzzer (an abort, a sanitizer's
// report); a file that cannot be read, or no input at all, exits 1.
//
// Files are listed and looked at with 64-bit inode numbers and sizes: on a
// 32-bit target the plain calls fail with EOVERFLOW for a file whose inode
// number does not fit in 32 bits, as many a host's file system gives them.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool read_whole(const std::string &path, std::vector<uint8_t> *bytes) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    bytes->insert(bytes->end(), buf, buf + n);
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok;
}

// The files to replay for one argument: itself, or a directory's files.
// False, with *failed the path and errno why, when one cannot be looked at.
bool inputs_of(const std::string &path, std::vector<std::string> *files,
               std::string *failed) {
  *failed = path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return true;
  }
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> found;
  errno = 0;
  while (const dirent *entry = readdir(dir)) {
    const std::string file = path + "/" + entry->d_name;
    if (stat(file.c_str(), &st) != 0) {
      const int err = errno;
      closedir(dir);
      *failed = file;
      errno = err;
      return false;
    }
    if (S_ISREG(st.st_mode)) found.push_back(file);
    errno = 0;
  }
  const int err = errno;  // readdir's, when it failed
  closedir(dir);
  if (err != 0) {
    errno = err;
    return false;
  }
  std::sort(found.begin(), found.end());
  files->insert(files->end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string failed;
    if (!inputs_of(argv[i], &files, &failed)) {
      std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0],
                   failed.c_str(), std::strerror(errno));
      return 1;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "%s: no inputs (give files or directories)\n",
                 argv[0]);
    return 1;
  }
  std::vector<uint8_t> bytes;
  for (const std::string &file : files) {
    if (!read_whole(file, &bytes)) {
      std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], file.c_str(),
                   std::strerror(errno));
      return 1;
    }
    // The input is named first, so that a fault's report follows its name.
    std::fprintf(stderr, "%s\n", file.c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
