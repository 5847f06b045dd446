#include "setup.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace nolu_sim {

std::string config_text(const Settings &s) {
  // The node goes in unescaped, which relies on parse_options having refused separators and
  // control characters in it.
  return "SYSTEM_CLK=" + std::to_string(s.clock_hz) +
         "\nDEVICE_NAME=" + s.node +
         "\nI2C_DEVICE_ADDRESS=48\nPROTOCOL=" + (s.i2c ? "2" : "1") +
         "\nPOWER_MANAGEMENT=" + (s.power_management ? "1" : "0") +
         "\nPAYLOAD_LENGTH=" + std::to_string(s.payload) +
         "\nSELF_LEARNING=1\nENABLE_SB=" + (s.sb ? "1" : "0") + "\n";
}

std::string remote_line(const nolu_tool::Code &code) {
  // 38000 Hz with 9000, 4500 and 560 gives "38000:9000,4500,560". timeout_us is not written, so a
  // silence has to be among the durations already, as load_remote leaves it.
  std::string line = std::to_string(code.carrier_hz) + ":";
  for (size_t i = 0; i < code.durations_us.size(); ++i)
    line += (i ? "," : "") + std::to_string(code.durations_us[i]);
  return line + "\n";
}

std::string remote_text(const Settings &s) {
  std::string text;
  for (const nolu_tool::Code &code : s.remote_codes) text += remote_line(code);
  return text;
}

namespace {

// The start of an ELF header: the identification, the type and the
// machine.
constexpr size_t kElfHead = 20;

// Reads the first kElfHead bytes of a file; 0 or the errno.
int read_head(const char *path, unsigned char *head, size_t *got) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  *got = 0;
  int err = 0;
  // A read may return fewer bytes than asked. A file shorter than kElfHead ends the loop with err
  // still 0, so callers must look at *got as well.
  while (*got < kElfHead) {
    const ssize_t n = read(fd, head + *got, kElfHead - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    *got += static_cast<size_t>(n);
  }
  close(fd);
  return err;
}

// Why the file with this head is no shared library the dynamic loader
// puts into a program of nolu-sim's machine; empty when it is one.
std::string not_loadable(const unsigned char *head, size_t got) {
  if (got < kElfHead || memcmp(head, ELFMAG, SELFMAG) != 0)
    return "it is not a shared library";
  // The type is the two bytes at offset 16, joined in the byte order the file declares: 03 00 in a
  // little-endian file and 00 03 in a big-endian one both give 3, ET_DYN.
  const unsigned type = head[EI_DATA] == ELFDATA2MSB
                            ? unsigned{head[16]} << 8 | head[17]
                            : unsigned{head[17]} << 8 | head[16];
  if (type != ET_DYN) return "it is not a shared library";
  unsigned char own[kElfHead];
  size_t own_got = 0;
  // The machine number at offset 18 can be compared as raw bytes, since the byte orders are equal
  // by then. If nolu-sim's own header cannot be read, this comparison is skipped.
  if (read_head("/proc/self/exe", own, &own_got) == 0 && own_got == kElfHead &&
      (head[EI_CLASS] != own[EI_CLASS] || head[EI_DATA] != own[EI_DATA] ||
       memcmp(head + 18, own + 18, 2) != 0))
    return "it is a library for another machine than this nolu-sim's";
  return "";
}

}  // namespace

