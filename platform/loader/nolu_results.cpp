/*
 * Turns a function name and result code into words by searching a fixed table. The same number can
 * mean different things for different functions, so both parts must match. Pairs not in the table
 * get one of two general answers, depending on whether the result is 0.
 */
#include "nolu_results.h"

#include "nolu_ir.h"
#include "nolu_ir_limits.h"

// Two steps are needed: # turns its argument into text unexpanded, so a single macro would print
// the constant's name and not its value. Passing through TEXT_OF first replaces the name by its
// value.
#define TEXT_OF(number) TEXT_OF_(number)
#define TEXT_OF_(number) #number

namespace nolu_loader {

namespace {

// One row of the table; function and result together are the key. The pointers refer to string
// literals, so nothing has to be freed.
struct Meaning {
  const char *function;
  int result;
  const char *words;
};

// Per function, as the module documents its results.
const Meaning kMeanings[] = {
    {"transmit", 0, "sent"},
    {"transmit", -1,
     "the connection could not be opened: the configuration file "
     "\"" NOLU_IR_CONFIG_PATH "\" is missing, or the device node it names "
     "cannot be opened or its I2C address set"},
    {"transmit", -2,
     "the pattern is too long: at most " TEXT_OF(NOLU_IR_MAX_PATTERN_ENTRIES) " entries"},
    {"transmit", -3, "the chip clock could not be read (SB mode)"},
    {"transmit", -7,
     "the chip could not be driven: the SB control write, the upload or the "
     "start failed, the carrier cannot be programmed at the chip clock, or "
     "PAYLOAD_LENGTH is at or below the frame header (3 bytes on SPI, 2 on "
     "I2C), so that a transfer has no room for the code"},
    {"transmit", -22,
     "refused, nothing sent: the carrier must be 1 to 65535 Hz and every "
     "entry 1 to 65535 carrier cycles long"},
    {"open", -22, "the transmitter device was refused"},
    {"DeviceInit", -1,
     "the configuration file \"" NOLU_IR_CONFIG_PATH "\" is missing, or the "
     "device node it names cannot be opened or its I2C address set"},
    {"DeviceInit", -7, "the SB control write failed"},
    {"DeviceExit", -7, "the SB control write failed"},
    {"PowerOn", -7, "the power request failed"},
    {"PowerOff", -7, "the power request failed"},
    {"StartLearning", -7, "the control write failed"},
    {"StopLearning", -7, "the control write failed"},
    {"ReadIRFrequency", -3, "the chip clock could not be read (SB mode)"},
    {"ReadIRCode", -1,
     "the learned length could not be read, or the chip holds no code"},
    {"ReadIRCode", -3,
     "the learned data or the chip clock could not be read, or the payload "
     "length cannot carry a read-out"},
    {"self_learning_support", -1, "the configuration file is missing"},
};

}  // namespace

// The first matching row wins. ("transmit", -3) and ("ReadIRCode", -3) give different texts,
// ("transmit", 0) gives "sent", and ("PowerOn", 0), which has no row, gives "done".
std::string result_meaning(const std::string &function, int result) {
  for (const Meaning &m : kMeanings)
    if (function == m.function && result == m.result) return m.words;
  if (result == 0) return "done";
  return "a result this function does not document";
}

}  // namespace nolu_loader
