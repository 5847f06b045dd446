// What every subcommand shares: exit codes, option values, messages and
// files.
#ifndef NOLU_TOOLS_NOLU_IR_CLI_H
#define NOLU_TOOLS_NOLU_IR_CLI_H

#include <getopt.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nolu_ir_limits.h"
#include "option_values.h"

namespace nolu_ir {

// Exit codes scripts can rely on.
enum Exit {
  kExitOk = 0,
  kExitModule = 1,   // the module could not be loaded or reported a failure
  kExitUsage = 2,    // bad usage or bad input
  kExitTimeout = 3,  // learn: nothing learned in time
  // decode (and learn --decode): the code is none of the table's
  // protocols, or, with a keymap, no key of it
  kExitNoMatch = 4,
};
// An output that cannot be written is refused as bad usage is.
constexpr int kExitOutput = kExitUsage;

// The platform's consumer-IR service refuses codes longer than this.
constexpr uint64_t kPlatformMaxTotalUs = nolu::kMaxPatternUs;

// A number the preprocessor knows (a limit of nolu_ir_limits.h), as text
// inside a string literal.
#define NOLU_IR_TEXT_OF(number) NOLU_IR_TEXT_OF_(number)
#define NOLU_IR_TEXT_OF_(number) #number

// The subcommand's name for messages ("nolu-ir send").
struct Command {
  std::string name;
  std::string hal;  // --hal PATH given before the subcommand
};

// Prints "nolu-ir send: <message>" on standard error, any control
// character of the message (a NUL byte of the input it quotes) escaped.
void complain(const Command &command, const std::string &message);
// Bad usage: the message and a pointer to --help; returns kExitUsage.
int usage_error(const Command &command, const std::string &message);
// The usage error for an option value refused: `wanted` says what the
// option takes ("--gap wants microseconds"); returns kExitUsage.
int refused_option(const Command &command, const char *wanted,
                   const char *value);

// What a command's parse_X returns when its command line is to be run; any
// other value is the exit status to end with (the help shown, or the usage
// error said).
constexpr int kRun = -1;

// Reads a command's options with getopt_long, from argv[1] to the first
// operand: each option goes to on_option(answer, value), which returns kRun
// to go on or the exit status to end with. -h and --help (answer 'h') print
// `usage`; an option getopt does not take is a usage error. Returns kRun
// when every option was taken, optind at the first operand.
int read_options(
    const Command &command, int argc, char **argv, const char *short_options,
    const option *options, const char *usage,
    const std::function<int(int answer, const char *value)> &on_option);

// A command that takes no operands: kRun when none follows the options,
// else the usage error's status.
int no_operands(const Command &command, int argc, char **argv);

// The name a file of codes has in messages: "stdin" for "-".
std::string source_name(const std::string &file);

// Strict option values (see also option_values.h): the whole text is a
// number of seconds in [min, max].
bool parse_seconds(const char *text, double min, double max, double *value);

// The waiting options of learn and record: --timeout SECONDS (more than 0,
// at most a day) into *timeout_s, --poll MILLISECONDS (1 to 60000) into
// *poll_ms. kRun when the value is taken, else the usage error's status.
int take_timeout(const Command &command, const char *value, double *timeout_s);
int take_poll(const Command &command, const char *value, long *poll_ms);

// The code operands of send and decode, argv[optind] on, into *arguments:
// durations, or none when -f FILE is given, with no option after the
// durations. False, the usage error printed, when they are not usable.
bool take_code_arguments(const Command &command, int argc, char **argv,
                         const std::string &file,
                         std::vector<std::string> *arguments);

}  // namespace nolu_ir

#endif
