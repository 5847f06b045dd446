// Pattern upload into the chip's data buffer and transmission start.
#include <android/log.h>

#include "frames.h"

namespace {

// The divider the start frame programs for a carrier: system clock over the
// carrier's low 16 bits, truncated; 0 for a carrier of 0.
int32_t carrier_divider(uint16_t carrier) {
  return carrier == 0 ? 0 : system_clk / static_cast<int32_t>(carrier);
}

}  // namespace

extern "C" {

NOLU_EXPORT int start_transmission(int fd, int total, uint16_t carrier,
                                   uint16_t protocol) {
  ModuleLock lock;
  // The chip wants the pattern's byte count: the frame less its header.
  const uint32_t length = static_cast<uint32_t>(total) -
                          static_cast<uint32_t>(nolu::header_length(protocol));
  const int32_t divider = carrier_divider(carrier);
  if (nolu::write_register16(fd, protocol, nolu::REG_TX_LENGTH, length) != 0 ||
      nolu::write_register16(fd, protocol, nolu::REG_CARRIER_DIVIDER,
                             static_cast<uint32_t>(divider)) != 0 ||
      nolu::write_control(fd, protocol, nolu::CONTROL_IDLE) != 0 ||
      nolu::write_control(fd, protocol, nolu::CONTROL_TRANSMIT) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "ERROR : ", "Error in nolu_write\n");
    return -2;
  }
  return 0;
}

NOLU_EXPORT int SendIR(const uint32_t *ticks, int carrier, int count) {
  ModuleLock lock;
  if (nolu::refresh_system_clock() != 0) return -3;

  uint8_t frame[nolu::kFrameBufferSize] = {};
  const uint32_t h = static_cast<uint32_t>(nolu::put_header(
      frame, nolu::CMD_WRITE, nolu::REG_DATA_BUFFER, bus_protocol));
  const uint32_t length = h + 2u * static_cast<uint32_t>(count);
  if (length > h + nolu::kDataBufferSize) return -2;
  const int32_t divider = carrier_divider(static_cast<uint16_t>(carrier));
  if (divider < 1 || divider > 0xFFFF) {
    __android_log_print(ANDROID_LOG_ERROR, "ERROR : ",
                        "Carrier %d Hz cannot be programmed at a system clock "
                        "of %d Hz: the divider must be 1 to 65535, not %d\n",
                        carrier, system_clk, divider);
    return -7;
  }
  const uint32_t total = count > 0 ? length : h;
  for (int i = 0; i < count; ++i) {
    frame[h + 2 * i] = static_cast<uint8_t>(ticks[i] & 0xFF);
    frame[h + 2 * i + 1] = static_cast<uint8_t>((ticks[i] >> 8) & 0xFF);
  }
  __android_log_print(ANDROID_LOG_INFO, "Pattern len", "%d", count);
  __android_log_print(ANDROID_LOG_INFO, "Calculated len", "%d",
                      static_cast<int>(total));

  // A stock spidev refuses transfers longer than its buffer.
  const uint32_t payload =
      nolu::is_spi(bus_protocol) && payload_len > nolu::kSpiMaxTransfer
          ? nolu::kSpiMaxTransfer
          : payload_len;
  if (payload >= total) {
    if (nolu_write(device_fd, frame, static_cast<int>(total), bus_protocol) !=
        0) {
      __android_log_print(ANDROID_LOG_ERROR,
                          "ERROR : ", "Error in writing Tx Buffer\n");
      return -7;
    }
  } else {
    // Chunks of at most payload_len bytes, each a complete data-buffer
    // write. Every chunk's header is written over the tail of the previous
    // chunk, which has already gone out, so nothing is copied.
    if (payload <= h && total > h) {
      __android_log_print(ANDROID_LOG_ERROR, "ERROR : ",
                          "Payload length %u cannot carry a chunked upload: it "
                          "must exceed the %u-byte frame header\n",
                          payload_len, h);
      return -7;
    }
    for (uint32_t start = 0; start + h < total; start += payload - h) {
      nolu::put_header(frame + start, nolu::CMD_WRITE,
                       static_cast<uint16_t>(nolu::REG_DATA_BUFFER + start),
                       bus_protocol);
      const uint32_t len = start + payload > total ? total - start : payload;
      if (nolu_write(device_fd, frame + start, static_cast<int>(len),
                     bus_protocol) != 0) {
        __android_log_print(ANDROID_LOG_ERROR,
                            "ERROR : ", "Error in writing Tx Buffer\n");
        return -7;
      }
    }
  }

  if (start_transmission(device_fd, static_cast<int>(total),
                         static_cast<uint16_t>(carrier), bus_protocol) != 0) {
    __android_log_print(ANDROID_LOG_ERROR,
                        "ERROR : ", "to start_transmission\n");
    return -7;
  }
  return 0;
}

}  // extern "C"
