// Where the configuration file will not be read as its writer meant, found
// from what the module's own lookup (read_config_file) does with it: each
// key looked up in the module's order on one stream, and where each lookup
// stopped (ftell), set beside the file's lines. info shows them.
#ifndef NOLU_TOOLS_NOLU_IR_CONFIG_WARNINGS_H
#define NOLU_TOOLS_NOLU_IR_CONFIG_WARNINGS_H

#include <string>
#include <vector>

#include "nolu_loader.h"
#include "settings.h"

namespace nolu_ir {

// "line N: what the module does with it", in the order of the lines (a
// warning about the file as a whole first, as line 0):
//  - a key the module does not find because it comes before one looked up
//    earlier (it reads on from there), or because a line with '#' ends its
//    lookup first (a comment ends a lookup wherever it is);
//  - a key again on a later line, which the module never reads; a key
//    taken from a line whose key is another (the module finds a key's name
//    anywhere in a line);
//  - a value the module reads otherwise than it is written (DEVICE_NAME
//    with the blanks around it, or cut at ',' or '='; a number read up to
//    its first character that is not a digit);
//  - a line holding no key the module reads;
//  - a carriage return inside a line, which the module does not end lines
//    at;
//  - values no chip works with: SYSTEM_CLK not a whole number of kHz, an
//    I2C address outside 0x03-0x77 on I2C, PAYLOAD_LENGTH at or below the
//    frame header; and a DEVICE_NAME that names no character device.
// What the module reads as its writer meant (a blank line, a comment after
// the last key, CRLF line ends, blanks around a number) gets none. `s` is
// the configuration as read_settings read it; none when the file cannot be
// read.
std::vector<std::string> config_warnings(const nolu_loader::Module &module,
                                         const Settings &s);

}  // namespace nolu_ir

#endif
