// Frames of the IR chip: a command byte (SPI only) and a big-endian 16-bit
// register address, then little-endian data or zero filler. Internal to the
// chip layer; what the layers above use is in chip.h.
#ifndef NOLU_CHIP_FRAMES_H
#define NOLU_CHIP_FRAMES_H

#include <stdint.h>

#include "chip.h"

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

constexpr uint8_t STATUS_LEARNED = 0x01;  // bit 0 of REG_STATUS
constexpr uint8_t SB_CONTROL_ON = 0x01;   // bit 0 of REG_SB_CONTROL

// Header lengths: command byte and address on SPI, the address alone on
// I2C.
constexpr int kSpiHeader = 3;
constexpr int kI2cHeader = 2;

// Where answers lie in the buffer after a read, on either bus: register
// answers after three bytes (the SPI header's worth), the system clock and
// the SB control byte from the start.
constexpr int kRegisterAnswerAt = 3;
constexpr int kDirectAnswerAt = 0;

// Most data bytes one register write frame carries.
constexpr int kRegisterDataMax = 4;

constexpr int kDataBufferSize = 4096;
// Longest transfer a stock spidev takes (its default buffer size).
constexpr uint32_t kSpiMaxTransfer = 4096;
// Largest frame: data buffer plus header, plus room for the SB-mode extra
// clock and the byte the SB shift reads.
constexpr int kFrameBufferSize = 4104;

// Register reads: the request's length on SPI (header and filler, clocked
// while the answer comes back) and the bytes taken back, answer included.
struct RegisterRead {
  uint16_t address;
  int spi_wlen;
  int rlen;
  int answer_at;
};
constexpr RegisterRead kStatusRead = {REG_STATUS, 4, 4, kRegisterAnswerAt};
constexpr RegisterRead kRxLengthRead = {REG_RX_LENGTH, 5, 5, kRegisterAnswerAt};
constexpr RegisterRead kDividerRead = {REG_CARRIER_DIVIDER, 5, 5,
                                       kRegisterAnswerAt};
constexpr RegisterRead kSystemFreqRead = {REG_SYSTEM_FREQ, 3, 2,
                                          kDirectAnswerAt};
constexpr RegisterRead kSbControlRead = {REG_SB_CONTROL, 3, 1, kDirectAnswerAt};

inline int header_length(uint16_t protocol) {
  return protocol == NOLU_PROTOCOL_I2C ? kI2cHeader : kSpiHeader;
}

// Whether transfers go through spidev: every protocol value but I2C and
// no bus.
inline bool is_spi(uint16_t protocol) {
  return protocol != NOLU_PROTOCOL_I2C && protocol != NOLU_PROTOCOL_NONE;
}

// Where learned data lies after a data-buffer read: after the header on SPI
// (the SB-mode extra clock keeps it there), from the first byte read on
// I2C, which reads like a memory.
inline int data_answer_at(uint16_t protocol) {
  return protocol == NOLU_PROTOCOL_I2C ? 0 : kSpiHeader;
}

// A 16-bit little-endian value.
inline uint16_t le16(const uint8_t *bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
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

// One read exchange. On SPI in SB mode the chip answers one byte late, so
// the transfer is clocked long enough that every answer byte the caller
// reads (up to rlen - 1 after the shift) was really clocked from the chip.
// buf must hold max(wlen, rlen + 1) + 1 bytes.
NOLU_HIDDEN int chip_read(const Link &link, uint8_t *buf, int wlen, int rlen);

// A register read as the chip answers it, into buf: on SPI the header and
// filler up to the request's length are clocked; on I2C only the register
// address is written (anything after it would be committed as register
// data) before rlen bytes are read. The answer lies at the same buffer
// position on both buses.
NOLU_HIDDEN int read_register(const Link &link, uint8_t *buf,
                              const RegisterRead &read);

// Writes len data bytes (at most kRegisterDataMax) to consecutive registers
// from address on, in one frame built here; a longer len fails with -1
// without any I/O.
NOLU_HIDDEN int write_register(const Link &link, uint16_t address,
                               const uint8_t *data, int len);
NOLU_HIDDEN int write_register16(const Link &link, uint16_t address,
                                 uint32_t value);
NOLU_HIDDEN int write_control(const Link &link, uint8_t value);

// In SB mode the chip's own clock replaces the configured one, in
// system_clk and in the link. Returns 0, or -3 after logging when the clock
// cannot be read (both are then left as they were). Outside SB mode nothing
// is read.
NOLU_HIDDEN int refresh_system_clock(Link &link);

}  // namespace nolu

#endif
