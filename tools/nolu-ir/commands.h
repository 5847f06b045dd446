// The subcommands. Each takes its own arguments (argv[0] is its name) and
// returns the exit status.
#ifndef NOLU_TOOLS_NOLU_IR_COMMANDS_H
#define NOLU_TOOLS_NOLU_IR_COMMANDS_H

#include "cli.h"

namespace nolu_ir {

int run_info(const Command &command, int argc, char **argv);
int run_send(const Command &command, int argc, char **argv);
int run_learn(const Command &command, int argc, char **argv);
int run_decode(const Command &command, int argc, char **argv);

}  // namespace nolu_ir

#endif
