#include "setup.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace nolu_sim {

std::string config_text(const Settings &s) {
  return "SYSTEM_CLK=" + std::to_string(s.clock_hz) +
         "\nDEVICE_NAME=" + s.node +
         "\nI2C_DEVICE_ADDRESS=48\nPROTOCOL=" + (s.i2c ? "2" : "1") +
         "\nPOWER_MANAGEMENT=" + (s.power_management ? "1" : "0") +
         "\nPAYLOAD_LENGTH=" + std::to_string(s.payload) +
         "\nSELF_LEARNING=1\nENABLE_SB=" + (s.sb ? "1" : "0") + "\n";
}

bool find_sim_library(const Settings &s, std::string *path,
                      std::string *error) {
#ifdef NOLU_SIM_BUILT_LIBRARY
  const std::string built = NOLU_SIM_BUILT_LIBRARY;
#else
  const std::string built;
#endif
  *path = s.sim_library.empty() ? built : s.sim_library;
  if (path->empty()) {
    *error = "this nolu-sim knows no chip stand-in: give --sim-library PATH";
    return false;
  }
  if (access(path->c_str(), R_OK) != 0) {
    *error = "cannot use the chip stand-in " + *path + ": " + strerror(errno) +
             (s.sim_library.empty()
                  ? " (build it with the tool, or give --sim-library PATH)"
                  : "");
    return false;
  }
  // The loader takes a name without a slash for a library to search for.
  if (path->find('/') == std::string::npos) *path = "./" + *path;
  return true;
}

std::vector<std::string> child_environment(const Settings &s, const RunDir &dir,
                                           const std::string &library,
                                           char **environment) {
  std::vector<std::string> env;
  std::string preload;
#ifdef NOLU_SIM_SANITIZER_RUNTIME
  // A sanitized stand-in needs the sanitizer's runtime loaded before it.
  preload = std::string(NOLU_SIM_SANITIZER_RUNTIME) + ":";
#endif
  preload += library;
  for (char **e = environment; e && *e; ++e) {
    const std::string item = *e;
    if (item.rfind("NOLU_SIM_", 0) == 0) continue;
    if (item.rfind("LD_PRELOAD=", 0) == 0) {
      if (item.size() > 11) preload += ":" + item.substr(11);
      continue;
    }
    env.push_back(item);
  }
  env.push_back("LD_PRELOAD=" + preload);
  env.push_back("NOLU_SIM_CONFIG=" + dir.file(kConfigName));
  env.push_back(std::string("NOLU_SIM_NODES=") +
                (s.i2c  ? "i2c:"
                 : s.sb ? "spi-sb:"
                        : "spi:") +
                s.node);
  env.push_back("NOLU_SIM_CHIP_KHZ=" + std::to_string(s.clock_hz / 1000));
  if (s.remote) {
    std::string code = std::to_string(s.remote_code.carrier_hz) + ":";
    for (size_t i = 0; i < s.remote_code.durations_us.size(); ++i)
      code += (i ? "," : "") + std::to_string(s.remote_code.durations_us[i]);
    env.push_back("NOLU_SIM_REMOTE=" + code);
  }
  if (s.echo) env.push_back("NOLU_SIM_ECHO=" + dir.file(kEchoName));
  if (s.distort_us)
    env.push_back("NOLU_SIM_DISTORT=" + std::to_string(s.distort_us));
  if (s.trace) env.push_back("NOLU_SIM_TRACE=stderr");
  if (s.log) env.push_back("NOLU_SIM_LOG=stderr");
  if (s.report || !s.plot.empty())
    env.push_back("NOLU_SIM_REPORT=" + dir.file(kReportName));
  return env;
}

}  // namespace nolu_sim
