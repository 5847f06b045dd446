// Running a program from a test as a user or init runs it: fork and exec,
// no shell, with exactly the environment given, standard input fed and
// closed, both outputs collected (or merged in one stream), a signal sent
// on cue, and a time limit: a run still going after it is a hang that
// fails the test, or, for a program that runs until stopped, a stop
// reported to the caller.
#ifndef NOLU_TESTS_SUPPORT_PROCESS_H
#define NOLU_TESTS_SUPPORT_PROCESS_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

namespace support {

struct Result {
  bool started = false;  // false: the program could not be executed
  std::string error;     // why not, with its errno
  bool exited = false;
  int code = -1;    // exit status when exited, else -1
  int signal = 0;   // the signal that ended it otherwise
  int status = 0;   // the wait status, as waitpid() gives it
  bool signalled = false;  // the Launch's signal was sent
  bool timed_out = false;  // stopped at the time limit
  std::string out, err;    // out holds both when they are merged
  double seconds = 0;
};

std::ostream &operator<<(std::ostream &os, const Result &r);

// That the run ended with exit status `code` and `output` (r.out or r.err)
// holds `text`; the run's outputs are shown when it did not.
::testing::AssertionResult ended(const Result &r, int code,
                                 const std::string &output,
                                 const std::string &text);

struct Launch {
  Launch(std::vector<std::string> e = {}) : env(std::move(e)) {}
  std::vector<std::string> env;  // the program's whole environment
  std::string input;             // its standard input, then end of file
  // Standard input opened from this path instead (a directory too).
  std::string input_path;
  // Standard output written to this path instead of collected ("/dev/full").
  std::string output_path;
  // Standard error into the same stream as standard output (Result::out).
  bool merge_output = false;
  // The directory the program starts in; the test's own when empty.
  std::string cwd;
  // Standard error on a terminal (a pseudo-terminal read by the test).
  bool stderr_terminal = false;
  // A program of the target: on a cross build it runs under the emulator.
  bool on_target = false;
  // The user the program runs as (with no supplementary groups and the
  // group `gid`), when it is not this process's; -1: this process's.
  int uid = -1;
  int gid = 65534;
  // `signal` is sent once: when `signal_when` shows in either output (or,
  // with `signal_file`, in that file), or at `signal_after_ms` after the
  // start, whichever comes first (with a text, 0 ms means no such time).
  int signal = 0;
  std::string signal_when;
  std::string signal_file;
  int signal_after_ms = 0;
  // A run still going after this long is ended with SIGKILL: a hang that
  // fails the test, or with `time_limit_reported` a stop that
  // Result::timed_out reports.
  int time_limit_ms = 60000;
  bool time_limit_reported = false;
};

// This process's environment without the variables that start with any of
// `prefixes` ("TMPDIR=", "NOLU_SIM_").
std::vector<std::string> environment_without(
    const std::vector<std::string> &prefixes);

// A program named without a directory (the emulator's "env"), looked up
// in this process's PATH, since the program's environment may have none.
std::string find_program(const std::string &name);

// The words that start a program of the target on this host: on a cross
// build the emulator and its options, else none.
std::vector<std::string> emulator_words();

// The path of this test program, to run it again as a child; "" when it
// cannot be found.
std::string this_program();

// Runs `args` (the program, then its arguments) as `launch` says.
Result run_program(const std::vector<std::string> &args, const Launch &launch);

}  // namespace support

#endif
