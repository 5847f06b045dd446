// The stand-in's reports of all the command's processes, read back from
// the run's report file: what the chip emitted, in order, and which
// emissions were cut short, what it noted, and how processes left it.
// Printed as one report, and drawn.
#ifndef NOLU_TOOLS_NOLU_SIM_REPORT_H
#define NOLU_TOOLS_NOLU_SIM_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "code.h"

namespace nolu_sim {

struct Emission {
  nolu_tool::Code code;
  bool consistent = true;
  std::string problem;  // why the start was inconsistent
  // Its process ended, or the chip was stopped, before it was done; why.
  bool cut_short = false;
  std::string cut_short_by;
  std::string id;  // "emission K of process PID", where the line gave one
};

struct RunReport {
  std::vector<Emission> emissions;
  std::vector<std::string> notes;
  int left_open = 0;      // processes that ended with the node open
  int left_learning = 0;  // processes that ended with the chip learning
};

// The lines of one node in the stand-in's report text.
RunReport read_report(const std::string &text, const std::string &node);

// The report as nolu-sim prints it.
std::string format_report(const RunReport &report, const std::string &node,
                          const char *bus);

// The emissions stacked on one time scale, each under its number and, for
// one cut short or started inconsistently, why.
std::string plot_emissions(const RunReport &report, const std::string &node);

}  // namespace nolu_sim

#endif
