/*
 * The IR chip's register map and frame layout, for native callers that
 * reach the chip through the module's bus functions (nolu_read, nolu_write)
 * and for whatever stands in for the chip. Constants and small inline
 * helpers only; the module takes its frames from here.
 *
 * A frame is one bus transaction. On SPI it starts with a command byte
 * (NOLU_CMD_WRITE or NOLU_CMD_READ) followed by the 16-bit register
 * address, high byte first; on I2C the address alone starts it. After this
 * header a write frame carries its data and a read request zero filler.
 * Addresses are big-endian; every multi-byte value inside a frame is
 * little-endian (low byte first).
 *
 * Reading a register: build the request with nolu_put_header() in a
 * zero-filled buffer of at least NOLU_READ_BUFFER bytes, and call
 * nolu_read(fd, buf, nolu_read_length(&read, protocol, sb), read.rlen,
 * protocol); the value's low byte is then at buf[read.answer_at]. On I2C
 * only the address is written (anything after it would be committed as
 * register data) before rlen bytes are read; the answer lies at the same
 * position on both buses.
 */
#ifndef NOLU_CHIP_H
#define NOLU_CHIP_H

#include <stdint.h>

#include "nolu_ir.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Frame header ------------------------------------------------------- */

#define NOLU_CMD_WRITE 0x02
#define NOLU_CMD_READ 0x03

/* Header lengths: command byte and address on SPI, the address on I2C. */
#define NOLU_SPI_HEADER 3
#define NOLU_I2C_HEADER 2

/* ---- Register map ------------------------------------------------------- */

#define NOLU_REG_CONTROL 0x0000         /* 8 bits, NOLU_CONTROL_* */
#define NOLU_REG_STATUS 0x0001          /* 8 bits, read only */
#define NOLU_REG_TX_LENGTH 0x0002       /* 16 bits: bytes of pattern */
#define NOLU_REG_RX_LENGTH 0x0004       /* 16 bits: bytes learned, read only */
#define NOLU_REG_CARRIER_DIVIDER 0x0006 /* 16 bits: system clock / carrier */
#define NOLU_REG_SYSTEM_FREQ 0x0008     /* 16 bits: the chip clock in kHz */
#define NOLU_REG_DATA_BUFFER 0x0800     /* NOLU_DATA_BUFFER_SIZE bytes */
#define NOLU_REG_SB_CONTROL 0x1002      /* 8 bits, NOLU_SB_CONTROL_ON */

/* The data buffer: pattern ticks on transmit, learned durations in
 * microseconds after learning, 16-bit little-endian each. */
#define NOLU_DATA_BUFFER_SIZE 4096

#define NOLU_CONTROL_IDLE 0     /* stop, idle */
#define NOLU_CONTROL_TRANSMIT 1 /* start transmission (from idle) */
#define NOLU_CONTROL_LEARN 2    /* start learning (from idle) */

#define NOLU_STATUS_LEARNED 0x01 /* bit 0 of REG_STATUS: a code learned */
#define NOLU_SB_CONTROL_ON 0x01  /* bit 0 of REG_SB_CONTROL: SB mode on */

/* Most data bytes one register write frame carries. */
#define NOLU_REGISTER_DATA_MAX 4

/* ---- Register reads ----------------------------------------------------- */

/* Where an answer lies in the buffer after a read, on either bus: register
 * answers after three bytes (the SPI header's worth), the system clock and
 * the SB control byte from the start. */
#define NOLU_REGISTER_ANSWER_AT 3
#define NOLU_DIRECT_ANSWER_AT 0

/* One register read: the request's length on SPI (header and filler,
 * clocked while the answer comes back), the bytes taken back with the
 * answer in them, and where the answer's low byte lies. */
struct nolu_register_read {
  const char *name; /* as the chip's map names it: "CARRIER_DIVIDER" */
  uint16_t address;
  int width; /* bytes of the value */
  int spi_wlen;
  int rlen;
  int answer_at;
};

/* Initializers of struct nolu_register_read, one per readable register. */
#define NOLU_READ_CONTROL \
  {"CONTROL", NOLU_REG_CONTROL, 1, 4, 4, NOLU_REGISTER_ANSWER_AT}
