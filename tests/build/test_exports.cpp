// What consumerir.default.so shows the dynamic linker: exactly the
// descriptor, the exported functions and the four setting variables, all
// unmangled; no C++ runtime and no global constructors behind them.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using rig::run;

const std::string kModule = NOLU_MODULE_PATH;

struct Symbol {
  unsigned long long value = 0;
  unsigned long long size = 0;
  bool has_size = false;
  char type = '?';
};

// Lines of `nm -S`: "value [size] type name".
std::map<std::string, Symbol> parse_nm(const std::string &text) {
  std::map<std::string, Symbol> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    Symbol s;
    std::string name;
    if (f.size() == 4) {
      s.value = std::stoull(f[0], nullptr, 16);
      s.size = std::stoull(f[1], nullptr, 16);
      s.has_size = true;
      s.type = f[2][0];
      name = f[3];
    } else if (f.size() == 3) {
      s.value = std::stoull(f[0], nullptr, 16);
      s.type = f[1][0];
      name = f[2];
    } else if (f.size() == 2) {  // undefined: "type name"
      s.type = f[0][0];
      name = f[1];
    } else {
      continue;
    }
    out[name.substr(0, name.find('@'))] = s;
  }
  return out;
}

// The names the linker version script exports, HMI included.
const std::set<std::string> &exported() {
  static const std::set<std::string> names =
      rig::version_script_globals(NOLU_EXPORTS_MAP);
  return names;
}

const std::set<std::string> &variables() {
  static const std::set<std::string> names = {
#define NOLU_NAME(name) #name,
      NOLU_EXPORTED_VARIABLES(NOLU_NAME)
#undef NOLU_NAME
  };
  return names;
}

// Exported functions: the script's names but the descriptor and the
// variables.
const std::set<std::string> &functions() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    for (const std::string &n : exported())
      if (n != "HMI" && variables().count(n) == 0) out.insert(n);
    return out;
  }();
  return names;
}

// The loader that callers share resolves exactly what the library exports.
TEST(Exports, LoaderKnowsEveryExport) {
  std::set<std::string> known = {"HMI"};
#define NOLU_NAME(name) known.insert(#name);
  NOLU_EXPORTED_FUNCTIONS(NOLU_NAME)
  NOLU_EXPORTED_VARIABLES(NOLU_NAME)
#undef NOLU_NAME
  EXPECT_EQ(known, exported());
}

// Names the static linker adds on its own.
const std::set<std::string> kLinkerNames = {
    "_init",         "_fini",       "__bss_start", "_edata", "_end",
    "__bss_start__", "__bss_end__", "_bss_end__",  "__end__"};

const std::vector<std::string> kPrivateNames = {"tick_buffer",
                                                "bus_protocol",
                                                "power_mgmt",
                                                "payload_len",
                                                "device_fd",
                                                "ir_hal_open",
                                                "ir_hal_close",
                                                "ir_hal_transmit",
                                                "ir_hal_get_num_carrier_freqs",
                                                "ir_hal_get_carrier_freqs",
                                                "supported_carrier_ranges"};

std::map<std::string, Symbol> defined_dynamic() {
  return parse_nm(run("nm -D -S --defined-only '" + kModule + "'"));
}

TEST(Exports, DefinedDynamicSymbolsAreExactlyTheInterface) {
  NOLU_REQUIRE_PLAIN_BUILD();
  const std::set<std::string> &expected = exported();

  std::set<std::string> seen;
  for (const auto &entry : defined_dynamic()) {
    const std::string &name = entry.first;
    EXPECT_NE(name.compare(0, 2, "_Z"), 0) << "mangled name " << name;
    if (kLinkerNames.count(name) == 0) seen.insert(name);
  }
  EXPECT_EQ(seen, expected);
}

// An object's size as the dynamic symbol table gives it. AddressSanitizer
// may pad globals with a red zone that some compilers count in the symbol's
// size; the object itself is still at its start.
void expect_size(unsigned long long size, unsigned long long expected,
                 const std::string &name) {
#ifdef NOLU_SANITIZED
  EXPECT_GE(size, expected) << name;
#else
  EXPECT_EQ(size, expected) << name;
#endif
}

TEST(Exports, SymbolKinds) {
  const std::map<std::string, Symbol> symbols = defined_dynamic();
  for (const std::string &name : functions()) {
    auto it = symbols.find(name);
    ASSERT_NE(it, symbols.end()) << name;
    EXPECT_EQ(it->second.type, 'T') << name;
  }
  for (const std::string &name : variables()) {
    auto it = symbols.find(name);
    ASSERT_NE(it, symbols.end()) << name;
    EXPECT_TRUE(it->second.type == 'B' || it->second.type == 'D')
        << name << " has type " << it->second.type;
    EXPECT_TRUE(it->second.has_size) << name;
    expect_size(it->second.size, 4u, name);
  }
  auto hmi = symbols.find("HMI");
  ASSERT_NE(hmi, symbols.end());
  EXPECT_EQ(hmi->second.type, 'D');
  expect_size(hmi->second.size, sizeof(hw_module_t), "HMI");
}

