// What the end-to-end tests read back of a run: the emissions in the chip
// stand-in's exit report and in nolu-sim's report.
#ifndef NOLU_TESTS_SUPPORT_REPORTS_H
#define NOLU_TESTS_SUPPORT_REPORTS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace support {

// One transmission the chip started.
struct Emitted {
  std::string node;  // the stand-in's report only
  uint32_t carrier_hz = 0;
  size_t entries = 0;  // as the line counts them
  std::vector<uint32_t> durations_us;
  bool consistent = false;
  // The stand-in's report: the emission's identity ("emission K of process
  // PID") from the line after it. Both: whether it was cut short.
  std::string id;
  bool cut_short = false;
};

// The stand-in's lines
//   "nolu sim: PATH emitted at HZ Hz, N entries (us): D1 D2 ..."
// an inconsistent start ending in "; inconsistent: " and the reasons, each
// followed by "nolu sim: PATH emission K of process PID on the air for T
// us"; it was cut short unless a later "nolu sim: PATH emission K of
// process PID ended" says it was not.
inline std::vector<Emitted> stand_in_emissions(const std::string &text) {
  std::vector<Emitted> out;
  std::istringstream lines(text);
  const std::string head = "nolu sim: ", emitted = " emitted at ",
                    on_air = " on the air for ", ended = " ended";
  // The node's line before, as the index of its emission.
  std::vector<std::pair<std::string, size_t>> last_emitted;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head, 0) != 0) continue;
    const size_t id_at = line.find(" emission ");
    const size_t air = line.find(on_air);
    if (id_at != std::string::npos && air != std::string::npos) {
      const std::string node = line.substr(head.size(), id_at - head.size());
      for (auto &[n, index] : last_emitted)
        if (n == node && index < out.size() && out[index].id.empty()) {
          out[index].id = line.substr(id_at + 1, air - id_at - 1);
          out[index].cut_short = true;
        }
      continue;
    }
    if (id_at != std::string::npos && line.size() > ended.size() &&
        line.compare(line.size() - ended.size(), ended.size(), ended) == 0) {
      const std::string node = line.substr(head.size(), id_at - head.size());
      const std::string id =
          line.substr(id_at + 1, line.size() - ended.size() - id_at - 1);
      for (Emitted &e : out)
        if (e.node == node && e.id == id) e.cut_short = false;
      continue;
    }
    const size_t at = line.find(emitted);
    const size_t colon = line.find("(us):");
    if (at == std::string::npos || colon == std::string::npos) continue;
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
    bool known = false;
    for (auto &[n, index] : last_emitted)
      if (n == e.node) {
        index = out.size() - 1;
        known = true;
      }
    if (!known) last_emitted.emplace_back(e.node, out.size() - 1);
  }
  return out;
}

// nolu-sim's report: "  1. carrier HZ Hz, N entries, T us in all, start
// consistent" (or "start inconsistent: ..."), "     us: D1 D2 ..." and,
// for one cut short, "     cut short: REASON".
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
    } else if (line.rfind("     cut short: ", 0) == 0 && !out.empty()) {
      out.back().cut_short = true;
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

}  // namespace support

#endif
