// The configuration file as the module reads it, with the module's own
// exported lookup (read_config_file), in its order, from one stream: what
// the next connection will use. info shows it; probe, regs and the failure
// causes of send and learn go by it.
#ifndef NOLU_TOOLS_NOLU_IR_SETTINGS_H
#define NOLU_TOOLS_NOLU_IR_SETTINGS_H

#include <string>

#include "nolu_loader.h"

namespace nolu_ir {

// Each value as the lookup gave it, -1 where the key was not found.
struct Settings {
  long system_clk = -1, i2c_addr = -1, protocol = -1, power_mgmt = -1,
       payload_len = -1, self_learning = -1, enable_sb = -1;
  bool device_found = false;
  char device[512] = "DEVICE_NAME";
};

// Reads the configuration file into *s; false with *error the system's
// reason when the file cannot be opened.
bool read_settings(const nolu_loader::Module &m, Settings *s,
                   std::string *error);

// Prints each setting as info shows it: its value, or what the module does
// without it.
void print_settings(const Settings &s);

}  // namespace nolu_ir

#endif
