// Pattern upload into the chip's data buffer and transmission start.
#include <android/log.h>

#include "frames.h"

namespace {

// The divider the start frame programs for a carrier: the link's clock over
// the carrier's low 16 bits, truncated; 0 for a carrier of 0.
int32_t carrier_divider(const nolu::Link &link, uint16_t carrier) {
  return carrier == 0 ? 0 : link.clock / static_cast<int32_t>(carrier);
}

}  // namespace

namespace nolu {

int transmission_start(const Link &link, int total, uint16_t carrier) {
  // The chip wants the pattern's byte count: the frame less its header.
  const uint32_t length = static_cast<uint32_t>(total) -
                          static_cast<uint32_t>(header_length(link.protocol));
  const int32_t divider = carrier_divider(link, carrier);
  if (write_register16(link, REG_TX_LENGTH, length) != 0 ||
      write_register16(link, REG_CARRIER_DIVIDER,
                       static_cast<uint32_t>(divider)) != 0 ||
      write_control(link, CONTROL_IDLE) != 0 ||
      write_control(link, CONTROL_TRANSMIT) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError, "Error in nolu_write\n");
    return -2;
  }
  return 0;
}

int send_pattern(Link link, const uint32_t *ticks, int carrier, int count) {
  if (refresh_system_clock(link) != 0) return -3;

  uint8_t frame[kFrameBufferSize] = {};
  const uint32_t h = static_cast<uint32_t>(
      put_header(frame, CMD_WRITE, REG_DATA_BUFFER, link.protocol));
  const uint32_t length = h + 2u * static_cast<uint32_t>(count);
  if (length > h + kDataBufferSize) return -2;
  const int32_t divider = carrier_divider(link, static_cast<uint16_t>(carrier));
  if (divider < 1 || divider > 0xFFFF) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "Carrier %d Hz cannot be programmed at a system clock "
                        "of %d Hz: the divider must be 1 to 65535, not %d\n",
                        carrier, link.clock, divider);
    return -7;
  }
  const uint32_t total = count > 0 ? length : h;
  for (int i = 0; i < count; ++i) {
    frame[h + 2 * i] = static_cast<uint8_t>(ticks[i] & 0xFF);
    frame[h + 2 * i + 1] = static_cast<uint8_t>((ticks[i] >> 8) & 0xFF);
  }
  __android_log_print(ANDROID_LOG_INFO, kTagPatternLength, "%d", count);
  __android_log_print(ANDROID_LOG_INFO, kTagCalculatedLength, "%d",
                      static_cast<int>(total));

  // A stock spidev refuses transfers longer than its buffer.
  const uint32_t payload =
      is_spi(link.protocol) && link.payload > kSpiMaxTransfer ? kSpiMaxTransfer
                                                              : link.payload;
  if (payload >= total) {
    if (bus_write(link, frame, static_cast<int>(total)) != 0) {
      __android_log_print(ANDROID_LOG_ERROR, kTagError,
                          "Error in writing Tx Buffer\n");
      return -7;
    }
  } else {
    // Chunks of at most payload_len bytes, each a complete data-buffer
    // write. Every chunk's header is written over the tail of the previous
    // chunk, which has already gone out, so nothing is copied.
    if (payload <= h && total > h) {
      __android_log_print(ANDROID_LOG_ERROR, kTagError,
                          "Payload length %u cannot carry a chunked upload: it "
                          "must exceed the %u-byte frame header\n",
                          link.payload, h);
      return -7;
    }
    // The SB control register shares the data buffer's window: a frame of
    // one data byte at its address is its write, so chunks of one data
    // byte cannot carry a pattern past it.
    const uint32_t sb_offset = REG_SB_CONTROL - REG_DATA_BUFFER;
    if (payload == h + 1 && total > h + sb_offset) {
      __android_log_print(ANDROID_LOG_ERROR, kTagError,
                          "Payload length %u cannot carry %d entries: a "
                          "one-byte chunk at 0x%04X writes the SB control "
                          "register, not the data buffer\n",
                          link.payload, count, REG_SB_CONTROL);
      return -7;
    }
    for (uint32_t start = 0; start + h < total; start += payload - h) {
      put_header(frame + start, CMD_WRITE,
                 static_cast<uint16_t>(REG_DATA_BUFFER + start), link.protocol);
      const uint32_t len = start + payload > total ? total - start : payload;
      if (bus_write(link, frame + start, static_cast<int>(len)) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTagError,
                            "Error in writing Tx Buffer\n");
        return -7;
      }
    }
  }

  if (transmission_start(link, static_cast<int>(total),
                         static_cast<uint16_t>(carrier)) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "to start_transmission\n");
    return -7;
  }
  return 0;
}

}  // namespace nolu

extern "C" NOLU_EXPORT int start_transmission(int fd, int total,
                                              uint16_t carrier,
                                              uint16_t protocol) {
  ModuleLock lock;
  return nolu::transmission_start(nolu::link_to(fd, protocol), total, carrier);
}