bool find_sim_library(const Settings &s, std::string *path,
                      std::string *error) {
#ifdef NOLU_SIM_BUILT_LIBRARY
  const std::string built = NOLU_SIM_BUILT_LIBRARY;
#else
  const std::string built;
#endif
  const std::string given = s.sim_library.empty() ? built : s.sim_library;
  if (given.empty()) {
    *error = "this nolu-sim knows no chip stand-in: give --sim-library PATH";
    return false;
  }
  // Advice to build the library fits only the built-in path, so it is left out when --sim-library
  // named one.
  const std::string hint =
      s.sim_library.empty()
          ? " (build it with the tool, or give --sim-library PATH)"
          : "";
  // Absolute, so that it is found after the command changes directory.
  char *real = realpath(given.c_str(), nullptr);
  if (real == nullptr) {
    *error =
        "cannot use the chip stand-in " + given + ": " + strerror(errno) + hint;
    return false;
  }
  *path = real;
  free(real);
  // LD_PRELOAD parts its list at colons and blanks.
  if (path->find_first_of(": \t") != std::string::npos) {
    *error = "cannot use the chip stand-in " + *path +
             ": LD_PRELOAD cannot name a path with a colon or a blank in it";
    return false;
  }
  unsigned char head[kElfHead];
  size_t got = 0;
  if (const int err = read_head(path->c_str(), head, &got)) {
    *error =
        "cannot use the chip stand-in " + given + ": " + strerror(err) + hint;
    return false;
  }
  const std::string why = not_loadable(head, got);
  if (!why.empty()) {
    *error = "cannot use the chip stand-in " + given + ": " + why;
    return false;
  }
  return true;
}

std::string preload_start(const std::string &library) {
  // A sanitizer runtime has to be loaded ahead of other libraries, so it heads the list.
  std::string preload;
#ifdef NOLU_SIM_SANITIZER_RUNTIME
  preload = std::string(NOLU_SIM_SANITIZER_RUNTIME) + ":";
#endif
  return preload + library;
}

bool take_preload(const std::string &item, std::string *preload) {
  if (item.rfind("LD_PRELOAD=", 0) != 0) return false;
  // 11 is the length of "LD_PRELOAD=". With "/a.so" in *preload, "LD_PRELOAD=/b.so" gives
  // "/a.so:/b.so"; an empty value adds nothing, not even a colon.
  if (item.size() > 11) *preload += ":" + item.substr(11);
  return true;
}

std::vector<std::string> child_environment(const Settings &s, const RunDir &dir,
                                           const std::string &library,
                                           char **environment) {
  std::vector<std::string> env;
  std::string preload = preload_start(library);
  for (char **e = environment; e && *e; ++e) {
    const std::string item = *e;
    // Inherited settings, as from a nolu-sim around this one, are dropped so that only those set
    // below reach the command.
    if (item.rfind("NOLU_SIM_", 0) == 0) continue;
    if (take_preload(item, &preload)) continue;
    env.push_back(item);
  }
  // Added after the loop, once an inherited list has been joined on, so the command gets a single
  // LD_PRELOAD.
  env.push_back("LD_PRELOAD=" + preload);
  env.push_back("NOLU_SIM_CONFIG=" + dir.file(kConfigName));
  env.push_back(std::string("NOLU_SIM_NODES=") +
                (s.i2c  ? "i2c:"
                 : s.sb ? "spi-sb:"
                        : "spi:") +
                s.node);
  env.push_back("NOLU_SIM_CHIP_KHZ=" + std::to_string(s.clock_hz / 1000));
  env.push_back("NOLU_SIM_EXPECTED=" + library);
  if (s.remote) env.push_back("NOLU_SIM_REMOTE_FILE=" + dir.file(kRemoteName));
  if (s.echo) env.push_back("NOLU_SIM_ECHO=" + dir.file(kEchoName));
  // --distort 0 leaves the variable out.
  if (s.distort_us)
    env.push_back("NOLU_SIM_DISTORT=" + std::to_string(s.distort_us));
  if (s.trace) env.push_back("NOLU_SIM_TRACE=stderr");
  if (s.log) env.push_back("NOLU_SIM_LOG=stderr");
  // The plot is drawn from the reported emissions, so --plot alone needs the report file too.
  if (s.report || !s.plot.empty())
    env.push_back("NOLU_SIM_REPORT=" + dir.file(kReportName));
  return env;
}

}  // namespace nolu_sim
