#include "config_option.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "nolu_loader.h"

extern char **environ;

namespace nolu_ir {

namespace {

std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "";
}

// Whether the chip stand-in is loaded in this process as a wrapper said
// it would be.
bool stand_in_loaded() {
  if (env(nolu_loader::kStandInExpected).empty()) return false;
  std::string ignored;
  return !nolu_loader::stand_in_missing(&ignored);
}

// The stand-in's library: the one built with this tool, or where a device
// build installs a library for a program of /system/bin or /vendor/bin.
std::vector<std::string> library_places() {
  std::vector<std::string> places;
#ifdef NOLU_IR_SIM_LIBRARY
  places.push_back(NOLU_IR_SIM_LIBRARY);
#endif
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
#ifdef __LP64__
    places.push_back(dir + "/../lib64/libnolu_sim.so");
#else
    places.push_back(dir + "/../lib/libnolu_sim.so");
#endif
  }
  return places;
}

// This program's arguments as it was started.
bool own_arguments(std::vector<std::string> *args) {
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    args->push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return !args->empty();
}

}  // namespace

std::string served_config() {
  if (env("NOLU_SIM_REAL") != "1" || !stand_in_loaded()) return "";
  return env("NOLU_SIM_CONFIG");
}

int serve_config(const Command &command, const std::string &file) {
  if (file.empty()) return usage_error(command, "--config wants a file, not \"\"");
  // Absolute, so that it holds wherever the module is; a file this
  // process can read.
  const auto unreadable = [&](int err) {
    complain(command,
             "cannot read the configuration " + file + ": " + strerror(err));
    return kExitUsage;
  };
  char *real = realpath(file.c_str(), nullptr);
  if (real == nullptr) return unreadable(errno);
  const std::string path = real;
  free(real);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0)
    return unreadable(errno);
  if (S_ISDIR(st.st_mode)) return unreadable(EISDIR);
  if (served_config() == path) return kRun;
  if (env("NOLU_SIM_REAL") == "1" && env("NOLU_SIM_CONFIG") == path) {
    // Started again with it, and the preload did not take.
    complain(command,
             "--config " + file +
                 ": the chip stand-in's library was not preloaded into this "
                 "program (a set-user-ID program, or LD_PRELOAD removed), so "
                 "the module would read " NOLU_IR_CONFIG_PATH
                 " instead: nothing was done");
    return kExitUsage;
  }
  std::string library;
  std::string looked;
  for (const std::string &place : library_places()) {
    if (access(place.c_str(), R_OK) == 0) {
      char *found = realpath(place.c_str(), nullptr);
      if (found) library = found;
      free(found);
      if (!library.empty()) break;
    }
    looked += (looked.empty() ? "" : ", ") + place;
  }
  if (library.empty()) {
    complain(command, "--config needs the chip stand-in's library "
                      "libnolu_sim.so, which is not at " +
                          (looked.empty() ? std::string("any place known")
                                          : looked) +
                          ": nothing was done");
    return kExitUsage;
  }
  std::vector<std::string> args;
  if (!own_arguments(&args)) {
    complain(command, std::string("cannot read this program's arguments "
                                  "again (/proc/self/cmdline): ") +
                          strerror(errno));
    return kExitUsage;
  }

  // Under nolu-sim or nolu-trace (NOLU_SIM_EXPECTED set) their settings
  // stay, the configuration replaced; otherwise none but these.
  const bool wrapped = !env(nolu_loader::kStandInExpected).empty();
  std::string preload;
#ifdef NOLU_IR_SANITIZER_RUNTIME
  // A sanitized library needs the sanitizer's runtime loaded before it.
  preload = std::string(NOLU_IR_SANITIZER_RUNTIME) + ":";
#endif
  preload += library;
  std::vector<std::string> vars;
  for (char **e = environ; e && *e; ++e) {
    const std::string item = *e;
    if (item.rfind("LD_PRELOAD=", 0) == 0) {
      if (item.size() > 11) preload += ":" + item.substr(11);
      continue;
    }
    if (item.rfind("NOLU_SIM_", 0) == 0 &&
        (!wrapped || item.rfind("NOLU_SIM_REAL=", 0) == 0 ||
         item.rfind("NOLU_SIM_CONFIG=", 0) == 0 ||
         item.rfind("NOLU_SIM_EXPECTED=", 0) == 0))
      continue;
    vars.push_back(item);
  }
  vars.push_back("LD_PRELOAD=" + preload);
  vars.push_back("NOLU_SIM_REAL=1");
  vars.push_back("NOLU_SIM_CONFIG=" + path);
  vars.push_back(std::string(nolu_loader::kStandInExpected) + "=" + library);
  std::vector<char *> argv, envp;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string &v : vars) envp.push_back(&v[0]);
  envp.push_back(nullptr);
  fflush(nullptr);
  execve("/proc/self/exe", argv.data(), envp.data());
  complain(command, std::string("cannot start this program again with the "
                                "configuration served: ") +
                        strerror(errno));
  return kExitUsage;
}

}  // namespace nolu_ir
