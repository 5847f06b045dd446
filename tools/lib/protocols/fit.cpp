/*
 * Scores a decoded frame by its mean absolute difference from the encoder's durations; lower fits
 * better.
 */
#include "protocols/fit.h"

#include <cstdlib>

namespace nolu_tool {

double misfit(const Events &ev, size_t begin, size_t end,
              const std::vector<uint32_t> &sent) {
  if (end - begin != sent.size() || end > ev.n) return 1e12;
  double sum = 0;
  // Signed 64-bit operands let the difference go negative before llabs.
  for (size_t i = 0; i < sent.size(); ++i)
    sum += static_cast<double>(std::llabs(ev.at(begin + i) - int64_t{sent[i]}));
  return sum / static_cast<double>(sent.size());
}

}  // namespace nolu_tool
