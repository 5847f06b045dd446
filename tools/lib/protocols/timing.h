// The timings of a pulse-distance frame, as its encoder builds it and its
// decoder reads it: a header mark and space (0 for none), every bit's mark
// with the space for a 0 and for a 1, the bit order. The closing mark is a
// bit's mark.
#ifndef NOLU_TOOLS_LIB_PROTOCOLS_TIMING_H
#define NOLU_TOOLS_LIB_PROTOCOLS_TIMING_H

#include <cstdint>

namespace nolu_tool {

struct PulseDistance {
  uint32_t header_mark_us, header_space_us;
  uint32_t mark_us, zero_us, one_us;
  bool lsb_first;
};

// NEC's shape, which JVC and Sanyo share on units of their own: a 16-unit
// header mark and an 8-unit header space, 1-unit marks, a 1-unit space for
// a 0 and a 3-unit one for a 1, least significant bit first.
constexpr PulseDistance nec_shape(uint32_t unit) {
  return {16 * unit, 8 * unit, unit, unit, 3 * unit, true};
}

}  // namespace nolu_tool

#endif
