// Frames of the IR chip: a command byte (SPI only) and a big-endian 16-bit
// register address, then little-endian data or zero filler.
#ifndef NOLU_CHIP_FRAMES_H
#define NOLU_CHIP_FRAMES_H

#include <stdint.h>

#include "../config/settings.h"

namespace nolu {

constexpr uint8_t CMD_WRITE = 0x02;
constexpr uint8_t CMD_READ = 0x03;

constexpr uint16_t REG_CONTROL = 0x0000;
constexpr uint16_t REG_STATUS = 0x0001;
constexpr uint16_t REG_TX_LENGTH = 0x0002;
constexpr uint16_t REG_RX_LENGTH = 0x0004;
constexpr uint16_t REG_CARRIER_DIVIDER = 0x0006;
constexpr uint16_t REG_SYSTEM_FREQ = 0x0008;
constexpr uint16_t REG_DATA_BUFFER = 0x0800;
constexpr uint16_t REG_SB_CONTROL = 0x1002;

constexpr uint8_t CONTROL_IDLE = 0;
constexpr uint8_t CONTROL_TRANSMIT = 1;
constexpr uint8_t CONTROL_LEARN = 2;

// Most data bytes one register write frame carries.
constexpr int kRegisterDataMax = 4;

constexpr int kDataBufferSize = 4096;
// Longest transfer a stock spidev takes (its default buffer size).
constexpr uint32_t kSpiMaxTransfer = 4096;
// Largest frame: data buffer plus header, plus room for the SB-mode extra
// clock and the byte the SB shift reads.
constexpr int kFrameBufferSize = 4104;

// Header length for a bus: 2 on I2C, 3 otherwise.
inline int header_length(uint16_t protocol) {
  return protocol == NOLU_PROTOCOL_I2C ? 2 : 3;
}

// Whether transfers go through spidev: every protocol value but I2C and
// no bus.
inline bool is_spi(uint16_t protocol) {
  return protocol != NOLU_PROTOCOL_I2C && protocol != NOLU_PROTOCOL_NONE;
}

// Writes the frame header at buf and returns its length.
inline int put_header(uint8_t *buf, uint8_t command, uint16_t address,
                      uint16_t protocol) {
  int i = 0;
  if (protocol != NOLU_PROTOCOL_I2C) buf[i++] = command;
  buf[i++] = static_cast<uint8_t>(address >> 8);
  buf[i++] = static_cast<uint8_t>(address & 0xFF);
  return i;
}

// One read exchange on the open connection. On SPI in SB mode the chip
// answers one byte late, so the transfer is clocked long enough that every
// answer byte the caller reads (up to rlen - 1 after the shift) was really
// clocked from the chip. buf must hold max(wlen, rlen + 1) + 1 bytes.
NOLU_HIDDEN int chip_read(uint8_t *buf, int wlen, int rlen);

// Writes len data bytes (at most kRegisterDataMax) to consecutive registers
// from address on, in one frame built here; a longer len fails with -1
// without any I/O.
NOLU_HIDDEN int chip_write_register(uint16_t address, const uint8_t *data,
                                    int len, int fd, uint16_t protocol);

// Writes the control register (frame built for protocol).
NOLU_HIDDEN int write_control(int fd, uint8_t value, uint16_t protocol);

// SB control register of the open connection.
NOLU_HIDDEN int sb_control_read(uint8_t *value);
NOLU_HIDDEN int sb_control_write(uint8_t value);

// In SB mode the chip's own clock replaces the configured one. Returns 0,
// or -3 after logging when the clock cannot be read (system_clk is then
// left as it was). Outside SB mode nothing is read.
NOLU_HIDDEN int refresh_system_clock();

}  // namespace nolu

#endif
