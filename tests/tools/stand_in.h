// The chip stand-in set up from the environment for the end-to-end tests
// that preload it into nolu-ir: one chip on SPI, on I2C or in SB mode, and
// the configuration file that names it.
#ifndef NOLU_TESTS_TOOLS_STAND_IN_H
#define NOLU_TESTS_TOOLS_STAND_IN_H

#include <ostream>
#include <string>
#include <vector>

#include "process.h"

namespace tool_test {

struct Bus {
  const char *name;
  const char *nodes;  // NOLU_SIM_NODES
  const char *node;
  const char *protocol;
  const char *enable_sb;
};

inline void PrintTo(const Bus &bus, std::ostream *os) { *os << bus.name; }

const Bus kSpi{"spi", "spi:/dev/spidev0.0", "/dev/spidev0.0", "1", "0"};
const Bus kI2c{"i2c", "i2c:/dev/i2c-1", "/dev/i2c-1", "2", "0"};
const Bus kSpiSb{"spi_sb", "spi-sb:/dev/spidev0.0", "/dev/spidev0.0", "1", "1"};

// The module's configuration file for the chip on `bus`: a 12 MHz clock,
// power management, a 4096-byte payload, self-learning.
inline std::string configuration(const Bus &bus) {
  return std::string("SYSTEM_CLK=12000000\nDEVICE_NAME=") + bus.node +
         "\nI2C_DEVICE_ADDRESS=48\nPROTOCOL=" + bus.protocol +
         "\nPOWER_MANAGEMENT=1\nPAYLOAD_LENGTH=4096\n"
         "SELF_LEARNING=1\nENABLE_SB=" +
         bus.enable_sb + "\n";
}

#ifdef NOLU_SIM_LIBRARY
// The whole environment of a program with the stand-in preloaded, serving
// `config` as the configuration file, the chip on `bus`, the exit report
// to `report` ("stderr" or a file).
inline std::vector<std::string> stand_in_environment(
    const Bus &bus, const std::string &config, const std::string &report) {
  return {stand_in_preload(), "NOLU_SIM_CONFIG=" + config,
          std::string("NOLU_SIM_NODES=") + bus.nodes,
          "NOLU_SIM_REPORT=" + report};
}
#endif

}  // namespace tool_test

#endif
