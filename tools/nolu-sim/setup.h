// What the command runs with: the configuration file the module reads, and
// the environment that preloads the chip stand-in and sets it up
// (NOLU_SIM_*, documented in sim/environment.cpp).
#ifndef NOLU_TOOLS_NOLU_SIM_SETUP_H
#define NOLU_TOOLS_NOLU_SIM_SETUP_H

#include <string>
#include <vector>

#include "options.h"
#include "rundir.h"

namespace nolu_sim {

// The configuration file's text, its keys in the order the module looks
// them up.
std::string config_text(const Settings &s);

// Names of the files in the run directory.
constexpr const char *kConfigName = "nolu_config";
constexpr const char *kEchoName = "echo";
constexpr const char *kReportName = "report";

// The stand-in library to preload: --sim-library or the one built beside
// nolu-sim. False (and *error) when it is not there.
bool find_sim_library(const Settings &s, std::string *path, std::string *error);

// The caller's environment without its NOLU_SIM_* settings, with the
// stand-in (after the sanitizer runtime in a sanitized build) first in
// LD_PRELOAD and the run's NOLU_SIM_* settings.
std::vector<std::string> child_environment(const Settings &s, const RunDir &dir,
                                           const std::string &library,
                                           char **environment);

}  // namespace nolu_sim

#endif
