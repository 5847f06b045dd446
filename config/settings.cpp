/*
 * Holds the process-wide settings with the values that stand until the configuration file supplies
 * others, and packs the current ones into a Link on request.
 */
#include "config.h"

extern "C" {
NOLU_EXPORT int32_t system_clk = 0;
NOLU_EXPORT int32_t i2c_addr = 0;
NOLU_EXPORT int32_t self_ln_vl = 1;
NOLU_EXPORT int32_t ENABLE_SB = 0;

uint16_t bus_protocol = NOLU_PROTOCOL_SPI;
uint8_t power_mgmt = 1;
uint32_t payload_len = 4096;
int device_fd = -1;

pthread_mutex_t module_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}

namespace nolu {

Link link_to(int fd, uint16_t protocol) {
  return Link{fd, protocol, ENABLE_SB == 1, system_clk, payload_len};
}

}  // namespace nolu
