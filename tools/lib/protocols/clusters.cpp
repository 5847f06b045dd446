/*
 * Groups a code's marks and spaces by similar length and prints the result. code_shape() splits
 * the durations by index parity and clusters each list apart; format_shape() renders that shape as
 * text, with "none" for an empty list.
 */
#include "protocols/clusters.h"

#include <algorithm>
#include <cstdio>

namespace nolu_tool {
namespace {

// Sorting first lets one pass do: a value joins the newest cluster or opens the next. For 560, 570
// and 1690 the limit is 560 * 5 / 4 + 50 = 750, so 570 joins and 1690 opens a cluster.
std::vector<DurationCluster> cluster(std::vector<uint32_t> values) {
  std::sort(values.begin(), values.end());
  std::vector<DurationCluster> out;
  uint64_t sum = 0;
  for (uint32_t v : values) {
    if (out.empty() ||
        v > static_cast<uint64_t>(out.back().min_us) * 5 / 4 + 50) {
      // The finished cluster's mean must be set before sum restarts; adding half the count rounds
      // to nearest, so 560 and 571 give 566.
      if (!out.empty())
        out.back().typical_us = static_cast<uint32_t>(
            (sum + out.back().count / 2) / out.back().count);
      // The count starts at 0 because the shared lines below count this value too.
      out.push_back({v, v, v, 0});
      sum = 0;
    }
    out.back().max_us = v;
    ++out.back().count;
    sum += v;
  }
  // No later value closes the last cluster, so its mean is set here.
  if (!out.empty())
    out.back().typical_us =
        static_cast<uint32_t>((sum + out.back().count / 2) / out.back().count);
  return out;
}

std::string format_clusters(const std::vector<DurationCluster> &clusters) {
  std::string out;
  for (const DurationCluster &c : clusters) {
    char text[96];
    if (c.min_us == c.max_us)
      std::snprintf(text, sizeof text, "%s%u us x%zu", out.empty() ? "" : ", ",
                    c.typical_us, c.count);
    else
      std::snprintf(text, sizeof text, "%s%u us x%zu (%u-%u)",
                    out.empty() ? "" : ", ", c.typical_us, c.count, c.min_us,
                    c.max_us);
    out += text;
  }
  return out.empty() ? "none" : out;
}

}  // namespace

CodeShape code_shape(const Code &code) {
  CodeShape shape;
  shape.entries = code.durations_us.size();
  shape.carrier_hz = code.carrier_hz;
  shape.timeout_us = code.timeout_us;
  std::vector<uint32_t> marks, spaces;
  shape.total_us = total_us(code.durations_us);
  for (size_t i = 0; i < code.durations_us.size(); ++i) {
    (i % 2 == 0 ? marks : spaces).push_back(code.durations_us[i]);
  }
  shape.marks = cluster(marks);
  shape.spaces = cluster(spaces);
  return shape;
}

std::string format_shape(const CodeShape &shape) {
  std::string out = std::to_string(shape.entries) + " entries, " +
                    std::to_string(shape.total_us) + " us in all, ";
  out += shape.carrier_hz
             ? "carrier " + std::to_string(shape.carrier_hz) + " Hz"
             : std::string("no carrier given");
  if (shape.timeout_us)
    out += ", timeout " + std::to_string(shape.timeout_us) + " us";
  out += "\nmarks:  " + format_clusters(shape.marks);
  out += "\nspaces: " + format_clusters(shape.spaces) + "\n";
  return out;
}

}  // namespace nolu_tool
