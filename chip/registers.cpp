#include <android/log.h>
#include <string.h>

#include "frames.h"

namespace nolu {

int chip_read(uint8_t *buf, int wlen, int rlen) {
  int clocked = wlen;
  if (is_spi(bus_protocol) && ENABLE_SB == 1 && rlen + 1 > clocked)
    clocked = rlen + 1;
  return nolu_read(device_fd, buf, clocked, rlen, bus_protocol);
}

int chip_write_register(uint16_t address, const uint8_t *data, int len, int fd,
                        uint16_t protocol) {
  if (len < 0 || len > kRegisterDataMax) return -1;
  uint8_t frame[3 + kRegisterDataMax] = {};
  const int h = put_header(frame, CMD_WRITE, address, protocol);
  memcpy(frame + h, data, static_cast<size_t>(len));
  return nolu_write(fd, frame, h + len, protocol);
}

int write_control(int fd, uint8_t value, uint16_t protocol) {
  return chip_write_register(REG_CONTROL, &value, 1, fd, protocol);
}

int sb_control_read(uint8_t *value) {
  uint8_t buf[8] = {};
  const int h = put_header(buf, CMD_READ, REG_SB_CONTROL, bus_protocol);
  const int r = chip_read(buf, h, 1);
  if (r == 0) *value = buf[0];
  return r;
}

int sb_control_write(uint8_t value) {
  return chip_write_register(REG_SB_CONTROL, &value, 1, device_fd,
                             bus_protocol);
}

int refresh_system_clock() {
  if (ENABLE_SB != 1) return 0;
  const int clock = ReadIRSystemFrequency();
  if (clock < 0) {
    __android_log_print(ANDROID_LOG_ERROR,
                        "ERROR : ", "Error in system clock frequency read\n");
    return -3;
  }
  system_clk = clock;
  return 0;
}

}  // namespace nolu

extern "C" NOLU_EXPORT int ReadIRSystemFrequency(void) {
  ModuleLock lock;
  uint8_t buf[8] = {};
  const int h = nolu::put_header(buf, nolu::CMD_READ, nolu::REG_SYSTEM_FREQ,
                                 bus_protocol);
  if (nolu::chip_read(buf, h, 2) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "ERROR : ",
                        "Error in Reading Read IR System Freq data\n");
    return -3;
  }
  return (buf[0] + 256 * buf[1]) * 1000;
}
