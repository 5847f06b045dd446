// nolu-sim's report of what the chip emitted, as a user reads it after a
// run: every emission, whatever ended the process that sent it, and those
// that did not run their time said to be cut short.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scratch.h"
#include "support/process.h"
#include "support/reports.h"

namespace {

using namespace tool_test;

struct ReportCase {
  const char *name;
  // A shell line with nolu-ir as $1, run by nolu-sim --report.
  const char *line;
  int entries;
  const char *cut_short;  // the report's reason, or nullptr
};

void PrintTo(const ReportCase &c, std::ostream *os) { *os << c.name; }

class NoluSimReport : public ::testing::TestWithParam<ReportCase>,
                      protected ScratchFiles {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_dir("nolu-sim-report"));
    tmp_ = path("tmp");
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    if (!run({NOLU_SIM_TOOL, "--version"}).started)
      GTEST_SKIP() << "this host cannot run the built tools";
  }
  void TearDown() override {
    rmdir(tmp_.c_str());
    remove_dir();
  }

  Result run(const std::vector<std::string> &argv) {
    Launch launch(environment_without({"TMPDIR=", "NOLU_SIM_", "LD_PRELOAD="}));
    launch.env.push_back("TMPDIR=" + tmp_);
    return run_program(argv, launch);
  }

  std::string tmp_;
};

// A send that runs its time and one killed by SIGKILL while its 1.9 s
// code is on the air: both are in the report, the second cut short.
TEST_P(NoluSimReport, ShowsEveryEmissionAndWhichWereCutShort) {
  const ReportCase &c = GetParam();
  const Result r = run({NOLU_SIM_TOOL, "--report", "--", "sh", "-c", c.line,
                        "sh", NOLU_IR_TOOL});
  ASSERT_TRUE(r.exited) << r;
  const std::vector<Emitted> e = nolu_sim_emissions(r.err);
  ASSERT_EQ(e.size(), 1u) << r;
  EXPECT_EQ(e[0].entries, static_cast<size_t>(c.entries)) << r;
  EXPECT_EQ(e[0].cut_short, c.cut_short != nullptr) << r;
  if (c.cut_short) {
    EXPECT_TRUE(has(r.err, "/dev/spidev0.0 (SPI), 1 emission, 1 cut short\n"))
        << r;
    EXPECT_TRUE(
        has(r.err, std::string("     cut short: ") + c.cut_short + "\n"))
        << r;
  } else {
    EXPECT_TRUE(has(r.err, "/dev/spidev0.0 (SPI), 1 emission\n")) << r;
    EXPECT_FALSE(has(r.err, "cut short")) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NoluSimReport,
    ::testing::Values(
        ReportCase{"RunsItsTime", "\"$1\" send -c 40000 575 575 575", 3,
                   nullptr},
        ReportCase{"KilledOnTheAir",
                   "\"$1\" send -c 40000 500000 500000 400000 100000 400000 & "
                   "until grep -qs ' on the air for ' \"$NOLU_SIM_REPORT\"; "
                   "do sleep 0.01; done; kill -KILL $!; wait $!; exit 0",
                   5, "its process ended while it was on the air"}),
    [](const ::testing::TestParamInfo<ReportCase> &i) {
      return std::string(i.param.name);
    });

}  // namespace
