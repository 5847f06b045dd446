// SIGINT and SIGTERM caught, so that a command can finish its cleanup
// (stop learning, power off, close) before it ends.
#ifndef NOLU_TOOLS_NOLU_IR_SIGNALS_H
#define NOLU_TOOLS_NOLU_IR_SIGNALS_H

namespace nolu_ir {

// Installs the handlers. Sleeps and reads are interrupted, not restarted.
void catch_stop_signals();
// The signal caught so far (SIGINT or SIGTERM), 0 when none.
int stop_signal();
// The exit status for a stop by that signal: 128 + its number.
int stop_exit_status(int signal);

}  // namespace nolu_ir

#endif
