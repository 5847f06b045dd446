// Command-line helpers the tools share: strict numbers for option values
// and the messages for an option getopt did not take or a value refused.
// The files options name are read and written with files.h, which comes
// with this header.
#ifndef NOLU_TOOLS_LIB_OPTION_VALUES_H
#define NOLU_TOOLS_LIB_OPTION_VALUES_H

#include <string>

#include "files.h"

struct option;

namespace nolu_tool {

// Resets getopt for a new argument vector, its own messages off.
void reset_getopt();

// True when the whole text is a decimal number in [min, max], stored in
// *value; *value is left alone otherwise.
bool parse_long(const char *text, long min, long max, long *value);

// The message for getopt's '?' or ':' answer at argv[optind - 1];
// `options` is the table getopt_long was given, so that an abbreviation of
// several of its names is said to be ambiguous, with the names it may mean.
std::string option_problem(int answer, char **argv, const option *options);

// The message for an option value that is refused: `wanted` says what the
// option takes ("--gap wants microseconds"), then ", not \"VALUE\"".
std::string refused_value(const std::string &wanted, const char *value);

}  // namespace nolu_tool

#endif
