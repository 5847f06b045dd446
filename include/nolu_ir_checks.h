// What a transmit must pass before it is sent: the platform's checks of a
// pattern and its carrier, and whether the chip can count each entry. The
// module, the IR service and nolu-ir run the same checks from here.
//
// Header-only C++17, constexpr: nothing allocates and nothing throws. Each
// check hands back what it found (which entry, which length); the caller
// words the refusal for its own readers, the service for apps, nolu-ir for
// the command line, the module for its log.
#ifndef NOLU_IR_CHECKS_H
#define NOLU_IR_CHECKS_H

#include <stddef.h>
#include <stdint.h>

#include "nolu_ir_limits.h"

namespace nolu {

// The platform's rule for each entry of a pattern: every mark and space
// lasts at least 1 us.
template <typename Us>
constexpr bool entry_positive(Us us) {
  return us > 0;
}

// What check_pattern found.
struct PatternCheck {
  enum Fault {
    kNone,
    kEntryNotPositive,  // `entry` is 0 us or less
    kTooLong,           // `total_us` is more than kMaxPatternUs
  };
  Fault fault;
  size_t entry;       // kEntryNotPositive: the first such entry, from 0
  uint64_t total_us;  // the entries' sum (kEntryNotPositive: up to `entry`)
};

// The platform's checks of a pattern of `count` entries in microseconds, in
// the order the platform makes them: every entry positive, then the whole
// pattern at most kMaxPatternUs long. The sum does not wrap for any count
// of 32-bit entries.
template <typename Us>
constexpr PatternCheck check_pattern(const Us *entries, size_t count) {
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!entry_positive(entries[i]))
      return {PatternCheck::kEntryNotPositive, i, total};
    total += static_cast<uint64_t>(entries[i]);
  }
  if (total > static_cast<uint64_t>(kMaxPatternUs))
    return {PatternCheck::kTooLong, count, total};
  return {PatternCheck::kNone, count, total};
}

// The platform's check of a carrier: whether carrier_hz lies inside one of
// the `count` ranges the module reports (both ends included). min_hz and
// max_hz name the ends in the caller's range type.
template <typename Range, typename Hz>
constexpr bool carrier_in_ranges(int64_t carrier_hz, const Range *ranges,
                                 size_t count, Hz Range::*min_hz,
                                 Hz Range::*max_hz) {
  for (size_t i = 0; i < count; ++i)
    if (static_cast<int64_t>(ranges[i].*min_hz) <= carrier_hz &&
        carrier_hz <= static_cast<int64_t>(ranges[i].*max_hz))
      return true;
  return false;
}

// The chip's check of one entry: whether it can count a period of `ticks`
// carrier cycles (ticks_for).
constexpr bool ticks_countable(int64_t ticks) {
  return ticks >= 1 && ticks <= kMaxTicks;
}

}  // namespace nolu

#endif
