// The stand-in loaded with LD_PRELOAD into a program that knows nothing of
// it, set up from the environment alone: the module transmits (and really
// waits), learns the remote's code, and the stand-in reports the emission;
// marked as a nolu-sim run but without the stand-in, it gets no module.
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "support/process.h"
#include "support/rig.h"
#include "support/temp_dir.h"

namespace {

TEST(Preload, ProgramRunsAgainstTheStandInFromTheEnvironment) {
#ifdef NOLU_SANITIZED
  GTEST_SKIP()
      << "a sanitized stand-in cannot be preloaded into a plain program";
#endif
  support::TempDir dir("nolu-preload");
  ASSERT_FALSE(dir.path().empty());
  rig::Config c;
  c.system_clk = "12000000";
  const std::string config = dir.file("nolu_config", c.text());
  // Marked as a run with the stand-in, which it has. A cross-built probe
  // starts through the emulator, which preloads the stand-in into the probe
  // alone, not into itself.
  support::Launch launch(
      support::environment_without({"LD_PRELOAD=", "NOLU_SIM_"}));
  launch.env.insert(launch.env.end(),
                    {"NOLU_SIM_EXPECTED=" NOLU_SIM_LIBRARY,
                     "NOLU_SIM_CONFIG=" + config,
                     "NOLU_SIM_NODES=spi:/dev/spidev0.0",
                     "NOLU_SIM_REMOTE=38000:9000,4500,560,1690",
                     "NOLU_SIM_REPORT=stderr", "LD_PRELOAD=" NOLU_SIM_LIBRARY});
  launch.on_target = true;
  launch.merge_output = true;
  const auto start = std::chrono::steady_clock::now();
  const support::Result run =
      support::run_program({NOLU_PRELOAD_PROBE, NOLU_MODULE_PATH}, launch);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const int status = run.status;
  const std::string &out = run.out;
  ASSERT_TRUE(run.started) << run.error;

  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("transmit 0\n"), std::string::npos) << out;
  // The transmit waits for the pattern's 16,870 us for real here.
  EXPECT_GE(elapsed, std::chrono::microseconds(16870));
  // 342, 171, 21, 21, 21, 64 ticks at divider 315 of 12 MHz.
  EXPECT_NE(out.find("nolu sim: /dev/spidev0.0 emitted at 38095 Hz, 6 entries "
                     "(us): 8978 4489 551 551 551 1680\n"),
            std::string::npos)
      << out;
  EXPECT_NE(
      out.find(
          "learned status 1 carrier 38095 entries 4: 9000 4500 560 1690\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("noted"), std::string::npos) << out;
}

// A process marked as one that runs with the stand-in but without it (its
// preload lost) does not get the module from the loader, so it never
// reaches the real configuration file or node.
TEST(Preload, LoaderRefusesTheModuleWhereTheStandInWasLost) {
  support::Launch launch(
      support::environment_without({"LD_PRELOAD=", "NOLU_SIM_"}));
  launch.env.push_back("NOLU_SIM_EXPECTED=/lost/libnolu_sim.so");
  launch.on_target = true;
  launch.merge_output = true;
  const support::Result run =
      support::run_program({NOLU_PRELOAD_PROBE, NOLU_MODULE_PATH}, launch);
  const int status = run.status;
  const std::string &out = run.out;
  ASSERT_TRUE(run.started) << run.error;
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_EQ(out,
            "the chip stand-in /lost/libnolu_sim.so is not loaded in this "
            "process, although it runs under nolu-sim (NOLU_SIM_EXPECTED): the "
            "module is not loaded, so that it cannot reach a real chip; keep "
            "the LD_PRELOAD nolu-sim sets (outside nolu-sim, unset "
            "NOLU_SIM_EXPECTED)\n");
}

}  // namespace
