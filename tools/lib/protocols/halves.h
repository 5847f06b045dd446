// Reads a Manchester code (RC5, RC6) half-bit by half-bit: a long event is
// used up one half at a time, and what is left of it that is too short for
// another half is dropped, as the Linux decoders do. What is left of a long
// event (RC5X's space after its 8th bit with a half on either side, six
// halves) may also be its jitter, up to 10 % of what was taken from it:
// that is dropped too.
#ifndef NOLU_TOOLS_LIB_PROTOCOLS_HALVES_H
#define NOLU_TOOLS_LIB_PROTOCOLS_HALVES_H

#include <cstddef>
#include <cstdint>

#include "protocols/events.h"

namespace nolu_tool {

class Halves {
 public:
  Halves(const Events &ev, size_t i) : ev_(&ev), i_(i), rem_(ev.at(i)) {}

  // The level of the next half: true for a mark.
  bool next_is_mark(int64_t half, int64_t margin) {
    skip_rest(half, margin);
    return Events::is_mark(i_);
  }
  bool take(bool mark, int64_t half, int64_t margin) {
    skip_rest(half, margin);
    if (Events::is_mark(i_) != mark || rem_ <= half - margin) return false;
    rem_ -= half;
    taken_ += half;
    fresh_ = false;
    return true;
  }
  // A whole event of about `length`.
  bool take_event(bool mark, int64_t length, int64_t margin) {
    if (!fresh_) {
      if (rem_ > margin) return false;
      advance();
    }
    if (Events::is_mark(i_) != mark || !eq(rem_, length, margin)) return false;
    advance();
    return true;
  }
  // One bit: two halves of opposite level; true in *one when the first is
  // the level a 1 starts with.
  bool bit(int64_t half, int64_t margin, bool one_mark_first, bool *one) {
    bool first = next_is_mark(half, margin);
    if (!take(first, half, margin) || !take(!first, half, margin)) return false;
    *one = first == one_mark_first;
    return true;
  }
  // The space after the last half taken, or -1 when a mark follows.
  int64_t space_after(int64_t half, int64_t margin) {
    skip_rest(half, margin);
    return Events::is_mark(i_) ? -1 : rem_;
  }
  size_t index() const { return i_; }

 private:
  void advance() {
    ++i_;
    rem_ = ev_->at(i_);
    taken_ = 0;
    fresh_ = true;
  }
  void skip_rest(int64_t half, int64_t margin) {
    const int64_t jitter = taken_ * kJitterPercent / 100 + kSkewStepUs / 2 + 1;
    if (!fresh_ && (rem_ <= half - margin || rem_ <= jitter)) advance();
  }
  const Events *ev_;
  size_t i_;
  int64_t rem_;
  // What has been taken from the event so far, as sent.
  int64_t taken_ = 0;
  bool fresh_ = true;
};

}  // namespace nolu_tool

#endif
