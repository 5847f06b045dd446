// The source tree keeps its shape: the module's layers include only what
// lies below them, and the host build (CMake) and the Android build
// (Android.bp) compile the same files with the same warnings.
// 64-bit inode numbers on a 32-bit target: without this, readdir fails
// with EOVERFLOW on most file systems.
#define _FILE_OFFSET_BITS 64
#include <ctype.h>
#include <cxxabi.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/rig.h"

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

// A header of include/, the public headers beneath every layer.
bool is_public_header(const std::string &name) {
  const std::vector<std::string> headers = files_in("include");
  return std::find(headers.begin(), headers.end(), name) != headers.end();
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
        else if (is_public_header(target))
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

// ---- Android.bp, read ------------------------------------------------------

// One module of Android.bp: its type and its properties, each a value (a
// string as written between its quotes, true, false, a number) or a list of
// strings. The properties of a map are kept under the map's name and
// theirs: `multilib: { lib64: { cflags: [...] } }` as "multilib.lib64.cflags".
struct BpModule {
  std::string type;
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> lists;
};

// Reads Blueprint text: modules `type { name: value, ... }` and top-level
// variables `name = value` (passed over), with // and /* */ comments.
// Returns the modules; on text it cannot read, *error says where.
class BpReader {
 public:
  explicit BpReader(const std::string &text) : text_(text) {}

  std::vector<BpModule> modules(std::string *error) {
    std::vector<BpModule> out;
    for (skip_space(); at_ < text_.size() && error_.empty(); skip_space()) {
      const std::string word = identifier();
      skip_space();
      if (take('=')) {
        std::string ignored;
        std::vector<std::string> list;
        value(&ignored, &list);
        continue;
      }
      BpModule module;
      module.type = word;
      if (!take('{')) fail("'{' or '=' after " + word);
      properties(&module);
      out.push_back(module);
    }
    *error = error_;
    return error_.empty() ? out : std::vector<BpModule>{};
  }

 private:
  void fail(const std::string &what) {
    if (error_.empty())
      error_ = "Android.bp offset " + std::to_string(at_) + ": expected " + what;
    at_ = text_.size();
  }

  void skip_space() {
    while (at_ < text_.size()) {
      if (isspace(static_cast<unsigned char>(text_[at_]))) {
        ++at_;
      } else if (text_.compare(at_, 2, "//") == 0) {
        at_ = std::min(text_.find('\n', at_), text_.size());
      } else if (text_.compare(at_, 2, "/*") == 0) {
        const size_t end = text_.find("*/", at_ + 2);
        at_ = end == std::string::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  std::string identifier() {
    skip_space();
    const size_t from = at_;
    while (at_ < text_.size() &&
           (isalnum(static_cast<unsigned char>(text_[at_])) ||
            text_[at_] == '_'))
      ++at_;
    if (at_ == from) fail("a name");
    return text_.substr(from, at_ - from);
  }

  // A quoted string, its escapes undone.
  std::string quoted() {
    std::string out;
    if (!take('"')) fail("'\"'");
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
      out += text_[at_++];
    }
    if (!take('"')) fail("the end of a string");
    return out;
  }

  // `{ name: value, ... }` up to its closing brace, into *module, each
  // name after `prefix` (nowhere when module is null).
  void properties(BpModule *module, const std::string &prefix = "") {
    while (error_.empty() && !take('}')) {
      const std::string key = prefix + identifier();
      if (!take(':')) fail("':' after " + key);
      std::string one;
      std::vector<std::string> list;
      const int kind = value(&one, &list, module, key + ".");
      if (module != nullptr && kind == 1) module->values[key] = one;
      if (module != nullptr && kind == 2) module->lists[key] = list;
      if (!take(',')) {
        if (!take('}')) fail("',' or '}' after " + key);
        return;
      }
    }
  }

  // A value: 1 a string or word into *one, 2 a list into *list, 0 a map
  // (its properties into *module after `prefix`).
  int value(std::string *one, std::vector<std::string> *list,
            BpModule *module = nullptr, const std::string &prefix = "") {
    skip_space();
    if (at_ >= text_.size()) {
      fail("a value");
      return 0;
    }
    if (text_[at_] == '"') {
      *one = quoted();
      return 1;
    }
    if (take('[')) {
      while (error_.empty() && !take(']')) {
        list->push_back(quoted());
        if (!take(',')) {
          if (!take(']')) fail("',' or ']'");
          break;
        }
      }
      return 2;
    }
    if (take('{')) {
      properties(module, prefix);
      return 0;
    }
    *one = identifier();
    return 1;
  }

  const std::string &text_;
  size_t at_ = 0;
  std::string error_;
};

std::vector<BpModule> bp_modules(const std::string &bp) {
  std::string error;
  std::vector<BpModule> out = BpReader(bp).modules(&error);
  EXPECT_EQ(error, "");
  return out;
}

const BpModule *bp_module(const std::vector<BpModule> &modules,
                          const std::string &name) {
  for (const BpModule &m : modules) {
    const auto it = m.values.find("name");
    if (it != m.values.end() && it->second == name) return &m;
  }
  return nullptr;
}

// A list property as a module is built with it: that of each of its
// `defaults` in turn, then its own. Names a default that is not there in
// *missing.
std::vector<std::string> bp_list(const std::vector<BpModule> &modules,
                                 const BpModule &module, const std::string &key,
                                 std::vector<std::string> *missing = nullptr) {
  std::vector<std::string> out;
  const auto defaults = module.lists.find("defaults");
  if (defaults != module.lists.end()) {
    for (const std::string &name : defaults->second) {
      const BpModule *d = bp_module(modules, name);
      if (d == nullptr || d->type != "cc_defaults") {
        if (missing != nullptr) missing->push_back(name);
        continue;
      }
      const std::vector<std::string> theirs = bp_list(modules, *d, key, missing);
      out.insert(out.end(), theirs.begin(), theirs.end());
    }
  }
  const auto own = module.lists.find(key);
  if (own != module.lists.end())
    out.insert(out.end(), own->second.begin(), own->second.end());
  return out;
}

// The `srcs` of the Android.bp module named `name`.
std::vector<std::string> bp_sources(const std::string &bp,
                                    const std::string &name) {
  const std::vector<BpModule> modules = bp_modules(bp);
  const BpModule *module = bp_module(modules, name);
  if (module == nullptr) return {};
  return bp_list(modules, *module, "srcs");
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
  // A CMake target built from the .cpp files of these folders.
  std::vector<std::string> globbed = {};
};

TEST(Layout, EveryAndroidModuleHasTheCMakeTargetsSources) {
  const std::string bp = read_file(kRoot + "/Android.bp");
  const std::vector<BuildPair> pairs = {
      {"android.hardware.ir-service.nolu",
       {{"service", "nolu_ir_service"},
        {"service", "android.hardware.ir-service.nolu"}}},
      {"libnolu_loader", {{"platform/loader", "nolu_loader"}}},
      {"nolu-ir", {{"tools", "nolu-ir"}}},
      {"libnolu_tool", {}, {"tools/lib", "tools/lib/protocols"}},
      {"nolu-trace", {{"tools", "nolu-trace"}}},
      {"libnolu_sim_run", {{"tools", "nolu_sim_run"}}},
      {"libnolu_sim", {{"sim", "nolu_sim"}}},
  };
  for (const BuildPair &pair : pairs) {
    SCOPED_TRACE(pair.bp_name);
    std::vector<std::string> android = bp_sources(bp, pair.bp_name);
    std::vector<std::string> host;
    for (const auto &target : pair.cmake)
      for (const std::string &src : cmake_sources(target.first, target.second))
        host.push_back(src);
    for (const std::string &folder : pair.globbed)
      for (const std::string &src : cpp_files_in(folder)) host.push_back(src);
    ASSERT_FALSE(android.empty());
    ASSERT_FALSE(host.empty());
    std::sort(android.begin(), android.end());
    std::sort(host.begin(), host.end());
    EXPECT_EQ(android, host);
  }
}

// The warnings of the CMake build: NOLU_WARNINGS in the top CMakeLists.txt.
std::vector<std::string> cmake_warnings() {
  const std::string cmake = read_file(kRoot + "/CMakeLists.txt");
  std::smatch m;
  if (!std::regex_search(cmake, m,
                         std::regex(R"(set\(NOLU_WARNINGS ([^)]*)\))")))
    return {};
  std::istringstream words(m[1].str());
  std::vector<std::string> out;
  for (std::string flag; words >> flag;) out.push_back(flag);
  return out;
}

std::string joined(const std::vector<std::string> &flags) {
  std::string out;
  for (const std::string &f : flags) out += (out.empty() ? "" : " ") + f;
  return out.empty() ? "none" : out;
}

// What is wrong with the warnings of Android.bp's cc_ modules: each builds
// with its defaults' flags and its own, and the warnings among them (the -W
// flags) must be those of the CMake build, no more and no fewer.
std::vector<std::string> warning_faults(const std::string &bp,
                                        std::vector<std::string> warnings) {
  std::sort(warnings.begin(), warnings.end());
  std::vector<std::string> faults;
  const std::vector<BpModule> modules = bp_modules(bp);
  for (const BpModule &module : modules) {
    if (module.type.compare(0, 3, "cc_") != 0 || module.type == "cc_defaults")
      continue;
    const std::string name = module.values.count("name")
                                 ? module.values.at("name")
                                 : module.type + " without a name";
    std::vector<std::string> missing;
    std::vector<std::string> built;
    bp_list(modules, module, "defaults", &missing);
    for (const char *key : {"cflags", "cppflags", "conlyflags"})
      for (const std::string &flag : bp_list(modules, module, key))
        if (flag.compare(0, 2, "-W") == 0) built.push_back(flag);
    for (const std::string &gone : missing)
      faults.push_back(name + " names the defaults " + gone +
                       ", which is no cc_defaults module");
    std::sort(built.begin(), built.end());
    if (built != warnings)
      faults.push_back(name + " builds with the warnings " + joined(built) +
                       ", CMake with " + joined(warnings));
  }
  return faults;
}

TEST(Layout, EveryAndroidModuleBuildsWithTheWarnings) {
  const std::string bp = read_file(kRoot + "/Android.bp");
  const std::vector<std::string> warnings = cmake_warnings();
  for (const char *flag : {"-Wall", "-Wextra", "-Werror"})
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), flag),
              warnings.end())
        << flag << " missing in NOLU_WARNINGS";
  int cc_modules = 0;
  for (const BpModule &m : bp_modules(bp))
    cc_modules += m.type.compare(0, 3, "cc_") == 0 && m.type != "cc_defaults";
  EXPECT_GE(cc_modules, 4);
  EXPECT_EQ(warning_faults(bp, warnings), std::vector<std::string>{});
}

