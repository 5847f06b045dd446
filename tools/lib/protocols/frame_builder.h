// Builds a frame as the encoders send it: adjacent events of one level
// merge, and a space before the first mark is idle line, not part of the
// frame.
#ifndef NOLU_TOOLS_LIB_PROTOCOLS_FRAME_BUILDER_H
#define NOLU_TOOLS_LIB_PROTOCOLS_FRAME_BUILDER_H

#include <cstdint>
#include <utility>
#include <vector>

#include "protocols/timing.h"

namespace nolu_tool {

class Frame {
 public:
  void mark(uint32_t us) { add(true, us); }
  void space(uint32_t us) { add(false, us); }
  // Pulse distance: the header, then each bit a mark and a space whose
  // length is the bit, then the closing mark.
  void pulse_distance(const PulseDistance &t, uint64_t bits, unsigned count) {
    mark(t.header_mark_us);
    space(t.header_space_us);
    for (unsigned i = 0; i < count; ++i) {
      mark(t.mark_us);
      space(bit(bits, count, i, t.lsb_first) ? t.one_us : t.zero_us);
    }
    mark(t.mark_us);
  }
  // Pulse length: each bit a space and a mark whose length is the bit.
  void pulse_length(uint64_t bits, unsigned count, bool lsb_first,
                    uint32_t space_us, uint32_t zero_us, uint32_t one_us) {
    for (unsigned i = 0; i < count; ++i) {
      space(space_us);
      mark(bit(bits, count, i, lsb_first) ? one_us : zero_us);
    }
  }
  // Manchester, most significant bit first, two halves of half_us per bit;
  // a 1 is mark-then-space when one_mark_first, else space-then-mark.
  void manchester(uint64_t bits, unsigned count, uint32_t half_us,
                  bool one_mark_first) {
    for (unsigned i = 0; i < count; ++i) {
      bool first_mark = bit(bits, count, i, false) == one_mark_first;
      add(first_mark, half_us);
      add(!first_mark, half_us);
    }
  }
  // The frame as sent: it ends on a mark.
  std::vector<uint32_t> take() {
    if (durations_.size() % 2 == 0 && !durations_.empty())
      durations_.pop_back();
    return std::move(durations_);
  }

 private:
  static bool bit(uint64_t bits, unsigned count, unsigned i, bool lsb_first) {
    return (bits >> (lsb_first ? i : count - 1 - i)) & 1;
  }
  void add(bool is_mark, uint32_t us) {
    if (us == 0) return;
    if (durations_.empty()) {
      if (is_mark) durations_.push_back(us);
      return;
    }
    bool last_is_mark = durations_.size() % 2 == 1;
    if (last_is_mark == is_mark)
      durations_.back() += us;
    else
      durations_.push_back(us);
  }
  std::vector<uint32_t> durations_;
};

}  // namespace nolu_tool

#endif
