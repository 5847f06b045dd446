/*
 * Writes the tool's messages and remembers in failed_ that a write or close failed. finish comes
 * last, as it closes both streams and turns a 0 status into `usage` after a failure.
 */
#include "output.h"

#include <errno.h>
#include <string.h>

namespace nolu_sim {

void Outputs::put(FILE *f, const std::string &text) {
  if (fputs(text.c_str(), f) == EOF) {
    // Saved before fprintf can change it.
    const int err = errno;
    failed_ = true;
    if (f != stderr)
      fprintf(stderr, "%s: cannot write standard output: %s\n", program_,
              strerror(err));
  }
}

void Outputs::say(const std::string &message) {
  put(stderr, program_ + (": " + message) + "\n");
}

bool Outputs::close() {
  if (fclose(stdout) != 0) {
    failed_ = true;
    say(std::string("cannot write standard output: ") + strerror(errno));
  }
  if (ferror(stderr) || fclose(stderr) != 0) failed_ = true;
  return !failed_;
}

int Outputs::finish(int status, int usage) {
  if (!close() && status == 0) return usage;
  return status;
}

}  // namespace nolu_sim