// The checker sees a module's warnings through its defaults: one that adds
// a warning of its own, one without the defaults and one whose defaults are
// not there each fail it.
TEST(Layout, WarningCheckerFailsOnAModuleWhoseWarningsDiffer) {
  const std::string bp = read_file(kRoot + "/Android.bp");
  const std::vector<BpModule> modules = bp_modules(bp);
  const BpModule *module = bp_module(modules, "consumerir.default");
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(module->lists.count("defaults"), 1u);
  ASSERT_FALSE(module->lists.at("defaults").empty());
  const std::string defaults = module->lists.at("defaults")[0];
  const std::vector<std::string> warnings = cmake_warnings();
  ASSERT_EQ(warning_faults(bp, warnings), std::vector<std::string>{});

  const std::string odd = bp + "cc_binary {\n    name: \"laxer\",\n"
                               "    defaults: [\"" + defaults + "\"],\n"
                               "    cflags: [\"-Wno-error\"],\n}\n"
                               "cc_binary {\n    name: \"bare\",\n"
                               "    srcs: [\"bare.cpp\"],\n}\n"
                               "cc_test {\n    name: \"lost\",\n"
                               "    defaults: [\"gone_defaults\"],\n}\n";
  std::vector<std::string> sorted = warnings;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> laxer = sorted;
  laxer.push_back("-Wno-error");
  std::sort(laxer.begin(), laxer.end());
  EXPECT_EQ(warning_faults(odd, warnings),
            (std::vector<std::string>{
                "laxer builds with the warnings " + joined(laxer) +
                    ", CMake with " + joined(sorted),
                "bare builds with the warnings none, CMake with " +
                    joined(sorted),
                "lost names the defaults gone_defaults, which is no "
                "cc_defaults module",
                "lost builds with the warnings none, CMake with " +
                    joined(sorted)}));
  // A warning CMake has and the defaults lack fails every module.
  std::vector<std::string> more = warnings;
  more.push_back("-Wshadow");
  EXPECT_EQ(warning_faults(bp, more).size(),
            static_cast<size_t>(std::count_if(
                modules.begin(), modules.end(), [](const BpModule &m) {
                  return m.type.compare(0, 3, "cc_") == 0 &&
                         m.type != "cc_defaults";
                })));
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

// ---- the device build ------------------------------------------------------

// A property of one value, as the module has it or else its defaults.
std::string bp_value(const std::vector<BpModule> &modules,
                     const BpModule &module, const std::string &key) {
  const auto own = module.values.find(key);
  if (own != module.values.end()) return own->second;
  const auto defaults = module.lists.find("defaults");
  if (defaults == module.lists.end()) return "";
  for (const std::string &name : defaults->second)
    if (const BpModule *d = bp_module(modules, name)) {
      const std::string theirs = bp_value(modules, *d, key);
      if (!theirs.empty()) return theirs;
    }
  return "";
}

bool contains(const std::vector<std::string> &list, const std::string &item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string name_of(const BpModule &module) {
  const auto it = module.values.find("name");
  return it != module.values.end() ? it->second : module.type + " without a name";
}

// Whether a module built with these defaults reaches `root` among them.
bool reaches_defaults(const std::vector<BpModule> &modules,
                      const BpModule &module, const std::string &root,
                      int depth = 0) {
  const auto defaults = module.lists.find("defaults");
  if (defaults == module.lists.end() || depth > 8) return false;
  for (const std::string &name : defaults->second) {
    if (name == root) return true;
    const BpModule *d = bp_module(modules, name);
    if (d != nullptr && reaches_defaults(modules, *d, root, depth + 1))
      return true;
  }
  return false;
}

// Every C++ module is built with nolu_defaults (the vendor partition, the
// language, the warnings), and the language is the host build's.
TEST(Layout, EveryAndroidModuleUsesTheSharedDefaults) {
  const std::vector<BpModule> modules = bp_modules(read_file(kRoot + "/Android.bp"));
  const BpModule *shared = bp_module(modules, "nolu_defaults");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->values.count("vendor") ? shared->values.at("vendor") : "",
            "true");
  std::smatch m;
  const std::string cmake = read_file(kRoot + "/CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(
      cmake, m, std::regex(R"(set\(CMAKE_CXX_STANDARD ([0-9]+)\))")));
  EXPECT_EQ(bp_value(modules, *shared, "cpp_std"), "c++" + m[1].str());
  int checked = 0;
  for (const BpModule &module : modules) {
    if (module.type.compare(0, 3, "cc_") != 0 || module.type == "cc_defaults")
      continue;
    ++checked;
    EXPECT_TRUE(reaches_defaults(modules, module, "nolu_defaults"))
        << name_of(module) << " is built without nolu_defaults";
  }
  EXPECT_GE(checked, 10);
}

