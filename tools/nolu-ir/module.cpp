#include "module.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "node_checks.h"

namespace nolu_ir {

namespace {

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
     "the pattern is too long: at most " NOLU_IR_TEXT_OF(
         NOLU_IR_MAX_PATTERN_ENTRIES) " entries"},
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

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

std::vector<std::string> default_module_paths() {
  std::vector<std::string> paths = nolu_loader::platform_paths();
#ifdef NOLU_IR_BUILD_MODULE
  paths.push_back(NOLU_IR_BUILD_MODULE);
#endif
  return paths;
}

bool load_module(const std::string &path, nolu_loader::Module *module,
                 std::string *error) {
  std::string chosen = path;
  if (chosen.empty()) {
    std::string looked;
    for (const std::string &candidate : default_module_paths()) {
      if (exists(candidate)) {
        chosen = candidate;
        break;
      }
      looked += (looked.empty() ? "" : ", ") + candidate;
    }
    if (chosen.empty()) {
      *error = "no module found (looked for " + looked +
               "); name one with --hal PATH";
      return false;
    }
  }
  return nolu_loader::load(chosen, module, error);
}

bool load_module_for(const Command &command, const std::string &path,
                     nolu_loader::Module *module) {
  std::string error;
  if (load_module(path, module, &error)) return true;
  complain(command, error);
  return false;
}

bool open_transmitter_for(const Command &command,
                          const nolu_loader::Module &module,
                          consumerir_device_t **dev) {
  const int r = nolu_loader::open_transmitter(module, dev);
  if (r == 0) return true;
  complain(command, failure("open", r));
  return false;
}

std::string result_meaning(const std::string &function, int result) {
  for (const Meaning &m : kMeanings)
    if (function == m.function && result == m.result) return m.words;
  if (result == 0) return "done";
  return "a result this function does not document";
}

std::string failure(const std::string &function, int result) {
  return function + " returned " + std::to_string(result) + ": " +
         result_meaning(function, result);
}

std::string failure(const nolu_loader::Module &module,
                    const std::string &function, int result) {
  const std::string cause = failure_cause(module);
  if (cause.empty()) return failure(function, result);
  return function + " returned " + std::to_string(result) + ": " + cause;
}

std::vector<consumerir_freq_range_t> carrier_ranges(consumerir_device_t *dev) {
  const int count = dev->get_num_carrier_freqs(dev);
  if (count <= 0) return {};
  std::vector<consumerir_freq_range_t> ranges(static_cast<size_t>(count));
  const int got = dev->get_carrier_freqs(dev, ranges.size(), ranges.data());
  ranges.resize(got > 0 ? std::min(got, count) : 0);
  return ranges;
}

}  // namespace nolu_ir
