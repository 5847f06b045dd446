// The bring-up commands, parsed and run as the others are (commands.h):
// probe checks that the chip is there and wired as the configuration says,
// regs shows what the chip's registers hold.
#ifndef NOLU_TOOLS_NOLU_IR_BRINGUP_H
#define NOLU_TOOLS_NOLU_IR_BRINGUP_H

#include <string>

#include "cli.h"

namespace nolu_ir {

// nolu-ir probe: the configuration, the node, the bus and the chip's
// answers, checked in order up to the first fault.
struct ProbeRequest {
  std::string hal;  // the module to load, "" for the default paths
};
int parse_probe(const Command &command, int argc, char **argv,
                ProbeRequest *request);
int run_probe(const Command &command, const ProbeRequest &request);

// nolu-ir regs: every readable register, in hex and decoded; with --data
// the data buffer as RX or TX length says, with --all all of it.
struct RegsRequest {
  std::string hal;
  bool data = false;  // --data
  bool all = false;   // --all (implies --data)
};
int parse_regs(const Command &command, int argc, char **argv,
               RegsRequest *request);
int run_regs(const Command &command, const RegsRequest &request);

}  // namespace nolu_ir

#endif
