#include "command.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "../nolu-sim/setup.h"

namespace nolu_trace {

namespace {

// The path the program is run from, as posix_spawnp looks it up; empty
// when it is not found.
std::string find_program(const std::string &program) {
  if (program.find('/') != std::string::npos) return program;
  const char *path = getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool read_at(int fd, off_t at, void *to, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t got =
        pread(fd, static_cast<char *>(to) + done, n - done,
              at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Whether an ELF file of either class asks for a program interpreter (the
// dynamic loader); true also for what cannot be read as one, which the
// kernel decides about.
template <typename Ehdr, typename Phdr>
bool has_interpreter(int fd, const unsigned char *ident) {
  Ehdr eh;
  if (!read_at(fd, 0, &eh, sizeof eh)) return true;
  // Only a file of this process's byte order is read here.
  const bool own_order =
      (ident[EI_DATA] == ELFDATA2LSB) == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  if (!own_order || eh.e_phentsize != sizeof(Phdr) || eh.e_phnum > 4096)
    return true;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Phdr ph;
    if (!read_at(fd, static_cast<off_t>(eh.e_phoff + i * sizeof ph), &ph,
                 sizeof ph))
      return true;
    if (ph.p_type == PT_INTERP) return true;
  }
  return false;
}

}  // namespace

std::string unreachable(const std::string &program) {
  const std::string path = find_program(program);
  if (path.empty()) return "";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  if ((st.st_mode & S_ISUID) && st.st_uid != geteuid())
    return program + " is set-user-ID: the dynamic loader ignores LD_PRELOAD "
                     "for it";
  if ((st.st_mode & S_ISGID) && st.st_gid != getegid())
    return program + " is set-group-ID: the dynamic loader ignores LD_PRELOAD "
                     "for it";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  unsigned char ident[EI_NIDENT];
  bool dynamic = true;
  if (read_at(fd, 0, ident, sizeof ident) &&
      memcmp(ident, ELFMAG, SELFMAG) == 0) {
    dynamic = ident[EI_CLASS] == ELFCLASS64
                  ? has_interpreter<Elf64_Ehdr, Elf64_Phdr>(fd, ident)
                  : has_interpreter<Elf32_Ehdr, Elf32_Phdr>(fd, ident);
  }
  close(fd);
  if (!dynamic)
    return program + " is statically linked: LD_PRELOAD cannot reach it";
  return "";
}

std::vector<std::string> command_environment(const Settings &s,
                                             const std::string &library,
                                             const std::string &status,
                                             uint64_t start_ns,
                                             char **environment) {
  const char *outer = getenv("NOLU_SIM_EXPECTED");
  const bool stacked = outer != nullptr && *outer != '\0';
  // What nolu-trace sets itself, whatever the caller had.
  static const char *const kOwn[] = {
      "NOLU_SIM_REAL=",   "NOLU_SIM_TRACE=",    "NOLU_SIM_TRACE_SINCE=",
      "NOLU_SIM_STATUS=", "NOLU_SIM_EXPECTED=", "NOLU_SIM_CONFIG=",
      "NOLU_SIM_RUNNER="};
  std::vector<std::string> env;
  std::string preload = nolu_sim::preload_start(library);
  for (char **e = environment; e && *e; ++e) {
    const std::string item = *e;
    if (nolu_sim::take_preload(item, &preload)) continue;
    if (item.rfind("NOLU_SIM_", 0) == 0) {
      if (!stacked) continue;
      // Under nolu-sim its configuration is the system's, unless one is
      // given.
      if (s.config.empty() && item.rfind("NOLU_SIM_CONFIG=", 0) == 0) {
        env.push_back(item);
        continue;
      }
      bool own = false;
      for (const char *name : kOwn) own = own || item.rfind(name, 0) == 0;
      if (own) continue;
    }
    env.push_back(item);
  }
  env.push_back("LD_PRELOAD=" + preload);
  env.push_back("NOLU_SIM_REAL=1");
  env.push_back("NOLU_SIM_TRACE=" + (s.output.empty() ? "stderr" : s.output));
  if (s.timestamps)
    env.push_back("NOLU_SIM_TRACE_SINCE=" + std::to_string(start_ns));
  if (!s.config.empty()) env.push_back("NOLU_SIM_CONFIG=" + s.config);
  env.push_back("NOLU_SIM_STATUS=" + status);
  env.push_back("NOLU_SIM_EXPECTED=" + library);
  // The loader's message, should a process lose the preload, names us.
  env.push_back("NOLU_SIM_RUNNER=nolu-trace");
  return env;
}

}  // namespace nolu_trace