TEST(Exports, DescriptorStaysWritableAfterRelocation) {
  // Data the loader write-protects after relocation (RELRO) would crash
  // the platform's store into HMI.dso.
  const std::map<std::string, Symbol> symbols = defined_dynamic();
  auto hmi = symbols.find("HMI");
  ASSERT_NE(hmi, symbols.end());
  std::istringstream lines(run("readelf -lW '" + kModule + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind, offset, vaddr, paddr, filesz, memsz;
    fields >> kind >> offset >> vaddr >> paddr >> filesz >> memsz;
    if (kind != "GNU_RELRO") continue;
    const unsigned long long from = std::stoull(vaddr, nullptr, 16);
    const unsigned long long to = from + std::stoull(memsz, nullptr, 16);
    const unsigned long long at = hmi->second.value;
    EXPECT_TRUE(at + hmi->second.size <= from || at >= to)
        << "HMI at 0x" << std::hex << at << " lies in RELRO 0x" << from << "-0x"
        << to;
  }
}

TEST(Exports, NoGlobalConstructors) {
  const std::map<std::string, Symbol> all =
      parse_nm(run("nm '" + kModule + "'"));
  ASSERT_FALSE(all.empty()) << "the library has no symbol table";
  for (const auto &entry : all)
    EXPECT_EQ(entry.first.find("_GLOBAL__sub_I"), std::string::npos)
        << entry.first;
}

TEST(Exports, NoCxxRuntime) {
  std::istringstream lines(run("readelf -dW '" + kModule + "'"));
  std::string line;
  int needed = 0;
  while (std::getline(lines, line)) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    ++needed;
    EXPECT_EQ(line.find("libstdc++"), std::string::npos) << line;
    EXPECT_EQ(line.find("libc++"), std::string::npos) << line;
  }
  EXPECT_GT(needed, 0);

  const std::map<std::string, Symbol> undefined =
      parse_nm(run("nm -D --undefined-only '" + kModule + "'"));
  ASSERT_FALSE(undefined.empty());
  for (const auto &entry : undefined) {
    const std::string &name = entry.first;
    EXPECT_NE(name.compare(0, 2, "_Z"), 0) << name;  // operator new, ...
    EXPECT_NE(name.compare(0, 17, "__gxx_personality"), 0) << name;
    // A weak reference needs nothing at run time: the 32-bit ARM unwinder
    // that a sanitized build links in names the C++ runtime's cleanup hooks
    // weakly.
    if (name != "__cxa_finalize" && entry.second.type != 'w') {
      EXPECT_NE(name.compare(0, 6, "__cxa_"), 0) << name;
    }
  }
}

// The module's calls to its own functions are bound inside it: no dynamic
// relocation names an exported function, so no other library in the process
// that exports the same name can take the call over. (The setting
// variables stay reachable through the global offset table, as data the
// program may hold.) A sanitized build's functions take their own addresses
// through that table for the sanitizer's stack frame records; there the
// calls, through the procedure linkage table, are what is checked.
TEST(Exports, NoDynamicRelocationNamesAnExportedFunction) {
#ifdef NOLU_SANITIZED
  const bool calls_only = true;
#else
  const bool calls_only = false;
#endif
  std::istringstream lines(run("readelf -rW '" + kModule + "'"));
  std::string line;
  int relocations = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // Offset Info Type Value Name [+ Addend]
    if (f.size() < 3 || f[2].compare(0, 2, "R_") != 0) continue;
    ++relocations;
    if (f.size() < 5) continue;
    if (calls_only && f[2].find("JUMP_SLOT") == std::string::npos) continue;
    const std::string name = f[4].substr(0, f[4].find('@'));
    EXPECT_EQ(functions().count(name), 0u) << line;
  }
  EXPECT_GT(relocations, 0) << "no dynamic relocations read";
}

class ExportsAtRunTime : public rig::Test {};

TEST_F(ExportsAtRunTime, EveryExportResolvesByName) {
  void *handle = m().handle;
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(dlsym(handle, "HMI"), nullptr);
  for (const std::string &name : functions())
    EXPECT_NE(dlsym(handle, name.c_str()), nullptr) << name;
  for (const std::string &name : variables())
    EXPECT_NE(dlsym(handle, name.c_str()), nullptr) << name;
}

TEST_F(ExportsAtRunTime, PrivateNamesDoNotResolve) {
  for (const std::string &name : kPrivateNames)
    EXPECT_EQ(dlsym(m().handle, name.c_str()), nullptr) << name;
}

}  // namespace