// A stock Android tree has no toml++: the tool's library, as built, names no
// header library of it and carries the define that leaves keymaps out; the
// defaults that bring toml++ in swap for those that leave it out in one
// line, and then the define is gone and the headers are there.
TEST(Layout, DeviceToolBuildsWithoutTomlAndSwitchesToItInOneLine) {
  const std::string bp = read_file(kRoot + "/Android.bp");
  const std::string kDefine = "-DNOLU_TOOL_WITHOUT_TOML";
  const std::string kToml = "libtomlplusplus_headers";
  const std::vector<BpModule> modules = bp_modules(bp);
  const BpModule *tool = bp_module(modules, "libnolu_tool");
  ASSERT_NE(tool, nullptr);
  EXPECT_TRUE(contains(bp_list(modules, *tool, "cflags"), kDefine));
  for (const BpModule &module : modules) {
    if (module.type == "cc_defaults") continue;
    EXPECT_FALSE(contains(bp_list(modules, module, "header_libs"), kToml))
        << name_of(module) << " needs toml++, which a stock tree lacks";
  }
  // The switch: the one line of libnolu_tool's defaults that names the
  // defaults without toml++ (the other place is their own name).
  const std::string off = "\"nolu_keymaps_none\"";
  const std::string on = "\"nolu_keymaps_toml\"";
  std::string code = bp;  // its comments blanked, every offset kept
  for (size_t at = code.find("//"); at != std::string::npos;
       at = code.find("//", at)) {
    const size_t end = std::min(code.find('\n', at), code.size());
    code.replace(at, end - at, end - at, ' ');
  }
  std::vector<size_t> uses;
  for (size_t at = code.find(off); at != std::string::npos;
       at = code.find(off, at + 1))
    if (at < 6 || code.compare(at - 6, 6, "name: ") != 0) uses.push_back(at);
  ASSERT_EQ(uses.size(), 1u) << "libnolu_tool names " << off << " once";
  std::string switched = bp;
  switched.replace(uses[0], off.size(), on);
  const std::vector<BpModule> with_toml = bp_modules(switched);
  const BpModule *switched_tool = bp_module(with_toml, "libnolu_tool");
  ASSERT_NE(switched_tool, nullptr);
  EXPECT_FALSE(contains(bp_list(with_toml, *switched_tool, "cflags"), kDefine));
  EXPECT_TRUE(
      contains(bp_list(with_toml, *switched_tool, "header_libs"), kToml));
  // Every program that links the tool's library gets the same choice.
  for (const char *program : {"nolu-ir", "nolu-trace"}) {
    const BpModule *p = bp_module(modules, program);
    ASSERT_NE(p, nullptr) << program;
    EXPECT_TRUE(contains(bp_list(modules, *p, "static_libs"), "libnolu_tool"))
        << program;
  }
}

