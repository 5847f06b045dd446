// What every subcommand shares: exit codes, option values, messages and
// files.
#ifndef NOLU_TOOLS_NOLU_IR_CLI_H
#define NOLU_TOOLS_NOLU_IR_CLI_H

#include <getopt.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nolu_ir {

// Exit codes scripts can rely on.
enum Exit {
  kExitOk = 0,
  kExitModule = 1,   // the module could not be loaded or reported a failure
  kExitUsage = 2,    // bad usage or bad input
  kExitTimeout = 3,  // learn: nothing learned in time
};

// The platform's consumer-IR service refuses codes longer than this.
constexpr uint64_t kPlatformMaxTotalUs = 2000000;

// The subcommand's name for messages ("nolu-ir send").
struct Command {
  std::string name;
  std::string hal;  // --hal PATH given before the subcommand
};

// Prints "nolu-ir send: <message>" on standard error.
void complain(const Command &command, const std::string &message);
// Bad usage: the message and a pointer to --help; returns kExitUsage.
int usage_error(const Command &command, const std::string &message);

// Resets getopt for a new argument vector.
void reset_getopt();
// The message for getopt's '?' or ':' answer at argv[optind - 1].
std::string option_problem(int answer, char **argv);

// Strict option values: the whole text is a number in [min, max].
bool parse_int(const char *text, long min, long max, long *value);
bool parse_seconds(const char *text, double min, double max, double *value);

// The code operands of send and decode, argv[optind] on, into *arguments:
// durations, or none when -f FILE is given, with no option after the
// durations. False, the usage error printed, when they are not usable.
bool take_code_arguments(const Command &command, int argc, char **argv,
                         const std::string &file,
                         std::vector<std::string> *arguments);

// Reads a whole file ("-" for standard input) or writes one.
bool read_file(const std::string &path, std::string *text, std::string *error);
bool write_file(const std::string &path, const std::string &text,
                std::string *error);

}  // namespace nolu_ir

#endif
