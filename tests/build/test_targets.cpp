// The module as every target's build links it: built for the machine the
// suite runs on, exporting exactly the names of the one version script
// (so the same set on every target), and needing only libc and liblog.
// Runs in plain and sanitized builds alike.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

const std::string kModule = NOLU_MODULE_PATH;
const std::string kReadelf = NOLU_READELF;

using rig::run;

std::vector<std::string> words(const std::string &line) {
  std::istringstream fields(line);
  std::vector<std::string> out;
  for (std::string w; fields >> w;) out.push_back(w);
  return out;
}

// Defined global and weak names of the dynamic symbol table, from lines of
// `readelf --dyn-syms -W`: "Num: Value Size Type Bind Vis Ndx Name".
std::set<std::string> defined_dynamic_names() {
  std::istringstream lines(
      run("'" + kReadelf + "' --dyn-syms -W '" + kModule + "'"));
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> f = words(line);
    if (f.size() < 8 || f[0].back() != ':' || f[0] == "Num:") continue;
    if (f[6] == "UND" || (f[4] != "GLOBAL" && f[4] != "WEAK")) continue;
    names.insert(f[7].substr(0, f[7].find('@')));
  }
  return names;
}

std::string header_field(const std::string &header, const std::string &key) {
  std::istringstream lines(header);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(key + ":");
    if (at == std::string::npos) continue;
    const size_t from = line.find_first_not_of(' ', at + key.size() + 1);
    return from == std::string::npos ? "" : line.substr(from);
  }
  return "";
}

// A runtime the sanitizer build adds; the plain build has none.
bool sanitizer_runtime(const std::string &soname) {
  return soname.compare(0, 10, "libasan.so") == 0 ||
         soname.compare(0, 11, "libubsan.so") == 0 ||
         soname.compare(0, 12, "libclang_rt.") == 0;
}

TEST(Targets, ModuleIsBuiltForTheMachineTheSuiteRunsOn) {
#if defined(__aarch64__)
  const std::string machine = "AArch64", elf_class = "ELF64";
#elif defined(__arm__)
  const std::string machine = "ARM", elf_class = "ELF32";
#elif defined(__x86_64__)
  const std::string machine = "Advanced Micro Devices X86-64",
                    elf_class = "ELF64";
#else
  const std::string machine = "", elf_class = "";
  FAIL() << "no expected ELF machine for this target: add it here";
#endif
  const std::string header = run("'" + kReadelf + "' -hW '" + kModule + "'");
  EXPECT_EQ(header_field(header, "Machine"), machine) << header;
  EXPECT_EQ(header_field(header, "Class"), elf_class) << header;
}

TEST(Targets, ExportsAreExactlyTheVersionScript) {
  const std::set<std::string> script =
      rig::version_script_globals(NOLU_EXPORTS_MAP);
  ASSERT_FALSE(script.empty()) << "no global names in " NOLU_EXPORTS_MAP;
  EXPECT_EQ(script.count("HMI"), 1u);
  EXPECT_EQ(defined_dynamic_names(), script);
}

TEST(Targets, NeedsOnlyLibcAndLiblog) {
  std::istringstream lines(run("'" + kReadelf + "' -dW '" + kModule + "'"));
  std::set<std::string> needed;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    const size_t from = line.find('[');
    const size_t to = line.find(']', from);
    ASSERT_NE(to, std::string::npos) << line;
    const std::string soname = line.substr(from + 1, to - from - 1);
#ifdef NOLU_SANITIZED
    if (sanitizer_runtime(soname)) continue;
#else
    EXPECT_FALSE(sanitizer_runtime(soname)) << soname;
#endif
    needed.insert(soname);
  }
  // No libstdc++ or libc++ (no exceptions, no RTTI), no libgcc_s (its
  // helpers are linked in), no libm or libpthread.
  EXPECT_EQ(needed, (std::set<std::string>{"libc.so.6", "liblog.so.0"}));
}

}  // namespace
