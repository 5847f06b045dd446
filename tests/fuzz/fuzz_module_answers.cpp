// The module reading whatever the chip answers: a learning session through
// the exported functions, as a native caller runs it, then a transmit, on
// SPI and I2C, in SB mode or not, at payload lengths from none to more
// than a spidev takes, with the chip's status, lengths, divider, clock, SB
// control byte and data buffer taken from the input. What the module
// promises for each answer:
//  - GetLearningStatus is bit 0 of the status;
//  - ReadIRFrequency is the clock (the chip's own in SB mode) over the
//    divider in 16 bits, 0 for a divider of 0;
//  - ReadIRCode refuses a length of 0 or above 4096 (-1) and a payload
//    length that cannot carry a chunked read (-3), and otherwise hands
//    back every 16-bit value of the buffer as the chip holds it;
//  - in SB mode the chip's clock replaces the configured one, DeviceInit
//    sets bit 0 of SB control and DeviceExit clears it, the other bits
//    kept;
//  - the transmit after it is sent at the divider of that clock, or
//    refused as its carrier calls for;
//  - no SPI message exceeds 4096 bytes, every I2C read request is the
//    register address alone, no node stays open, and the chip saw nothing
//    a correct driver does not do.
//
// Input: a byte of bus, SB mode, power management and payload length (a
// second 16-bit payload when the byte asks for one); the status (8 bits),
// RX length, divider and clock in kHz (16 bits each), SB control (8 bits)
// and the transmit's carrier (16 bits); then the data buffer's bytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "module_rig.h"
#include "nolu_chip.h"