// Modules of the platform that this tree's modules name; anything else a
// module requires or links is a module of this tree.
const std::set<std::string> kPlatformModules = {
    "android.hardware.consumerir.prebuilt.xml", "libhardware_headers",
    "liblog", "libbinder_ndk", "libhardware", "android.hardware.ir-V1-ndk"};

// The service brings in the module and the platform's own feature file, and
// nothing here installs a second file at that file's path.
TEST(Layout, ServiceRequiresTheModuleAndThePlatformFeatureFile) {
  const std::vector<BpModule> modules = bp_modules(read_file(kRoot + "/Android.bp"));
  const BpModule *service =
      bp_module(modules, "android.hardware.ir-service.nolu");
  ASSERT_NE(service, nullptr);
  const std::vector<std::string> required = bp_list(modules, *service, "required");
  EXPECT_TRUE(contains(required, "consumerir.default"));
  EXPECT_TRUE(contains(required, "android.hardware.consumerir.prebuilt.xml"));
  for (const BpModule &module : modules) {
    if (module.type == "cc_defaults") continue;  // seen in the modules' lists
    if (module.type.compare(0, 8, "prebuilt") == 0) {
      const std::string file = module.values.count("filename")
                                   ? module.values.at("filename")
                                   : module.values.count("src")
                                         ? module.values.at("src")
                                         : "";
      EXPECT_EQ(file.find("android.hardware.consumerir.xml"), std::string::npos)
          << name_of(module) << " installs a second feature file";
    }
    for (const char *key : {"required", "shared_libs", "static_libs",
                            "header_libs"})
      for (const std::string &name : bp_list(modules, module, key))
        EXPECT_TRUE(kPlatformModules.count(name) == 1 ||
                    bp_module(modules, name) != nullptr)
            << name_of(module) << " names " << name
            << " in " << key << ", which is neither here nor the platform's";
  }
}

// nolu-trace and nolu-ir --config preload the stand-in's library from where
// the device build installs it: the vendor partition's lib64 (lib), which
// both require.
TEST(Layout, DeviceToolsFindTheStandInWhereItIsInstalled) {
  const std::vector<BpModule> modules = bp_modules(read_file(kRoot + "/Android.bp"));
  const BpModule *library = bp_module(modules, "libnolu_sim");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->type, "cc_library_shared");
  EXPECT_EQ(bp_value(modules, *library, "vendor"), "true");
  EXPECT_EQ(bp_value(modules, *library, "relative_install_path"), "");
  for (const char *tool : {"nolu-trace", "nolu-ir"}) {
    const BpModule *t = bp_module(modules, tool);
    ASSERT_NE(t, nullptr) << tool;
    EXPECT_TRUE(contains(bp_list(modules, *t, "required"), "libnolu_sim"))
        << tool;
  }
  // nolu-trace finds it with the code it shares with nolu-sim.
  const BpModule *trace = bp_module(modules, "nolu-trace");
  ASSERT_NE(trace, nullptr);
  EXPECT_TRUE(contains(bp_list(modules, *trace, "static_libs"), "libnolu_sim_run"));
  const BpModule *run = bp_module(modules, "libnolu_sim_run");
  ASSERT_NE(run, nullptr);
  const std::vector<std::pair<std::string, std::string>> places = {
      {"lib32", "/vendor/lib/libnolu_sim.so"},
      {"lib64", "/vendor/lib64/libnolu_sim.so"}};
  for (const auto &place : places)
    EXPECT_TRUE(contains(
        bp_list(modules, *run, "multilib." + place.first + ".cflags"),
        "-DNOLU_SIM_BUILT_LIBRARY=\"" + place.second + "\""))
        << place.first;
}

// A fuzz target of tests/fuzz/CMakeLists.txt: nolu_fuzz_target(NAME
// SOURCE... CORPUS DIR [DICT FILE] [LIBS LIB...] [MODULE] [HOST_ONLY]), paths
// from the root.
struct CMakeFuzzTarget {
  std::string name;
  std::vector<std::string> sources;
  std::string corpus;
  std::string dict;
  std::vector<std::string> libs;
  bool module = false;
  bool host_only = false;
};

std::vector<CMakeFuzzTarget> cmake_fuzz_targets() {
  const std::string dir = "tests/fuzz";
  std::istringstream lines(read_file(kRoot + "/" + dir + "/CMakeLists.txt"));
  std::vector<CMakeFuzzTarget> out;
  std::string call;
  bool in_call = false;
  for (std::string line; std::getline(lines, line);) {
    // A call anywhere, indented under an if() too.
    if (!in_call) {
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos ||
          line.compare(start, 17, "nolu_fuzz_target(") != 0)
        continue;
    }
    in_call = true;
    call += " " + line;
    if (line.find(')') == std::string::npos) continue;
    in_call = false;
    const std::string inside =
        call.substr(call.find('(') + 1, call.rfind(')') - call.find('(') - 1);
    call.clear();
    CMakeFuzzTarget t;
    std::istringstream words(inside);
    words >> t.name;
    std::string keyword;
    for (std::string w; words >> w;) {
      if (w == "CORPUS" || w == "DICT" || w == "LIBS") {
        keyword = w;
      } else if (w == "MODULE") {
        t.module = true;
        keyword.clear();
      } else if (w == "HOST_ONLY") {
        t.host_only = true;
        keyword.clear();
      } else if (keyword == "CORPUS") {
        t.corpus = dir + "/" + w;
      } else if (keyword == "DICT") {
        t.dict = dir + "/" + w;
      } else if (keyword == "LIBS") {
        t.libs.push_back(w);
      } else {
        t.sources.push_back(dir + "/" + w);
      }
    }
    out.push_back(t);
  }
  return out;
}

