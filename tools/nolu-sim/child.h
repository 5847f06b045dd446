// Runs the command as nolu-sim's child and waits for it, passing on the
// stop signals that were sent to nolu-sim alone.
#ifndef NOLU_TOOLS_NOLU_SIM_CHILD_H
#define NOLU_TOOLS_NOLU_SIM_CHILD_H

#include <string>
#include <vector>

namespace nolu_sim {

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT from now on, so that nolu-sim
// outlives them and cleans up; a caught one goes to the command.
void catch_signals();

// Runs the command (looked up in PATH as a shell would) with exactly
// `environment`, and returns its exit status, 128+N when signal N ended
// it, or 127/126 (and *error) when it could not be started.
int run_command(const std::vector<std::string> &command,
                const std::vector<std::string> &environment,
                std::string *error);

}  // namespace nolu_sim

#endif
