// What the decoders read: a code's events with a receiver distortion taken
// out, the Linux decoders' margin tests, and the bit readers the families
// share.
#ifndef NOLU_TOOLS_LIB_PROTOCOLS_EVENTS_H
#define NOLU_TOOLS_LIB_PROTOCOLS_EVENTS_H

#include <cstddef>
#include <cstdint>

#include "protocols/timing.h"

namespace nolu_tool {

// Longer than any space of a code: what lies past its end.
constexpr int64_t kSilence = INT64_C(1) << 40;

// The code's events with a distortion taken out: marks (even indices)
// shortened by delta, spaces lengthened by it. Past the end there is no
// mark and endless silence; so is a space that ends the code.
struct Events {
  const uint32_t *d;
  size_t n;
  int64_t delta;

  static bool is_mark(size_t i) { return i % 2 == 0; }
  int64_t at(size_t i) const {
    if (is_mark(i)) return i < n ? d[i] - delta : -1;
    return i + 1 < n ? d[i] + delta : kSilence;
  }
};

// What a receiver and a remote may do to a duration e beyond the skew the
// decoding loop takes out: jitter of up to 10 % of what the receiver
// delivers (e and up to 150 µs of skew), a clock up to 5 % off, and half a
// step of the skew tried (the product of jitter and clock adds less than
// 1 %). Levels of a protocol that lie this far apart are told apart under
// all of it.
// A receiver's scatter of up to 50 µs either way is held as well, on short
// durations where it is more than their 10 %.
constexpr int64_t kJitterPercent = 10, kClockPercent = 5, kScatterUs = 50;
constexpr int64_t kSkewUs = 150, kSkewStepUs = 10;
constexpr int64_t spread_us(int64_t e) {
  return (e * (kJitterPercent + kClockPercent + 1) + kSkewUs * kJitterPercent) /
             100 +
         1 + kSkewStepUs / 2;
}
// The margin on a duration e: the Linux decoder's, or the spread where
// that is wider.
constexpr int64_t margin_us(int64_t e, int64_t linux_margin) {
  return spread_us(e) > linux_margin ? spread_us(e) : linux_margin;
}

// Within margin of e, strictly; longer than e less margin.
inline bool eq(int64_t d, int64_t e, int64_t margin) {
  return d > e - margin && d < e + margin;
}
inline bool geq(int64_t d, int64_t e, int64_t margin) { return d > e - margin; }

// Pulse-distance bits from *i: `count` times t's mark and a space for a 0
// or a 1, each within margin (or its spread, where that is wider). The
// first bit received lands in bit 0, whatever t's bit order; *i is left at
// the mark after the last bit.
inline bool read_pulse_distance(const Events &ev, size_t *i,
                                const PulseDistance &t, unsigned count,
                                int64_t margin, uint64_t *bits) {
  const int64_t mark_margin = margin_us(t.mark_us, margin);
  const int64_t one_margin = margin_us(t.one_us, margin);
  const int64_t zero_margin = margin_us(t.zero_us, margin);
  uint64_t out = 0;
  for (unsigned k = 0; k < count; ++k) {
    if (!eq(ev.at(*i), t.mark_us, mark_margin)) return false;
    int64_t space = ev.at(*i + 1);
    if (eq(space, t.one_us, one_margin))
      out |= uint64_t{1} << k;
    else if (!eq(space, t.zero_us, zero_margin))
      return false;
    *i += 2;
  }
  *bits = out;
  return true;
}

// The header of a pulse-distance frame at i: t's header mark and space,
// each within its margin.
inline bool pulse_distance_header(const Events &ev, size_t i,
                                  const PulseDistance &t, int64_t mark_margin,
                                  int64_t space_margin) {
  return eq(ev.at(i), t.header_mark_us, mark_margin) &&
         eq(ev.at(i + 1), t.header_space_us, space_margin);
}

// The closing mark of a pulse-distance frame at i, within margin, and
// after it a space of at least trailer_us less margin.
inline bool pulse_distance_ends(const Events &ev, size_t i,
                                const PulseDistance &t, int64_t margin,
                                int64_t trailer_us) {
  return eq(ev.at(i), t.mark_us, margin) &&
         geq(ev.at(i + 1), trailer_us, margin);
}

// A pulse-distance frame's bits from *i (read_pulse_distance), its
// closing mark and after it a space of at least trailer_us less margin;
// *i is left at the closing mark.
inline bool read_pulse_distance_frame(const Events &ev, size_t *i,
                                      const PulseDistance &t, unsigned count,
                                      int64_t margin, int64_t trailer_us,
                                      uint64_t *bits) {
  return read_pulse_distance(ev, i, t, count, margin, bits) &&
         pulse_distance_ends(ev, *i, t, margin, trailer_us);
}

// `count` bits from bit `first` of bits.
inline uint32_t field(uint64_t bits, unsigned first, unsigned count) {
  return static_cast<uint32_t>((bits >> first) & ((uint64_t{1} << count) - 1));
}

// Bits received first-to-last in bits 0..count-1, as a number whose most
// significant bit came first.
inline uint32_t msb_first(uint64_t bits, unsigned count) {
  uint32_t out = 0;
  for (unsigned k = 0; k < count; ++k) out = out << 1 | ((bits >> k) & 1);
  return out;
}

}  // namespace nolu_tool

#endif
