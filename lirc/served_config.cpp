#include "served_config.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "nolu_loader.h"

extern char **environ;

namespace nolu_lirc {

namespace {

std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "";
}

bool stand_in_loaded() {
  if (env(nolu_loader::kStandInExpected).empty()) return false;
  std::string ignored;
  return !nolu_loader::stand_in_missing(&ignored);
}

// The stand-in's library: the one built beside this plugin, or
// libnolu_sim.so in the plugin's own directory.
std::vector<std::string> library_places() {
  std::vector<std::string> places;
#ifdef NOLU_LIRC_SIM_LIBRARY
  places.push_back(NOLU_LIRC_SIM_LIBRARY);
#endif
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&library_places), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::string dir = info.dli_fname;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    places.push_back(dir + "/libnolu_sim.so");
  }
  return places;
}

bool own_arguments(std::vector<std::string> *args) {
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      errno = err;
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

// lircd's descriptors (its log, the options file) are not the new
// program's: each is closed at the exec.
void close_on_exec_above_stderr() {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (dirent *entry = readdir(dir)) {
    const int fd = atoi(entry->d_name);
    if (fd > 2 && fd != own) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  closedir(dir);
}

}  // namespace

std::string served_config() {
  if (env("NOLU_SIM_REAL") != "1" || !stand_in_loaded()) return "";
  return env("NOLU_SIM_CONFIG");
}

bool serve_config(const std::string &file, std::string *error) {
  const auto unreadable = [&](int err) {
    *error = "cannot read the configuration " + file + ": " + strerror(err);
    return false;
  };
  if (file.empty()) {
    *error = "the option config wants a file, not \"\"";
    return false;
  }
  char *real = realpath(file.c_str(), nullptr);
  if (real == nullptr) return unreadable(errno);
  const std::string path = real;
  free(real);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0)
    return unreadable(errno);
  if (S_ISDIR(st.st_mode)) return unreadable(EISDIR);
  if (served_config() == path) return true;
  if (env("NOLU_SIM_REAL") == "1" && env("NOLU_SIM_CONFIG") == path) {
    *error = "config " + file +
             ": the chip stand-in's library was not preloaded into lircd "
             "started again (a set-user-ID program, or LD_PRELOAD removed), "
             "so the module would read " NOLU_IR_CONFIG_PATH " instead";
    return false;
  }
  std::string library, looked;
  for (const std::string &place : library_places()) {
    char *found = access(place.c_str(), R_OK) == 0
                      ? realpath(place.c_str(), nullptr)
                      : nullptr;
    if (found != nullptr) {
      library = found;
      free(found);
      break;
    }
    looked += (looked.empty() ? "" : ", ") + place;
  }
  if (library.empty()) {
    *error = "config needs the chip stand-in's library libnolu_sim.so, "
             "which is not at " +
             (looked.empty() ? std::string("any place known") : looked);
    return false;
  }
  std::vector<std::string> args;
  if (!own_arguments(&args)) {
    *error = std::string("cannot read lircd's arguments again "
                         "(/proc/self/cmdline): ") +
             strerror(errno);
    return false;
  }
  // Under nolu-sim (NOLU_SIM_EXPECTED set) its settings stay, the
  // configuration replaced; otherwise none but these.
  const bool wrapped = !env(nolu_loader::kStandInExpected).empty();
  std::string preload;
#ifdef NOLU_LIRC_SANITIZER_RUNTIME
  preload = std::string(NOLU_LIRC_SANITIZER_RUNTIME) + ":";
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
  close_on_exec_above_stderr();
  execve("/proc/self/exe", argv.data(), envp.data());
  *error = std::string("cannot start lircd again with the configuration "
                       "served: ") +
           strerror(errno);
  return false;
}

}  // namespace nolu_lirc
