// Command-line helpers the tools share: strict numbers for option values,
// the messages for an option getopt did not take or a value refused, and
// reading and writing the files options name.
#ifndef NOLU_TOOLS_LIB_OPTION_VALUES_H
#define NOLU_TOOLS_LIB_OPTION_VALUES_H

#include <cstddef>
#include <string>

namespace nolu_tool {

// Resets getopt for a new argument vector, its own messages off.
void reset_getopt();

// True when the whole text is a decimal number in [min, max], stored in
// *value; *value is left alone otherwise.
bool parse_long(const char *text, long min, long max, long *value);

// The message for getopt's '?' or ':' answer at argv[optind - 1].
std::string option_problem(int answer, char **argv);

// The message for an option value that is refused: `wanted` says what the
// option takes ("--gap wants microseconds"), then ", not \"VALUE\"".
std::string refused_value(const std::string &wanted, const char *value);

// Far more than the longest file of codes; stops reading a device or a
// stream that never ends.
constexpr size_t kMaxInputBytes = 16u << 20;

// Reads a whole file of at most kMaxInputBytes; "-" is standard input when
// dash_is_stdin is set. False, and *error saying why, otherwise.
bool read_file(const std::string &path, std::string *text, std::string *error,
               bool dash_is_stdin = false);
// Writes a whole file; false, and *error saying why, when that fails.
bool write_file(const std::string &path, const std::string &text,
                std::string *error);

}  // namespace nolu_tool

#endif
