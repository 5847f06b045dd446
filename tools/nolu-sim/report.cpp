#include "report.h"

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>

#include "code.h"
#include "svg.h"

namespace nolu_sim {

namespace {

// The stand-in's line for one emission after "nolu sim: NODE emitted at ":
// "HZ Hz, N entries (us): D1 D2 ...[; inconsistent: REASONS]".
bool read_emission(const std::string &rest, Emission *e) {
  char *end = nullptr;
  e->code.carrier_hz = static_cast<uint32_t>(strtoul(rest.c_str(), &end, 10));
  const size_t colon = rest.find("(us):");
  if (end == rest.c_str() || colon == std::string::npos) return false;
  std::string values = rest.substr(colon + 5);
  const std::string mark = "; inconsistent: ";
  const size_t semi = values.find(mark);
  if (semi != std::string::npos) {
    e->consistent = false;
    e->problem = values.substr(semi + mark.size());
    values.resize(semi);
  }
  std::istringstream in(values);
  unsigned long v;
  while (in >> v) e->code.durations_us.push_back(static_cast<uint32_t>(v));
  return true;
}

}  // namespace

// An emission is on the air from its "emitted at" line, which the line
// "emission K of process PID on the air for T us" follows, until a line
// "emission K of process PID ended" or "... cut short: REASON"; one with
// neither was cut short by whatever ended its process.
RunReport read_report(const std::string &text, const std::string &node) {
  RunReport r;
  const std::string head = "nolu sim: " + node + " ";
  const std::string on_air = " on the air for ";
  const std::string ended = " ended", cut = " cut short: ";
  std::istringstream lines(text);
  std::string line;
  // The emission each identity last named.
  std::map<std::string, size_t> named;
  bool emitted_before = false;  // the node's line before was "emitted at"
  while (std::getline(lines, line)) {
    if (line.compare(0, head.size(), head) != 0) continue;
    const std::string rest = line.substr(head.size());
    const bool follows_emission = emitted_before;
    emitted_before = false;
    Emission e;
    int open = 0, learning = 0, power = 0;
    size_t at = std::string::npos;
    if (rest.rfind("emitted at ", 0) == 0) {
      if (read_emission(rest.substr(11), &e)) {
        r.emissions.push_back(e);
        emitted_before = true;
      }
    } else if (rest.rfind("emission ", 0) == 0 &&
               (at = rest.find(on_air)) != std::string::npos) {
      if (follows_emission) {
        Emission &last = r.emissions.back();
        last.id = rest.substr(0, at);
        last.cut_short = true;  // until its end says otherwise
        last.cut_short_by = "its process ended while it was on the air";
        named[last.id] = r.emissions.size() - 1;
      }
    } else if (rest.rfind("emission ", 0) == 0 && rest.size() > ended.size() &&
               rest.compare(rest.size() - ended.size(), ended.size(), ended) ==
                   0) {
      const auto it = named.find(rest.substr(0, rest.size() - ended.size()));
      if (it != named.end()) {
        r.emissions[it->second].cut_short = false;
        r.emissions[it->second].cut_short_by.clear();
      }
    } else if (rest.rfind("emission ", 0) == 0 &&
               (at = rest.find(cut)) != std::string::npos) {
      const auto it = named.find(rest.substr(0, at));
      if (it != named.end()) {
        r.emissions[it->second].cut_short = true;
        r.emissions[it->second].cut_short_by = rest.substr(at + cut.size());
      }
    } else if (rest.rfind("noted: ", 0) == 0) {
      r.notes.push_back(rest.substr(7));
    } else if (sscanf(rest.c_str(), "at exit: open %d, learning %d, power %d",
                      &open, &learning, &power) == 3) {
      if (open) ++r.left_open;
      if (learning) ++r.left_learning;
    }
  }
  return r;
}

std::string format_report(const RunReport &r, const std::string &node,
                          const char *bus) {
  const size_t n = r.emissions.size();
  size_t cut_short = 0;
  for (const Emission &e : r.emissions) cut_short += e.cut_short ? 1 : 0;
  std::string s =
      "nolu-sim report: " + node + " (" + bus + "), " +
      (n ? std::to_string(n) : std::string("no")) +
      (n == 1 ? " emission" : " emissions") +
      (cut_short ? ", " + std::to_string(cut_short) + " cut short" : "") + "\n";
  for (size_t i = 0; i < n; ++i) {
    const Emission &e = r.emissions[i];
    s += "  " + std::to_string(i + 1) + ". carrier " +
         std::to_string(e.code.carrier_hz) + " Hz, " +
         std::to_string(e.code.durations_us.size()) + " entries, " +
         std::to_string(nolu_tool::total_us(e.code.durations_us)) +
         " us in all, start " +
         (e.consistent ? "consistent" : "inconsistent: " + e.problem) + "\n";
    s += "     us:";
    for (uint32_t d : e.code.durations_us) s += " " + std::to_string(d);
    s += "\n";
    if (e.cut_short) s += "     cut short: " + e.cut_short_by + "\n";
  }
  for (const std::string &note : r.notes) s += "  noted: " + note + "\n";
  if (r.left_open)
    s += "  " + std::to_string(r.left_open) +
         (r.left_open == 1 ? " process" : " processes") +
         " ended with the node still open\n";
  if (r.left_learning)
    s += "  " + std::to_string(r.left_learning) +
         (r.left_learning == 1 ? " process" : " processes") +
         " ended with the chip still learning\n";
  return s;
}

std::string plot_emissions(const RunReport &r, const std::string &node) {
  // Each under what it was: its place, and how it went wrong if it did.
  std::vector<nolu_tool::Plotted> codes;
  const size_t n = r.emissions.size();
  for (size_t i = 0; i < n; ++i) {
    const Emission &e = r.emissions[i];
    std::string label = "emission " + std::to_string(i + 1) + " of " +
                        std::to_string(n) + " on " + node;
    if (!e.consistent) label += ", start inconsistent: " + e.problem;
    if (e.cut_short) label += ", cut short: " + e.cut_short_by;
    codes.push_back({e.code, label});
  }
  return nolu_tool::waveforms_svg(
      codes, std::to_string(n) + (n == 1 ? " emission of " : " emissions of ") +
                 node);
}

}  // namespace nolu_sim
