// The bus trace: one line per frame that crossed a node's bus, as a logic
// analyser decodes it with the chip's address map at hand (sim/CHIP.md):
//
//   spi-read 5 CARRIER_DIVIDER 03 00 06 00 00 -> FF FF FF 3B 01
//   spi-write 1027 DATA+0 02 08 00 ...
//   i2c-write 0x48 4 DATA+512 0A 00 ...
//   i2c-read 0x48 5 STATUS -> FF FF FF 01 00
//   i2c-write 0x50 NAK
//
// The direction, the bytes of the frame (without the I2C address byte),
// the register the frame addresses (DATA+N for the data buffer at byte
// offset N, REGISTER+N inside a multi-byte register, the address for an
// unmapped one) and the bytes in hex; "->" and the bytes received where the
// chip answered. An I2C read addresses the register that the last write's
// two address bytes set. A call that put nothing on the bus (refused by the
// node) is no frame; an I2C transaction nobody acknowledged shows as NAK.
#include <errno.h>
#include <linux/spi/spidev.h>
#include <stdio.h>

#include "state.h"

namespace nolusim {
namespace internal {
namespace {

struct Register {
  uint16_t address;
  uint16_t width;
  const char *name;
};

constexpr Register kRegisters[] = {
    {Chip::kControl, 1, "CONTROL"},
    {Chip::kStatus, 1, "STATUS"},
    {Chip::kTxLength, 2, "TX_LENGTH"},
    {Chip::kRxLength, 2, "RX_LENGTH"},
    {Chip::kCarrierDivider, 2, "CARRIER_DIVIDER"},
    {Chip::kSystemFreq, 2, "SYSTEM_FREQ"},
};

// What a frame at `address` reaches; `sb_control` when its shape is the one
// the chip takes for the SB control register.
std::string register_name(uint16_t address, bool sb_control) {
  if (sb_control) return "SB_CONTROL";
  for (const Register &r : kRegisters)
    if (address >= r.address && address < r.address + r.width)
      return address == r.address ? r.name
                                  : std::string(r.name) + "+" +
                                        std::to_string(address - r.address);
  if (address >= Chip::kDataBuffer &&
      address < Chip::kDataBuffer + Chip::kDataSize)
    return "DATA+" + std::to_string(address - Chip::kDataBuffer);
  char text[16];
  snprintf(text, sizeof text, "0x%04X", address);
  return text;
}

// A frame of `len` bytes clocked out and, where the transfer received,
// `in_len` bytes received (`in` is null where it did not).
std::string spi_line(const uint8_t *out, size_t len, const uint8_t *in,
                     size_t in_len) {
  std::string head;
  if (len < 3) {
    head = "spi-frame " + std::to_string(len) + " (no header)";
  } else {
    const uint16_t address = static_cast<uint16_t>(out[1] << 8 | out[2]);
    const bool writing = out[0] == Chip::kCmdWrite;
    const bool sb = (writing && Chip::is_sb_control_write(address, len - 3)) ||
                    (out[0] == Chip::kCmdRead &&
                     Chip::is_sb_control_read(Bus::Spi, address, len));
    if (writing || out[0] == Chip::kCmdRead) {
      head = std::string(writing ? "spi-write " : "spi-read ") +
             std::to_string(len) + " " + register_name(address, sb);
    } else {
      char text[48];
      snprintf(text, sizeof text, "spi-frame %zu (command 0x%02X)", len,
               out[0]);
      head = text;
    }
  }
  std::string line = head;
  if (len) line += " " + hex_bytes(out, len);
  if (in && in_len) line += " -> " + hex_bytes(in, in_len);
  return line;
}

std::string i2c_head(const char *direction, int address) {
  char text[32];
  snprintf(text, sizeof text, "i2c-%s 0x%02X", direction, address);
  return text;
}

std::string i2c_line(const Event &e, const OpenNode &on) {
  const bool writing = e.kind == EventKind::Write;
  std::string line = i2c_head(writing ? "write" : "read", on.i2c_address);
  if (e.result < 0) return e.err == ENXIO ? line + " NAK" : "";
  const size_t len = static_cast<size_t>(e.result);
  line += " " + std::to_string(len);
  // The chip has taken the frame already: after a write its pointer is the
  // address the write set.
  const uint16_t pointer = on.node->chip->i2c_pointer();
  if (writing) {
    if (len < 2)
      return line + " (no register address)" +
             (len ? " " + hex_bytes(e.out.data(), len) : "");
    const bool sb = Chip::is_sb_control_write(pointer, len - 2);
    return line + " " + register_name(pointer, sb) + " " +
           hex_bytes(e.out.data(), len);
  }
  const bool sb = Chip::is_sb_control_read(Bus::I2c, pointer, len);
  line += " " + register_name(pointer, sb);
  if (len) line += " -> " + hex_bytes(e.in.data(), len);
  return line;
}

}  // namespace

std::string hex_bytes(const uint8_t *bytes, size_t len) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < len; ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  return s;
}

void trace(const Event &e) {
  FILE *to = st().trace_to;
  if (!to || !e.on_node) return;
  const OpenNode *on = find_open(e.fd);
  if (!on) return;
  std::string line;
  if (on->node->type == &kSpidev) {
    if (e.result < 0) return;
    if (e.kind == EventKind::Ioctl && e.request == SPI_IOC_MESSAGE(1)) {
      line = spi_line(e.out.data(), e.out.size(),
                      e.transfer.has_rx ? e.in.data() : nullptr, e.in.size());
    } else if (e.kind == EventKind::Write) {
      line = spi_line(e.out.data(), static_cast<size_t>(e.result), nullptr, 0);
    } else if (e.kind == EventKind::Read) {
      // A read clocks zeros out.
      const std::vector<uint8_t> zeros(e.in.size(), 0);
      line = spi_line(zeros.data(), zeros.size(), e.in.data(), e.in.size());
    }
  } else if (e.kind == EventKind::Write || e.kind == EventKind::Read) {
    line = i2c_line(e, *on);
  }
  if (line.empty()) return;
  line += "\n";
  // One write per line, so that the processes of a run appending to one
  // file do not cut into each other's lines.
  write_all(fileno(to), line.data(), line.size());
}

}  // namespace internal
}  // namespace nolusim
