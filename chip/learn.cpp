// Learning control, learning status, learned carrier and learned code.
#include <android/log.h>
#include <string.h>

#include "frames.h"

namespace {

// A data-buffer read of len bytes from offset on: on SPI the header and len
// filler bytes are clocked and the data follows the header; on I2C the
// address alone is written and i2c_rlen bytes are read, the data from the
// first one.
int read_data(const nolu::Link &link, uint8_t *buf, int offset, int len,
              int i2c_rlen) {
  const int h = nolu::put_header(
      buf, nolu::CMD_READ,
      static_cast<uint16_t>(nolu::REG_DATA_BUFFER + offset), link.protocol);
  if (link.protocol == NOLU_PROTOCOL_I2C)
    return nolu::chip_read(link, buf, h, i2c_rlen);
  return nolu::chip_read(link, buf, h + len, h + len);
}

// Most data bytes one read-out transfer may carry: the payload length, and
// on SPI what fits beside the header (and the SB-mode extra clock) in the
// longest transfer a stock spidev takes.
uint32_t readout_chunk(const nolu::Link &link) {
  uint32_t most = link.payload;
  if (nolu::is_spi(link.protocol)) {
    const uint32_t fits =
        nolu::kSpiMaxTransfer - nolu::kSpiHeader - (link.sb ? 1 : 0);
    if (most > fits) most = fits;
  }
  return most;
}

}  // namespace

namespace nolu {

int learning_start(const Link &link) {
  if (write_control(link, CONTROL_IDLE) != 0 ||
      write_control(link, CONTROL_LEARN) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError, "Error in nolu_write\n");
    return -2;
  }
  return 0;
}

int learning_stop(const Link &link) {
  if (write_control(link, CONTROL_IDLE) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError, "Error in nolu_write\n");
    return -2;
  }
  return 0;
}

int learning_status(const Link &link) {
  uint8_t buf[8] = {};
  if (read_register(link, buf, kStatusRead) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "Error in Reading Learning Status\n");
    return 0;
  }
  return buf[kStatusRead.answer_at] & STATUS_LEARNED;
}

int learned_carrier(Link link) {
  if (refresh_system_clock(link) != 0) return -3;
  uint8_t buf[8] = {};
  if (read_register(link, buf, kDividerRead) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "Error in Reading Read IR Freq data\n");
    return 0;
  }
  const int32_t divider = le16(buf + kDividerRead.answer_at);
  if (divider == 0) return 0;
  return static_cast<uint16_t>(link.clock / divider);
}

int learned_code(Link link, uint32_t *out) {
  // Length answer, then the data; sized for the longest SPI answer in SB
  // mode (header, 4096 data bytes, the extra clock and the shifted byte).
  uint8_t rx[kFrameBufferSize] = {};
  if (read_register(link, rx, kRxLengthRead) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError, "nolu_read\n");
    return -1;
  }
  const int n = le16(rx + kRxLengthRead.answer_at);
  if (n == 0 || n > kDataBufferSize) {
    __android_log_print(ANDROID_LOG_ERROR, kTagNoData, "%d", n);
    return -1;
  }

  const int data_at = data_answer_at(link.protocol);
  const uint32_t chunk_max = readout_chunk(link);
  if (static_cast<uint32_t>(n) <= chunk_max) {
    const int h = header_length(link.protocol);
    if (read_data(link, rx, 0, n, h + n) != 0) {
      __android_log_print(ANDROID_LOG_ERROR, kTagError,
                          "Error in Reading Rx buffer data\n");
      return -3;
    }
  } else {
    if (chunk_max == 0) {
      __android_log_print(ANDROID_LOG_ERROR, kTagError,
                          "Payload length %u cannot carry a chunked read\n",
                          link.payload);
      return -3;
    }
    // The SB control register shares the data buffer's window: on I2C a
    // read of one byte at its address reads it, so chunks of one byte
    // cannot read a code past it.
    const int sb_offset = REG_SB_CONTROL - REG_DATA_BUFFER;
    if (link.protocol == NOLU_PROTOCOL_I2C && chunk_max == 1 &&
        n / 2 * 2 > sb_offset) {
      __android_log_print(ANDROID_LOG_ERROR, kTagError,
                          "Payload length %u cannot carry a chunked read of "
                          "%d bytes: a one-byte read at 0x%04X reads the SB "
                          "control register, not the data buffer\n",
                          link.payload, n, REG_SB_CONTROL);
      return -3;
    }
    uint8_t chunk[kFrameBufferSize];
    for (uint16_t off = 0; off < n;
         off = static_cast<uint16_t>(off + chunk_max)) {
      const int len = static_cast<int>(
          chunk_max < static_cast<uint32_t>(n - off) ? chunk_max : n - off);
      // Zero filler for the bytes this exchange clocks (with the SB-mode
      // extra clock and the byte its shift reads).
      memset(chunk, 0, static_cast<size_t>(kSpiHeader + len + 2));
      if (read_data(link, chunk, off, len, len) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTagError,
                            "Error in Reading Rx buffer data\n");
        return -3;
      }
      memcpy(rx + data_at + off, chunk + data_at, static_cast<size_t>(len));
    }
  }

  const int entries = n / 2;
  for (int k = 0; k < entries; ++k) out[k] = le16(rx + data_at + 2 * k);

  if (refresh_system_clock(link) != 0) return -3;
  return entries;
}

}  // namespace nolu

extern "C" {

NOLU_EXPORT int start_learning(int fd, uint16_t protocol) {
  ModuleLock lock;
  return nolu::learning_start(nolu::link_to(fd, protocol));
}

NOLU_EXPORT int stop_learning(int fd, uint16_t protocol) {
  ModuleLock lock;
  return nolu::learning_stop(nolu::link_to(fd, protocol));
}

}  // extern "C"
