// The source tree keeps its shape: the module's layers include only what
// lies below them, and the host build (CMake) and the Android build
// (Android.bp) compile the same files with the same warnings.
// 64-bit inode numbers on a 32-bit target: without this, readdir fails
// with EOVERFLOW on most file systems.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rig.h"

namespace {

const std::string kRoot = NOLU_SOURCE_DIR;

using rig::read_file;

std::vector<std::string> files_in(const std::string &folder) {
  std::vector<std::string> out;
  DIR *dir = opendir((kRoot + "/" + folder).c_str());
  if (dir == nullptr) return out;
  while (dirent *e = readdir(dir)) {
    const std::string name = e->d_name;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string ext = name.substr(dot);
    if (ext == ".cpp" || ext == ".h") out.push_back(name);
  }
  closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

// The module's folders from the top down; each may include headers of its
// own folder and of the folders after it, and the public and platform
// headers, which lie below them all.
const std::vector<std::string> kLayers = {"hal", "device", "chip", "bus",
                                          "config"};

TEST(Layout, ModuleLayersIncludeOnlyDownwards) {
  const std::regex include(R"re(#\s*include\s*"([^"]+)")re");
  int seen = 0;
  for (size_t layer = 0; layer < kLayers.size(); ++layer) {
    const std::string &folder = kLayers[layer];
    for (const std::string &file : files_in(folder)) {
      const std::string text = read_file(kRoot + "/" + folder + "/" + file);
      for (std::sregex_iterator it(text.begin(), text.end(), include), end;
           it != end; ++it) {
        ++seen;
        const std::string target = (*it)[1];
        // "x.h" is in the same folder, "../f/x.h" in folder f, and a bare
        // name found on the include path is the public header.
        std::string in = folder;
        if (target.compare(0, 3, "../") == 0)
          in = target.substr(3, target.find('/', 3) - 3);
        else if (target == "nolu_ir.h")
          continue;
        const auto at = std::find(kLayers.begin(), kLayers.end(), in);
        ASSERT_NE(at, kLayers.end())
            << folder << "/" << file << " includes " << target
            << ", which is not a module header";
        EXPECT_GE(static_cast<size_t>(at - kLayers.begin()), layer)
            << folder << "/" << file << " includes " << target
            << " from the layer above it";
      }
    }
  }
  EXPECT_GT(seen, 5) << "no includes found: is the tree where it was?";
}

// The `srcs` of the Android.bp module named `name`.
std::vector<std::string> bp_sources(const std::string &bp,
                                    const std::string &name) {
  std::vector<std::string> out;
  const size_t at = bp.find("name: \"" + name + "\"");
  if (at == std::string::npos) return out;
  const size_t srcs = bp.find("srcs:", at);
  const size_t end = bp.find(']', srcs);
  const std::regex quoted("\"([^\"]+)\"");
  const std::string list = bp.substr(srcs, end - srcs);
  for (std::sregex_iterator it(list.begin(), list.end(), quoted), e; it != e;
       ++it)
    out.push_back((*it)[1]);
  return out;
}

// The sources of a CMake target `add_library(name ...)` or
// `add_executable(name ...)` in the file at path, relative to the root.
std::vector<std::string> cmake_sources(const std::string &dir,
                                       const std::string &name) {
  std::vector<std::string> out;
  const std::string text = read_file(kRoot + "/" + dir + "/CMakeLists.txt");
  const std::regex call("add_(library|executable)\\(" + name +
                        "\\s+([^)]*)\\)");
  std::smatch m;
  if (!std::regex_search(text, m, call)) return out;
  std::istringstream words(m[2].str());
  for (std::string w; words >> w;) {
    if (w == "SHARED" || w == "STATIC" || w == "MODULE") continue;
    out.push_back(dir == "." ? w : dir + "/" + w);
  }
  return out;
}

// The .cpp files directly in a folder of the tree, as "folder/file.cpp".
std::vector<std::string> cpp_files_in(const std::string &folder) {
  std::vector<std::string> out;
  for (const std::string &f : files_in(folder))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".cpp")
      out.push_back(folder + "/" + f);
  return out;
}

TEST(Layout, BothBuildsCompileTheSameModuleSources) {
  const std::string bp = read_file(kRoot + "/Android.bp");
  std::vector<std::string> android = bp_sources(bp, "consumerir.default");
  std::vector<std::string> host = cmake_sources(".", "consumerir");
  ASSERT_FALSE(android.empty());
  ASSERT_FALSE(host.empty());
  std::sort(android.begin(), android.end());
  std::sort(host.begin(), host.end());
  EXPECT_EQ(android, host);
  // Every module source is in the build.
  std::vector<std::string> present;
  for (const std::string &folder : kLayers)
    for (const std::string &file : cpp_files_in(folder))
      present.push_back(file);
  std::sort(present.begin(), present.end());
  EXPECT_EQ(present, host) << "a module source is missing from the build";
}

// Each Android.bp module and the CMake targets it corresponds to: a file
// added to one build and not the other fails here.
struct BuildPair {
  const char *bp_name;
  std::vector<std::pair<std::string, std::string>> cmake;  // dir, target
  const char *globbed = nullptr;  // a CMake target built from this folder
};

TEST(Layout, EveryAndroidModuleHasTheCMakeTargetsSources) {
  const std::string bp = read_file(kRoot + "/Android.bp");
  const std::vector<BuildPair> pairs = {
      {"android.hardware.ir-service.nolu",
       {{"service", "nolu_ir_service"},
        {"service", "android.hardware.ir-service.nolu"}}},
      {"libnolu_loader", {{"platform/loader", "nolu_loader"}}},
      {"nolu-ir", {{"tools", "nolu-ir"}}},
      {"libnolu_tool", {}, "tools/lib"},
  };
  for (const BuildPair &pair : pairs) {
    SCOPED_TRACE(pair.bp_name);
    std::vector<std::string> android = bp_sources(bp, pair.bp_name);
    std::vector<std::string> host;
    for (const auto &target : pair.cmake)
      for (const std::string &src : cmake_sources(target.first, target.second))
        host.push_back(src);
    if (pair.globbed) host = cpp_files_in(pair.globbed);
    ASSERT_FALSE(android.empty());
    ASSERT_FALSE(host.empty());
    std::sort(android.begin(), android.end());
    std::sort(host.begin(), host.end());
    EXPECT_EQ(android, host);
  }
}

// The `cflags` of every cc_ module of Android.bp hold the warnings.
TEST(Layout, EveryAndroidModuleBuildsWithTheWarnings) {
  const std::string bp = read_file(kRoot + "/Android.bp");
  const std::regex module(R"(\ncc_[a-z_]+ \{)");
  int modules = 0;
  for (std::sregex_iterator it(bp.begin(), bp.end(), module), end; it != end;
       ++it) {
    ++modules;
    const size_t from = static_cast<size_t>(it->position());
    const size_t to = bp.find("\n}", from);
    const std::string body = bp.substr(from, to - from);
    for (const char *flag : {"\"-Wall\"", "\"-Wextra\"", "\"-Werror\""})
      EXPECT_NE(body.find(flag), std::string::npos)
          << flag << " missing in" << body.substr(0, body.find('\n', 1));
  }
  EXPECT_GE(modules, 4);
}

TEST(Layout, BothBuildsUseTheSameWarningsAndExportList) {
  const std::string bp = read_file(kRoot + "/Android.bp");
  const std::string cmake = read_file(kRoot + "/CMakeLists.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(cmake, m,
                                std::regex(R"(set\(NOLU_WARNINGS ([^)]*)\))")));
  std::istringstream words(m[1].str());
  int flags = 0;
  for (std::string flag; words >> flag; ++flags)
    EXPECT_NE(bp.find("\"" + flag + "\""), std::string::npos)
        << flag << " is in the CMake build but not in Android.bp";
  EXPECT_GE(flags, 3);
  EXPECT_NE(bp.find("version_script: \"exports.map\""), std::string::npos);
  EXPECT_NE(cmake.find("--version-script=${CMAKE_CURRENT_SOURCE_DIR}/"
                       "exports.map"),
            std::string::npos);
}

}  // namespace
