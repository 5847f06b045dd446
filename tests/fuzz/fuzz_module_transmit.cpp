// The module's transmit, as the platform calls it, with any carrier, length
// and entries, on SPI and I2C, in SB mode or not, at payload lengths from
// none to more than a spidev takes. What it promises:
//  - it answers with one of its codes, and with the code the arguments
//    call for: a pattern the chip can send is sent (0), one it cannot is
//    refused (-22) and a payload length that cannot carry it fails (-7);
//  - a refused transmit opens nothing and sends nothing;
//  - a transmit that failed started no emission and did not wait;
//  - a successful one emits exactly the ticks asked, at the divider of the
//    carrier, and waits exactly as long as the pattern lasts;
//  - no SPI message exceeds 4096 bytes, every I2C read request is the
//    register address alone, no node stays open, and the chip saw nothing
//    a correct driver does not do.
//
// Input: a byte of bus, SB mode and payload length (a second 16-bit
// payload when the byte asks for one), a byte of how the carrier, the
// length and the entries are given, then those, then the entries.
#include <climits>
#include <string>
#include <vector>

#include "module_rig.h"

namespace {

using fuzz::check;

// Payload lengths: every one at or near a boundary of the transfers.
const uint32_t kPayloads[] = {4096, 4097, 65535, 4095, 4094, 64, 8, 6,
                              5,    4,    3,     2,    1,    0};
constexpr size_t kPayloadCount = sizeof kPayloads / sizeof kPayloads[0];

// The most entries an input gives: more than a pattern may hold.
constexpr int kMostEntries = 2100;

// Lengths beside the count of entries given.
const int kLengths[] = {-1, INT_MIN, 0, 2048, 2049, 1025, 1026};

// What the arguments call for: -22 refused by the module's checks, -2 more
// entries than the chip holds, -7 a carrier the clock cannot divide down
// to or a payload length too short to carry a chunked upload, 0 sent.
int expected_result(const fuzz::Setup &setup, int carrier,
                    const std::vector<int> &pattern, int length) {
  if (length < 0) return -22;
  if (carrier <= 0 || carrier > 0xFFFF) return -22;
  for (int i = 0; i < length; ++i) {
    const int64_t ticks = fuzz::ticks_of(carrier, pattern[i]);
    if (pattern[i] <= 0 || ticks < 1 || ticks > 0xFFFF) return -22;
  }
  if (length > 2048) return -2;
  const int32_t divider = fuzz::kClockHz / carrier;
  if (divider < 1 || divider > 0xFFFF) return -7;
  if (!fuzz::upload_fits(setup, length)) return -7;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::Setup setup;
  const uint8_t path = in.u8();
  fuzz::take_path(in, path, 2, kPayloads, kPayloadCount, &setup);

  // How the carrier, the length and the entries come.
  const uint8_t how = in.u8();
  const int carrier = how & 1 ? in.i32() : 30000 + in.u16() % 26001;
  const int length_kind = (how >> 1) & 7;
  const bool raw_entries = how & 0x10;
  const int scale = 1 + ((how >> 5) & 7) * 9;  // microseconds per unit

  std::vector<int> pattern;
  while (in.left() > 0 && pattern.size() < kMostEntries)
    pattern.push_back(raw_entries ? in.i32() : in.u16() * scale);
  int length = static_cast<int>(pattern.size());
  if (length_kind < 7) {
    length = kLengths[length_kind];
    // A longer length than given repeats the entries (as many as the
    // platform hands over must be there).
    if (length > 0) {
      const size_t given = pattern.size();
      if (given == 0) pattern.push_back(560);
      while (pattern.size() < static_cast<size_t>(length))
        pattern.push_back(pattern[pattern.size() % (given ? given : 1)]);
    }
  }
  const std::string what =
      std::string(setup.bus == nolusim::Bus::Spi ? "SPI" : "I2C") +
      (setup.sb ? " SB" : "") + ", payload " + std::to_string(setup.payload) +
      ", carrier " + std::to_string(carrier) + " Hz, length " +
      std::to_string(length);

  nolusim::Chip &chip = fuzz::set_up(setup);
  const uint8_t sb_before = chip.sb_control;
  consumerir_device_t *dev = fuzz::transmitter();
  fuzz::confine_opens(true);
  const int r = dev->transmit(dev, carrier, pattern.data(), length);
  fuzz::confine_opens(false);

  const int expected = expected_result(setup, carrier, pattern, length);
  check(r == expected, "transmit answers as its arguments call for",
        what + ": " + std::to_string(r) + ", expected " +
            std::to_string(expected));
  fuzz::check_closed(what);
  fuzz::check_bus();
  check(chip.notes.empty(), "the chip sees only what a driver does",
        what + ": " + (chip.notes.empty() ? "" : chip.notes.front()));

  if (r == -22) {
    for (const nolusim::Event &e : nolusim::events())
      check(e.kind != nolusim::EventKind::ConfigOpen && !e.on_node,
            "a refused transmit opens nothing and sends nothing", what);
  }
  if (r != 0) {
    check(chip.emissions.empty(), "a failed transmit starts no emission",
          what + ": " + std::to_string(r));
    check(fuzz::sleeps().empty(), "a failed transmit does not wait", what);
    if (r == -2)
      for (const nolusim::Frame &f : nolusim::frames())
        check(!fuzz::writes_data_buffer(f, setup.bus),
              "a pattern the chip cannot hold is not uploaded", what);
    return 0;
  }

  check(chip.emissions.size() == 1, "a transmit emits once",
        what + ": " + std::to_string(chip.emissions.size()) + " emissions");
  const nolusim::Emission &e = chip.emissions.front();
  check(e.consistent, "the emission is what was uploaded", what + ": " + e.problem);
  std::vector<uint32_t> asked, emitted(e.ticks.begin(), e.ticks.end());
  uint64_t total_us = 0;
  for (int i = 0; i < length; ++i) {
    asked.push_back(static_cast<uint32_t>(fuzz::ticks_of(carrier, pattern[i])));
    total_us += static_cast<uint64_t>(pattern[i]);
  }
  check(emitted == asked, "a transmit emits exactly the ticks asked",
        what + ": " + fuzz::difference(asked, emitted, "asked", "emitted"));
  check(e.divider == fuzz::kClockHz / carrier,
        "the carrier is the clock's divider",
        what + ": divider " + std::to_string(e.divider));
  const std::vector<uint64_t> waits = fuzz::sleeps();
  std::string waited;
  for (uint64_t us : waits) waited += " " + std::to_string(us);
  check(waits == std::vector<uint64_t>{total_us},
        "a transmit waits as long as the pattern lasts",
        what + ": " + std::to_string(total_us) + " us long, waited" + waited);
  if (setup.sb)
    check(chip.sb_control == (sb_before & ~1u),
          "the SB control bit is cleared as the connection closes", what);
  return 0;
}
