// The module's internal header: the export macros, the process-wide state
// and the declarations its layers share. Outside callers use nolu_ir.h.
//
// Layers, each calling only the ones below it:
//   hal/     the module descriptor, the transmitter device, transmit
//   device/  the connection: configuration loaded, node open, power
//   chip/    the chip's frames and registers, upload, learning, read-out
//   bus/     spidev and i2c-dev transport
//   config/  the settings and the configuration file
// This header sits at the bottom so that every layer may include it.
#ifndef NOLU_CONFIG_INTERNAL_H
#define NOLU_CONFIG_INTERNAL_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "nolu_ir.h"

#define NOLU_EXPORT __attribute__((visibility("default")))
#define NOLU_HIDDEN __attribute__((visibility("hidden")))

// ---- settings (config/) ----------------------------------------------------

// Filled from the configuration file at every connection; the exported
// ones are declared in nolu_ir.h.
extern "C" {
extern NOLU_HIDDEN uint16_t bus_protocol;  // NOLU_PROTOCOL_*, other: SPI
extern NOLU_HIDDEN uint8_t power_mgmt;     // 1: power requests are issued
extern NOLU_HIDDEN uint32_t payload_len;   // bytes per bus transfer
extern NOLU_HIDDEN int device_fd;          // open node, -1 when none
}

// One lock for the whole module: the settings, the node handle, the tick
// buffer and the single connection slot are process-wide. Every exported
// entry point holds it for the length of its call, a transmit from before
// its connection opens until its wait has ended. It is recursive, since
// exported functions call each other.
extern "C" NOLU_HIDDEN pthread_mutex_t module_lock;

class NOLU_HIDDEN ModuleLock {
 public:
  ModuleLock() { pthread_mutex_lock(&module_lock); }
  ~ModuleLock() { pthread_mutex_unlock(&module_lock); }
  ModuleLock(const ModuleLock &) = delete;
  ModuleLock &operator=(const ModuleLock &) = delete;
};

// Opens the configuration file for reading (close-on-exec); logs and
// returns null when it cannot be opened.
NOLU_HIDDEN FILE *open_config_file();

// ---- chip registers used by the connection (chip/) -------------------------

namespace nolu {

// Sets (on) or clears bit 0 of the SB control register. Returns 0, also when
// the register cannot be read (logged, nothing written); -7 the write failed
// (logged).
NOLU_HIDDEN int sb_control_set(int fd, uint16_t protocol, bool on);

}  // namespace nolu

#endif
