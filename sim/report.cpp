// The report (NOLU_SIM_REPORT), written as the run goes, so that whatever
// ends the process the report holds what happened until then: each
// emission as it starts and as it ends or is cut short, each note of a
// chip as it is made, and at exit where each chip was left. The lines are
// described at the top of sim/environment.cpp.
//
// An emission is on the air from its start for the sum of its durations.
// Its end is written by the first stand-in call after that time (the
// guard's, as it lets go of the state), or at exit; a stop (control 0) or
// the exit before it cuts it short. Each chip has at most one on the air,
// since it starts another only after a stop.
#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace nolusim {
namespace internal {

bool g_on_air = false;

namespace {

struct OnAir {
  const Node *node;
  std::string id;      // "emission K of process PID"
  uint64_t start_ns;   // CLOCK_MONOTONIC
  uint64_t length_us;  // the sum of the durations
  uint64_t passed_ns;  // when its time counts as passed
};

std::vector<OnAir> g_emissions_on_air;
unsigned g_emissions_started = 0;  // in this process
bool g_report_failed = false;

uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u +
         static_cast<uint64_t>(t.tv_nsec);
}

std::string head(const Node &node) { return "nolu sim: " + node.path + " "; }

std::string emitted_line(const Node &node, const Emission &e) {
  std::string text = head(node) + "emitted at " + std::to_string(e.carrier_hz) +
                     " Hz, " + std::to_string(e.durations_us.size()) +
                     " entries (us):";
  for (uint32_t d : e.durations_us) text += " " + std::to_string(d);
  if (!e.consistent) text += "; inconsistent: " + e.problem;
  return text + "\n";
}

// The end of the emission at `index`, taken off the air: `how` after its
// identity, "ended" or "cut short: ...".
void end_emission(size_t index, const std::string &how) {
  const OnAir a = g_emissions_on_air[index];
  g_emissions_on_air.erase(g_emissions_on_air.begin() +
                           static_cast<std::ptrdiff_t>(index));
  g_on_air = !g_emissions_on_air.empty();
  report_line(head(*a.node) + a.id + " " + how + "\n");
}

// The emission on the air on `node` ends at `now`: "ended" when its time
// has passed, else cut short for `reason` (followed by how far it got).
void settle(const Node &node, uint64_t now, const char *reason) {
  for (size_t i = 0; i < g_emissions_on_air.size(); ++i) {
    const OnAir &a = g_emissions_on_air[i];
    if (a.node != &node) continue;
    if (now >= a.passed_ns) {
      end_emission(i, "ended");
    } else {
      const uint64_t sent_us = (now - a.start_ns) / 1000u;
      end_emission(i, std::string("cut short: ") + reason + " " +
                          std::to_string(sent_us) + " us into its " +
                          std::to_string(a.length_us) + " us");
    }
    return;
  }
}

}  // namespace

void report_line(const std::string &line) {
  FILE *out = st().report_to;
  if (!out) return;
  if (write_all(fileno(out), line.data(), line.size()) || g_report_failed)
    return;
  g_report_failed = true;
  say("cannot write the report to " + st().report_name +
      " (NOLU_SIM_REPORT): " + strerror(errno) +
      "; the report is incomplete from here on");
}

void report_emission(const Node &node, const Emission &e) {
  if (!st().report_to) return;
  const uint64_t now = now_ns();
  // A chip starts again only after a stop, which ended the last one.
  settle(node, now, "stopped");
  uint64_t length_us = 0;
  for (uint32_t d : e.durations_us) length_us += d;
  OnAir a;
  a.node = &node;
  a.id = "emission " + std::to_string(++g_emissions_started) + " of process " +
         std::to_string(static_cast<long>(getpid()));
  a.start_ns = now;
  a.length_us = length_us;
  // A driver that rounds each duration to whole carrier periods waits up
  // to half a period an entry less than the chip takes.
  const uint64_t slack_us =
      e.carrier_hz ? e.durations_us.size() * 500000u / e.carrier_hz : 0;
  a.passed_ns = now + (length_us > slack_us ? length_us - slack_us : 0) * 1000u;
  const std::string text = emitted_line(node, e) + head(node) + a.id +
                           " on the air for " + std::to_string(length_us) +
                           " us\n";
  // The two lines in one write, so that no other process's come between.
  report_line(text);
  g_emissions_on_air.push_back(a);
  g_on_air = true;
}

void report_stop(const Node &node) {
  if (g_on_air) settle(node, now_ns(), "stopped");
}

void report_ended_emissions() {
  const uint64_t now = now_ns();
  for (size_t i = 0; i < g_emissions_on_air.size();) {
    if (now >= g_emissions_on_air[i].passed_ns)
      end_emission(i, "ended");
    else
      ++i;
  }
}

void report_note(const Node &node, const std::string &note) {
  report_line(head(node) + "noted: " + note + "\n");
}

void report_exit() {
  State &state = st();
  if (!state.report_to) return;
  const uint64_t now = now_ns();
  for (const auto &n : state.nodes) {
    const Chip &c = *n->chip;
    settle(*n, now, "its process exited");
    // A node a test added keeps its emissions and notes: written now.
    if (!c.on_emission)
      for (const Emission &e : c.emissions) report_line(emitted_line(*n, e));
    for (const std::string &note : c.notes) report_note(*n, note);
    int open = 0;
    for (const auto &entry : state.open)
      if (entry.second.node == n.get()) ++open;
    report_line(head(*n) + "at exit: open " + std::to_string(open) +
                ", learning " + (c.learning() ? "1" : "0") + ", power " +
                std::to_string(c.power) + "\n");
  }
  if (g_counting) finish_counting();
}

void forget_emissions_on_air() {
  g_emissions_on_air.clear();
  g_on_air = false;
}

}  // namespace internal
}  // namespace nolusim
