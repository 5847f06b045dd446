#include "config_option.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "nolu_ir.h"
#include "nolu_served_config.h"

namespace nolu_ir {

namespace {

// The stand-in's library: the one built with this tool, or where a device
// build installs a library for a program of /system/bin or /vendor/bin.
std::vector<std::string> library_places() {
  std::vector<std::string> places;
#ifdef NOLU_IR_SIM_LIBRARY
  places.push_back(NOLU_IR_SIM_LIBRARY);
#endif
  char self[4096];
  // readlink adds no terminating NUL, so the string below is built from the returned length. On
  // failure n is -1 and the list keeps at most the build's own path.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    // Drops the program's name: /system/bin/nolu-ir gives /system/bin, and a 64-bit build then
    // adds /system/bin/../lib64/libnolu_sim.so.
    dir = dir.substr(0, dir.rfind('/'));
#ifdef __LP64__
    places.push_back(dir + "/../lib64/libnolu_sim.so");
#else
    places.push_back(dir + "/../lib/libnolu_sim.so");
#endif
  }
  return places;
}

}  // namespace

std::string served_config() { return nolu_loader::served_config(); }

int serve_config(const Command &command, const std::string &file) {
  // An empty name is refused early because served_config() uses "" to say that no file is served.
  if (file.empty()) return usage_error(command, "--config wants a file, not \"\"");
  nolu_loader::ServeSettings settings;
  settings.stand_in_places = library_places();
#ifdef NOLU_IR_SANITIZER_RUNTIME
  settings.sanitizer_runtime = NOLU_IR_SANITIZER_RUNTIME;
#endif
  nolu_loader::ServeFailure failure;
  if (nolu_loader::serve_config(file, settings, &failure)) return kRun;
  // There is no default case: a new failure kind needs its own message here, or the command ends
  // with kExitUsage and says nothing.
  switch (failure.kind) {
    case nolu_loader::ServeFailure::kUnreadable:
      complain(command, "cannot read the configuration " + file + ": " +
                            strerror(failure.error));
      break;
    case nolu_loader::ServeFailure::kPreloadLost:
      complain(command,
               "--config " + file +
                   ": the chip stand-in's library was not preloaded into this "
                   "program (a set-user-ID program, or LD_PRELOAD removed), so "
                   "the module would read " NOLU_IR_CONFIG_PATH
                   " instead: nothing was done");
      break;
    case nolu_loader::ServeFailure::kNoStandIn:
      complain(command, "--config needs the chip stand-in's library "
                        "libnolu_sim.so, which is not at " +
                            (failure.looked.empty() ? std::string("any place known")
                                                    : failure.looked) +
                            ": nothing was done");
      break;
    case nolu_loader::ServeFailure::kNoArguments:
      complain(command, std::string("cannot read this program's arguments "
                                    "again (/proc/self/cmdline): ") +
                            strerror(failure.error));
      break;
    case nolu_loader::ServeFailure::kNoRestart:
      complain(command, std::string("cannot start this program again with the "
                                    "configuration served: ") +
                            strerror(failure.error));
      break;
  }
  return kExitUsage;
}

}  // namespace nolu_ir