// Each fuzz target of the host build is a cc_fuzz module of the same
// sources, corpus and dictionary (named nolu_ and the target's name), the
// module's with the rig, the module and the stand-in, and there is no other;
// but for those marked HOST_ONLY (over a library the device has not), which
// have none.
TEST(Layout, EveryFuzzTargetIsACcFuzzModuleOfTheSameInputs) {
  const std::vector<BpModule> modules = bp_modules(read_file(kRoot + "/Android.bp"));
  const std::vector<CMakeFuzzTarget> targets = cmake_fuzz_targets();
  ASSERT_GE(targets.size(), 9u);
  std::set<std::string> expected;
  int of_the_module = 0;
  for (const CMakeFuzzTarget &t : targets) {
    SCOPED_TRACE(t.name);
    const std::string name = "nolu_" + t.name;
    if (t.host_only) {
      EXPECT_EQ(bp_module(modules, name), nullptr)
          << name << " is marked HOST_ONLY";
      continue;
    }
    expected.insert(name);
    const BpModule *fuzz = bp_module(modules, name);
    ASSERT_NE(fuzz, nullptr) << "no cc_fuzz " << name;
    EXPECT_EQ(fuzz->type, "cc_fuzz");
    std::vector<std::string> sources = t.sources;
    if (t.module) sources.push_back("tests/fuzz/module_rig.cpp");
    std::vector<std::string> android = bp_list(modules, *fuzz, "srcs");
    std::sort(sources.begin(), sources.end());
    std::sort(android.begin(), android.end());
    EXPECT_EQ(android, sources);
    EXPECT_EQ(bp_list(modules, *fuzz, "corpus"),
              std::vector<std::string>{t.corpus + "/*"});
    EXPECT_EQ(bp_value(modules, *fuzz, "dictionary"), t.dict);
    const std::vector<std::string> statics = bp_list(modules, *fuzz, "static_libs");
    for (const std::string &lib : t.libs) {
      ASSERT_EQ(lib, "nolu_tool_lib") << "add its Android.bp name here";
      EXPECT_TRUE(contains(statics, "libnolu_tool"));
    }
    if (t.module) {
      ++of_the_module;
      const std::vector<std::string> shared = bp_list(modules, *fuzz, "shared_libs");
      EXPECT_TRUE(contains(shared, "consumerir.default"));
      EXPECT_TRUE(contains(shared, "libnolu_sim"));
      EXPECT_TRUE(contains(statics, "libnolu_loader"));
      EXPECT_TRUE(contains(bp_list(modules, *fuzz, "ldflags"), "-rdynamic"))
          << "the rig's open() is exported from the program";
    }
  }
  EXPECT_GE(of_the_module, 3);
  std::set<std::string> android;
  for (const BpModule &module : modules)
    if (module.type == "cc_fuzz") android.insert(name_of(module));
  EXPECT_EQ(android, expected);
}

// ---- the stand-in against bionic -------------------------------------------

// Names that glibc has and bionic has not: the stand-in, built for the
// device, names them only where __GLIBC__ (or a macro defined only under
// it) says it is built against glibc.
const std::vector<std::string> kGlibcOnly = {
    "__libc_malloc",    "__libc_calloc",   "__libc_realloc",
    "__libc_free",      "__libc_memalign", "mallinfo",
    "mallinfo2",        "euidaccess",      "eaccess",
    "__open64_2",       "__openat64_2",    "program_invocation_name",
    "program_invocation_short_name",       "__fxstat",
    "__xstat",          "__lxstat",        "__fxstatat",
    "__errno_location", "gnu_get_libc_version",
    "secure_getenv",    "strerrorname_np", "sigabbrev_np",
    "error_at_line",    "obstack_init",    "__libc_start_main"};

// A text's lines with comments, strings and character literals blanked.
std::vector<std::string> code_lines(const std::string &text) {
  std::string code = text;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code.compare(i, 2, "//") == 0) {
      while (i < code.size() && code[i] != '\n') code[i++] = ' ';
    } else if (code.compare(i, 2, "/*") == 0) {
      const size_t end = std::min(code.find("*/", i + 2), code.size() - 2) + 2;
      for (; i < end; ++i)
        if (code[i] != '\n') code[i] = ' ';
      --i;
    } else if (code[i] == '"' || code[i] == '\'') {
      const char quote = code[i];
      for (++i; i < code.size() && code[i] != quote && code[i] != '\n'; ++i) {
        if (code[i] == '\\') code[i++] = ' ';
        if (i < code.size()) code[i] = ' ';
      }
    }
  }
  std::vector<std::string> out;
  std::istringstream in(code);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool names_word(const std::string &line, const std::string &word) {
  for (size_t at = line.find(word); at != std::string::npos;
       at = line.find(word, at + 1)) {
    const auto part = [](char c) {
      return isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    const bool starts = at == 0 || !part(line[at - 1]);
    const size_t end = at + word.size();
    if (starts && (end == line.size() || !part(line[end]))) return true;
  }
  return false;
}

// Where a file names a glibc-only name outside a glibc guard, as
// "FILE:LINE NAME". A branch is guarded when its condition asserts glibc:
// `#ifdef M`, `#if defined(M)` or `#if M` with M __GLIBC__ or a macro the
// file defines under such a guard, not negated and with no `||`; and the
// `#else` of `#ifndef M` or `#if !defined(M)`.
std::vector<std::string> glibc_faults(const std::string &file,
                                      const std::string &text) {
  std::set<std::string> glibc_macros = {"__GLIBC__"};
  struct Branch {
    bool guarded;
    bool else_guarded;
  };
  std::vector<Branch> stack;
  const auto asserts = [&](const std::string &cond, bool *negated) {
    *negated = false;
    if (cond.find("||") != std::string::npos) return false;
    for (const std::string &m : glibc_macros) {
      const size_t at = cond.find(m);
      if (at == std::string::npos || !names_word(cond, m)) continue;
      const std::string before = cond.substr(0, at);
      const size_t bang = before.rfind('!');
      const size_t amp = before.rfind("&&");
      *negated = bang != std::string::npos &&
                 (amp == std::string::npos || bang > amp);
      return true;
    }
    return false;
  };
  std::vector<std::string> faults;
  const std::vector<std::string> lines = code_lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n];
    const size_t hash = line.find_first_not_of(" \t");
    const bool directive = hash != std::string::npos && line[hash] == '#';
    bool guarded = false;
    for (const Branch &b : stack) guarded |= b.guarded;
    if (directive) {
      std::istringstream words(line.substr(hash + 1));
      std::string d;
      words >> d;
      std::string cond;
      std::getline(words, cond);
      bool negated = false;
      if (d == "ifdef" || d == "if") {
        const bool glibc = asserts(cond, &negated);
        stack.push_back({glibc && !negated, glibc && negated});
      } else if (d == "ifndef") {
        const bool glibc = asserts(cond, &negated);
        stack.push_back({false, glibc});
      } else if (d == "elif" && !stack.empty()) {
        const bool glibc = asserts(cond, &negated);
        stack.back() = {glibc && !negated, false};
      } else if (d == "else" && !stack.empty()) {
        stack.back() = {stack.back().else_guarded, false};
      } else if (d == "endif" && !stack.empty()) {
        stack.pop_back();
      } else if (d == "define" && guarded) {
        std::istringstream name(cond);
        std::string macro;
        name >> macro;
        glibc_macros.insert(macro.substr(0, macro.find('(')));
      }
      continue;
    }
    if (guarded) continue;
    for (const std::string &name : kGlibcOnly)
      if (names_word(line, name))
        faults.push_back(file + ":" + std::to_string(n + 1) + " " + name);
  }
  return faults;
}