#define NOLU_READ_STATUS \
  {"STATUS", NOLU_REG_STATUS, 1, 4, 4, NOLU_REGISTER_ANSWER_AT}
#define NOLU_READ_TX_LENGTH \
  {"TX_LENGTH", NOLU_REG_TX_LENGTH, 2, 5, 5, NOLU_REGISTER_ANSWER_AT}
#define NOLU_READ_RX_LENGTH \
  {"RX_LENGTH", NOLU_REG_RX_LENGTH, 2, 5, 5, NOLU_REGISTER_ANSWER_AT}
#define NOLU_READ_CARRIER_DIVIDER                                  \
  {"CARRIER_DIVIDER", NOLU_REG_CARRIER_DIVIDER, 2, 5, 5, \
   NOLU_REGISTER_ANSWER_AT}
#define NOLU_READ_SYSTEM_FREQ \
  {"SYSTEM_FREQ", NOLU_REG_SYSTEM_FREQ, 2, 3, 2, NOLU_DIRECT_ANSWER_AT}
#define NOLU_READ_SB_CONTROL \
  {"SB_CONTROL", NOLU_REG_SB_CONTROL, 1, 3, 1, NOLU_DIRECT_ANSWER_AT}

/* A buffer that holds any register read, the SB-mode extra clock and the
 * byte the SB shift reads included. */
#define NOLU_READ_BUFFER 8

/* ---- Helpers ------------------------------------------------------------ */

static inline int nolu_header_length(uint16_t protocol) {
  return protocol == NOLU_PROTOCOL_I2C ? NOLU_I2C_HEADER : NOLU_SPI_HEADER;
}

/* Whether transfers go through spidev: every protocol value but I2C and no
 * bus. */
static inline int nolu_is_spi(uint16_t protocol) {
  return protocol != NOLU_PROTOCOL_I2C && protocol != NOLU_PROTOCOL_NONE;
}

/* Writes the frame header at buf and returns its length. */
static inline int nolu_put_header(uint8_t *buf, uint8_t command,
                                  uint16_t address, uint16_t protocol) {
  int i = 0;
  if (protocol != NOLU_PROTOCOL_I2C) buf[i++] = command;
  buf[i++] = (uint8_t)(address >> 8);
  buf[i++] = (uint8_t)(address & 0xFF);
  return i;
}

/* The bytes to clock for a read of wlen request bytes whose answer runs to
 * rlen: on SPI in SB mode (ENABLE_SB 1) the chip answers one byte late and
 * the module's bus shifts what it receives one byte towards the start, so
 * the transfer runs at least to rlen + 1 for every answer byte to have been
 * clocked from the chip. */
static inline int nolu_clocked_length(uint16_t protocol, int sb, int wlen,
                                      int rlen) {
  if (nolu_is_spi(protocol) && sb && rlen + 1 > wlen) return rlen + 1;
  return wlen;
}

/* The wlen to pass to nolu_read for a register read: the request on SPI
 * (longer in SB mode), the address alone on I2C. */
static inline int nolu_read_length(const struct nolu_register_read *read,
                                   uint16_t protocol, int sb) {
  const int wlen =
      protocol == NOLU_PROTOCOL_I2C ? NOLU_I2C_HEADER : read->spi_wlen;
  return nolu_clocked_length(protocol, sb, wlen, read->rlen);
}

/* Where data lies after a data-buffer read: after the header on SPI (the
 * SB-mode extra clock keeps it there), from the first byte read on I2C,
 * which reads like a memory. A data-buffer read clocks header + N bytes on
 * SPI and writes the address alone, then reads N bytes, on I2C. */
static inline int nolu_data_answer_at(uint16_t protocol) {
  return protocol == NOLU_PROTOCOL_I2C ? 0 : NOLU_SPI_HEADER;
}

/* A 16-bit little-endian value. */
static inline uint16_t nolu_le16(const uint8_t *bytes) {
  return (uint16_t)(bytes[0] | bytes[1] << 8);
}

#ifdef __cplusplus
}
#endif

#endif
