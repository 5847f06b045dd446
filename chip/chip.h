// The chip layer: the IR chip's registers, pattern upload and transmission
// start, learning and the read-out of a learned code, on the node and bus a
// Link names. Frame layouts are the layer's own (frames.h).
#ifndef NOLU_CHIP_CHIP_H
#define NOLU_CHIP_CHIP_H

#include <stdint.h>

#include "../bus/bus.h"

namespace nolu {

// Sets (on) or clears bit 0 of the SB control register. Returns 0, also when
// the register cannot be read (logged, nothing written); -7 the write failed
// (logged).
NOLU_HIDDEN int sb_control_set(const Link &link, bool on);

// The chip's clock in Hz as the chip reports it (ReadIRSystemFrequency).
// Returns the clock (0 or more); -3 the read failed (logged).
NOLU_HIDDEN int chip_clock(const Link &link);

// Uploads count tick counts and starts sending at carrier Hz (SendIR). In
// SB mode the chip's clock is read first and replaces system_clk and the
// link's clock. Returns 0; -2 more than the data buffer holds; -3 the clock
// read failed; -7 the carrier cannot be programmed or a frame failed.
NOLU_HIDDEN int send_pattern(Link link, const uint32_t *ticks, int carrier,
                             int count);

// Programs the pattern length (total less the frame header), the carrier
// divider and the start (start_transmission). Returns 0; -2 a write failed.
NOLU_HIDDEN int transmission_start(const Link &link, int total,
                                   uint16_t carrier);

// Arms the receiver: control 0, then 2 (start_learning). Returns 0; -2 a
// control write failed.
NOLU_HIDDEN int learning_start(const Link &link);

// Disarms the receiver: control 0 (stop_learning). Returns 0; -2 the write
// failed.
NOLU_HIDDEN int learning_stop(const Link &link);

// Bit 0 of the status register (GetLearningStatus); 0 also when it cannot
// be read (logged).
NOLU_HIDDEN int learning_status(const Link &link);

// The learned carrier (ReadIRFrequency): in SB mode the chip's clock read
// first, then the clock over the chip's divider. Returns the carrier; 0
// unknown or the read failed; -3 the clock read failed.
NOLU_HIDDEN int learned_carrier(Link link);

// The learned code into out (ReadIRCode), which holds
// NOLU_IR_MAX_LEARNED_ENTRIES entries. Returns the number of entries; -1
// no code or its length unreadable; -3 a data read or (SB mode) the clock
// read after it failed.
NOLU_HIDDEN int learned_code(Link link, uint32_t *out);

}  // namespace nolu

#endif
