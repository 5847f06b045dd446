// Process-wide settings of the module, filled from the configuration file
// at every connection. The exported ones are declared in the public header.
#ifndef NOLU_CONFIG_SETTINGS_H
#define NOLU_CONFIG_SETTINGS_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "nolu_ir.h"

#define NOLU_EXPORT __attribute__((visibility("default")))
#define NOLU_HIDDEN __attribute__((visibility("hidden")))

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

// Opens the configuration file for reading; logs and returns null when it
// cannot be opened.
NOLU_HIDDEN FILE *open_config_file();

#endif
