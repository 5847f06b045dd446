// The command line of nolu-trace: what to trace and where, checked before
// anything runs.
#ifndef NOLU_TOOLS_NOLU_TRACE_OPTIONS_H
#define NOLU_TOOLS_NOLU_TRACE_OPTIONS_H

#include <string>
#include <vector>

#include "../nolu-sim/arguments.h"

namespace nolu_trace {

// Exit status of nolu-trace itself when it runs nothing.
constexpr int kExitUsage = 2;

struct Settings {
  std::string config;       // served in place of the system's; empty: none
  std::string output;       // where the trace goes; empty: standard error
  bool timestamps = false;  // lines start with the seconds since the start
  std::string sim_library;  // empty: the one built beside nolu-trace
  std::vector<std::string> command;
};

using nolu_sim::Parsed;

// Reads the options and the command; the paths given are made absolute
// (the configuration's with its symbolic links resolved), so that they
// hold wherever the command goes. On Error, *error is the message (without
// the program's name).
Parsed parse_options(int argc, char **argv, Settings *settings,
                     std::string *error);

extern const char kUsage[];

}  // namespace nolu_trace

#endif
