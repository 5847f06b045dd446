// Preloaded after the chip stand-in into a program under test: at exit it
// prints, for the nodes NOLU_SIM_NODES lists, how many of the stand-in's
// nodes are still open and in what state each chip was left:
//   nolu probe: open nodes 0
//   nolu probe: /dev/spidev0.0 learning 0 power 0
// (power is the last power request, -1 when none was made).
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "nolu_sim.h"

namespace {

__attribute__((destructor)) void report_chip_state() {
  const char *nodes = getenv("NOLU_SIM_NODES");
  fprintf(stderr, "nolu probe: open nodes %d\n", nolusim::open_node_count());
  std::string list = nodes ? nodes : "";
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string item = list.substr(0, comma);
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
    const size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    const std::string path = item.substr(colon + 1);
    const nolusim::Chip &chip = nolusim::chip(path);
    fprintf(stderr, "nolu probe: %s learning %d power %d\n", path.c_str(),
            chip.learning() ? 1 : 0, chip.power);
  }
}

}  // namespace
