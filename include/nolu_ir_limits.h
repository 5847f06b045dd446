/*
 * What one transmit can carry, and how the chip counts it: the numbers the
 * module, the IR service and nolu-ir all keep to, written here once.
 *
 * The two pattern limits are plain C macros (nolu_ir.h names the entry
 * limit for C callers as NOLU_IR_MAX_LEARNED_ENTRIES); the rest is C++17,
 * constexpr, with no allocation and no exceptions, so the module uses it as
 * the service and the tools do.
 */
#ifndef NOLU_IR_LIMITS_H
#define NOLU_IR_LIMITS_H

/* Most entries one pattern holds, sent or learned: the chip's 4096-byte
 * data buffer at 16 bits an entry. */
#define NOLU_IR_MAX_PATTERN_ENTRIES 2048

/* Longest pattern, in microseconds, the platform's IR service sends in one
 * transmit. Both numbers stay plain decimal literals: messages written as
 * string literals take them in as text. */
#define NOLU_IR_MAX_PATTERN_US 2000000

#ifdef __cplusplus

#include <stdint.h>

namespace nolu {

// Most entries one pattern holds (the chip's data buffer).
inline constexpr int kMaxPatternEntries = NOLU_IR_MAX_PATTERN_ENTRIES;

// Longest pattern, in microseconds, the platform's IR service sends in one
// transmit.
inline constexpr int64_t kMaxPatternUs = NOLU_IR_MAX_PATTERN_US;

// The chip programs its carrier in 16 bits, and counts each mark and space
// in 16 bits of carrier cycles: 1 to kMaxCarrierHz Hz, 1 to kMaxTicks
// cycles an entry.
inline constexpr int kMaxCarrierHz = 0xFFFF;
inline constexpr int64_t kMaxTicks = 0xFFFF;

// Carrier cycles per microsecond in fixed point with 32 fraction bits,
// truncated.
constexpr int64_t tick_factor(int carrier_hz) {
  return static_cast<int64_t>(
             static_cast<uint64_t>(static_cast<uint32_t>(carrier_hz)) << 32) /
         1000000;
}

// Carrier cycles for one duration in microseconds at a carrier's
// tick_factor, rounding a fraction of one half or more up. For a carrier
// of 1 to kMaxCarrierHz Hz and a duration of 1 us or more the product fits
// in 63 bits.
constexpr int64_t ticks_for(int64_t factor, int duration_us) {
  const int64_t product = static_cast<int64_t>(
      static_cast<uint64_t>(factor) *
      static_cast<uint64_t>(static_cast<int64_t>(duration_us)));
  return (product >> 32) + ((product >> 31) & 1);
}

}  // namespace nolu

#endif /* __cplusplus */

#endif
