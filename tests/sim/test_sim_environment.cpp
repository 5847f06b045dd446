// The stand-in set up from the environment, as a program run under it by a
// wrapper sees it: wrong settings stop the program before it starts with a
// clear line and status 125; the log and the report go to standard error
// or to a file that the processes of a run add up in, the report written
// as things happen so that it holds every emission whatever ends the
// process; the remote's codes come from the environment or a file; memory
// stays bounded however long the program runs.
//
// Each case runs this test program again as a child (the stand-in is
// linked into it, so it is set up from the child's environment as it
// loads), with no test selected or with the child test below.
#include <android/log.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(NOLU_SANITIZED)
// The sanitizer runtime's count of the heap in use (its
// <sanitizer/allocator_interface.h>, which not every compiler installs).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(NOLU_EMULATOR)
#include <malloc.h>
#endif

#include "support/process.h"
#include "support/reports.h"
#include "support/rig.h"
#include "support/temp_dir.h"

namespace {

struct ChildRun {
  int status = -1;  // exit status, -1 when it did not exit
  int signal = 0;   // the signal that ended it, if one did
  std::string err;  // what it wrote to standard error
};

// A signal sent to a child once `file` holds `text` (or after 10 s).
struct SignalWhen {
  int signal = 0;
  std::string file;
  std::string text;
};

// This program again, with the NOLU_SIM_* variables given (and none of the
// caller's), running the child test when `child` is set, else no test.
bool run_child(const std::vector<std::string> &vars, bool child, ChildRun *run,
               const SignalWhen &when = {}) {
  support::Launch launch(support::environment_without({"NOLU_SIM_"}));
  launch.env.insert(launch.env.end(), vars.begin(), vars.end());
  launch.on_target = true;  // a cross-built test program, under the emulator
  launch.output_path = "/dev/null";
  if (when.signal) {
    launch.signal = when.signal;
    launch.signal_file = when.file;
    launch.signal_when = when.text;
    launch.signal_after_ms = 10000;
  }
  const std::string self = support::this_program();
  if (self.empty()) return false;
  const support::Result r = support::run_program(
      {self, child ? "--gtest_filter=SimEnvironmentChild.*"
                   : "--gtest_filter=-*"},
      launch);
  if (!r.started) return false;
  run->err = r.err;
  run->status = r.exited ? r.code : -1;
  run->signal = r.signal;
  return true;
}

class SimEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.make("nolu-sim-env"));
    dir_ = dir.path();
  }
  void TearDown() override { dir.remove(); }
  // Runs the child, or skips where this program cannot start itself again
  // (a cross build run through an emulator).
  ChildRun child(const std::vector<std::string> &vars, bool child_test = false,
                 const SignalWhen &when = {}) {
    ChildRun r;
    if (!run_child(vars, child_test, &r, when)) r.status = -2;
    return r;
  }
  // A file of the test's directory holding `text`; its path.
  std::string file(const char *name, const std::string &text) {
    return dir.file(name, text);
  }
  support::TempDir dir;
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
                    "file or directory\n"},
        RefusalCase{"TraceNowhere",
                    {"NOLU_SIM_TRACE=/nonexistent-dir/trace"},
                    "nolu sim: cannot write the bus trace to "
                    "/nonexistent-dir/trace (NOLU_SIM_TRACE): No such "
                    "file or directory\n"},
        RefusalCase{"EchoInNoDirectory",
                    {"NOLU_SIM_ECHO=/nonexistent-dir/echo"},
                    "nolu sim: cannot write the echo file "
                    "/nonexistent-dir/echo (NOLU_SIM_ECHO): No such file or "
                    "directory\n"},
        RefusalCase{"EchoAndRemote",
                    {"NOLU_SIM_ECHO=/tmp/echo", "NOLU_SIM_REMOTE=38000:560"},
                    "nolu sim: NOLU_SIM_REMOTE and NOLU_SIM_ECHO both say "
                    "what learning receives: set one of them\n"},
        RefusalCase{"DistortNegative",
                    {"NOLU_SIM_DISTORT=-100"},
                    "nolu sim: NOLU_SIM_DISTORT \"-100\" is not a mark "
                    "lengthening in microseconds from 0 to 65535\n"},
        RefusalCase{"DistortBeyond16Bits",
                    {"NOLU_SIM_DISTORT=65536"},
                    "nolu sim: NOLU_SIM_DISTORT \"65536\" is not a mark "
                    "lengthening in microseconds from 0 to 65535\n"}),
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
  EXPECT_EQ(rig::read_file(report), one + one);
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
  EXPECT_EQ(rig::read_file(log), "I child: a line 7\n");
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

// ---- the remote from the environment: echo file and distortion ---------

constexpr const char *kSpi = "NOLU_SIM_NODES=spi:/dev/spidev0.0";
constexpr const char *kI2c = "NOLU_SIM_NODES=i2c:/dev/i2c-1";

