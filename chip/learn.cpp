// Learning control, learning status, learned carrier and learned code.
#include <android/log.h>
#include <string.h>

#include "frames.h"

namespace {

// A data-buffer read of len bytes from offset on: on SPI the header and len
// filler bytes are clocked and the data follows the header; on I2C the
// address alone is written and i2c_rlen bytes are read, the data from the
// first one.
int read_data(int fd, uint16_t protocol, uint8_t *buf, int offset, int len,
              int i2c_rlen) {
  const int h = nolu::put_header(
      buf, nolu::CMD_READ,
      static_cast<uint16_t>(nolu::REG_DATA_BUFFER + offset), protocol);
  if (protocol == NOLU_PROTOCOL_I2C)
    return nolu::chip_read(fd, protocol, buf, h, i2c_rlen);
  return nolu::chip_read(fd, protocol, buf, h + len, h + len);
}

// Most data bytes one read-out transfer may carry: the payload length, and
// on SPI what fits beside the header (and the SB-mode extra clock) in the
// longest transfer a stock spidev takes.
uint32_t readout_chunk(uint16_t protocol) {
  uint32_t most = payload_len;
  if (nolu::is_spi(protocol)) {
    const uint32_t fits =
        nolu::kSpiMaxTransfer - nolu::kSpiHeader - (ENABLE_SB == 1 ? 1 : 0);
    if (most > fits) most = fits;
  }
  return most;
}

}  // namespace

extern "C" {

NOLU_EXPORT int start_learning(int fd, uint16_t protocol) {
  ModuleLock lock;
  if (nolu::write_control(fd, protocol, nolu::CONTROL_IDLE) != 0 ||
      nolu::write_control(fd, protocol, nolu::CONTROL_LEARN) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "ERROR : ", "Error in nolu_write\n");
    return -2;
  }
  return 0;
}

NOLU_EXPORT int stop_learning(int fd, uint16_t protocol) {
  ModuleLock lock;
  if (nolu::write_control(fd, protocol, nolu::CONTROL_IDLE) != 0) {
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
  if (nolu::read_register(device_fd, bus_protocol, buf, nolu::kStatusRead) !=
      0) {
    __android_log_print(ANDROID_LOG_ERROR,
                        "ERROR : ", "Error in Reading Learning Status\n");
    return 0;
  }
  return buf[nolu::kStatusRead.answer_at] & nolu::STATUS_LEARNED;
}

NOLU_EXPORT int ReadIRFrequency(void) {
  ModuleLock lock;
  if (nolu::refresh_system_clock() != 0) return -3;
  uint8_t buf[8] = {};
  if (nolu::read_register(device_fd, bus_protocol, buf, nolu::kDividerRead) !=
      0) {
    __android_log_print(ANDROID_LOG_ERROR,
                        "ERROR : ", "Error in Reading Read IR Freq data\n");
    return 0;
  }
  const int32_t divider = nolu::le16(buf + nolu::kDividerRead.answer_at);
  if (divider == 0) return 0;
  return static_cast<uint16_t>(system_clk / divider);
}

NOLU_EXPORT int ReadIRCode(uint32_t *out) {
  ModuleLock lock;
  const int fd = device_fd;
  const uint16_t protocol = bus_protocol;
  // Length answer, then the data; sized for the longest SPI answer in SB
  // mode (header, 4096 data bytes, the extra clock and the shifted byte).
  uint8_t rx[nolu::kFrameBufferSize] = {};
  if (nolu::read_register(fd, protocol, rx, nolu::kRxLengthRead) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "ERROR : ", "nolu_read\n");
    return -1;
  }
  const int n = nolu::le16(rx + nolu::kRxLengthRead.answer_at);
  if (n == 0 || n > nolu::kDataBufferSize) {
    __android_log_print(
        ANDROID_LOG_ERROR,
        "ERROR : No data to read or no device connected, Rx_len", "%d", n);
    return -1;
  }

  const int data_at = nolu::data_answer_at(protocol);
  const uint32_t chunk_max = readout_chunk(protocol);
  if (static_cast<uint32_t>(n) <= chunk_max) {
    const int h = nolu::header_length(protocol);
    if (read_data(fd, protocol, rx, 0, n, h + n) != 0) {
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
      // Zero filler for the bytes this exchange clocks (with the SB-mode
      // extra clock and the byte its shift reads).
      memset(chunk, 0, static_cast<size_t>(nolu::kSpiHeader + len + 2));
      if (read_data(fd, protocol, chunk, off, len, len) != 0) {
        __android_log_print(ANDROID_LOG_ERROR,
                            "ERROR : ", "Error in Reading Rx buffer data\n");
        return -3;
      }
      memcpy(rx + data_at + off, chunk + data_at, static_cast<size_t>(len));
    }
  }

  const int entries = n / 2;
  for (int k = 0; k < entries; ++k) out[k] = nolu::le16(rx + data_at + 2 * k);

  if (nolu::refresh_system_clock() != 0) return -3;
  return entries;
}

}  // extern "C"
