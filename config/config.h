// The config layer's header, at the bottom of the module: the export
// macros, the log tags, the process-wide settings and lock, the view of
// them one call works with, and the configuration file. Outside callers use
// nolu_ir.h.
//
// Layers, each with its own header that includes only the one below it:
//   hal/     the module descriptor, the transmitter device, transmit
//   device/  the connection: configuration loaded, node open, power, and
//            the chip's functions on the connection's node (device.h)
//   chip/    the chip's frames and registers, upload, learning, read-out
//            (chip.h)
//   bus/     spidev and i2c-dev transport (bus.h)
//   config/  the settings and the configuration file (this header)
// A layer calls the hidden functions of its own header and of the one
// directly below, and those of this one; never a function the library
// exports: each exported function is a wrapper that takes the module lock
// and calls the hidden function that does its work.
#ifndef NOLU_CONFIG_CONFIG_H
#define NOLU_CONFIG_CONFIG_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "nolu_ir.h"

#define NOLU_EXPORT __attribute__((visibility("default")))
#define NOLU_HIDDEN __attribute__((visibility("hidden")))

namespace nolu {

// ---- log tags ------------------------------------------------------------

// The tags of the module's log lines. Log filters and stored logs match
// them as they are, so they stay exactly as written here.
constexpr const char *kTagHal = "ConsumerIrHal";
constexpr const char *kTagError = "ERROR : ";
constexpr const char *kTagNoData =
    "ERROR : No data to read or no device connected, Rx_len";
constexpr const char *kTagSpiError = "ERROR";
constexpr const char *kTagI2cError = "LOG_TAG : ";
constexpr const char *kTagDebug = "Debug : ";
constexpr const char *kTagSelfLearning = "SELF_LEARNING VALUE : ";
constexpr const char *kTagWrite = "nolu_write : ";
constexpr const char *kTagWriteProtocol = "nolu_wrtie : ";
constexpr const char *kTagPatternLength = "Pattern len";
constexpr const char *kTagCalculatedLength = "Calculated len";

}  // namespace nolu

// ---- settings ------------------------------------------------------------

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
// its connection opens until its wait has ended. It is recursive: a thread
// that enters the module again while inside it (from a callback of the
// driver below, say) goes on rather than deadlocking.
extern "C" NOLU_HIDDEN pthread_mutex_t module_lock;

class NOLU_HIDDEN ModuleLock {
 public:
  ModuleLock() { pthread_mutex_lock(&module_lock); }
  ~ModuleLock() { pthread_mutex_unlock(&module_lock); }
  ModuleLock(const ModuleLock &) = delete;
  ModuleLock &operator=(const ModuleLock &) = delete;
};

namespace nolu {

// What one call works with: the node and the bus it was given (or the
// connection's), and the settings its transfers and frames depend on,
// taken once as the call starts.
struct Link {
  int fd;
  uint16_t protocol;  // NOLU_PROTOCOL_*, other: SPI
  bool sb;            // SB mode: ENABLE_SB is exactly 1
  int32_t clock;      // the chip's clock in Hz (system_clk)
  uint32_t payload;   // bytes per bus transfer (payload_len)
};

// The node fd on bus protocol with the current settings.
NOLU_HIDDEN Link link_to(int fd, uint16_t protocol);

// ---- configuration file --------------------------------------------------

// Opens the configuration file for reading (close-on-exec); logs and
// returns null when it cannot be opened.
NOLU_HIDDEN FILE *open_config_file();

// read_config_file: key looked up from the stream's position.
NOLU_HIDDEN int config_lookup(FILE *stream, char *key);

// self_learning_support: "SELF_LEARNING" read on its own.
NOLU_HIDDEN int config_self_learning();

}  // namespace nolu

#endif