namespace {

using fuzz::check;

const uint32_t kPayloads[] = {4096, 4097, 65535, 4093, 4092, 64, 8, 5,
                              4,    3,    2,     1,    0};
constexpr size_t kPayloadCount = sizeof kPayloads / sizeof kPayloads[0];

// The most data bytes one read-out transfer carries, as the module's
// documentation gives it: the payload length, on SPI at most what fits
// beside the header (and the SB-mode extra byte) in a spidev transfer.
uint32_t readout_chunk(const fuzz::Setup &setup) {
  if (setup.bus == nolusim::Bus::I2c) return setup.payload;
  const uint32_t fits = nolusim::kSpidevBufsiz - 3 - (setup.sb ? 1 : 0);
  return std::min(setup.payload, fits);
}

// What ReadIRCode answers for a length the chip gives: -1 for none or too
// many, -3 when the payload length cannot carry the chunked read (no byte
// a chunk, or on I2C one byte a chunk where the code runs past the SB
// control register's address, whose one-byte read reads that register),
// else the count of values.
int expected_code(const fuzz::Setup &setup, int length) {
  if (length == 0 || length > NOLU_DATA_BUFFER_SIZE) return -1;
  const uint32_t chunk = readout_chunk(setup);
  if (static_cast<uint32_t>(length) > chunk) {
    if (chunk == 0) return -3;
    const int sb_offset = NOLU_REG_SB_CONTROL - NOLU_REG_DATA_BUFFER;
    if (setup.bus == nolusim::Bus::I2c && chunk == 1 &&
        length / 2 * 2 > sb_offset)
      return -3;
  }
  return length / 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::Setup setup;
  const uint8_t path = in.u8();
  setup.power = path & 4;
  fuzz::take_path(in, path, 3, kPayloads, kPayloadCount, &setup);
  const uint8_t status = in.u8();
  const uint16_t rx_length = in.u16();
  const uint16_t divider = in.u16();
  const uint16_t clock_khz = in.u16();
  const uint8_t sb_control = in.u8();
  const uint16_t carrier = in.u16();
  std::vector<uint8_t> buffer(NOLU_DATA_BUFFER_SIZE, 0);
  memcpy(buffer.data(), in.rest(),
         std::min<size_t>(in.left(), buffer.size()));

  const bool spi = setup.bus == nolusim::Bus::Spi;
  const std::string what =
      std::string(spi ? "SPI" : "I2C") + (setup.sb ? " SB" : "") +
      ", payload " + std::to_string(setup.payload) + ", status " +
      std::to_string(status) + ", RX length " + std::to_string(rx_length) +
      ", divider " + std::to_string(divider) + ", clock " +
      std::to_string(clock_khz) + " kHz";
  nolusim::Chip &chip = fuzz::set_up(setup);
  chip.system_freq_khz = clock_khz;
  chip.sb_control = sb_control;
  // The clock the module works with: the chip's own in SB mode.
  const int32_t clock =
      setup.sb ? static_cast<int32_t>(clock_khz) * 1000 : fuzz::kClockHz;
  nolu_loader::Module &m = fuzz::module();
  fuzz::confine_opens(true);

  check(m.DeviceInit() == 0, "a connection opens", what);
  if (setup.sb)
    check(chip.sb_control == (sb_control | 1),
          "DeviceInit sets bit 0 of SB control", what);
  check(m.PowerOn() == 0, "PowerOn", what);
  check(chip.power == (spi && setup.power ? 1 : -1),
        "power is asked for on SPI with power management only", what);
  check(m.StartLearning() == 0 && chip.learning(), "StartLearning", what);

  // What the chip holds once a code has come in.
  chip.status = status;
  chip.rx_length = rx_length;
  chip.divider = divider;
  std::copy(buffer.begin(), buffer.end(), chip.data.begin());

  const int learned = m.GetLearningStatus();
  check(learned == (status & 1), "the learning status is bit 0 of the status",
        what + ": " + std::to_string(learned));
  const int frequency = m.ReadIRFrequency();
  const int expected_frequency =
      divider == 0 ? 0 : static_cast<uint16_t>(clock / divider);
  check(frequency == expected_frequency,
        "the learned carrier is the clock over the divider",
        what + ": " + std::to_string(frequency) + ", expected " +
            std::to_string(expected_frequency));
  if (setup.sb)
    check(*m.system_clk == clock, "the chip's clock replaces the configured",
          what + ": system_clk " + std::to_string(*m.system_clk));

  std::vector<uint32_t> out(NOLU_IR_MAX_LEARNED_ENTRIES, 0xDEADBEEF);
  const int n = m.ReadIRCode(out.data());
  const int expected_n = expected_code(setup, rx_length);
  check(n == expected_n, "ReadIRCode answers as the RX length calls for",
        what + ": " + std::to_string(n) + ", expected " +
            std::to_string(expected_n));
  if (n > 0) {
    std::vector<uint32_t> held, read(out.begin(), out.begin() + n);
    for (int k = 0; k < n; ++k) held.push_back(nolu_le16(&buffer[2 * k]));
    check(read == held, "ReadIRCode hands back the code the chip holds",
          what + ": " + fuzz::difference(held, read, "held", "read"));
    for (size_t k = static_cast<size_t>(n); k < out.size(); ++k)
      check(out[k] == 0xDEADBEEF, "ReadIRCode writes only the code's entries",
            what + ": entry " + std::to_string(k));
  }

  check(m.StopLearning() == 0 && !chip.learning() && chip.control == 0,
        "StopLearning", what);
  check(m.PowerOff() == 0, "PowerOff", what);
  check(chip.power == (spi && setup.power ? 0 : -1),
        "power is asked for on SPI with power management only", what);
  check(m.DeviceExit() == 0, "the connection closes", what);
  if (setup.sb)
    check(chip.sb_control == (sb_control & ~1u),
          "DeviceExit clears bit 0 of SB control, keeping the others", what);
  fuzz::check_closed(what);

  // A transmit at that clock.
  const std::vector<int> pattern = {9000, 4500, 560, 1690, 560};
  bool sendable = carrier > 0;
  std::vector<uint32_t> asked;
  for (int us : pattern) {
    const int64_t ticks = fuzz::ticks_of(carrier, us);
    sendable = sendable && ticks >= 1 && ticks <= 0xFFFF;
    asked.push_back(static_cast<uint32_t>(ticks));
  }
  const int32_t tx_divider = carrier ? clock / carrier : 0;
  const int expected_tx =
      !sendable ? -22
      : tx_divider < 1 || tx_divider > 0xFFFF ||
              !fuzz::upload_fits(setup, static_cast<int>(pattern.size()))
          ? -7
          : 0;
  consumerir_device_t *dev = fuzz::transmitter();
  const size_t emitted_before = chip.emissions.size();
  const int r = dev->transmit(dev, carrier, pattern.data(),
                              static_cast<int>(pattern.size()));
  fuzz::confine_opens(false);
  const std::string sent = what + ", carrier " + std::to_string(carrier);
  check(r == expected_tx, "transmit answers as its carrier and clock call for",
        sent + ": " + std::to_string(r) + ", expected " +
            std::to_string(expected_tx));
  check(chip.emissions.size() == emitted_before + (r == 0 ? 1 : 0),
        "a transmit emits once when it succeeds, else not", sent);
  if (r == 0) {
    const nolusim::Emission &e = chip.emissions.back();
    std::vector<uint32_t> emitted(e.ticks.begin(), e.ticks.end());
    check(emitted == asked && e.divider == tx_divider && e.consistent,
          "a transmit emits exactly the ticks asked at the clock's divider",
          sent + ": divider " + std::to_string(e.divider) + ", " +
              fuzz::difference(asked, emitted, "asked", "emitted"));
  }

  fuzz::check_closed(sent);
  fuzz::check_bus();
  check(chip.notes.empty(), "the chip sees only what a driver does",
        what + ": " + (chip.notes.empty() ? "" : chip.notes.front()));
  return 0;
}
