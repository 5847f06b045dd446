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
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rig.h"

// Checks how settings in the environment steer the simulated chip, by spawning child processes and
// comparing their exit status, standard error and files with exact text. Parent and child share no
// memory: the parent passes NOLU_SIM_* variables, and the child's tests at the end of the file
// read them to choose what to open or drive. Their answers come back through a pipe or through
// files in the fixture's scratch directory. Those files outlive a child, so within a test the
// order of the runs matters. When the whole program runs without the variables, the child tests
// skip themselves.
extern char **environ;

namespace {

struct ChildRun {
  // child() also stores -2 here when no child could be started, and NOLU_REQUIRE_CHILD turns that
  // into a skip.
  int status = -1;  // exit status, -1 when it did not exit
  std::string err;  // what it wrote to standard error
};

// This program again, with the NOLU_SIM_* variables given (and none of the
// caller's), running the child test when `child` is set, else no test.
bool run_child(const std::vector<std::string> &vars, bool child,
               ChildRun *run) {
  std::vector<std::string> env;
  // Inherited NOLU_SIM_ settings are dropped, NOLU_SIM_TEST_* included since it shares the
  // nine-character prefix, so a setting in the caller's shell cannot change a result.
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "NOLU_SIM_", 9) != 0) env.push_back(*e);
  env.insert(env.end(), vars.begin(), vars.end());
  std::vector<char *> envp;
  // Taken after env has its final size: a later push_back could move the strings and leave these
  // pointers dangling. env must also outlive the spawn, as envp owns nothing.
  for (std::string &e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  // The filter "-*" excludes every test, so such a child does little beyond loading, which is
  // enough to see how the settings are received. The other filter selects both child tests, and
  // the variables decide which of them skips.
  std::string filter =
      child ? "--gtest_filter=SimEnvironmentChild.*" : "--gtest_filter=-*";
  std::vector<std::string> words;
#ifdef NOLU_EMULATOR
  // A cross-built test program starts again through the emulator.
  std::istringstream emulator(NOLU_EMULATOR);
  // Splits on white space, so the emulator may come with options, but a path holding a space would
  // fall apart.
  for (std::string w; emulator >> w;) words.push_back(w);
  char self[4096];
  // Resolved here, because the emulator would find its own executable behind /proc/self/exe if it
  // were given the link as an argument. readlink() writes no terminator, hence the string is built
  // from the returned length.
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return false;
  words.push_back(std::string(self, static_cast<size_t>(len)));
#else
  // The kernel follows the link in the spawned process, which is still this program at the moment
  // of the exec.
  words.push_back("/proc/self/exe");
#endif
  words.push_back(filter);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  // The emulator in a cross build, else this program. posix_spawn() does not search PATH, so this
  // has to be a usable path.
  char *exe = argv[0];

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added. Standard output goes to /dev/null to keep the test
  // framework's own report out of the captured text, and the write end becomes descriptor 2 before
  // the original pipe descriptors are closed.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, exe, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before reading: while it is open the loop below
  // would never see end of file.
  close(pipe_fds[1]);
  if (spawned == 0) {
    char buf[512];
    ssize_t n;
    // Reads to end of file before waitpid(), since a child that fills the pipe would block on
    // writing while the parent waits for its exit.
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
      run->err.append(buf, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  if (spawned != 0) return false;
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) return false;
  // A child ended by a signal has no exit code and gives -1, so it cannot pass for status 0 or
  // 125.
  run->status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return true;
}

class SimEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/nolu-sim-env-XXXXXX";
    // mkdtemp() replaces the X characters in place, which is why dir is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // rmdir() removes an empty directory only, so a test that writes a file under a new name has
    // to add it to this list. Names a test did not use just fail to unlink, which is ignored.
    for (const char *f : {"report", "log", "echo", "trace"})
      unlink((dir_ + "/" + f).c_str());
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

// A macro, because GTEST_SKIP() returns from the function it stands in and so must expand in the
// test body itself. The do/while makes it one statement.
#define NOLU_REQUIRE_CHILD(run)                                     \
  do {                                                              \
    if ((run).status == -2) GTEST_SKIP() << "cannot start a child"; \
  } while (0)

// One setting that must be refused. The name becomes part of the test's name, so it has to be
// unique in the table and made of letters and digits. The message is compared whole, final newline
// included.
struct RefusalCase {
  const char *name;
  std::vector<std::string> vars;
  const char *message;  // the whole of standard error
};
// Found by the test framework through the argument's type; without it a failing case would be
// printed as raw bytes.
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

// The cases sit at the edges of what is accepted. A trailing comma counts as one more, empty
// entry; a path listed twice is refused even under two bus names; a clock of 0 is refused while
// the range for the distortion starts at 0. In EchoAndRemote both values are well formed and only
// their combination is at fault.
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
  // NOLU_SIM_TEST_OPEN is read by the child test, which opens that node and does not close it:
  // hence "open 1" for it and "open 0" for the I2C node, which is listed but not opened.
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
  // The second run has to append. A report that truncated the file would leave `one` a single
  // time.
  EXPECT_EQ(rig::read_file(report), one + one);
}

