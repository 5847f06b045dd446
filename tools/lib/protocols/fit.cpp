#include "protocols/fit.h"

#include <cstdlib>

namespace nolu_tool {

double misfit(const uint32_t *d, size_t n, size_t begin, size_t end,
              int64_t delta, const std::vector<uint32_t> &sent) {
  if (end - begin != sent.size() || end > n) return 1e12;
  double sum = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    int64_t got = d[begin + i];
    got += i % 2 == 0 ? -delta : delta;
    sum += static_cast<double>(std::llabs(got - int64_t{sent[i]}));
  }
  return sum / static_cast<double>(sent.size());
}

}  // namespace nolu_tool
