// A connection: configuration loaded, device node open, I2C address set and,
// in SB mode, the chip's SB control bit set. Opened by DeviceInit, closed by
// DeviceExit; one at a time.
#include <android/log.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "device.h"

namespace {

constexpr unsigned long kI2cSlave = 0x0703;
constexpr unsigned long kIrtxPower = 0x40046B0A;  // _IOW('k', 10, __u32)
constexpr int kKeySize = 512;

// Looks a key up and stores its value when one of 0 or more was found.
template <typename T>
void load(FILE *file, const char *key, T &setting) {
  char buffer[kKeySize] = {};
  strncpy(buffer, key, sizeof buffer - 1);
  const int value = nolu::config_lookup(file, buffer);
  if (value >= 0) setting = static_cast<T>(value);
}

void close_node() {
  if (device_fd >= 0) close(device_fd);
  device_fd = -1;
}

}  // namespace

namespace nolu {

Link connection_link() { return link_to(device_fd, bus_protocol); }

int node_open() {
  // A connection still open (a transmit during a learning session, or a
  // caller that never closed) is ended first: its node would otherwise
  // leak, and its stale descriptor number could name an unrelated file.
  close_node();
  char device_name[kKeySize] = "DEVICE_NAME";
  ENABLE_SB = 0;
  FILE *file = open_config_file();
  if (file == nullptr) return -1;
  load(file, "SYSTEM_CLK", system_clk);
  const bool named = config_lookup(file, device_name) == 0;
  load(file, "I2C_DEVICE_ADDRESS", i2c_addr);
  load(file, "PROTOCOL", bus_protocol);
  load(file, "POWER_MANAGEMENT", power_mgmt);
  load(file, "PAYLOAD_LENGTH", payload_len);
  load(file, "SELF_LEARNING", self_ln_vl);
  load(file, "ENABLE_SB", ENABLE_SB);
  fclose(file);

  // Without a configured node there is nothing sensible to open: a file
  // called "DEVICE_NAME" in the working directory is never the chip.
  device_fd = named ? open(device_name, O_RDWR | O_CLOEXEC) : -1;
  if (device_fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "Error while opening device %s\n", device_name);
    return -4;
  }
  if (bus_protocol == NOLU_PROTOCOL_I2C &&
      ioctl(device_fd, kI2cSlave, static_cast<unsigned long>(i2c_addr)) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "Fail to set I2C address for the device %s to %x\n",
                        device_name, i2c_addr);
    close_node();
    return -4;
  }
  return 0;
}

int connection_open() {
  if (node_open() != 0) return -1;
  const Link link = connection_link();
  if (!link.sb) return 0;
  if (sb_control_set(link, true) != 0) {
    close_node();
    return -7;
  }
  return 0;
}

int connection_close() {
  if (device_fd < 0) return 0;
  const Link link = connection_link();
  const int result = link.sb ? sb_control_set(link, false) : 0;
  close_node();
  return result;
}

int connection_power(bool on) {
  if (bus_protocol != NOLU_PROTOCOL_SPI || power_mgmt != 1) return 0;
  uint32_t value = on ? 1 : 0;
  return ioctl(device_fd, kIrtxPower, &value) < 0 ? -7 : 0;
}

}  // namespace nolu

extern "C" {

NOLU_EXPORT int irtransmit_slave_init(void) {
  ModuleLock lock;
  return nolu::node_open();
}

NOLU_EXPORT int DeviceInit(void) {
  ModuleLock lock;
  return nolu::connection_open();
}

NOLU_EXPORT int DeviceExit(void) {
  ModuleLock lock;
  return nolu::connection_close();
}

NOLU_EXPORT int PowerOn(void) {
  ModuleLock lock;
  return nolu::connection_power(true);
}

NOLU_EXPORT int PowerOff(void) {
  ModuleLock lock;
  return nolu::connection_power(false);
}

}  // extern "C"
