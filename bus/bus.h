// The bus layer: spidev and i2c-dev transport. Moves bytes; knows nothing
// of the chip's registers.
#ifndef NOLU_BUS_BUS_H
#define NOLU_BUS_BUS_H

#include <stdint.h>

#include "../config/config.h"

namespace nolu {

// One request/response exchange on the link's node (nolu_read): on SPI
// wlen bytes of buf clocked out and the answer received in place (in SB
// mode shifted one byte towards the start), on I2C wlen bytes written then
// rlen read into buf; no bus, nothing. Returns 0; -3 the transfer failed.
NOLU_HIDDEN int bus_read(const Link &link, uint8_t *buf, int wlen, int rlen);

// One write-only frame of len bytes (nolu_write). Returns 0; -7 the SPI
// write failed; -10 the I2C write failed or was short.
NOLU_HIDDEN int bus_write(const Link &link, uint8_t *buf, int len);

// The SPI exchange behind bus_read, the shift done in SB mode
// (irtransmit_spi_read). Returns 0; -1 a line setting failed; -6 the
// transfer failed.
NOLU_HIDDEN int spi_read(const Link &link, uint8_t *buf, int wlen, int rlen);

// The SPI write behind bus_write (irtransmit_spi_write). Returns 0; -1 a
// line setting failed; -7 the transfer failed.
NOLU_HIDDEN int spi_write(int fd, uint8_t *buf, int len);

// The I2C exchange behind bus_read (irtransmit_i2c_read). Returns 0; -10
// the write or the read was short or failed.
NOLU_HIDDEN int i2c_read(int fd, uint8_t *buf, int wlen, int rlen);

// The I2C write behind bus_write (irtransmit_i2c_write). Returns 0; -10
// short or failed.
NOLU_HIDDEN int i2c_write(int fd, uint8_t *buf, int len);

}  // namespace nolu

#endif
