// The chip stand-in set up from the environment for the end-to-end tests
// that preload it into nolu-ir: one chip on SPI, on I2C or in SB mode, the
// configuration file that names it, and the fixture that runs nolu-ir on
// the module built beside it.
#ifndef NOLU_TESTS_TOOLS_STAND_IN_H
#define NOLU_TESTS_TOOLS_STAND_IN_H

#include <ostream>
#include <string>
#include <vector>

#include "scratch.h"
#include "support/config_text.h"
#include "support/process.h"

// In a test's SetUp: a sanitized stand-in can be preloaded only after the
// sanitizer's runtime, so without the runtime there is nothing to run.
#ifdef NOLU_SANITIZED
#define NOLU_SKIP_WITHOUT_PRELOAD()                                          \
  GTEST_SKIP() << "the sanitizer's runtime, which must be preloaded before " \
                  "a sanitized stand-in, was not found"
#else
#define NOLU_SKIP_WITHOUT_PRELOAD() \
  do {                              \
  } while (false)
#endif

// In the SetUp of a test that runs shell scripts under nolu-sim: the shell
// runs the target's programs, which a cross build starts only through its
// emulator.
#ifdef NOLU_EMULATOR
#define NOLU_SKIP_SIM_SCRIPTS()                                               \
  GTEST_SKIP() << "nolu-sim runs shell commands of the target's programs, " \
                  "which a cross build starts only through its emulator"
#else
#define NOLU_SKIP_SIM_SCRIPTS() \
  do {                          \
  } while (false)
#endif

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
  support::ConfigText config;
  config.device_name = bus.node;
  config.protocol = bus.protocol;
  config.enable_sb = bus.enable_sb;
  return config.text();
}

#ifdef NOLU_SIM_LIBRARY
// The LD_PRELOAD entry that puts the chip stand-in into a program: after
// the sanitizer's runtime in a sanitized build.
inline std::string stand_in_preload() {
#ifdef NOLU_SANITIZER_RUNTIME
  return "LD_PRELOAD=" NOLU_SANITIZER_RUNTIME ":" NOLU_SIM_LIBRARY;
#else
  return "LD_PRELOAD=" NOLU_SIM_LIBRARY;
#endif
}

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

#if defined(NOLU_IR_TOOL) && defined(NOLU_MODULE_PATH)
// nolu-ir with `args`, a program of the target.
inline Result run_nolu_ir(std::vector<std::string> args, Launch launch) {
  args.insert(args.begin(), NOLU_IR_TOOL);
  launch.on_target = true;
  return run_program(args, launch);
}

// A scratch directory /tmp/PREFIX-XXXXXX with the configuration file for
// the bus a test is given, and runs of nolu-ir on the built module.
class NoluIrTest : public ::testing::TestWithParam<Bus>,
                   protected ScratchFiles {
 protected:
  explicit NoluIrTest(const char *prefix) : prefix_(prefix) {}

  // A fixture's own SetUp calls this first and returns when the test was
  // skipped or failed.
  void SetUp() override {
    NOLU_SKIP_WITHOUT_PRELOAD();
    ASSERT_TRUE(make_dir(prefix_));
    bus_ = GetParam();
    config_ = file("nolu_config", configuration(bus_));
  }
  void TearDown() override { remove_dir(); }

  // `nolu-ir COMMAND --hal MODULE ARGS...` for `args` COMMAND ARGS...
  Result run_on_module(std::vector<std::string> args, Launch launch) {
    args.insert(args.begin() + 1, {"--hal", NOLU_MODULE_PATH});
    return run_nolu_ir(args, launch);
  }

  const char *prefix_;
  Bus bus_;
  std::string config_;
};
#endif

#if defined(NOLU_IR_TOOL) && defined(NOLU_SIM_TOOL)
// A program run with PATH leading to the built nolu-ir, fed `input`.
inline Result run_with_tools(const std::vector<std::string> &args,
                             const std::string &input = "") {
  const std::string tool = NOLU_IR_TOOL;
  Launch launch({"PATH=" + tool.substr(0, tool.rfind('/')) + ":/usr/bin:/bin"});
  launch.input = input;
  return run_program(args, launch);
}

// nolu-sim [options] -- sh -c SCRIPT, nolu-ir being on the PATH.
inline Result run_sim_script(const std::vector<std::string> &options,
                             const std::string &script,
                             const std::string &input = "") {
  std::vector<std::string> args = {NOLU_SIM_TOOL};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--", "/bin/sh", "-c", script});
  return run_with_tools(args, input);
}
#endif

}  // namespace tool_test

#endif
