// A tool's own outputs: standard output (help, version) and standard error
// (its messages, each headed by the tool's name). Every write, flush and
// close is checked; a failed one is said on standard error where that still
// can be, and makes the exit status kExitUsage unless the command's own says
// it failed.
#ifndef NOLU_TOOLS_NOLU_SIM_OUTPUT_H
#define NOLU_TOOLS_NOLU_SIM_OUTPUT_H

#include <stdio.h>

#include <string>

namespace nolu_sim {

class Outputs {
 public:
  // `program` heads every message; it must outlive the object.
  explicit Outputs(const char *program) : program_(program) {}

  // Writes text to f; a failure is kept (and said, when f is not stderr).
  void put(FILE *f, const std::string &text);
  // "PROGRAM: MESSAGE" on standard error.
  void say(const std::string &message);
  // Counts a failure of an output the tool writes itself.
  void failed() { failed_ = true; }
  // Flushes and closes standard output, then standard error; false when a
  // write to either failed at any time.
  bool close();
  // The exit status: `status`, or `usage` when it is 0 but an output
  // failed.
  int finish(int status, int usage);

 private:
  const char *program_;
  bool failed_ = false;
};

}  // namespace nolu_sim

#endif
