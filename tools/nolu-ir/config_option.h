// --config FILE: the module run with FILE as its configuration file, by
// the chip stand-in's pass-through (sim/CHIP.md), as nolu-trace runs it:
// nolu-ir starts itself again with the stand-in's library preloaded,
// NOLU_SIM_REAL=1 and NOLU_SIM_CONFIG=FILE, so that the module's open of
// /system/etc/nolu_config reads FILE and its every other call goes to the
// kernel unchanged. Under nolu-sim or nolu-trace their settings stay.
#ifndef NOLU_TOOLS_NOLU_IR_CONFIG_OPTION_H
#define NOLU_TOOLS_NOLU_IR_CONFIG_OPTION_H

#include <string>

#include "cli.h"

namespace nolu_ir {

// kRun when this process runs with FILE served (it was started so); else
// starts this program again so, with the same arguments, and does not
// return; or returns the exit status after saying why it cannot (FILE
// unreadable, no library, the preload lost).
int serve_config(const Command &command, const std::string &file);

// The file served in place of the configuration file by --config (or
// nolu-trace --config) in this process; "" when the module reads its own.
std::string served_config();

}  // namespace nolu_ir

#endif
