/*
 * Passes a request for another configuration file to nolu_loader and turns a failed attempt into a
 * sentence for the user. serve_config fills the settings, among them the places that
 * library_places lists, and calls the loader; when that returns false, the kind in ServeFailure
 * picks the text for *error. No state is kept here: both public functions go to the loader for it.
 */
#include "served_config.h"

#include <dlfcn.h>
#include <string.h>

#include <vector>

#include "nolu_ir.h"
#include "nolu_served_config.h"

namespace nolu_lirc {

namespace {

// The stand-in's library: the one built beside this plugin, or
// libnolu_sim.so in the plugin's own directory.
std::vector<std::string> library_places() {
  std::vector<std::string> places;
#ifdef NOLU_LIRC_SIM_LIBRARY
  places.push_back(NOLU_LIRC_SIM_LIBRARY);
#endif
  Dl_info info;
  // The function's own address makes dladdr report the shared object this code was loaded from, so
  // the directory is found wherever the plugin is installed.
  if (dladdr(reinterpret_cast<void *>(&library_places), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::string dir = info.dli_fname;
    const size_t slash = dir.rfind('/');
    // "/opt/plugins/a.so" gives "/opt/plugins"; a bare "a.so" has no slash and gives the current
    // directory.
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    places.push_back(dir + "/libnolu_sim.so");
  }
  return places;
}

}  // namespace

std::string served_config() { return nolu_loader::served_config(); }

bool serve_config(const std::string &file, std::string *error) {
  if (file.empty()) {
    *error = "the option config wants a file, not \"\"";
    return false;
  }
  nolu_loader::ServeSettings settings;
  settings.stand_in_places = library_places();
#ifdef NOLU_LIRC_SANITIZER_RUNTIME
  settings.sanitizer_runtime = NOLU_LIRC_SANITIZER_RUNTIME;
#endif
  // lircd's descriptors (its log, the options file) are not the new
  // program's.
  settings.close_inherited = true;
  nolu_loader::ServeFailure failure;
  if (nolu_loader::serve_config(file, settings, &failure)) return true;
  // There is no default case: a new failure kind needs its own case here, or the caller gets false
  // with *error unchanged.
  switch (failure.kind) {
    case nolu_loader::ServeFailure::kUnreadable:
      *error = "cannot read the configuration " + file + ": " + strerror(failure.error);
      break;
    case nolu_loader::ServeFailure::kPreloadLost:
      *error = "config " + file +
               ": the chip stand-in's library was not preloaded into lircd "
               "started again (a set-user-ID program, or LD_PRELOAD removed), "
               "so the module would read " NOLU_IR_CONFIG_PATH " instead";
      break;
    case nolu_loader::ServeFailure::kNoStandIn:
      *error = "config needs the chip stand-in's library libnolu_sim.so, "
               "which is not at " +
               (failure.looked.empty() ? std::string("any place known") : failure.looked);
      break;
    case nolu_loader::ServeFailure::kNoArguments:
      *error = std::string("cannot read lircd's arguments again "
                           "(/proc/self/cmdline): ") +
               strerror(failure.error);
      break;
    case nolu_loader::ServeFailure::kNoRestart:
      *error = std::string("cannot start lircd again with the configuration "
                           "served: ") +
               strerror(failure.error);
      break;
  }
  return false;
}

}  // namespace nolu_lirc
