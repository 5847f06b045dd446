// What the command runs with under nolu-trace: the check that the preload
// can reach it, and the environment that preloads the trace library in
// pass-through (NOLU_SIM_*, documented in sim/environment.cpp).
#ifndef NOLU_TOOLS_NOLU_TRACE_COMMAND_H
#define NOLU_TOOLS_NOLU_TRACE_COMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace nolu_trace {

// Why LD_PRELOAD cannot reach the program the command starts (looked up in
// PATH as a shell would): it is statically linked, or set-user-ID or
// set-group-ID to another user or group than this process's, for which
// the dynamic loader ignores LD_PRELOAD. Empty when it can, or when the
// program is not found (starting it says why).
std::string unreachable(const std::string &program);

// The caller's environment for the command: the trace library (after the
// sanitizer runtime in a sanitized build) first in LD_PRELOAD, and the
// pass-through's NOLU_SIM_* settings, every path absolute. The caller's
// own NOLU_SIM_* settings are dropped, except under nolu-sim (its
// NOLU_SIM_EXPECTED set), whose run this one stacks on: there they stay,
// with the trace, the configuration (when given) and the status file
// nolu-trace's own. NOLU_SIM_EXPECTED names the library, so that the
// module loader refuses the module in a process that lost it.
std::vector<std::string> command_environment(const Settings &s,
                                             const std::string &library,
                                             const std::string &status,
                                             uint64_t start_ns,
                                             char **environment);

}  // namespace nolu_trace

#endif
