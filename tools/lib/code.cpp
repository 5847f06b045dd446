#include "code.h"

namespace nolu_tool {

uint64_t total_us(const std::vector<uint32_t> &durations_us) {
  uint64_t sum = 0;
  for (uint32_t d : durations_us) sum += d;
  return sum;
}

}  // namespace nolu_tool
