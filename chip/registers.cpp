// Register access and the chip's system clock.
#include <android/log.h>
#include <string.h>

#include "frames.h"

namespace nolu {

int chip_read(int fd, uint16_t protocol, uint8_t *buf, int wlen, int rlen) {
  int clocked = wlen;
  if (is_spi(protocol) && ENABLE_SB == 1 && rlen + 1 > clocked)
    clocked = rlen + 1;
  return nolu_read(fd, buf, clocked, rlen, protocol);
}

int read_register(int fd, uint16_t protocol, uint8_t *buf,
                  const RegisterRead &read) {
  const int h = put_header(buf, CMD_READ, read.address, protocol);
  const int wlen = protocol == NOLU_PROTOCOL_I2C ? h : read.spi_wlen;
  return chip_read(fd, protocol, buf, wlen, read.rlen);
}

int write_register(int fd, uint16_t protocol, uint16_t address,
                   const uint8_t *data, int len) {
  if (len < 0 || len > kRegisterDataMax) return -1;
  uint8_t frame[kSpiHeader + kRegisterDataMax] = {};
  const int h = put_header(frame, CMD_WRITE, address, protocol);
  memcpy(frame + h, data, static_cast<size_t>(len));
  return nolu_write(fd, frame, h + len, protocol);
}

int write_register16(int fd, uint16_t protocol, uint16_t address,
                     uint32_t value) {
  const uint8_t data[2] = {static_cast<uint8_t>(value & 0xFF),
                           static_cast<uint8_t>((value >> 8) & 0xFF)};
  return write_register(fd, protocol, address, data, 2);
}

int write_control(int fd, uint16_t protocol, uint8_t value) {
  return write_register(fd, protocol, REG_CONTROL, &value, 1);
}

int sb_control_set(int fd, uint16_t protocol, bool on) {
  uint8_t buf[8] = {};
  if (read_register(fd, protocol, buf, kSbControlRead) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "ERROR : ", "nolu_read\n");
    return 0;
  }
  const uint8_t old = buf[kSbControlRead.answer_at];
  const uint8_t value =
      static_cast<uint8_t>(on ? old | SB_CONTROL_ON : old & ~SB_CONTROL_ON);
  if (write_register(fd, protocol, REG_SB_CONTROL, &value, 1) != 0) {
    __android_log_print(ANDROID_LOG_ERROR,
                        "ERROR : ", "Error in writing Tx Buffer\n");
    return -7;
  }
  return 0;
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
  if (nolu::read_register(device_fd, bus_protocol, buf,
                          nolu::kSystemFreqRead) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "ERROR : ",
                        "Error in Reading Read IR System Freq data\n");
    return -3;
  }
  // The chip gives its clock in kHz.
  return nolu::le16(buf + nolu::kSystemFreqRead.answer_at) * 1000;
}