// The child's answer line: "child: learned HZ:D1,D2,..." or "child:
// nothing learned".
std::string learned(const ChildRun &r) {
  const size_t at = r.err.find("child: ");
  if (at == std::string::npos) return "(no answer)";
  return r.err.substr(at + 7, r.err.find('\n', at) - at - 7);
}

// An emission in one process, learned back in the next through the echo
// file, as a transmitter held against the receiver.
TEST_F(SimEnvironment, EchoCarriesTheLastEmissionToALaterProcess) {
  const std::string echo = "NOLU_SIM_ECHO=" + dir_ + "/echo";
  ChildRun r = child({kSpi, echo, "NOLU_SIM_TEST_DO=learn"}, true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  // Nothing emitted yet: the receiver hears nothing.
  EXPECT_EQ(learned(r), "nothing learned") << r.err;

  r = child({kSpi, echo, "NOLU_SIM_TEST_DO=emit"}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(rig::read_file(dir_ + "/echo"), "40000:9000,4500,500,1000,500\n");

  r = child({kSpi, echo, "NOLU_SIM_TEST_DO=learn"}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(learned(r), "learned 40000:9000,4500,500,1000,500") << r.err;
  r = child({kSpi, echo, "NOLU_SIM_DISTORT=100", "NOLU_SIM_TEST_DO=learn"},
            true);
  EXPECT_EQ(learned(r), "learned 40000:9100,4400,600,900,600") << r.err;
  // 1000 us longer marks close the 1000 us space: its marks arrive as one.
  r = child({kSpi, echo, "NOLU_SIM_DISTORT=1000", "NOLU_SIM_TEST_DO=learn"},
            true);
  EXPECT_EQ(learned(r), "learned 40000:10000,3500,3000") << r.err;

  // Emitting and learning in one process goes through the file too.
  r = child({kSpi, echo, "NOLU_SIM_TEST_DO=emit,learn"}, true);
  EXPECT_EQ(learned(r), "learned 40000:9000,4500,500,1000,500") << r.err;
}

TEST_F(SimEnvironment, EchoFileWithoutACodeIsSaidAndNothingLearned) {
  std::ofstream(dir_ + "/echo") << "38000:9000,x\n";
  const ChildRun r =
      child({kSpi, "NOLU_SIM_ECHO=" + dir_ + "/echo", "NOLU_SIM_TEST_DO=learn"},
            true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("nolu sim: the echo file " + dir_ +
                       "/echo holds no code (HZ:D1,D2,...); learning "
                       "receives nothing\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(learned(r), "nothing learned") << r.err;
}

struct DistortCase {
  const char *name;
  const char *remote;
  const char *mark_us;
  const char *received;
};
void PrintTo(const DistortCase &c, std::ostream *os) { *os << c.name; }

class SimDistortion : public SimEnvironment,
                      public ::testing::WithParamInterface<DistortCase> {};

// What the remote's code arrives as, learned over I2C: the same from
// NOLU_SIM_REMOTE and from a file of that one code.
TEST_P(SimDistortion, ReceiverStretchesMarks) {
  const DistortCase &c = GetParam();
  const std::string distort = std::string("NOLU_SIM_DISTORT=") + c.mark_us;
  const ChildRun r = child({kI2c, std::string("NOLU_SIM_REMOTE=") + c.remote,
                            distort, "NOLU_SIM_TEST_DO=learn"},
                           true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(learned(r), std::string("learned ") + c.received) << r.err;
  const std::string codes = file("codes", std::string(c.remote) + "\n");
  const ChildRun f = child({kI2c, "NOLU_SIM_REMOTE_FILE=" + codes, distort,
                            "NOLU_SIM_TEST_DO=learn"},
                           true);
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(learned(f), std::string("learned ") + c.received) << f.err;
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimDistortion,
    ::testing::Values(
        DistortCase{"None", "40000:9000,4500,560", "0", "40000:9000,4500,560"},
        DistortCase{"MarksLongerSpacesShorter",
                    "40000:9000,4500,560,1690,560,20000", "100",
                    "40000:9100,4400,660,1590,660,19900"},
        DistortCase{"MarksMeet", "40000:500,100,500", "100", "40000:1200"},
        DistortCase{"TrailingSpaceSwallowed", "40000:500,50", "100",
                    "40000:600"},
        DistortCase{"MarksOverlap", "40000:300,100,300,100,300", "250",
                    "40000:1350"}),
    [](const ::testing::TestParamInfo<DistortCase> &i) {
      return i.param.name;
    });

// ---- the remote's codes from a file ---------------------------------------

// Every line the child learned: "HZ:D1,D2,..." or "nothing learned".
std::vector<std::string> all_learned(const ChildRun &r) {
  std::vector<std::string> out;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("child: learned ", 0) == 0) out.push_back(line.substr(15));
    if (line == "child: nothing learned") out.push_back("nothing learned");
  }
  return out;
}

// "HZ:D1,D2,..." of `entries` durations from `first` on, one apart.
std::string long_code(uint32_t hz, size_t entries, uint32_t first) {
  std::string code = std::to_string(hz) + ":";
  for (size_t i = 0; i < entries; ++i)
    code += (i ? "," : "") + std::to_string(first + i);
  return code;
}

// Each learning start receives the next code, the first again after the
// last; a code as long as the data buffer holds arrives whole, a longer
// one as much of it as the buffer holds, and the chip notes it.
TEST_F(SimEnvironment, RemoteFileCodesArriveInTurn) {
  const std::string full = long_code(40000, 2048, 100);
  const std::string longer = long_code(40000, 40001, 100);
  const std::string codes =
      file("codes", "40000:9000,4500,560\n" + full + "\n" + longer);
  const std::string report = dir_ + "/report";
  const ChildRun r =
      child({kI2c, "NOLU_SIM_REMOTE_FILE=" + codes, "NOLU_SIM_REPORT=" + report,
             "NOLU_SIM_TEST_DO=learn,learn,learn,learn"},
            true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> got = all_learned(r);
  ASSERT_EQ(got.size(), 4u) << r.err;
  EXPECT_EQ(got[0], "40000:9000,4500,560");
  EXPECT_EQ(got[1], full);
  EXPECT_EQ(got[2], full);  // the first 2048 of the longer code
  EXPECT_EQ(got[3], "40000:9000,4500,560");
  EXPECT_NE(rig::read_file(report).find(
                "nolu sim: /dev/i2c-1 noted: code of 40001 entries cut to "
                "2048\n"),
            std::string::npos)
      << rig::read_file(report);
}

struct RemoteFileCase {
  const char *name;
  const char *text;  // the file; nullptr: there is none
  std::vector<std::string> vars;
  const char *message;  // @ stands for the file's path
};
void PrintTo(const RemoteFileCase &c, std::ostream *os) { *os << c.name; }

class SimRemoteFileRefusal
    : public SimEnvironment,
      public ::testing::WithParamInterface<RemoteFileCase> {};

TEST_P(SimRemoteFileRefusal, StopsBeforeTheProgramWithOneLine) {
  const RemoteFileCase &c = GetParam();
  const std::string path = c.text ? file("codes", c.text) : dir_ + "/codes";
  std::vector<std::string> vars = c.vars;
  vars.push_back("NOLU_SIM_REMOTE_FILE=" + path);
  const ChildRun r = child(vars);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 125);
  std::string message = c.message;
  for (size_t at; (at = message.find('@')) != std::string::npos;)
    message.replace(at, 1, path);
  EXPECT_EQ(r.err, "nolu sim: " + message + "\n");
}

// What is wrong, and where: one line for every file that is no list of
// codes.
INSTANTIATE_TEST_SUITE_P(
    Sim, SimRemoteFileRefusal,
    ::testing::Values(
        RemoteFileCase{"Missing",
                       nullptr,
                       {},
                       "cannot read the remote's codes from @ "
                       "(NOLU_SIM_REMOTE_FILE): No such file or directory"},
        RemoteFileCase{"ZeroEntry",
                       "38000:9000,4500\n38000:9000,0,560\n",
                       {},
                       "@:2: D2 \"0\" is not a whole number of "
                       "microseconds from 1 to 4294967295 (NOLU_SIM_REMOTE_"
                       "FILE holds one code a line, HZ:D1,D2,...)"},
        RemoteFileCase{"NoCarrier",
                       "9000,4500\n",
                       {},
                       "@:1: no ':' after a carrier in \"9000,4500\" "
                       "(NOLU_SIM_REMOTE_FILE holds one code a line, "
                       "HZ:D1,D2,...)"},
        RemoteFileCase{"ZeroCarrier",
                       "38000:560\n0:9000\n",
                       {},
                       "@:2: the carrier \"0\" is not a whole number of Hz "
                       "from 1 to 4294967295 (NOLU_SIM_REMOTE_FILE holds one "
                       "code a line, HZ:D1,D2,...)"},
        RemoteFileCase{"NoDurations",
                       "38000:\n",
                       {},
                       "@:1: no durations after the carrier "
                       "(NOLU_SIM_REMOTE_FILE holds one code a line, "
                       "HZ:D1,D2,...)"},
        RemoteFileCase{"EmptyLine",
                       "38000:560\n\n38000:560\n",
                       {},
                       "@:2: an empty line, where a code was expected "
                       "(NOLU_SIM_REMOTE_FILE holds one code a line, "
                       "HZ:D1,D2,...)"},
        RemoteFileCase{"CarriageReturn",
                       "38000:9000,4500\r\n",
                       {},
                       "@:1: D2 \"4500\\x0D\" is not a whole number of "
                       "microseconds from 1 to 4294967295 (NOLU_SIM_REMOTE_"
                       "FILE holds one code a line, HZ:D1,D2,...)"},
        RemoteFileCase{"Empty",
                       "",
                       {},
                       "@ (NOLU_SIM_REMOTE_FILE) holds no code: give one "
                       "code a line, HZ:D1,D2,... (a carrier in Hz, then "
                       "durations in microseconds)"},
        RemoteFileCase{"WithRemote",
                       "38000:560\n",
                       {"NOLU_SIM_REMOTE=38000:560"},
                       "NOLU_SIM_REMOTE and NOLU_SIM_REMOTE_FILE both say "
                       "what learning receives: set one of them"},
        RemoteFileCase{"WithEcho",
                       "38000:560\n",
                       {"NOLU_SIM_ECHO=/tmp/echo"},
                       "NOLU_SIM_REMOTE_FILE and NOLU_SIM_ECHO both say what "
                       "learning receives: set one of them"}),
    [](const ::testing::TestParamInfo<RemoteFileCase> &i) {
      return i.param.name;
    });

// A file beyond the size cap of every file the stand-in reads.
TEST_F(SimEnvironment, RemoteFileBeyondTheCapIsRefused) {
  std::string text;
  while (text.size() <= (1u << 20)) text += long_code(38000, 100, 1000) + "\n";
  const std::string codes = file("codes", text);
  const ChildRun r = child({"NOLU_SIM_REMOTE_FILE=" + codes});
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.err, "nolu sim: " + codes +
                       " (NOLU_SIM_REMOTE_FILE) holds more than 1 MiB: give "
                       "at most 1 MiB of codes\n");
}

// ---- the configuration file's size cap --------------------------------------

struct ConfigCapCase {
  const char *name;
  const char *path;  // nullptr: a file of `bytes` bytes
  size_t bytes;
  bool served;  // else the open stops the program
};
void PrintTo(const ConfigCapCase &c, std::ostream *os) { *os << c.name; }

class SimConfigCap : public SimEnvironment,
                     public ::testing::WithParamInterface<ConfigCapCase> {};

TEST_P(SimConfigCap, FileBeyondTheCapStopsTheProgramAtTheOpen) {
  const ConfigCapCase &c = GetParam();
  const std::string path =
      c.path ? c.path : file("config", std::string(c.bytes, '#'));
  const ChildRun r =
      child({"NOLU_SIM_CONFIG=" + path, "NOLU_SIM_TEST_DO=config"}, true);
  NOLU_REQUIRE_CHILD(r);
  if (c.served) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "child: configuration of " + std::to_string(c.bytes) +
                         " bytes\n");
  } else {
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, "nolu sim: the configuration file " + path +
                         " (NOLU_SIM_CONFIG) holds more than 1 MiB: give a "
                         "file of the module's settings\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimConfigCap,
    ::testing::Values(ConfigCapCase{"EndlessDevice", "/dev/zero", 0, false},
                      ConfigCapCase{"OneByteBeyond", nullptr, (1u << 20) + 1,
                                    false},
                      ConfigCapCase{"AtTheCap", nullptr, 1u << 20, true}),
    [](const ::testing::TestParamInfo<ConfigCapCase> &i) {
      return i.param.name;
    });

// ---- emissions in the report, as they start and end -------------------------

struct EmissionEndCase {
  const char *name;
  const char *steps;
  int signal;          // sent once the emission is on the air, or 0
  const char *ending;  // the end line after the identity; "" for none
  bool cut_short;
};
void PrintTo(const EmissionEndCase &c, std::ostream *os) { *os << c.name; }

class SimEmissionEnd : public SimEnvironment,
                       public ::testing::WithParamInterface<EmissionEndCase> {};

// Each emission is in the report from its start, whatever ends the process
// afterwards; whether it ran its time is said, or left unsaid when the
// process was killed, which the readers take as cut short.
TEST_P(SimEmissionEnd, ReportedFromItsStart) {
  const EmissionEndCase &c = GetParam();
  const std::string report = dir_ + "/report";
  SignalWhen when;
  when.signal = c.signal;
  when.file = report;
  when.text = " on the air for ";
  const ChildRun r = child({kSpi, "NOLU_SIM_REPORT=" + report,
                            std::string("NOLU_SIM_TEST_DO=") + c.steps},
                           true, when);
  NOLU_REQUIRE_CHILD(r);
  if (c.signal) {
    EXPECT_EQ(r.signal, c.signal) << r.err;
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const std::string text = rig::read_file(report);
  const std::vector<support::Emitted> e = support::stand_in_emissions(text);
  ASSERT_EQ(e.size(), 1u) << text;
  EXPECT_EQ(e[0].node, "/dev/spidev0.0");
  EXPECT_EQ(e[0].cut_short, c.cut_short) << text;
  const bool long_one = std::string(c.steps).find("long") != std::string::npos;
  const std::vector<uint32_t> long_us = {500000, 500000, 500000, 400000};
  const std::vector<uint32_t> short_us = {9000, 4500, 500, 1000, 500};
  EXPECT_EQ(e[0].durations_us, long_one ? long_us : short_us) << text;
  const std::string id = e[0].id;
  EXPECT_EQ(id.rfind("emission 1 of process ", 0), 0u) << text;
  const std::string head = "nolu sim: /dev/spidev0.0 " + id;
  EXPECT_NE(text.find(head + " on the air for " +
                      (long_one ? "1900000" : "15500") + " us\n"),
            std::string::npos)
      << text;
  if (*c.ending) {
    EXPECT_NE(text.find(head + " " + c.ending), std::string::npos) << text;
  } else {
    EXPECT_EQ(text.find(head + " ended"), std::string::npos) << text;
    EXPECT_EQ(text.find(head + " cut short"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimEmissionEnd,
    ::testing::Values(
        EmissionEndCase{"RunsItsTime", "emit,wait", 0, "ended\n", false},
        EmissionEndCase{"KilledBySigkill", "emit-long,pause", SIGKILL, "",
                        true},
        EmissionEndCase{"KilledBySighup", "emit-long,pause", SIGHUP, "", true},
        EmissionEndCase{"Stopped", "emit-long,stop", 0, "cut short: stopped ",
                        true},
        EmissionEndCase{"ProcessExitsFirst", "emit-long", 0,
                        "cut short: its process exited ", true}),
    [](const ::testing::TestParamInfo<EmissionEndCase> &i) {
      return i.param.name;
    });

// A child forked after a transmission reports its own exit, not its
// parent's emission: the emission is in the report once, with one end.
TEST_F(SimEnvironment, ForkedChildDoesNotReportItsParentsEmission) {
  const std::string report = dir_ + "/report";
  const ChildRun r = child(
      {kSpi, "NOLU_SIM_REPORT=" + report, "NOLU_SIM_TEST_DO=emit,fork,wait"},
      true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = rig::read_file(report);
  const std::vector<support::Emitted> e = support::stand_in_emissions(text);
  ASSERT_EQ(e.size(), 1u) << text;
  EXPECT_FALSE(e[0].cut_short) << text;
  size_t lines = 0;
  for (size_t at = 0; (at = text.find(e[0].id + " ", at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, 2u) << "on the air, then ended:\n" << text;
  EXPECT_EQ(text.find("cut short"), std::string::npos) << text;
  // Both processes say where they left the chip.
  size_t exits = 0;
  for (size_t at = 0; (at = text.find(" at exit: ", at)) != std::string::npos;
       ++at)
    ++exits;
  EXPECT_EQ(exits, 2u) << text;
}

// ---- memory over a long run
// ---------------------------------------------------

struct ChurnCase {
  const char *name;
  const char *rounds;  // NOLU_SIM_TEST_CHURN
  std::vector<std::string> vars;
};
void PrintTo(const ChurnCase &c, std::ostream *os) { *os << c.name; }

class SimMemory : public SimEnvironment,
                  public ::testing::WithParamInterface<ChurnCase> {};

// Rounds that each add a few hundred bytes when everything is kept add
// nothing lasting: the memory after many more rounds is what it was after
// a quarter as many, within what allocators keep in hand.
TEST_P(SimMemory, StaysBoundedOverALongRun) {
  const ChurnCase &c = GetParam();
  std::vector<std::string> vars = c.vars;
  vars.push_back(std::string("NOLU_SIM_TEST_CHURN=") + c.rounds);
  vars.push_back("NOLU_SIM_TEST_DO=churn");
  const ChildRun r = child(vars, true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  int rounds = 0;
  long grew = -1, bound = 0;
  const size_t at = r.err.find("child: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  ASSERT_EQ(sscanf(r.err.c_str() + at,
                   "child: %d rounds, %ld bytes more, at most %ld", &rounds,
                   &grew, &bound),
            3)
      << r.err;
  EXPECT_GT(bound, 0);
  EXPECT_LT(grew, bound) << rounds << " rounds\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimMemory,
    ::testing::Values(
        ChurnCase{"FilesOpenedAndClosed", "files", {kSpi}},
        ChurnCase{"CallsOnANode", "node", {kI2c}},
        ChurnCase{"EmissionsAndNotesReported",
                  "emit,note",
                  {kSpi, "NOLU_SIM_REPORT=/dev/null"}},
        ChurnCase{"LogLinesAndSleeps", "log", {kSpi, "NOLU_SIM_LOG=/dev/null"}},
        ChurnCase{"Counted",
                  "files,node,log",
                  {kSpi, "NOLU_SIM_COUNT=1", "NOLU_SIM_REPORT=/dev/null"}}),
    [](const ::testing::TestParamInfo<ChurnCase> &i) { return i.param.name; });

// ---- the bus trace --------------------------------------------------------

TEST_F(SimEnvironment, TraceNamesEachFrameOnSpi) {
  const std::string trace = dir_ + "/trace";
  const ChildRun r =
      child({kSpi, "NOLU_SIM_TRACE=" + trace, "NOLU_SIM_TEST_DO=frames"}, true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(rig::read_file(trace),
            "open /dev/spidev0.0 O_RDWR\n"
            "ioctl SPI_IOC_WR_BITS_PER_WORD 8\n"
            "spi-write 5 CARRIER_DIVIDER 02 00 06 3B 01\n"
            "spi-read 5 CARRIER_DIVIDER 03 00 06 00 00 -> FF FF FF 3B 01\n"
            "spi-read 3 SYSTEM_FREQ 03 00 08 -> E0 2E 00\n"
            "spi-write 4 TX_LENGTH+1 02 00 03 01\n"
            "spi-write 4 SB_CONTROL 02 10 02 01\n"
            "spi-write 5 DATA+2050 02 10 02 01 02\n"
            "spi-write 7 DATA+0 02 08 00 68 01 B4 00\n"
            "spi-write 4 0x0100 02 01 00 07\n"
            "spi-frame 2 (no header) 03 00\n"
            "spi-frame 4 (command 0x00) 00 00 00 00 -> FF FF FF FF\n"
            "close /dev/spidev0.0\n");
}

TEST_F(SimEnvironment, TraceNamesEachFrameOnI2c) {
  const ChildRun r =
      child({kI2c, "NOLU_SIM_TRACE=stderr", "NOLU_SIM_TEST_DO=frames"}, true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "open /dev/i2c-1 O_RDWR\n"
            "ioctl I2C_SLAVE 0x48\n"
            "i2c-write 0x48 4 CARRIER_DIVIDER 00 06 3B 01\n"
            "i2c-write 0x48 2 CARRIER_DIVIDER 00 06\n"
            "i2c-read 0x48 5 CARRIER_DIVIDER -> FF FF FF 3B 01\n"
            "i2c-write 0x48 3 SB_CONTROL 10 02 01\n"
            "i2c-read 0x48 1 SB_CONTROL -> 01\n"
            "i2c-read 0x48 2 DATA+2050 -> 00 00\n"
            "ioctl I2C_SLAVE 0x50\n"
            "i2c-write 0x50 NAK = -1 ENXIO (No such device or address)\n"
            "close /dev/i2c-1\n");
}

// Frames as a driver puts them on the bus, for the tests above.
std::vector<uint8_t> spi_frame(int fd, std::vector<uint8_t> out) {
  std::vector<uint8_t> in(out.size());
  spi_ioc_transfer t{};
  t.tx_buf = reinterpret_cast<uintptr_t>(out.data());
  t.rx_buf = reinterpret_cast<uintptr_t>(in.data());
  t.len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &t), static_cast<int>(out.size()));
  return in;
}

void spi_write_frame(int fd, std::vector<uint8_t> out) {
  spi_ioc_transfer t{};
  t.tx_buf = reinterpret_cast<uintptr_t>(out.data());
  t.len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &t), static_cast<int>(out.size()));
}

// A register or data read on either bus, the answer's bytes.
std::vector<uint8_t> read_at(int fd, bool spi, uint16_t address, size_t at,
                             size_t len) {
  const uint8_t hi = address >> 8, lo = address & 0xFF;
  std::vector<uint8_t> in;
  if (spi) {
    std::vector<uint8_t> out(at + len, 0);
    out[0] = 0x03;
    out[1] = hi;
    out[2] = lo;
    in = spi_frame(fd, out);
  } else {
    const uint8_t pointer[2] = {hi, lo};
    EXPECT_EQ(write(fd, pointer, 2), 2);
    in.resize(at + len);
    EXPECT_EQ(read(fd, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  }
  return std::vector<uint8_t>(in.begin() + at, in.end());
}

void write_at(int fd, bool spi, std::vector<uint8_t> frame) {
  if (spi) {
    frame.insert(frame.begin(), 0x02);
    spi_write_frame(fd, frame);
  } else {
    EXPECT_EQ(write(fd, frame.data(), frame.size()),
              static_cast<ssize_t>(frame.size()));
  }
}

// At 12 MHz, divider 300: 40 kHz, 40 ticks a millisecond.
void child_emit(int fd, bool spi) {
  write_at(
      fd, spi,
      {0x08, 0x00, 0x68, 0x01, 0xB4, 0x00, 0x14, 0x00, 0x28, 0x00, 0x14, 0x00});
  write_at(fd, spi, {0x00, 0x02, 10, 0});
  write_at(fd, spi, {0x00, 0x06, 0x2C, 0x01});
  write_at(fd, spi, {0x00, 0x00, 0});
  write_at(fd, spi, {0x00, 0x00, 1});
}

void child_learn(int fd, bool spi) {
  write_at(fd, spi, {0x00, 0x00, 0});
  write_at(fd, spi, {0x00, 0x00, 2});
  const std::vector<uint8_t> status = read_at(fd, spi, 0x0001, 3, 1);
  if (!(status[0] & 1)) {
    fprintf(stderr, "child: nothing learned\n");
    return;
  }
  const std::vector<uint8_t> rx = read_at(fd, spi, 0x0004, 3, 2);
  const std::vector<uint8_t> div = read_at(fd, spi, 0x0006, 3, 2);
  const size_t bytes = rx[0] | rx[1] << 8;
  // In pieces that any bus takes.
  std::vector<uint8_t> data;
  for (size_t at = 0; at < bytes; at += 1024) {
    const std::vector<uint8_t> piece =
        read_at(fd, spi, static_cast<uint16_t>(0x0800 + at), spi ? 3 : 0,
                std::min<size_t>(1024, bytes - at));
    data.insert(data.end(), piece.begin(), piece.end());
  }
  const unsigned divider = div[0] | div[1] << 8;
  std::string code = std::to_string(divider ? 12000000 / divider : 0) + ":";
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    code += (i ? "," : "") + std::to_string(data[i] | data[i + 1] << 8);
  fprintf(stderr, "child: learned %s\n", code.c_str());
}

// 1.9 s on the air: three marks and spaces of 500 ms and one of 400 ms at
// 40 kHz (20000 and 16000 carrier cycles).
void child_emit_long(int fd, bool spi) {
  write_at(fd, spi,
           {0x08, 0x00, 0x20, 0x4E, 0x20, 0x4E, 0x20, 0x4E, 0x80, 0x3E});
  write_at(fd, spi, {0x00, 0x02, 8, 0});
  write_at(fd, spi, {0x00, 0x06, 0x2C, 0x01});
  write_at(fd, spi, {0x00, 0x00, 0});
  write_at(fd, spi, {0x00, 0x00, 1});
}

void child_frames(int fd, bool spi) {
  if (spi) {
    spi_write_frame(fd, {0x02, 0x00, 0x06, 0x3B, 0x01});
    spi_frame(fd, {0x03, 0x00, 0x06, 0x00, 0x00});
    spi_frame(fd, {0x03, 0x00, 0x08});
    spi_write_frame(fd, {0x02, 0x00, 0x03, 0x01});
    spi_write_frame(fd, {0x02, 0x10, 0x02, 0x01});
    spi_write_frame(fd, {0x02, 0x10, 0x02, 0x01, 0x02});
    spi_write_frame(fd, {0x02, 0x08, 0x00, 0x68, 0x01, 0xB4, 0x00});
    spi_write_frame(fd, {0x02, 0x01, 0x00, 0x07});
    const uint8_t short_frame[2] = {0x03, 0x00};
    EXPECT_EQ(write(fd, short_frame, 2), 2);
    uint8_t in[4];
    EXPECT_EQ(read(fd, in, 4), 4);
    return;
  }
  write_at(fd, false, {0x00, 0x06, 0x3B, 0x01});
  read_at(fd, false, 0x0006, 3, 2);
  write_at(fd, false, {0x10, 0x02, 0x01});
  uint8_t sb = 0;
  EXPECT_EQ(read(fd, &sb, 1), 1);
  uint8_t two[2];
  EXPECT_EQ(read(fd, two, 2), 2);
  EXPECT_EQ(ioctl(fd, I2C_SLAVE, 0x50), 0);
  EXPECT_EQ(write(fd, two, 2), -1);
}

// The program a wrapper runs, here: only as the child of the tests above.
// It opens the node it is told to (and leaves it open) and logs a line.
TEST(SimEnvironmentChild, OpensANodeAndLogs) {
  if (getenv("NOLU_SIM_TEST_DO") ||
      (!getenv("NOLU_SIM_TEST_OPEN") && !getenv("NOLU_SIM_LOG")))
    GTEST_SKIP() << "run as a child by the SimEnvironment tests";
  if (const char *node = getenv("NOLU_SIM_TEST_OPEN")) {
    EXPECT_GE(open(node, O_RDWR), 0);
  }
  __android_log_print(ANDROID_LOG_INFO, "child: ", "a line %d", 7);
}

// A driver's set-up of a node's descriptor: 8-bit words on SPI, the chip's
// address on I2C.
void set_up_line(int fd, bool spi) {
  if (spi) {
    const uint8_t bits = 8;
    EXPECT_EQ(ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);
  } else {
    EXPECT_EQ(ioctl(fd, I2C_SLAVE, 0x48), 0);
  }
}

// What the memory a program holds is measured by: what it has resident,
// where that is its own; under an emulator, whose own memory is resident
// in the same process, the heap in use; under AddressSanitizer, whose
// quarantine keeps freed blocks resident for a while, the bytes allocated
// and not freed. The heap measures are exact: fewer rounds show a growth,
// and they take a tighter bound than what is resident in whole pages and
// allocators keep in hand.
#if defined(NOLU_SANITIZED)
constexpr int kRounds = 2000;
constexpr long kMemoryBound = 128 * 1024;
long memory_bytes() {
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
}
#elif defined(NOLU_EMULATOR)
constexpr int kRounds = 2000;
constexpr long kMemoryBound = 128 * 1024;
long memory_bytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>(m.uordblks + m.hblkhd);
}
#else
constexpr int kRounds = 20000;
constexpr long kMemoryBound = 1024 * 1024;
long memory_bytes() {
  long pages = 0, resident = 0;
  if (FILE *f = fopen("/proc/self/statm", "re")) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}
#endif

// One round of what a long-running program does, as NOLU_SIM_TEST_CHURN
// lists it: files opened and closed, calls on the node, an emission, a
// note of the chip, log lines and (every 64th round, as a real sleep takes
// its time) sleeps.
void churn_round(int fd, bool spi, const std::string &what, int round) {
  if (what.find("files") != std::string::npos) {
    const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(other, 0);
    uint8_t mode = 0;
    EXPECT_EQ(ioctl(other, SPI_IOC_RD_MODE, &mode), -1);
    close(other);
  }
  if (what.find("node") != std::string::npos) {
    const std::string nodes = getenv("NOLU_SIM_NODES");
    const int again = open(nodes.substr(nodes.find(':') + 1).c_str(), O_RDWR);
    EXPECT_GE(again, 0);
    set_up_line(again, spi);
    read_at(again, spi, 0x0001, 3, 1);
    close(again);
  }
  if (what.find("emit") != std::string::npos) child_emit(fd, spi);
  if (what.find("note") != std::string::npos)
    write_at(fd, spi, {0x00, 0x01, 0});  // the status is read only
  if (what.find("log") != std::string::npos) {
    __android_log_print(ANDROID_LOG_DEBUG, "child: ", "round");
    if (round % 64 == 0) usleep(0);
  }
}

// The memory the stand-in holds does not grow with the rounds: after a
// warm-up, rounds that without a bound would add megabytes add next to
// nothing.
void child_churn(int fd, bool spi) {
  const std::string what = getenv("NOLU_SIM_TEST_CHURN");
  for (int i = 0; i < kRounds / 4; ++i) churn_round(fd, spi, what, i);
  const long before = memory_bytes();
  for (int i = 0; i < kRounds; ++i) churn_round(fd, spi, what, i);
  const long after = memory_bytes();
  fprintf(stderr, "child: %d rounds, %ld bytes more, at most %ld\n", kRounds,
          after - before, kMemoryBound);
}

// Forks; the child ends through exit(), its stand-in's exit report
// included.
void child_fork() {
  const pid_t pid = fork();
  if (pid == 0) exit(0);
  ASSERT_GT(pid, 0);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Or it drives the node NOLU_SIM_NODES lists as a driver would: the steps
// of NOLU_SIM_TEST_DO, comma-separated (emit, emit-long, stop, wait, pause,
// learn, frames, fork, churn; config reads the configuration file, with or
// without a node).
TEST(SimEnvironmentChild, DrivesTheNode) {
  const char *steps = getenv("NOLU_SIM_TEST_DO");
  if (!steps) GTEST_SKIP() << "run as a child by the SimEnvironment tests";
  const char *listed = getenv("NOLU_SIM_NODES");
  const std::string nodes = listed ? listed : "";
  const bool spi = nodes.rfind("spi", 0) == 0;
  int fd = -1;
  if (!nodes.empty()) {
    fd = open(nodes.substr(nodes.find(':') + 1).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    set_up_line(fd, spi);
  }
  std::stringstream list(steps);
  std::string step;
  while (std::getline(list, step, ',')) {
    if (step == "config") {
      FILE *f = fopen(nolusim::kConfigPath, "re");
      size_t bytes = 0;
      char chunk[4096];
      for (size_t n; f && (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes += n;
      if (f) fclose(f);
      fprintf(stderr, "child: configuration of %zu bytes\n", bytes);
    }
    if (fd < 0) continue;
    if (step == "emit") child_emit(fd, spi);
    if (step == "emit-long") child_emit_long(fd, spi);
    if (step == "stop") write_at(fd, spi, {0x00, 0x00, 0});
    if (step == "wait") usleep(30000);
    if (step == "pause") sleep(10);
    if (step == "learn") child_learn(fd, spi);
    if (step == "frames") child_frames(fd, spi);
    if (step == "fork") child_fork();
    if (step == "churn") child_churn(fd, spi);
  }
  if (fd >= 0) close(fd);
}

}  // namespace
