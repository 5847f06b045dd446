// Register access and the chip's system clock.
#include <android/log.h>
#include <string.h>

#include "frames.h"

namespace nolu {

// Turns register accesses into frames for bus_read and bus_write. Reads place the header in the
// caller's buffer and get the answer back in it; the write helpers all pass through
// write_register, which builds its frame on the stack. The clock read from the chip feeds
// refresh_system_clock, which updates the shared setting and the caller's Link together.
int chip_read(const Link &link, uint8_t *buf, int wlen, int rlen) {
  return bus_read(link, buf,
                  nolu_clocked_length(link.protocol, link.sb, wlen, rlen),
                  rlen);
}

int read_register(const Link &link, uint8_t *buf, const RegisterRead &read) {
  // Only the header is written here; the filler clocked after it is whatever buf holds, so callers
  // pass zeroed buffers.
  put_header(buf, CMD_READ, read.address, link.protocol);
  return bus_read(link, buf, nolu_read_length(&read, link.protocol, link.sb),
                  read.rlen);
}

int write_register(const Link &link, uint16_t address, const uint8_t *data,
                   int len) {
  // Checked before the copy, since frame has room for just kRegisterDataMax bytes after the
  // longest header.
  if (len < 0 || len > kRegisterDataMax) return -1;
  uint8_t frame[kSpiHeader + kRegisterDataMax] = {};
  const int h = put_header(frame, CMD_WRITE, address, link.protocol);
  memcpy(frame + h, data, static_cast<size_t>(len));
  return bus_write(link, frame, h + len);
}

int write_register16(const Link &link, uint16_t address, uint32_t value) {
  // Low byte first; bits above 16 are dropped, so 0x12345 goes out as 45 23.
  const uint8_t data[2] = {static_cast<uint8_t>(value & 0xFF),
                           static_cast<uint8_t>((value >> 8) & 0xFF)};
  return write_register(link, address, data, 2);
}

int write_control(const Link &link, uint8_t value) {
  return write_register(link, REG_CONTROL, &value, 1);
}

int sb_control_set(const Link &link, bool on) {
  uint8_t buf[8] = {};
  // Without the old value the other bits could not be kept, so a failed read ends before the
  // write.
  if (read_register(link, buf, kSbControlRead) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError, "nolu_read\n");
    return 0;
  }
  const uint8_t old = buf[kSbControlRead.answer_at];
  const uint8_t value =
      static_cast<uint8_t>(on ? old | SB_CONTROL_ON : old & ~SB_CONTROL_ON);
  if (write_register(link, REG_SB_CONTROL, &value, 1) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "Error in writing Tx Buffer\n");
    return -7;
  }
  return 0;
}

// The largest answer, 65535, gives 65535000, which fits an int, so a negative result can only mean
// failure.
int chip_clock(const Link &link) {
  uint8_t buf[8] = {};
  if (read_register(link, buf, kSystemFreqRead) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "Error in Reading Read IR System Freq data\n");
    return -3;
  }
  // The chip gives its clock in kHz.
  return le16(buf + kSystemFreqRead.answer_at) * 1000;
}

int refresh_system_clock(Link &link) {
  if (!link.sb) return 0;
  const int clock = chip_clock(link);
  if (clock < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "Error in system clock frequency read\n");
    return -3;
  }
  // Links made later copy system_clk, while the current call works from its own Link, so both need
  // the new value.
  system_clk = clock;
  link.clock = clock;
  return 0;
}

}  // namespace nolu
