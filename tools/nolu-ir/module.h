// Finding and loading the module, and what its result codes mean.
#ifndef NOLU_TOOLS_NOLU_IR_MODULE_H
#define NOLU_TOOLS_NOLU_IR_MODULE_H

#include <string>
#include <vector>

#include "cli.h"
#include "nolu_loader.h"

namespace nolu_ir {

// Where the tool looks for the module when no --hal is given: where the
// platform looks, then (on a host build) the module in the tool's own build
// tree.
std::vector<std::string> default_module_paths();

// Loads the module at `path`, or the first of the default paths that
// exists. *error says what was wrong otherwise.
bool load_module(const std::string &path, nolu_loader::Module *module,
                 std::string *error);

// load_module for a command: false after the command has said what was
// wrong (exit 1).
bool load_module_for(const Command &command, const std::string &path,
                     nolu_loader::Module *module);

// Opens the module's "transmitter" device into *dev for a command: false
// after the command has said what the module answered (exit 1).
bool open_transmitter_for(const Command &command,
                          const nolu_loader::Module &module,
                          consumerir_device_t **dev);

// The carrier ranges the transmitter reports: as many as it says it
// filled, at most as many as it said it has; none when it reports none.
std::vector<consumerir_freq_range_t> carrier_ranges(consumerir_device_t *dev);

// What a result code of one of the module's functions means, in words
// ("transmit", "DeviceInit", "ReadIRCode", ...).
std::string result_meaning(const std::string &function, int result);

// "DeviceInit returned -1: <meaning>".
std::string failure(const std::string &function, int result);

// A failure of the module, its cause found as probe finds it: the
// configuration, the node and the bus are checked again (node_checks.h) and
// the first that fails says why, with the errno and what to do ("transmit
// returned -1: open /dev/spidev1.0: Permission denied — ...; to do: ...");
// when every check passes, failure(function, result).
std::string failure(const nolu_loader::Module &module,
                    const std::string &function, int result);

}  // namespace nolu_ir

#endif
