/*
 * Models the chip as registers plus a data window, driven by the bytes of SPI and I2C frames. Both
 * buses decode an address, split off the one-byte SB control case and hand the rest to
 * write_bytes() or answer(). Writing the control register starts an emission or learning through
 * set_control(), which needs control to be 0 beforehand. An emission reads the window as carrier
 * cycles, while learning overwrites the same window with microseconds and also replaces the
 * divider.
 */
#include "chip.h"

#include <algorithm>
#include <cstdio>

namespace nolusim {

namespace {

constexpr size_t kMaxLearned = Chip::kDataSize / 2;

std::string format(const char *fmt, unsigned a, unsigned b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

bool in_data_window(uint32_t address) {
  return address >= Chip::kDataBuffer &&
         address < Chip::kDataBuffer + Chip::kDataSize;
}

}  // namespace

// Two-byte registers are little-endian: a divider of 0x013B reads as 3B at 0x0006 and 01 at
// 0x0007. An unmapped address gives 0x00 without a note, and kSbControl gives the data byte stored
// there, not sb_control.
uint8_t Chip::peek(uint32_t address) const {
  switch (address) {
    case kControl: return control;
    case kStatus: return status;
    case kTxLength: return tx_length & 0xFF;
    case kTxLength + 1: return tx_length >> 8;
    case kRxLength: return rx_length & 0xFF;
    case kRxLength + 1: return rx_length >> 8;
    case kCarrierDivider: return divider & 0xFF;
    case kCarrierDivider + 1: return divider >> 8;
    case kSystemFreq: return system_freq_khz & 0xFF;
    case kSystemFreq + 1: return system_freq_khz >> 8;
    default: break;
  }
  if (in_data_window(address)) return data[address - kDataBuffer];
  return 0x00;
}

void Chip::note(const std::string &text) {
  if (on_note)
    on_note(*this, text);
  else
    notes.push_back(text);
}

// Places the bytes read from `address` on into out[at..len).
void Chip::answer(uint16_t address, size_t at, uint8_t *out, size_t len) const {
  for (size_t i = 0; at + i < len; ++i) out[at + i] = peek(address + i);
}

void Chip::spi_transfer(const uint8_t *tx, uint8_t *rx, size_t len) {
  std::vector<uint8_t> scratch;
  if (rx == nullptr) {
    scratch.resize(len);
    rx = scratch.data();
  }
  std::fill(rx, rx + len, kIdle);
  if (!present) return;
  if (len < 3) {
    note(format("SPI frame of %u bytes has no complete header",
                static_cast<unsigned>(len)));
    return;
  }
  const uint16_t address = static_cast<uint16_t>(tx[1] << 8 | tx[2]);
  // The late byte pushes the last one out of the frame: a five-byte read of divider 0x013B gives
  // FF FF FF 3B 01, but FF FF FF FF 3B in SB mode.
  const size_t lag = sb_mode ? 1 : 0;
  if (tx[0] == kCmdWrite) {
    if (is_sb_control_write(address, len - 3))
      sb_control = tx[3];
    else
      write_bytes(address, tx + 3, len - 3);
  } else if (tx[0] == kCmdRead) {
    if (is_sb_control_read(Bus::Spi, address, len)) {
      if (lag < len) rx[lag] = sb_control;
    } else if (address == kSystemFreq) {
      // The system frequency is answered from the start of the frame, over the header bytes, not
      // after them.
      answer(address, lag, rx, len);
    } else {
      answer(address, 3 + lag, rx, len);
    }
  } else {
    note(format("unknown SPI command 0x%02X", tx[0]));
  }
}

// A write commits its data when the transaction ends, as an I2C register
// device does; a write of the address alone only sets the pointer for the
// next read.
void Chip::i2c_write(const uint8_t *bytes, size_t len) {
  if (len < 2) {
    note(format("I2C write of %u bytes has no register address",
                static_cast<unsigned>(len)));
    return;
  }
  i2c_pointer_ = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  if (is_sb_control_write(i2c_pointer_, len - 2))
    sb_control = bytes[2];
  else
    write_bytes(i2c_pointer_, bytes + 2, len - 2);
}

// Three idle bytes come before most registers, so reading both divider bytes takes a five-byte
// read. The pointer does not advance, so a repeated read starts at the same address.
void Chip::i2c_read(uint8_t *bytes, size_t len) {
  std::fill(bytes, bytes + len, kIdle);
  const uint16_t address = i2c_pointer_;
  if (is_sb_control_read(Bus::I2c, address, len))
    bytes[0] = sb_control;
  else if (address == kSystemFreq || address >= kDataBuffer)
    answer(address, 0, bytes, len);
  else
    answer(address, 3, bytes, len);
}

void Chip::write_bytes(uint16_t address, const uint8_t *bytes, size_t len) {
  size_t dropped = 0;
  for (size_t i = 0; i < len; ++i) {
    const uint32_t at = address + static_cast<uint32_t>(i);
    // A two-byte write at 0x17FF stores its first byte and drops the second. Counting the drops
    // gives one note per frame.
    if (at >= kDataBuffer + kDataSize) {
      ++dropped;
      continue;
    }
    write_byte(at, bytes[i]);
  }
  if (dropped)
    note(
        format("%u bytes written past the end of the data "
               "buffer were dropped (frame at 0x%04X)",
               static_cast<unsigned>(dropped), address));
}

void Chip::write_byte(uint32_t address, uint8_t value) {
  switch (address) {
    case kControl: set_control(value); return;
    case kTxLength: tx_length = (tx_length & 0xFF00) | value; return;
    case kTxLength + 1: tx_length = (tx_length & 0x00FF) | value << 8; return;
    case kCarrierDivider: divider = (divider & 0xFF00) | value; return;
    case kCarrierDivider + 1: divider = (divider & 0x00FF) | value << 8; return;
    case kStatus:
    case kRxLength:
    case kRxLength + 1:
    case kSystemFreq:
    case kSystemFreq + 1:
      note(format("write to read-only register 0x%04X ignored", address));
      return;
    default: break;
  }
  if (in_data_window(address)) {
    const size_t offset = address - kDataBuffer;
    data[offset] = value;
    // This is a high mark, not a count: two bytes written at offset 10 make it 12 even if nothing
    // was written below them.
    uploaded_ = std::max(uploaded_, offset + 1);
    return;
  }
  note(format("write to unmapped address 0x%04X ignored", address));
}

// The value is stored before it is judged, so even an ignored start changes control. After a 1,
// writing 2 starts nothing, and neither does another 1; only writing 0 lets the next start
// through.
void Chip::set_control(uint8_t value) {
  const uint8_t before = control;
  control = value;
  switch (value) {
    case 0:
      learning_ = false;
      if (on_stop) on_stop(*this);
      return;
    case 1:
      if (before == 0)
        start_emission();
      else
        note(
            format("transmission start with control at %u, "
                   "not 0: ignored",
                   before));
      return;
    case 2:
      if (before == 0) {
        learning_ = true;
        // The bit must be cleared before a remote plays, because remote_sends() sets it to show
        // that a code arrived.
        status &= ~1u;
        if (remote_on_learn)
          remote_sends(remote_carrier_hz, remote_durations_us);
        if (on_learning_start) on_learning_start(*this);
      } else {
        note(
            format("learning start with control at %u, not 0: "
                   "ignored",
                   before));
      }
      return;
    default: note(format("unknown control value %u", value)); return;
  }
}

void Chip::start_emission() {
  Emission e;
  e.divider = divider;
  e.tx_length = tx_length;
  auto problem = [&e](const std::string &text) {
    e.consistent = false;
    e.problem += (e.problem.empty() ? "" : "; ") + text;
  };
  if (divider == 0) problem("carrier divider is 0");
  if (tx_length % 2) problem(format("odd TX length %u", tx_length));
  if (tx_length > kDataSize)
    problem(format("TX length %u exceeds the %u-byte data buffer", tx_length,
                   static_cast<unsigned>(kDataSize)));
  if (tx_length > uploaded_)
    problem(format("TX length %u exceeds the %u bytes uploaded", tx_length,
                   static_cast<unsigned>(uploaded_)));
  const uint64_t clock = system_clock_hz();
  // Adding half the divisor rounds to nearest. At 12000 kHz and divider 315 the carrier is 38095
  // Hz, and 342 ticks last 8977.5 us, kept as 8978.
  if (divider)
    e.carrier_hz = static_cast<uint32_t>((clock + divider / 2) / divider);
  // An odd last byte is left out, and the clipping keeps the loop inside data when the length is
  // too large.
  const size_t count = std::min<size_t>(tx_length, kDataSize) / 2;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t ticks =
        static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
    e.ticks.push_back(ticks);
    const uint64_t us =
        clock ? (uint64_t{ticks} * divider * 1000000u + clock / 2) / clock : 0;
    e.durations_us.push_back(static_cast<uint32_t>(us));
  }
  // The next start needs its own upload; without one it is marked inconsistent unless its TX
  // length is 0.
  uploaded_ = 0;
  if (keep_last_emission_only) emissions.clear();
  emissions.push_back(std::move(e));
  if (on_emission) on_emission(*this, emissions.back());
}

// Learning stays on after a code, so a later one overwrites it. The bytes stored here do not raise
// uploaded_, so they do not count as an upload for a transmission.
bool Chip::remote_sends(uint32_t carrier_hz,
                        const std::vector<uint32_t> &durations_us) {
  if (!learning_) {
    note("a code arrived while the receiver was not learning");
    return false;
  }
  size_t count = durations_us.size();
  if (count > kMaxLearned) {
    note(format("code of %u entries cut to %u", static_cast<unsigned>(count),
                static_cast<unsigned>(kMaxLearned)));
    count = kMaxLearned;
  }
  for (size_t i = 0; i < count; ++i) {
    // Durations above 65535 us are held at that value instead of wrapping to a short one.
    const uint16_t us =
        static_cast<uint16_t>(std::min<uint32_t>(durations_us[i], 0xFFFF));
    data[2 * i] = us & 0xFF;
    data[2 * i + 1] = us >> 8;
  }
  rx_length = static_cast<uint16_t>(2 * count);
  // This division rounds down: 38000 Hz at a 12 MHz clock gives 315.
  divider =
      carrier_hz ? static_cast<uint16_t>(system_clock_hz() / carrier_hz) : 0;
  status |= 1;
  return true;
}

bool Chip::feed_back_last_emission() {
  if (emissions.empty()) return false;
  const Emission e = emissions.back();
  return remote_sends(e.carrier_hz, e.durations_us);
}

}  // namespace nolusim
