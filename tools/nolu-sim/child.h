// Runs the command as nolu-sim's child and waits for it and for every
// process it leaves running, passing on the stop signals that were sent to
// nolu-sim alone.
#ifndef NOLU_TOOLS_NOLU_SIM_CHILD_H
#define NOLU_TOOLS_NOLU_SIM_CHILD_H

#include <string>
#include <vector>

namespace nolu_sim {

// SIGPIPE is ignored by nolu-sim itself from now on (a write to a pipe with
// no reader fails with EPIPE instead), but not by the command unless
// nolu-sim's caller ignored it.
void ignore_sigpipe();

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT wait for run_command,
// which passes them on, so that nolu-sim outlives them and cleans up; one
// that comes before the command starts goes to it as it starts.
void catch_signals();

// Runs the command (looked up in PATH as a shell would) with exactly
// `environment`, and waits until it and every process it started have
// ended (nolu-sim is their subreaper: a process the command leaves running
// is waited for too). Returns the command's exit status, 128+N when signal
// N ended it, or 127/126 (and *error) when it could not be started. A stop
// signal goes to the command while it runs, and afterwards to the
// processes nolu-sim still waits for.
int run_command(const std::vector<std::string> &command,
                const std::vector<std::string> &environment,
                std::string *error);

}  // namespace nolu_sim

#endif
