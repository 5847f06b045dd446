// The module's configuration file served from another file, for trying a
// configuration on a board and for tests: the module's path
// /system/etc/nolu_config is fixed, so lircd is started again with the
// chip stand-in's library preloaded in pass-through (NOLU_SIM_REAL=1,
// NOLU_SIM_CONFIG=FILE, sim/CHIP.md), as nolu-ir --config runs itself
// again: the module then reads FILE and its every other call goes to the
// kernel unchanged. Under nolu-sim its nodes stay modelled.
#ifndef NOLU_LIRC_SERVED_CONFIG_H
#define NOLU_LIRC_SERVED_CONFIG_H

#include <string>

namespace nolu_lirc {

// The file served in place of the configuration file in this process; ""
// when the module reads its own.
std::string served_config();

// True when `file` is served in this process. Otherwise starts this
// program again with it served, with the same arguments, and does not
// return; or returns false with *error saying why it cannot (the file
// unreadable, no stand-in library, the preload lost).
bool serve_config(const std::string &file, std::string *error);

}  // namespace nolu_lirc

#endif
