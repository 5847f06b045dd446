// Learning control, learning status, learned carrier and learned code.
#include <android/log.h>
#include <string.h>

#include "frames.h"

namespace {

// Register read as the chip answers it: on SPI the request is the header
// and filler up to spi_wlen bytes, clocked while the answer comes back; on
// I2C only the register address is written (anything after it would be
// committed as register data) before rlen bytes are read. The answer lies
// at the same buffer positions on both buses.
int read_register(uint8_t *buf, uint16_t address, int spi_wlen, int rlen) {
  const int h = nolu::put_header(buf, nolu::CMD_READ, address, bus_protocol);
  const int wlen = bus_protocol == NOLU_PROTOCOL_I2C ? h : spi_wlen;
  return nolu::chip_read(buf, wlen, rlen);
}

}  // namespace

extern "C" {

NOLU_EXPORT int start_learning(int fd, uint16_t protocol) {
  ModuleLock lock;
  if (nolu::write_control(fd, nolu::CONTROL_IDLE, protocol) != 0 ||
      nolu::write_control(fd, nolu::CONTROL_LEARN, protocol) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "ERROR : ", "Error in nolu_write\n");
    return -2;
  }
  return 0;
}

NOLU_EXPORT int stop_learning(int fd, uint16_t protocol) {
  ModuleLock lock;
  if (nolu::write_control(fd, nolu::CONTROL_IDLE, protocol) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "ERROR : ", "Error in nolu_write\n");
    return -2;
  }
  return 0;
}

NOLU_EXPORT int StartLearning(void) {
  ModuleLock lock;
  return start_learning(device_fd, bus_protocol) != 0 ? -7 : 0;
}

NOLU_EXPORT int StopLearning(void) {
  ModuleLock lock;
  return stop_learning(device_fd, bus_protocol) != 0 ? -7 : 0;
}

NOLU_EXPORT int GetLearningStatus(void) {
  ModuleLock lock;
  uint8_t buf[8] = {};
  if (read_register(buf, nolu::REG_STATUS, 4, 4) != 0) {
    __android_log_print(ANDROID_LOG_ERROR,
                        "ERROR : ", "Error in Reading Learning Status\n");
    return 0;
  }
  return buf[3] & 1;
}

NOLU_EXPORT int ReadIRFrequency(void) {
  ModuleLock lock;
  if (nolu::refresh_system_clock() != 0) return -3;
  uint8_t buf[8] = {};
  if (read_register(buf, nolu::REG_CARRIER_DIVIDER, 5, 5) != 0) {
    __android_log_print(ANDROID_LOG_ERROR,
                        "ERROR : ", "Error in Reading Read IR Freq data\n");
    return 0;
  }
  const int32_t divider = buf[3] + 256 * buf[4];
  if (divider == 0) return 0;
  return static_cast<uint16_t>(system_clk / divider);
}

NOLU_EXPORT int ReadIRCode(uint32_t *out) {
  ModuleLock lock;
  // Length answer, then the data; sized for the longest SPI answer in SB
  // mode (header, 4096 data bytes, the extra clock and the shifted byte).
  uint8_t rx[nolu::kFrameBufferSize] = {};
  if (read_register(rx, nolu::REG_RX_LENGTH, 5, 5) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "ERROR : ", "nolu_read\n");
    return -1;
  }
  const int n = rx[3] + 256 * rx[4];
  if (n == 0 || n > nolu::kDataBufferSize) {
    __android_log_print(
        ANDROID_LOG_ERROR,
        "ERROR : No data to read or no device connected, Rx_len", "%d", n);
    return -1;
  }

  // Where the chip's data lands: after the header on SPI (the SB-mode
  // extra clock keeps it there), from the first byte read on I2C.
  const bool i2c = bus_protocol == NOLU_PROTOCOL_I2C;
  const int data_at = i2c ? 0 : 3;
  // A stock spidev refuses transfers longer than its buffer: on SPI no read
  // (header, data and the SB-mode extra clock) may exceed it.
  uint32_t chunk_max = payload_len;
  bool single = static_cast<uint32_t>(n) <= payload_len;
  if (nolu::is_spi(bus_protocol)) {
    const uint32_t fits = nolu::kSpiMaxTransfer - 3 - (ENABLE_SB == 1 ? 1 : 0);
    if (static_cast<uint32_t>(n) > fits) single = false;
    if (chunk_max > fits) chunk_max = fits;
  }
  if (single) {
    const int h = nolu::put_header(rx, nolu::CMD_READ, nolu::REG_DATA_BUFFER,
                                   bus_protocol);
    if (nolu::chip_read(rx, i2c ? h : h + n, h + n) != 0) {
      __android_log_print(ANDROID_LOG_ERROR,
                          "ERROR : ", "Error in Reading Rx buffer data\n");
      return -3;
    }
  } else {
    if (chunk_max == 0) {
      __android_log_print(ANDROID_LOG_ERROR, "ERROR : ",
                          "Payload length %u cannot carry a chunked read\n",
                          payload_len);
      return -3;
    }
    uint8_t chunk[nolu::kFrameBufferSize];
    for (uint16_t off = 0; off < n;
         off = static_cast<uint16_t>(off + chunk_max)) {
      const int len = static_cast<int>(
          chunk_max < static_cast<uint32_t>(n - off) ? chunk_max : n - off);
      const int h = nolu::put_header(
          chunk, nolu::CMD_READ,
          static_cast<uint16_t>(nolu::REG_DATA_BUFFER + off), bus_protocol);
      // Zero filler for the bytes this exchange clocks (with the SB-mode
      // extra clock and the byte its shift reads).
      memset(chunk + h, 0, static_cast<size_t>(len + 2));
      // On SPI the data is clocked after the header, so the transfer covers
      // both; on I2C the header is written and len bytes are read back.
      const int r = i2c ? nolu::chip_read(chunk, h, len)
                        : nolu::chip_read(chunk, h + len, h + len);
      if (r != 0) {
        __android_log_print(ANDROID_LOG_ERROR,
                            "ERROR : ", "Error in Reading Rx buffer data\n");
        return -3;
      }
      memcpy(rx + data_at + off, chunk + data_at, static_cast<size_t>(len));
    }
  }

  const int entries = n / 2;
  for (int k = 0; k < entries; ++k)
    out[k] = rx[data_at + 2 * k] + 256u * rx[data_at + 2 * k + 1];

  if (nolu::refresh_system_clock() != 0) return -3;
  return entries;
}

}  // extern "C"
