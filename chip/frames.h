// Frames of the IR chip: a command byte (SPI only) and a big-endian 16-bit
// register address, then little-endian data or zero filler, as the chip's
// public map (nolu_chip.h) lays them out. Internal to the chip layer; what
// the layers above use is in chip.h.
#ifndef NOLU_CHIP_FRAMES_H
#define NOLU_CHIP_FRAMES_H

#include <stdint.h>

#include "chip.h"
#include "nolu_chip.h"

namespace nolu {

// The frame layout and the register map are the chip's, shared with every
// caller of the bus functions (nolu_chip.h); these are their names here.
constexpr uint8_t CMD_WRITE = NOLU_CMD_WRITE;
constexpr uint8_t CMD_READ = NOLU_CMD_READ;

constexpr uint16_t REG_CONTROL = NOLU_REG_CONTROL;
constexpr uint16_t REG_STATUS = NOLU_REG_STATUS;
constexpr uint16_t REG_TX_LENGTH = NOLU_REG_TX_LENGTH;
constexpr uint16_t REG_RX_LENGTH = NOLU_REG_RX_LENGTH;
constexpr uint16_t REG_CARRIER_DIVIDER = NOLU_REG_CARRIER_DIVIDER;
constexpr uint16_t REG_SYSTEM_FREQ = NOLU_REG_SYSTEM_FREQ;
constexpr uint16_t REG_DATA_BUFFER = NOLU_REG_DATA_BUFFER;
constexpr uint16_t REG_SB_CONTROL = NOLU_REG_SB_CONTROL;

constexpr uint8_t CONTROL_IDLE = NOLU_CONTROL_IDLE;
constexpr uint8_t CONTROL_TRANSMIT = NOLU_CONTROL_TRANSMIT;
constexpr uint8_t CONTROL_LEARN = NOLU_CONTROL_LEARN;

constexpr uint8_t STATUS_LEARNED = NOLU_STATUS_LEARNED;
constexpr uint8_t SB_CONTROL_ON = NOLU_SB_CONTROL_ON;

constexpr int kSpiHeader = NOLU_SPI_HEADER;
constexpr int kI2cHeader = NOLU_I2C_HEADER;

constexpr int kRegisterAnswerAt = NOLU_REGISTER_ANSWER_AT;
constexpr int kDirectAnswerAt = NOLU_DIRECT_ANSWER_AT;

constexpr int kRegisterDataMax = NOLU_REGISTER_DATA_MAX;

constexpr int kDataBufferSize = NOLU_DATA_BUFFER_SIZE;
// Longest transfer a stock spidev takes (its default buffer size).
constexpr uint32_t kSpiMaxTransfer = 4096;
// Largest frame: data buffer plus header, plus room for the SB-mode extra
// clock and the byte the SB shift reads.
constexpr int kFrameBufferSize = 4104;

// Register reads: the request's length on SPI (header and filler, clocked
// while the answer comes back) and the bytes taken back, answer included.
using RegisterRead = nolu_register_read;
constexpr RegisterRead kStatusRead = NOLU_READ_STATUS;
constexpr RegisterRead kRxLengthRead = NOLU_READ_RX_LENGTH;
constexpr RegisterRead kDividerRead = NOLU_READ_CARRIER_DIVIDER;
constexpr RegisterRead kSystemFreqRead = NOLU_READ_SYSTEM_FREQ;
constexpr RegisterRead kSbControlRead = NOLU_READ_SB_CONTROL;

inline int header_length(uint16_t protocol) {
  return nolu_header_length(protocol);
}

// Whether transfers go through spidev: every protocol value but I2C and
// no bus.
inline bool is_spi(uint16_t protocol) { return nolu_is_spi(protocol) != 0; }

// Where learned data lies after a data-buffer read: after the header on SPI
// (the SB-mode extra clock keeps it there), from the first byte read on
// I2C, which reads like a memory.
inline int data_answer_at(uint16_t protocol) {
  return nolu_data_answer_at(protocol);
}

// A 16-bit little-endian value.
inline uint16_t le16(const uint8_t *bytes) { return nolu_le16(bytes); }

// Writes the frame header at buf and returns its length.
inline int put_header(uint8_t *buf, uint8_t command, uint16_t address,
                      uint16_t protocol) {
  return nolu_put_header(buf, command, address, protocol);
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
