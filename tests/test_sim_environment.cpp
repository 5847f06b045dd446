// The stand-in set up from the environment, as a program run under it by a
// wrapper sees it: wrong settings stop the program before it starts with a
// clear line and status 125; the log and the exit report go to standard
// error or to a file that the processes of a run add up in.
//
// Each case runs this test program again as a child (the stand-in is
// linked into it, so it is set up from the child's environment as it
// loads), with no test selected or with the child test below.
#include <android/log.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rig.h"

extern char **environ;

namespace {

struct ChildRun {
  int status = -1;  // exit status, -1 when it did not exit
  std::string err;  // what it wrote to standard error
};

// This program again, with the NOLU_SIM_* variables given (and none of the
// caller's), running the child test when `child` is set, else no test.
bool run_child(const std::vector<std::string> &vars, bool child,
               ChildRun *run) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "NOLU_SIM_", 9) != 0) env.push_back(*e);
  env.insert(env.end(), vars.begin(), vars.end());
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string filter =
      child ? "--gtest_filter=SimEnvironmentChild.*" : "--gtest_filter=-*";
  char exe[] = "/proc/self/exe";
  char *argv[] = {exe, &filter[0], nullptr};

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned == 0) {
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
      run->err.append(buf, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  if (spawned != 0) return false;
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) return false;
  run->status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return true;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SimEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/nolu-sim-env-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    unlink((dir_ + "/report").c_str());
    unlink((dir_ + "/log").c_str());
    rmdir(dir_.c_str());
  }
  // Runs the child, or skips where this program cannot start itself again
  // (a cross build run through an emulator).
  ChildRun child(const std::vector<std::string> &vars,
                 bool child_test = false) {
    ChildRun r;
    if (!run_child(vars, child_test, &r)) r.status = -2;
    return r;
  }
  std::string dir_;
};

#define NOLU_REQUIRE_CHILD(run)                                     \
  do {                                                              \
    if ((run).status == -2) GTEST_SKIP() << "cannot start a child"; \
  } while (0)

struct RefusalCase {
  const char *name;
  std::vector<std::string> vars;
  const char *message;  // the whole of standard error
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class SimEnvironmentRefusal
    : public SimEnvironment,
      public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SimEnvironmentRefusal, StopsBeforeTheProgramWithOneLine) {
  const RefusalCase &c = GetParam();
  const ChildRun r = child(c.vars);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.err, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimEnvironmentRefusal,
    ::testing::Values(
        RefusalCase{"UnknownBus",
                    {"NOLU_SIM_NODES=spi:/dev/spidev0.0,usb:/dev/x"},
                    "nolu sim: NOLU_SIM_NODES entry \"usb:/dev/x\" is not "
                    "spi:PATH, spi-sb:PATH or i2c:PATH\n"},
        RefusalCase{"NoPath",
                    {"NOLU_SIM_NODES=i2c:"},
                    "nolu sim: NOLU_SIM_NODES entry \"i2c:\" is not "
                    "spi:PATH, spi-sb:PATH or i2c:PATH\n"},
        RefusalCase{"EmptyEntry",
                    {"NOLU_SIM_NODES=spi:/dev/spidev0.0,"},
                    "nolu sim: NOLU_SIM_NODES entry \"\" is not "
                    "spi:PATH, spi-sb:PATH or i2c:PATH\n"},
        RefusalCase{"NodeTwice",
                    {"NOLU_SIM_NODES=spi:/dev/a,spi-sb:/dev/a"},
                    "nolu sim: NOLU_SIM_NODES lists /dev/a more than once\n"},
        RefusalCase{"ClockNotANumber",
                    {"NOLU_SIM_CHIP_KHZ=12MHz"},
                    "nolu sim: NOLU_SIM_CHIP_KHZ \"12MHz\" is not a clock in "
                    "kHz from 1 to 65535\n"},
        RefusalCase{"ClockBeyond16Bits",
                    {"NOLU_SIM_CHIP_KHZ=70000"},
                    "nolu sim: NOLU_SIM_CHIP_KHZ \"70000\" is not a clock in "
                    "kHz from 1 to 65535\n"},
        RefusalCase{"ClockZero",
                    {"NOLU_SIM_CHIP_KHZ=0"},
                    "nolu sim: NOLU_SIM_CHIP_KHZ \"0\" is not a clock in "
                    "kHz from 1 to 65535\n"},
        RefusalCase{"RemoteWithoutCarrier",
                    {"NOLU_SIM_REMOTE=9000,4500"},
                    "nolu sim: NOLU_SIM_REMOTE \"9000,4500\" is not "
                    "HZ:D1,D2,... (a carrier in Hz, then durations in "
                    "microseconds, all whole numbers above 0)\n"},
        RefusalCase{"RemoteWithoutDurations",
                    {"NOLU_SIM_REMOTE=38000:"},
                    "nolu sim: NOLU_SIM_REMOTE \"38000:\" is not "
                    "HZ:D1,D2,... (a carrier in Hz, then durations in "
                    "microseconds, all whole numbers above 0)\n"},
        RefusalCase{"RemoteBadDuration",
                    {"NOLU_SIM_REMOTE=38000:9000,-4500"},
                    "nolu sim: NOLU_SIM_REMOTE \"38000:9000,-4500\" is not "
                    "HZ:D1,D2,... (a carrier in Hz, then durations in "
                    "microseconds, all whole numbers above 0)\n"},
        RefusalCase{"ReportNowhere",
                    {"NOLU_SIM_REPORT=/nonexistent-dir/report"},
                    "nolu sim: cannot write the report to "
                    "/nonexistent-dir/report (NOLU_SIM_REPORT): No such "
                    "file or directory\n"}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) {
      return i.param.name;
    });

