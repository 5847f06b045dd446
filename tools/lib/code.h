// An IR code as the tool handles it: a carrier and alternating mark and
// space durations in microseconds, starting with a mark.
#ifndef NOLU_TOOLS_LIB_CODE_H
#define NOLU_TOOLS_LIB_CODE_H

#include <cstdint>
#include <vector>

namespace nolu_tool {

struct Code {
  // Carrier in Hz; 0 when the code's form gives none.
  uint32_t carrier_hz = 0;
  // Mark, space, mark, ...; every entry > 0.
  std::vector<uint32_t> durations_us;
  // A trailing silence that ends the code (the receiver's timeout), in
  // microseconds; 0 when there is none. Not part of durations_us.
  uint32_t timeout_us = 0;
};

// The sum of the durations: how long a code lasts, its timeout left out.
uint64_t total_us(const std::vector<uint32_t> &durations_us);

// A code that ends on a space keeps that space as its trailing silence
// (added to timeout_us), so that it ends on a mark.
void take_trailing_space(Code *code);

}  // namespace nolu_tool

#endif
