// The signals that end a terminal session or a pipeline caught, so that a
// command can finish its cleanup (stop learning, power off, close) before
// it ends: SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGPIPE.
#ifndef NOLU_TOOLS_NOLU_IR_SIGNALS_H
#define NOLU_TOOLS_NOLU_IR_SIGNALS_H

namespace nolu_ir {

// Installs the handlers; a signal the caller ignores (nohup, a background
// job's SIGINT) stays ignored. Sleeps and reads are interrupted, not
// restarted. With SIGPIPE caught, a write to a pipe nobody reads fails
// with EPIPE, which the writer reports.
void catch_stop_signals();
// The first of those signals caught so far, 0 when none.
int stop_signal();
// The exit status for a stop by that signal: 128 + its number.
int stop_exit_status(int signal);
// Sleeps `ms` milliseconds, or less when a stop signal comes.
void sleep_ms(long ms);

}  // namespace nolu_ir

#endif