// Nodes listed, one of them left open by the program: the report says
// where each chip was left, and two runs add up in the file.
TEST_F(SimEnvironment, ReportFileAddsUpOverRuns) {
  const std::string report = dir_ + "/report";
  const std::vector<std::string> vars = {
      "NOLU_SIM_NODES=spi:/dev/spidev0.0,i2c:/dev/i2c-1",
      "NOLU_SIM_REPORT=" + report, "NOLU_SIM_TEST_OPEN=/dev/spidev0.0"};
  const std::string one =
      "nolu sim: /dev/spidev0.0 at exit: open 1, learning 0, power -1\n"
      "nolu sim: /dev/i2c-1 at exit: open 0, learning 0, power -1\n";
  for (int run = 1; run <= 2; ++run) {
    const ChildRun r = child(vars, true);
    NOLU_REQUIRE_CHILD(r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("nolu sim:"), std::string::npos) << r.err;
  }
  EXPECT_EQ(slurp(report), one + one);
}

TEST_F(SimEnvironment, ReportAndLogToStandardError) {
  const ChildRun r =
      child({"NOLU_SIM_NODES=spi-sb:/dev/spidev0.0", "NOLU_SIM_REPORT=stderr",
             "NOLU_SIM_LOG=stderr", "NOLU_SIM_TEST_OPEN=/dev/spidev0.0"},
            true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("I child: a line 7\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nolu sim: /dev/spidev0.0 at exit: open 1, learning "
                       "0, power -1\n"),
            std::string::npos)
      << r.err;
}

TEST_F(SimEnvironment, LogToAFile) {
  const std::string log = dir_ + "/log";
  const ChildRun r = child({"NOLU_SIM_LOG=" + log}, true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(log), "I child: a line 7\n");
  EXPECT_EQ(r.err.find("a line"), std::string::npos) << r.err;
}

// Empty variables count as unset: the program runs, with no report.
TEST_F(SimEnvironment, EmptyVariablesAreUnset) {
  const ChildRun r = child({"NOLU_SIM_NODES=", "NOLU_SIM_CHIP_KHZ=",
                            "NOLU_SIM_REMOTE=", "NOLU_SIM_REPORT="});
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// The program a wrapper runs, here: only as the child of the tests above.
// It opens the node it is told to (and leaves it open) and logs a line.
TEST(SimEnvironmentChild, OpensANodeAndLogs) {
  if (!getenv("NOLU_SIM_TEST_OPEN") && !getenv("NOLU_SIM_LOG"))
    GTEST_SKIP() << "run as a child by the SimEnvironment tests";
  if (const char *node = getenv("NOLU_SIM_TEST_OPEN")) {
    EXPECT_GE(open(node, O_RDWR), 0);
  }
  __android_log_print(ANDROID_LOG_INFO, "child: ", "a line %d", 7);
}

}  // namespace
