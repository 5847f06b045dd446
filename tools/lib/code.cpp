/*
 * Totals durations and moves a final space into the timeout.
 */
#include "code.h"

namespace nolu_tool {

uint64_t total_us(const std::vector<uint32_t> &durations_us) {
  uint64_t sum = 0;
  for (uint32_t d : durations_us) sum += d;
  return sum;
}

void take_trailing_space(Code *code) {
  // Marks come first, so an even count ends on a space.
  if (!code->durations_us.empty() && code->durations_us.size() % 2 == 0) {
    code->timeout_us += code->durations_us.back();
    code->durations_us.pop_back();
  }
}

}  // namespace nolu_tool