TEST_F(SimEnvironment, ReportAndLogToStandardError) {
  // The value "stderr" selects the stream instead of naming a file. Log and report then share it,
  // so the checks look for lines within the text and do not compare the whole.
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
  // An empty value differs from an empty entry after a comma, which the EmptyEntry case expects to
  // be refused.
  const ChildRun r = child({"NOLU_SIM_NODES=", "NOLU_SIM_CHIP_KHZ=",
                            "NOLU_SIM_REMOTE=", "NOLU_SIM_REPORT="});
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// ---- the remote from the environment: echo file and distortion ---------

constexpr const char *kSpi = "NOLU_SIM_NODES=spi:/dev/spidev0.0";
// The child reads these values too: DrivesTheNode picks the framing from the start of the value
// and opens the path after the colon.
constexpr const char *kI2c = "NOLU_SIM_NODES=i2c:/dev/i2c-1";

// The child's answer line: "child: learned HZ:D1,D2,..." or "child:
// nothing learned".
std::string learned(const ChildRun &r) {
  // Takes the first such line, without the seven characters of "child: " and the newline: "child:
  // nothing learned" gives "nothing learned".
  const size_t at = r.err.find("child: ");
  if (at == std::string::npos) return "(no answer)";
  return r.err.substr(at + 7, r.err.find('\n', at) - at - 7);
}

// An emission in one process, learned back in the next through the echo
// file, as a transmitter held against the receiver.
TEST_F(SimEnvironment, EchoCarriesTheLastEmissionToALaterProcess) {
  const std::string echo = "NOLU_SIM_ECHO=" + dir_ + "/echo";
  // The echo file does not exist yet, and that must count as silence, not as an error.
  ChildRun r = child({kSpi, echo, "NOLU_SIM_TEST_DO=learn"}, true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  // Nothing emitted yet: the receiver hears nothing.
  EXPECT_EQ(learned(r), "nothing learned") << r.err;

  r = child({kSpi, echo, "NOLU_SIM_TEST_DO=emit"}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  // The file holds microseconds, converted from the ticks child_emit() sends: 360 ticks at 40 kHz
  // are 9000 us.
  EXPECT_EQ(rig::read_file(dir_ + "/echo"), "40000:9000,4500,500,1000,500\n");

  r = child({kSpi, echo, "NOLU_SIM_TEST_DO=learn"}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(learned(r), "learned 40000:9000,4500,500,1000,500") << r.err;
  // The stored code was written without distortion, so the change arises on receiving: marks gain
  // 100 us (9000 to 9100) and spaces lose it (4500 to 4400).
  r = child({kSpi, echo, "NOLU_SIM_DISTORT=100", "NOLU_SIM_TEST_DO=learn"},
            true);
  EXPECT_EQ(learned(r), "learned 40000:9100,4400,600,900,600") << r.err;
  // 1000 us longer marks close the 1000 us space: its marks arrive as one.
  r = child({kSpi, echo, "NOLU_SIM_DISTORT=1000", "NOLU_SIM_TEST_DO=learn"},
            true);
  // Worked through: 9000 + 1000, 4500 - 1000, then 1500 + 0 + 1500 = 3000 as one mark.
  EXPECT_EQ(learned(r), "learned 40000:10000,3500,3000") << r.err;

  // Emitting and learning in one process goes through the file too.
  r = child({kSpi, echo, "NOLU_SIM_TEST_DO=emit,learn"}, true);
  EXPECT_EQ(learned(r), "learned 40000:9000,4500,500,1000,500") << r.err;
}

TEST_F(SimEnvironment, EchoFileWithoutACodeIsSaidAndNothingLearned) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child starts. The bad second duration voids the whole code; 9000 is not kept on its own.
  std::ofstream(dir_ + "/echo") << "38000:9000,x\n";
  const ChildRun r =
      child({kSpi, "NOLU_SIM_ECHO=" + dir_ + "/echo", "NOLU_SIM_TEST_DO=learn"},
            true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  // Unlike a malformed NOLU_SIM_REMOTE, which stops the program with 125, a malformed echo file
  // gives a message and the program carries on to status 0.
  EXPECT_NE(r.err.find("nolu sim: the echo file " + dir_ +
                       "/echo holds no code (HZ:D1,D2,...); learning "
                       "receives nothing\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(learned(r), "nothing learned") << r.err;
}

// A remote's code and what should arrive of it, both as HZ:D1,D2,... where durations alternate
// between mark and space, starting with a mark. mark_us stays text because it goes straight into a
// variable.
struct DistortCase {
  const char *name;
  const char *remote;
  const char *mark_us;
  const char *received;
};
void PrintTo(const DistortCase &c, std::ostream *os) { *os << c.name; }

class SimDistortion : public SimEnvironment,
                      public ::testing::WithParamInterface<DistortCase> {};

// What the remote's code arrives as, learned over I2C.
TEST_P(SimDistortion, ReceiverStretchesMarks) {
  const DistortCase &c = GetParam();
  const ChildRun r = child(
      {kI2c, std::string("NOLU_SIM_REMOTE=") + c.remote,
       std::string("NOLU_SIM_DISTORT=") + c.mark_us, "NOLU_SIM_TEST_DO=learn"},
      true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(learned(r), std::string("learned ") + c.received) << r.err;
}

// Marks keep their starting points and grow at the end. In MarksOverlap they start at 0, 400 and
// 800 us and last 300 + 250 = 550 us, so they cover 0 to 1350 without a gap: one mark of 1350, not
// the sum of 1650. In TrailingSpaceSwallowed the 50 us space is shorter than the lengthening and
// disappears, while the mark still becomes the full 600.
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

// ---- the bus trace --------------------------------------------------------

TEST_F(SimEnvironment, TraceNamesEachFrameOnSpi) {
  const std::string trace = dir_ + "/trace";
  const ChildRun r =
      child({kSpi, "NOLU_SIM_TRACE=" + trace, "NOLU_SIM_TEST_DO=frames"}, true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  // Must match child_frames() frame by frame. An address inside a named register shows an offset
  // (TX_LENGTH+1), and one without a name appears as a number. The same address 0x1002 is
  // SB_CONTROL for one byte but DATA+2050 for two, as 0x1002 - 0x0800 = 2050.
  EXPECT_EQ(rig::read_file(trace),
            "spi-write 5 CARRIER_DIVIDER 02 00 06 3B 01\n"
            "spi-read 5 CARRIER_DIVIDER 03 00 06 00 00 -> FF FF FF 3B 01\n"
            "spi-read 3 SYSTEM_FREQ 03 00 08 -> E0 2E 00\n"
            "spi-write 4 TX_LENGTH+1 02 00 03 01\n"
            "spi-write 4 SB_CONTROL 02 10 02 01\n"
            "spi-write 5 DATA+2050 02 10 02 01 02\n"
            "spi-write 7 DATA+0 02 08 00 68 01 B4 00\n"
            "spi-write 4 0x0100 02 01 00 07\n"
            "spi-frame 2 (no header) 03 00\n"
            "spi-frame 4 (command 0x00) 00 00 00 00 -> FF FF FF FF\n");
}

TEST_F(SimEnvironment, TraceNamesEachFrameOnI2c) {
  const ChildRun r =
      child({kI2c, "NOLU_SIM_TRACE=stderr", "NOLU_SIM_TEST_DO=frames"}, true);
  NOLU_REQUIRE_CHILD(r);
  EXPECT_EQ(r.status, 0) << r.err;
  // The trace goes to standard error here, and comparing all of it also shows that the child
  // printed nothing else.
  EXPECT_EQ(r.err,
            "i2c-write 0x48 4 CARRIER_DIVIDER 00 06 3B 01\n"
            "i2c-write 0x48 2 CARRIER_DIVIDER 00 06\n"
            "i2c-read 0x48 5 CARRIER_DIVIDER -> FF FF FF 3B 01\n"
            "i2c-write 0x48 3 SB_CONTROL 10 02 01\n"
            "i2c-read 0x48 1 SB_CONTROL -> 01\n"
            "i2c-read 0x48 2 DATA+2050 -> 00 00\n"
            "i2c-write 0x50 NAK\n");
}

// Frames as a driver puts them on the bus, for the tests above.
std::vector<uint8_t> spi_frame(int fd, std::vector<uint8_t> out) {
  // SPI is full duplex: a byte comes back for each byte sent, so the answer has the frame's
  // length, including the bytes that arrive while the header goes out.
  std::vector<uint8_t> in(out.size());
  spi_ioc_transfer t{};
  t.tx_buf = reinterpret_cast<uintptr_t>(out.data());
  t.rx_buf = reinterpret_cast<uintptr_t>(in.data());
  t.len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &t), static_cast<int>(out.size()));
  return in;
}

void spi_write_frame(int fd, std::vector<uint8_t> out) {
  // With rx_buf left at zero the incoming bytes are discarded. On success the ioctl returns the
  // number of bytes transferred.
  spi_ioc_transfer t{};
  t.tx_buf = reinterpret_cast<uintptr_t>(out.data());
  t.len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &t), static_cast<int>(out.size()));
}

// A register or data read on either bus, the answer's bytes.
std::vector<uint8_t> read_at(int fd, bool spi, uint16_t address, size_t at,
                             size_t len) {
  // `at` is the number of bytes to drop before the answer. On SPI it must be at least 3 to cover
  // command and address: address 0x0006 with at 3 and len 2 sends 03 00 06 00 00, receives FF FF
  // FF 3B 01 and returns 3B 01.
  const uint8_t hi = address >> 8, lo = address & 0xFF;
  std::vector<uint8_t> in;
  if (spi) {
    std::vector<uint8_t> out(at + len, 0);
    out[0] = 0x03;
    out[1] = hi;
    out[2] = lo;
    in = spi_frame(fd, out);
  } else {
    // On I2C the address is set by a write of its own, and the read that follows starts there.
    // Register reads still carry three leading bytes, so callers pass 3 for them on this bus too.
    const uint8_t pointer[2] = {hi, lo};
    EXPECT_EQ(write(fd, pointer, 2), 2);
    in.resize(at + len);
    EXPECT_EQ(read(fd, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  }
  return std::vector<uint8_t>(in.begin() + at, in.end());
}

// The frame starts with the address, high byte first, then the data. SPI needs the write command
// 0x02 in front; the frame is taken by value, so the caller's copy stays as it is.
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
  // Five entries from address 0x0800, low byte first: 360, 180, 20, 40 and 20 ticks, which at 25
  // us a tick are 9000, 4500, 500, 1000 and 500 us.
  write_at(
      fd, spi,
      {0x08, 0x00, 0x68, 0x01, 0xB4, 0x00, 0x14, 0x00, 0x28, 0x00, 0x14, 0x00});
  // The length counts bytes, not entries: five entries of two bytes. It and the divider are
  // written before register 0x0000, so that they are in place when that gets its 1.
  write_at(fd, spi, {0x00, 0x02, 10, 0});
  write_at(fd, spi, {0x00, 0x06, 0x2C, 0x01});
  write_at(fd, spi, {0x00, 0x00, 0});
  write_at(fd, spi, {0x00, 0x00, 1});
}

void child_learn(int fd, bool spi) {
  write_at(fd, spi, {0x00, 0x00, 0});
  write_at(fd, spi, {0x00, 0x00, 2});
  // Read once, without polling, so a received code must be there as soon as the write of 2
  // returns.
  const std::vector<uint8_t> status = read_at(fd, spi, 0x0001, 3, 1);
  if (!(status[0] & 1)) {
    fprintf(stderr, "child: nothing learned\n");
    return;
  }
  const std::vector<uint8_t> rx = read_at(fd, spi, 0x0004, 3, 2);
  const std::vector<uint8_t> div = read_at(fd, spi, 0x0006, 3, 2);
  const size_t bytes = rx[0] | rx[1] << 8;
  // Data read over I2C begins with the first byte, unlike the registers; on SPI the three header
  // bytes still come first.
  const std::vector<uint8_t> data =
      read_at(fd, spi, 0x0800, spi ? 3 : 0, bytes);
  const unsigned divider = div[0] | div[1] << 8;
  // Assumes the 12 MHz clock, so a test that learns with another NOLU_SIM_CHIP_KHZ would print a
  // wrong carrier. Divider 300 gives 40000, and 0 gives 0 instead of a division by zero.
  std::string code = std::to_string(divider ? 12000000 / divider : 0) + ":";
  // Received entries are printed unscaled because they are already microseconds, whereas
  // child_emit() sends ticks. The bound i + 1 leaves out an odd last byte.
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    code += (i ? "," : "") + std::to_string(data[i] | data[i + 1] << 8);
  fprintf(stderr, "child: learned %s\n", code.c_str());
}

void child_frames(int fd, bool spi) {
  if (spi) {
    // The order and length of these frames are what the trace tests compare, so a change here
    // needs the same change in their expected text.
    spi_write_frame(fd, {0x02, 0x00, 0x06, 0x3B, 0x01});
    spi_frame(fd, {0x03, 0x00, 0x06, 0x00, 0x00});
    spi_frame(fd, {0x03, 0x00, 0x08});
    spi_write_frame(fd, {0x02, 0x00, 0x03, 0x01});
    spi_write_frame(fd, {0x02, 0x10, 0x02, 0x01});
    spi_write_frame(fd, {0x02, 0x10, 0x02, 0x01, 0x02});
    spi_write_frame(fd, {0x02, 0x08, 0x00, 0x68, 0x01, 0xB4, 0x00});
    spi_write_frame(fd, {0x02, 0x01, 0x00, 0x07});
    // Too short for a command and a two-byte address, which the trace has to show as "(no
    // header)". The plain read() below sends zeros, so it is traced as command 0x00.
    const uint8_t short_frame[2] = {0x03, 0x00};
    EXPECT_EQ(write(fd, short_frame, 2), 2);
    uint8_t in[4];
    EXPECT_EQ(read(fd, in, 4), 4);
    return;
  }
  write_at(fd, false, {0x00, 0x06, 0x3B, 0x01});
  read_at(fd, false, 0x0006, 3, 2);
  write_at(fd, false, {0x10, 0x02, 0x01});
  // No address is sent before these two reads: both start at 0x1002, set by the write above, and
  // differ in length alone.
  uint8_t sb = 0;
  EXPECT_EQ(read(fd, &sb, 1), 1);
  uint8_t two[2];
  EXPECT_EQ(read(fd, two, 2), 2);
  // No chip answers at 0x50, so the write must fail. The descriptor keeps that address, so a step
  // listed after "frames" on I2C would fail as well.
  EXPECT_EQ(ioctl(fd, I2C_SLAVE, 0x50), 0);
  EXPECT_EQ(write(fd, two, 2), -1);
}

// The program a wrapper runs, here: only as the child of the tests above.
// It opens the node it is told to (and leaves it open) and logs a line.
TEST(SimEnvironmentChild, OpensANodeAndLogs) {
  // Children with NOLU_SIM_TEST_DO are left to DrivesTheNode; without this check the extra log
  // call would run in them too.
  if (getenv("NOLU_SIM_TEST_DO") ||
      (!getenv("NOLU_SIM_TEST_OPEN") && !getenv("NOLU_SIM_LOG")))
    GTEST_SKIP() << "run as a child by the SimEnvironment tests";
  if (const char *node = getenv("NOLU_SIM_TEST_OPEN")) {
    // The descriptor is dropped on purpose, so that the exit report finds the node open.
    EXPECT_GE(open(node, O_RDWR), 0);
  }
  __android_log_print(ANDROID_LOG_INFO, "child: ", "a line %d", 7);
}

// Or it drives the node NOLU_SIM_NODES lists as a driver would: the steps
// of NOLU_SIM_TEST_DO, comma-separated (emit, learn, frames).
TEST(SimEnvironmentChild, DrivesTheNode) {
  const char *steps = getenv("NOLU_SIM_TEST_DO");
  if (!steps) GTEST_SKIP() << "run as a child by the SimEnvironment tests";
  // Has to be set whenever NOLU_SIM_TEST_DO is, since a std::string cannot be built from a null
  // pointer. It must list a single node, because everything after the first colon is taken as the
  // path.
  const std::string nodes = getenv("NOLU_SIM_NODES");
  const bool spi = nodes.rfind("spi", 0) == 0;
  const int fd = open(nodes.substr(nodes.find(':') + 1).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  if (!spi) {
    // The chip's address must be chosen before the first transfer on an I2C node.
    ASSERT_EQ(ioctl(fd, I2C_SLAVE, 0x48), 0);
  }
  std::stringstream list(steps);
  std::string step;
  // Steps run in the order given on one descriptor, so "emit,learn" can hear its own emission; a
  // word that matches no step is passed over. A failed check in a step reaches the parent just as
  // a non-zero status, as its message goes to /dev/null.
  while (std::getline(list, step, ',')) {
    if (step == "emit") child_emit(fd, spi);
    if (step == "learn") child_learn(fd, spi);
    if (step == "frames") child_frames(fd, spi);
  }
  close(fd);
}

}  // namespace