TEST(Layout, StandInNamesGlibcOnlyCallsOnlyUnderGlibcGuards) {
  std::vector<std::string> faults;
  int files = 0;
  for (const std::string &file : files_in("sim")) {
    ++files;
    const std::vector<std::string> found =
        glibc_faults("sim/" + file, read_file(kRoot + "/sim/" + file));
    faults.insert(faults.end(), found.begin(), found.end());
  }
  EXPECT_GE(files, 15);
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// The checker finds a glibc-only name outside a guard, in the #else of a
// glibc guard and in an #if that also admits another C library, and passes
// it under the guard, under a macro defined under the guard, in the #else
// of a negated guard, and in comments and strings.
TEST(Layout, GlibcCheckerFailsOnAnUnguardedName) {
  const std::string text =
      "void *a = __libc_malloc(1);\n"                      // 1: fault
      "#ifdef __GLIBC__\n"
      "int b = euidaccess(p, 0);\n"
      "#define HAVE_IT 1\n"
      "#else\n"
      "int c = eaccess(p, 0);\n"                           // 6: fault
      "#endif\n"
      "#if defined(__GLIBC__) || defined(__BIONIC__)\n"
      "struct mallinfo d;\n"                              // 9: fault
      "#endif\n"
      "#if HAVE_IT && !defined(NDEBUG)\n"
      "void *e = __libc_calloc(1, 1);\n"
      "#endif\n"
      "#if !defined(__GLIBC__)\n"
      "void *f = __libc_realloc(0, 1);\n"                  // 15: fault
      "#else\n"
      "void *g = __libc_realloc(0, 1);\n"
      "#endif\n"
      "// __libc_malloc in a comment\n"
      "const char *h = \"__libc_malloc\";\n";
  EXPECT_EQ(glibc_faults("x.cpp", text),
            (std::vector<std::string>{"x.cpp:1 __libc_malloc", "x.cpp:6 eaccess",
                                      "x.cpp:9 mallinfo",
                                      "x.cpp:15 __libc_realloc"}));
}

// ---- the include graph, resolved ------------------------------------------

// The module's files by path from the root: every .cpp and .h of the layer
// folders, and the public headers.
using Tree = std::map<std::string, std::string>;

const char kPublic[] = "include";

Tree module_tree() {
  Tree tree;
  std::vector<std::string> folders = kLayers;
  folders.push_back(kPublic);
  for (const std::string &folder : folders)
    for (const std::string &file : files_in(folder))
      tree[folder + "/" + file] = read_file(kRoot + "/" + folder + "/" + file);
  return tree;
}

std::string folder_of(const std::string &path) {
  const size_t slash = path.find('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// "a/b/../c.h" as "a/c.h"; empty when it leaves the root.
std::string normalized(const std::string &path) {
  std::vector<std::string> parts;
  std::istringstream in(path);
  for (std::string part; std::getline(in, part, '/');) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.empty()) {
      return "";
    } else {
      parts.pop_back();
    }
  }
  std::string out;
  for (const std::string &part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

// Where `#include "target"` in file `from` leads, as the compiler looks: beside
// the file, then on the module's include path (include/). Empty when the
// tree has no such file.
std::string resolve(const Tree &tree, const std::string &from,
                    const std::string &target) {
  const std::string beside = normalized(folder_of(from) + "/" + target);
  if (tree.count(beside)) return beside;
  const std::string public_header = normalized("include/" + target);
  if (tree.count(public_header)) return public_header;
  return "";
}

// The quoted includes of a file's text, in order.
std::vector<std::string> quoted_includes(const std::string &text) {
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, m, include)) out.push_back(m[1]);
  return out;
}

size_t layer_index(const std::string &folder) {
  return static_cast<size_t>(std::find(kLayers.begin(), kLayers.end(), folder) -
                             kLayers.begin());
}

// A layer's header: its folder's name, as "chip/chip.h".
std::string layer_header(const std::string &folder) {
  return folder + "/" + folder + ".h";
}

// What is wrong with the includes of the tree's layer files: each may include
// a file of its own folder, the header of the layer directly below, or a
// public header; nothing else, and nothing that is not there. The public
// headers, which the service and the tools include as well, include only
// each other.
std::vector<std::string> include_faults(const Tree &tree) {
  std::vector<std::string> faults;
  for (const auto &file : tree) {
    const std::string folder = folder_of(file.first);
    const size_t layer = layer_index(folder);
    const bool is_public = folder == kPublic;
    if (layer == kLayers.size() && !is_public) continue;
    for (const std::string &target : quoted_includes(file.second)) {
      const std::string to = resolve(tree, file.first, target);
      const std::string what = file.first + " includes \"" + target + "\"";
      if (to.empty()) {
        faults.push_back(what + ", which is no file of the module");
        continue;
      }
      const std::string to_folder = folder_of(to);
      if (to_folder == folder || to_folder == kPublic) continue;
      if (is_public) {
        faults.push_back(what + " (" + to + "), which is no public header");
        continue;
      }
      const size_t to_layer = layer_index(to_folder);
      if (to_layer <= layer)
        faults.push_back(what + " (" + to + ") from a layer above it");
      else if (to_layer != layer + 1)
        faults.push_back(what + " (" + to +
                         ") past the layer directly below it");
      else if (to != layer_header(to_folder))
        faults.push_back(what + " (" + to + "), not " +
                         layer_header(to_folder) + " of the layer below");
    }
  }
  return faults;
}

TEST(Layout, EachLayerIncludesOnlyItsOwnFilesAndTheHeaderBelow) {
  const Tree tree = module_tree();
  ASSERT_GT(tree.size(), 10u) << "is the tree where it was?";
  EXPECT_EQ(include_faults(tree), std::vector<std::string>{});
}

TEST(Layout, LayerHeadersIncludeTheChainOfLayers) {
  const Tree tree = module_tree();
  // Below each layer's header, the next one's; config's, at the bottom, has
  // the public header beneath it.
  for (size_t layer = 1; layer < kLayers.size(); ++layer) {
    const std::string header = layer_header(kLayers[layer]);
    ASSERT_EQ(tree.count(header), 1u) << header << " is missing";
    std::set<std::string> below;
    for (const std::string &target : quoted_includes(tree.at(header)))
      below.insert(resolve(tree, header, target));
    const std::string expected = layer + 1 < kLayers.size()
                                     ? layer_header(kLayers[layer + 1])
                                     : std::string("include/nolu_ir.h");
    EXPECT_EQ(below, std::set<std::string>{expected}) << header;
  }
}

// ---- the calls, read from the object code ----------------------------------

struct ObjectFile {
  std::string path;
  std::string layer;
};

// The module's object files (the build names them, '|' between), each in the
// layer of its source's folder.
std::vector<ObjectFile> module_objects() {
  std::vector<ObjectFile> out;
  std::istringstream list(NOLU_MODULE_OBJECTS);
  for (std::string path; std::getline(list, path, '|');) {
    const size_t file = path.rfind('/');
    const size_t dir = path.rfind('/', file - 1);
    out.push_back({path, path.substr(dir + 1, file - dir - 1)});
  }
  return out;
}

// What an object file defines (name: symbol type, e.g. FUNC or OBJECT) and
// what its code refers to, each with the function the reference lies in, as
// readelf shows them.
struct Use {
  std::string name;
  std::string in;  // the function whose code holds the reference
  bool operator<(const Use &o) const {
    return name != o.name ? name < o.name : in < o.in;
  }
};

struct ObjectSymbols {
  std::map<std::string, std::string> defined;  // any binding
  std::set<std::string> global;                // defined GLOBAL or WEAK
  std::set<Use> used_by_code;
};

std::vector<std::string> words(const std::string &line) {
  std::istringstream fields(line);
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  return f;
}

ObjectSymbols read_object(const std::string &path) {
  ObjectSymbols out;
  // Section names by number: "[ 2] .text PROGBITS ...".
  std::map<std::string, std::string> sections;
  std::istringstream headers(rig::run("readelf -SW '" + path + "'"));
  for (std::string line; std::getline(headers, line);) {
    const size_t open = line.find('[');
    const size_t close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::vector<std::string> number =
        words(line.substr(open + 1, close - open - 1));
    const std::vector<std::string> rest = words(line.substr(close + 1));
    if (number.size() == 1 && !rest.empty()) sections[number[0]] = rest[0];
  }
  // Functions by section: start and end offsets. A Thumb function's value
  // has bit 0 set.
  struct Function {
    unsigned long long from, to;
    std::string name;
  };
  std::map<std::string, std::vector<Function>> functions;
  std::istringstream symbols(rig::run("readelf -sW '" + path + "'"));
  for (std::string line; std::getline(symbols, line);) {
    // Num: Value Size Type Bind Vis Ndx Name
    const std::vector<std::string> f = words(line);
    if (f.size() < 8 || f[0].back() != ':' || f[6] == "UND") continue;
    out.defined[f[7]] = f[3];
    if (f[4] == "GLOBAL" || f[4] == "WEAK") out.global.insert(f[7]);
    if (f[3] == "FUNC" && sections.count(f[6])) {
      const unsigned long long at = std::stoull(f[1], nullptr, 16) & ~1ull;
      const unsigned long long size = std::stoull(f[2], nullptr, 0);
      functions[sections[f[6]]].push_back({at, at + size, f[7]});
    }
  }
  std::istringstream relocations(rig::run("readelf -rW '" + path + "'"));
  std::string section;  // the code section the relocations apply to
  for (std::string line; std::getline(relocations, line);) {
    if (line.compare(0, 20, "Relocation section '") == 0) {
      const std::string name = line.substr(20, line.find('\'', 20) - 20);
      section.clear();
      for (const char *prefix : {".rela.text", ".rel.text"}) {
        const size_t n = strlen(prefix);
        if (name.compare(0, n, prefix) == 0)
          section = name.substr(n - 5);  // ".text..."
      }
      continue;
    }
    // Offset Info Type Value Name [+ Addend]; a section's own symbol
    // (".text", ".rodata") names no function or variable.
    const std::vector<std::string> f = words(line);
    if (section.empty() || f.size() < 5 || f[2].compare(0, 2, "R_") != 0 ||
        f[4][0] == '.')
      continue;
    const unsigned long long at = std::stoull(f[0], nullptr, 16);
    Use use{f[4], ""};
    for (const Function &fn : functions[section])
      if (at >= fn.from && at < fn.to) use.in = fn.name;
    out.used_by_code.insert(use);
  }
  return out;
}

std::string readable(const std::string &name) {
  int status = 0;
  char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  const std::string out = status == 0 && text ? text : name;
  free(text);
  return out;
}

// What is wrong with the calls (and the uses of data) among the objects: the
// code of a layer may use what its own layer defines, what the layer directly
// below defines, and config's settings and functions at the bottom; never a
// function the library exports, which are the outside callers' way in.
std::vector<std::string> call_faults(const std::vector<ObjectFile> &objects,
                                     const std::set<std::string> &exported) {
  std::vector<ObjectSymbols> read;
  for (const ObjectFile &o : objects) read.push_back(read_object(o.path));
  std::vector<std::string> faults;
  for (size_t i = 0; i < objects.size(); ++i) {
    const std::string &layer = objects[i].layer;
    const std::string who = objects[i].path.substr(
        objects[i].path.rfind('/', objects[i].path.rfind('/') - 1) + 1);
    for (const Use &use : read[i].used_by_code) {
      const std::string &name = use.name;
      std::string where;
      std::string type;
      if (read[i].defined.count(name)) {
        where = layer;
        type = read[i].defined.at(name);
      }
      for (size_t j = 0; j < objects.size() && where.empty(); ++j) {
        if (j == i || read[j].global.count(name) == 0) continue;
        where = objects[j].layer;
        type = read[j].defined.at(name);
      }
      if (where.empty()) continue;  // the C library's, the log library's
      // A function may take its own address (a sanitizer's frame record
      // does); any other reference to an exported function is a call
      // from inside that another library could take over.
      if (exported.count(name) && type == "FUNC") {
        if (name != use.in)
          faults.push_back(who + " (" + layer + ") calls " + name +
                           ", which the library exports");
        continue;
      }
      const size_t from = layer_index(layer);
      const size_t to = layer_index(where);
      if (to == from || to == from + 1 || where == "config") continue;
      faults.push_back(who + " (" + layer + ") uses " + readable(name) +
                       " of " + where + "/, " +
                       (to < from ? "a layer above it"
                                  : "past the layer directly below it"));
    }
  }
  return faults;
}

const std::set<std::string> &exported_names() {
  static const std::set<std::string> names =
      rig::version_script_globals(NOLU_EXPORTS_MAP);
  return names;
}

TEST(Layout, ModuleCallsGoOnlyToItsLayerAndTheOneBelowNeverToExports) {
  const std::vector<ObjectFile> objects = module_objects();
  // One object per module source, each in a layer.
  size_t sources = 0;
  for (const std::string &folder : kLayers)
    sources += cpp_files_in(folder).size();
  ASSERT_EQ(objects.size(), sources);
  for (const ObjectFile &o : objects)
    EXPECT_LT(layer_index(o.layer), kLayers.size()) << o.path;
  // The checker sees the calls, and where they are: the transmit's into the
  // device layer.
  bool hal_calls_device = false;
  for (const ObjectFile &o : objects)
    if (o.layer == "hal")
      for (const Use &use : read_object(o.path).used_by_code)
        hal_calls_device |= readable(use.name) == "nolu::connection_open()" &&
                            use.in.find("ir_hal_transmit") != std::string::npos;
  EXPECT_TRUE(hal_calls_device);

  EXPECT_EQ(call_faults(objects, exported_names()), std::vector<std::string>{});
}

// Both checkers fail where the layering is broken: an include from a layer
// above, past a layer or of a layer's inner header, and object code (built
// as the module's is, placed in bus/) that calls up into device/ and calls
// an exported function.
TEST(Layout, CheckersFailOnUpwardIncludesAndCalls) {
  Tree tree = module_tree();
  tree["bus/bus.cpp"] += "#include \"../chip/chip.h\"\n";
  tree["hal/ir_hal.cpp"] += "#include \"../chip/frames.h\"\n";
  tree["chip/learn.cpp"] += "#include \"../config/config.h\"\n";
  tree["device/connection.cpp"] += "#include \"gone.h\"\n";
  EXPECT_EQ(
      include_faults(tree),
      (std::vector<std::string>{
          "bus/bus.cpp includes \"../chip/chip.h\" (chip/chip.h) from a layer "
          "above it",
          "chip/learn.cpp includes \"../config/config.h\" (config/config.h) "
          "past the layer directly below it",
          "device/connection.cpp includes \"gone.h\", which is no file of the "
          "module",
          "hal/ir_hal.cpp includes \"../chip/frames.h\" (chip/frames.h) past "
          "the layer directly below it"}));
  tree = module_tree();
  tree["device/connection.cpp"] += "#include \"../chip/frames.h\"\n";
  EXPECT_EQ(include_faults(tree),
            std::vector<std::string>{
                "device/connection.cpp includes \"../chip/frames.h\" "
                "(chip/frames.h), not chip/chip.h of the layer below"});
  // Any layer may include a public header; a public header only another.
  tree = module_tree();
  ASSERT_EQ(tree.count("include/nolu_ir_limits.h"), 1u);
  tree["bus/bus.cpp"] += "#include \"nolu_ir_limits.h\"\n";
  tree["include/nolu_ir_limits.h"] += "#include \"../config/config.h\"\n";
  EXPECT_EQ(include_faults(tree),
            std::vector<std::string>{
                "include/nolu_ir_limits.h includes \"../config/config.h\" "
                "(config/config.h), which is no public header"});

  std::vector<ObjectFile> objects = module_objects();
  objects.push_back({NOLU_LAYOUT_FIXTURE, "bus"});
  const std::vector<std::string> faults =
      call_faults(objects, exported_names());
  std::string who = objects.back().path;
  who = who.substr(who.rfind('/', who.rfind('/') - 1) + 1);
  EXPECT_EQ(faults,
            (std::vector<std::string>{
                who + " (bus) calls DeviceInit, which the library exports",
                who + " (bus) uses nolu::connection_open() of device/, a "
                      "layer above it"}));
}

}  // namespace
