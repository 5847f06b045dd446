// What the end-to-end tests read back of a run: the emissions in the chip
// stand-in's exit report and in nolu-sim's report.
#ifndef NOLU_TESTS_TOOLS_REPORTS_H
#define NOLU_TESTS_TOOLS_REPORTS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace tool_test {

// One transmission the chip started.
struct Emitted {
  std::string node;  // the stand-in's report only
  uint32_t carrier_hz = 0;
  size_t entries = 0;  // as the line counts them
  std::vector<uint32_t> durations_us;
  bool consistent = false;
};

// The stand-in's lines
//   "nolu sim: PATH emitted at HZ Hz, N entries (us): D1 D2 ..."
// an inconsistent start ending in "; inconsistent: " and the reasons.
inline std::vector<Emitted> stand_in_emissions(const std::string &text) {
  std::vector<Emitted> out;
  std::istringstream lines(text);
  const std::string head = "nolu sim: ", emitted = " emitted at ";
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(emitted);
    const size_t colon = line.find("(us):");
    if (line.rfind(head, 0) != 0 || at == std::string::npos ||
        colon == std::string::npos)
      continue;
    Emitted e;
    e.node = line.substr(head.size(), at - head.size());
    char *end = nullptr;
    e.carrier_hz = static_cast<uint32_t>(
        strtoul(line.c_str() + at + emitted.size(), &end, 10));
    if (strncmp(end, " Hz, ", 5) == 0)
      e.entries = strtoul(end + 5, nullptr, 10);
    std::string rest = line.substr(colon + 5);
    const size_t semi = rest.find(';');
    e.consistent = semi == std::string::npos;
    if (semi != std::string::npos) rest.resize(semi);
    std::istringstream values(rest);
    for (uint32_t v; values >> v;) e.durations_us.push_back(v);
    out.push_back(e);
  }
  return out;
}

// nolu-sim's report: "  1. carrier HZ Hz, N entries, T us in all, start
// consistent" (or "start inconsistent: ...") and "     us: D1 D2 ...".
inline std::vector<Emitted> nolu_sim_emissions(const std::string &text) {
  std::vector<Emitted> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    unsigned index = 0, hz = 0, entries = 0;
    if (sscanf(line.c_str(), "  %u. carrier %u Hz, %u entries", &index, &hz,
               &entries) == 3) {
      Emitted e;
      e.carrier_hz = hz;
      e.entries = entries;
      e.consistent = line.find("start consistent") != std::string::npos;
      out.push_back(e);
    } else if (line.rfind("     us:", 0) == 0 && !out.empty()) {
      std::istringstream values(line.substr(8));
      for (uint32_t v; values >> v;) out.back().durations_us.push_back(v);
    }
  }
  return out;
}

// Each entry of what the chip emitted within a carrier period of what was
// asked: half a period from the tick rounding, and the divider's carrier
// (12 MHz / 315 = 38095 Hz for 38000 Hz) stretching the ticks by up to half
// a percent.
inline void expect_emitted(const Emitted &emitted, uint32_t carrier_hz,
                           const std::vector<uint32_t> &durations_us) {
  EXPECT_NEAR(emitted.carrier_hz, carrier_hz, carrier_hz / 100.0);
  ASSERT_EQ(emitted.durations_us.size(), durations_us.size());
  for (size_t i = 0; i < durations_us.size(); ++i)
    EXPECT_NEAR(emitted.durations_us[i], durations_us[i],
                1e6 / carrier_hz + durations_us[i] * 0.005 + 1)
        << "entry " << i + 1;
}

}  // namespace tool_test

#endif
