// What a tool's option parsing ends in, and the options every tool takes
// alike: --help, --version, and the error for one that is none of its own.
#ifndef NOLU_TOOLS_NOLU_SIM_ARGUMENTS_H
#define NOLU_TOOLS_NOLU_SIM_ARGUMENTS_H

#include <getopt.h>

#include <string>

#include "option_values.h"

namespace nolu_sim {

enum class Parsed { Run, Help, Version, Error };

// getopt_long's answer `c` that is none of the tool's own options: 'h'
// (--help), 'V' (--version), or Error with *error saying what was wrong.
inline Parsed other_option(int c, char **argv, const option *options,
                           std::string *error) {
  if (c == 'h') return Parsed::Help;
  if (c == 'V') return Parsed::Version;
  *error = nolu_tool::option_problem(c, argv, options);
  return Parsed::Error;
}

}  // namespace nolu_sim

#endif
