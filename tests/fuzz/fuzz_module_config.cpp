// The module with any bytes as its configuration file, under the chip
// stand-in with a chip on SPI and one on I2C: the file's lookups, then a
// connection with a whole learning session, then a transmit. What the
// module promises, whatever the file holds:
//  - self_learning_support stores what it returns in self_ln_vl, and
//    read_config_file answers the device path with 0 or -1, the path
//    NUL-terminated inside its 512 bytes;
//  - each function answers with one of its documented codes;
//  - a connection that fails leaves nothing open, and one that closes
//    leaves nothing open;
//  - ReadIRCode writes no more entries than it reports;
//  - a transmit that fails starts no emission and does not wait; one that
//    succeeds emits exactly the ticks asked (or, with no bus configured,
//    nothing at all) and waits as long as the pattern lasts;
//  - no SPI message exceeds 4096 bytes and every I2C read request is the
//    register address alone.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "module_rig.h"

namespace {

using fuzz::check;

const char *const kKeys[] = {
    "SYSTEM_CLK",       "DEVICE_NAME",    "I2C_DEVICE_ADDRESS", "PROTOCOL",
    "POWER_MANAGEMENT", "PAYLOAD_LENGTH", "SELF_LEARNING",      "ENABLE_SB"};

void in_codes(int result, const std::set<int> &codes, const char *function) {
  std::string allowed;
  for (int c : codes) allowed += " " + std::to_string(c);
  check(codes.count(result) == 1, "each function answers with its codes",
        std::string(function) + " returned " + std::to_string(result) +
            ", not one of" + allowed);
}

// The lookups a connection makes, on a stream of its own.
void look_up_keys(nolu_loader::Module &m, const std::string &text) {
  FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (stream == nullptr) return;  // an empty text
  for (const char *key : kKeys) {
    char buffer[512];
    memset(buffer, 0x55, sizeof buffer);
    strcpy(buffer, key);
    // A value is handed back as the file gives it, a negative one too
    // (which its caller cannot tell from a key not found).
    const int r = m.read_config_file(stream, buffer);
    if (strcmp(key, "DEVICE_NAME") == 0)
      check((r == 0 || r == -1) && memchr(buffer, 0, sizeof buffer) != nullptr,
            "a device path is NUL-terminated inside its buffer",
            std::to_string(r));
  }
  fclose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  nolusim::reset();
  nolusim::set_config(text);
  // The chip's SB strap is set where the file says so somewhere: a file
  // whose lookup misses it configures the board wrongly, which the module
  // must survive too.
  const bool strap = text.find("ENABLE_SB=1") != std::string::npos;
  nolusim::Chip &spi = nolusim::add_node(fuzz::kSpiNode, nolusim::Bus::Spi);
  nolusim::Chip &i2c = nolusim::add_node(fuzz::kI2cNode, nolusim::Bus::I2c);
  for (nolusim::Chip *chip : {&spi, &i2c}) {
    chip->system_freq_khz = fuzz::kClockHz / 1000;
    chip->sb_mode = strap;
  }
  nolu_loader::Module &m = fuzz::module();
  fuzz::confine_opens(true);

  const int learning = m.self_learning_support();
  check(learning == *m.self_ln_vl,
        "self_learning_support stores what it returns",
        std::to_string(learning) + ", self_ln_vl " +
            std::to_string(*m.self_ln_vl));
  look_up_keys(m, text);

  const int init = m.DeviceInit();
  in_codes(init, {0, -1, -7}, "DeviceInit");
  if (init != 0) {
    fuzz::check_closed("a connection that failed");
  } else {
    in_codes(m.PowerOn(), {0, -7}, "PowerOn");
    in_codes(m.StartLearning(), {0, -7}, "StartLearning");
    for (nolusim::Chip *chip : {&spi, &i2c})
      if (chip->learning()) chip->remote_sends(38000, {9000, 4500, 560, 1690, 560});
    in_codes(m.GetLearningStatus(), {0, 1}, "GetLearningStatus");
    const int carrier = m.ReadIRFrequency();
    check(carrier >= -3 && carrier <= 0xFFFF, "ReadIRFrequency",
          std::to_string(carrier));
    std::vector<uint32_t> out(NOLU_IR_MAX_LEARNED_ENTRIES + 1, 0xDEADBEEF);
    const int n = m.ReadIRCode(out.data());
    check((n >= 0 && n <= NOLU_IR_MAX_LEARNED_ENTRIES) || n == -1 || n == -3,
          "ReadIRCode answers a count or its codes", std::to_string(n));
    for (size_t k = n > 0 ? static_cast<size_t>(n) : 0; k < out.size(); ++k)
      check(out[k] == 0xDEADBEEF, "ReadIRCode writes only the code's entries",
            "entry " + std::to_string(k) + " of " + std::to_string(n));
    in_codes(m.StopLearning(), {0, -7}, "StopLearning");
    in_codes(m.PowerOff(), {0, -7}, "PowerOff");
    in_codes(m.DeviceExit(), {0, -7}, "DeviceExit");
    fuzz::check_closed("DeviceExit");
  }

  const std::vector<int> pattern = {9000, 4500, 560, 1690, 560};
  std::vector<uint32_t> asked;
  uint64_t total_us = 0;
  for (int us : pattern) {
    asked.push_back(static_cast<uint32_t>(fuzz::ticks_of(38000, us)));
    total_us += static_cast<uint64_t>(us);
  }
  fuzz::check_bus();
  const size_t spi_before = spi.emissions.size();
  const size_t i2c_before = i2c.emissions.size();
  nolusim::clear_events();
  consumerir_device_t *dev = fuzz::transmitter();
  const int r = dev->transmit(dev, 38000, pattern.data(),
                              static_cast<int>(pattern.size()));
  fuzz::confine_opens(false);
  in_codes(r, {0, -1, -3, -7}, "transmit");
  fuzz::check_closed("transmit");
  const size_t emitted = spi.emissions.size() - spi_before +
                         i2c.emissions.size() - i2c_before;
  const std::vector<uint64_t> waits = fuzz::sleeps();
  if (r != 0) {
    check(emitted == 0, "a failed transmit starts no emission",
          std::to_string(r));
    check(waits.empty(), "a failed transmit does not wait", std::to_string(r));
  } else {
    check(emitted <= 1, "a transmit emits at most once",
          std::to_string(emitted));
    check(emitted == 1 || nolusim::frames().empty(),
          "a transmit that sent something emitted it",
          "without an emission, frames went out");
    if (emitted == 1) {
      const nolusim::Emission &e = spi.emissions.size() > spi_before
                                       ? spi.emissions.back()
                                       : i2c.emissions.back();
      std::vector<uint32_t> ticks(e.ticks.begin(), e.ticks.end());
      check(ticks == asked && e.consistent,
            "a transmit emits exactly the ticks asked",
            e.problem + " " + fuzz::difference(asked, ticks, "asked", "emitted"));
    }
    check(waits == std::vector<uint64_t>{total_us},
          "a transmit waits as long as the pattern lasts",
          std::to_string(waits.size()) + " waits");
  }
  fuzz::check_bus();
  return 0;
}
