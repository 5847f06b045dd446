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
constexpr const char *kRemoteName = "remote";

// The remote's codes as the stand-in reads them from kRemoteName: one a
// line, "HZ:D1,D2,...", played in turn, one per learning start.
std::string remote_text(const Settings &s);

// A code as a line of kRemoteName: "HZ:D1,D2,...\n".
std::string remote_line(const nolu_tool::Code &code);

// The stand-in library to preload, as an absolute path with no symbolic
// link in it: --sim-library or the one built beside nolu-sim. False (and
// *error) when it is not there or is no shared library of the machine
// nolu-sim runs on.
bool find_sim_library(const Settings &s, std::string *path, std::string *error);

// The start of the run's LD_PRELOAD: the sanitizer runtime in a sanitized
// build (a sanitized library needs it loaded before it), then `library`.
std::string preload_start(const std::string &library);

// True when `item` is the caller's LD_PRELOAD, whose libraries (if any)
// are then appended to *preload, after the run's own.
bool take_preload(const std::string &item, std::string *preload);

// The caller's environment without its NOLU_SIM_* settings, with the
// stand-in (after the sanitizer runtime in a sanitized build) first in
// LD_PRELOAD and the run's NOLU_SIM_* settings, every path in them
// absolute. NOLU_SIM_EXPECTED names the stand-in: the module loader refuses
// to load the module in a process of the run that lost it.
std::vector<std::string> child_environment(const Settings &s, const RunDir &dir,
                                           const std::string &library,
                                           char **environment);

}  // namespace nolu_sim

#endif
