// The command line of nolu-sim: what the run is to look like, checked
// before anything runs.
#ifndef NOLU_TOOLS_NOLU_SIM_OPTIONS_H
#define NOLU_TOOLS_NOLU_SIM_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "code.h"

namespace nolu_sim {

// Exit status of nolu-sim itself when it runs nothing.
constexpr int kExitUsage = 2;

struct Settings {
  bool i2c = false;
  std::string node;  // the device node the chip sits behind
  bool sb = false;   // the chip strapped for SB mode (SPI)
  long payload = 4096;
  long clock_hz = 12000000;
  bool power_management = false;
  // What learning receives: a remote's codes in turn, or the last
  // emission.
  bool remote = false;
  std::vector<nolu_tool::Code> remote_codes;  // each ends with its silence
  bool echo = false;
  long distort_us = 0;
  bool trace = false;
  bool report = false;
  bool log = false;
  std::string plot;         // FILE.svg, empty for none
  std::string sim_library;  // empty: the one built beside nolu-sim
  std::vector<std::string> command;
};

// Reads the options and the command. On Error, *error is the message
// (without the program's name).
Parsed parse_options(int argc, char **argv, Settings *settings,
                     std::string *error);

extern const char kUsage[];

}  // namespace nolu_sim

#endif
