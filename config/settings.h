// Process-wide settings of the module, filled from the configuration file
// at every connection. The exported ones are declared in the public header.
#ifndef NOLU_CONFIG_SETTINGS_H
#define NOLU_CONFIG_SETTINGS_H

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

// Opens the configuration file for reading; logs and returns null when it
// cannot be opened.
NOLU_HIDDEN FILE *open_config_file();

#endif
