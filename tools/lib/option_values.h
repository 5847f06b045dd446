// Command-line helpers the tools share: strict numbers for option values
// and the message for an option getopt did not take.
#ifndef NOLU_TOOLS_LIB_OPTION_VALUES_H
#define NOLU_TOOLS_LIB_OPTION_VALUES_H

#include <string>

namespace nolu_tool {

// True when the whole text is a decimal number in [min, max], stored in
// *value; *value is left alone otherwise.
bool parse_long(const char *text, long min, long max, long *value);

// The message for getopt's '?' or ':' answer at argv[optind - 1].
std::string option_problem(int answer, char **argv);

}  // namespace nolu_tool

#endif
