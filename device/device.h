// The device layer: the one connection (configuration loaded, node open,
// I2C address and SB control bit set, power) and the chip's functions on
// the connection's node.
#ifndef NOLU_DEVICE_DEVICE_H
#define NOLU_DEVICE_DEVICE_H

#include <stdint.h>

#include "../chip/chip.h"

namespace nolu {

// ---- the connection (connection.cpp) --------------------------------------

// The connection's node and bus with the current settings.
NOLU_HIDDEN Link connection_link();

// Loads the configuration and opens the node it names, closing one still
// open first (irtransmit_slave_init). Returns 0; -1 no configuration file;
// -4 the node cannot be opened or its I2C address set.
NOLU_HIDDEN int node_open();

// node_open, then in SB mode the SB control bit set (DeviceInit). Returns
// 0; -1 node_open failed; -7 the SB control write failed.
NOLU_HIDDEN int connection_open();

// In SB mode the SB control bit cleared, then the node closed (DeviceExit).
// Returns 0; -7 the SB control write failed.
NOLU_HIDDEN int connection_close();

// Powers the chip on or off through its driver (PowerOn, PowerOff), on SPI
// with power management only. Returns 0; -7 the request failed.
NOLU_HIDDEN int connection_power(bool on);

// ---- the chip on the connection's node (requests.cpp) ----------------------

// SendIR: the pattern uploaded and started.
NOLU_HIDDEN int connection_send(const uint32_t *ticks, int carrier, int count);

// ReadIRSystemFrequency: the chip's clock in Hz, or -3.
NOLU_HIDDEN int connection_clock();

// StartLearning, StopLearning: the receiver armed or disarmed. Returns 0;
// -7 it failed.
NOLU_HIDDEN int connection_learning(bool on);

// GetLearningStatus: 1 a code learned, 0 not yet or unreadable.
NOLU_HIDDEN int connection_learning_status();

// ReadIRFrequency: the learned carrier, 0 unknown, or -3.
NOLU_HIDDEN int connection_learned_carrier();

// ReadIRCode: the learned code's entries into out, or -1 / -3.
NOLU_HIDDEN int connection_learned_code(uint32_t *out);

}  // namespace nolu

#endif
