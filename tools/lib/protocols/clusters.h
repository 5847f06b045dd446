// What a code looks like, for one that no protocol matches: its durations
// clustered into the distinct mark and space lengths.
#ifndef NOLU_TOOLS_LIB_PROTOCOLS_CLUSTERS_H
#define NOLU_TOOLS_LIB_PROTOCOLS_CLUSTERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "code.h"

namespace nolu_tool {

struct DurationCluster {
  uint32_t typical_us = 0;  // the mean of the cluster
  uint32_t min_us = 0;
  uint32_t max_us = 0;
  size_t count = 0;
};
struct CodeShape {
  size_t entries = 0;
  uint64_t total_us = 0;
  uint32_t carrier_hz = 0;
  uint32_t timeout_us = 0;
  std::vector<DurationCluster> marks;   // shortest first
  std::vector<DurationCluster> spaces;  // shortest first
};
// Durations go into one cluster while each is within a quarter (and 50 µs)
// of the cluster's shortest.
CodeShape code_shape(const Code &code);
// Several lines: entries, total and carrier, then the marks and the spaces.
std::string format_shape(const CodeShape &shape);

}  // namespace nolu_tool

#endif
