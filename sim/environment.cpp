// Set-up for runs under LD_PRELOAD, where no test drives the stand-in, and
// the report it prints at exit. The environment it reads:
//   NOLU_SIM_CONFIG=FILE   serve FILE as the configuration file
//   NOLU_SIM_NODES=LIST    nodes, comma-separated: spi:PATH, spi-sb:PATH
//                          (chip strapped for SB mode) or i2c:PATH
//   NOLU_SIM_CHIP_KHZ=N    the chips' clock in kHz
//   NOLU_SIM_REMOTE=HZ:D1,D2,...
//                          a remote sends this code (microseconds) whenever
//                          learning starts
//   NOLU_SIM_LOG=stderr    copy every log line to standard error
//   NOLU_SIM_REPORT=stderr at exit, print what each chip emitted and noted
#include <stdio.h>
#include <stdlib.h>

#include "state.h"

namespace nolusim {
namespace internal {

void setup_from_environment(State &state) {
  auto env = [](const char *name) {
    const char *v = getenv(name);
    return std::string(v ? v : "");
  };
  state.log_to_stderr = env("NOLU_SIM_LOG") == "stderr";
  state.report_at_exit = env("NOLU_SIM_REPORT") == "stderr";
  state.config_file = env("NOLU_SIM_CONFIG");
  const std::string khz = env("NOLU_SIM_CHIP_KHZ");

  // HZ:D1,D2,... parsed once for all chips.
  const std::string remote = env("NOLU_SIM_REMOTE");
  const size_t sep = remote.find(':');
  uint32_t remote_hz = 0;
  std::vector<uint32_t> remote_us;
  if (sep != std::string::npos) {
    remote_hz = static_cast<uint32_t>(strtoul(remote.c_str(), nullptr, 10));
    const char *p = remote.c_str() + sep + 1;
    while (*p) {
      char *end = nullptr;
      const unsigned long d = strtoul(p, &end, 10);
      if (end == p) break;
      remote_us.push_back(static_cast<uint32_t>(d));
      p = *end == ',' ? end + 1 : end;
    }
  }

  std::string nodes = env("NOLU_SIM_NODES");
  while (!nodes.empty()) {
    const size_t comma = nodes.find(',');
    const std::string item = nodes.substr(0, comma);
    nodes = comma == std::string::npos ? "" : nodes.substr(comma + 1);
    const size_t colon = item.find(':');
    const std::string kind = item.substr(0, colon);
    if (colon == std::string::npos ||
        (kind != "spi" && kind != "spi-sb" && kind != "i2c")) {
      fprintf(stderr,
              "nolu sim: NOLU_SIM_NODES entry \"%s\" is not spi:PATH, "
              "spi-sb:PATH or i2c:PATH\n",
              item.c_str());
      continue;
    }
    Chip &c = new_node(state, item.substr(colon + 1),
                       kind == "i2c" ? Bus::I2c : Bus::Spi);
    c.sb_mode = kind == "spi-sb";
    if (!khz.empty())
      c.system_freq_khz =
          static_cast<uint16_t>(strtoul(khz.c_str(), nullptr, 10));
    c.remote_on_learn = sep != std::string::npos;
    c.remote_carrier_hz = remote_hz;
    c.remote_durations_us = remote_us;
  }
}

namespace {

__attribute__((destructor)) void report_at_exit() {
  Guard g;
  State &state = st();
  if (!state.report_at_exit) return;
  for (const auto &n : state.nodes) {
    const Chip &c = *n->chip;
    for (const Emission &e : c.emissions) {
      fprintf(stderr, "nolu sim: %s emitted at %u Hz, %zu entries (us):",
              n->path.c_str(), e.carrier_hz, e.durations_us.size());
      for (uint32_t d : e.durations_us) fprintf(stderr, " %u", d);
      fprintf(stderr, "%s%s\n",
              e.consistent ? "" : "; inconsistent: ", e.problem.c_str());
    }
    for (const std::string &note : c.notes)
      fprintf(stderr, "nolu sim: %s noted: %s\n", n->path.c_str(),
              note.c_str());
  }
}

}  // namespace
}  // namespace internal
}  // namespace nolusim
