// The stand-in passing the module's node through to the kernel
// (NOLU_SIM_REAL): on this host, nodes that are not a chip fail as on a
// board whose node is wrong, and the trace shows each call with the errno
// the kernel gave — a node that is not there, one this uid may not open, a
// regular file and a pseudo-terminal where the SPI requests fail with
// ENOTTY, and I2C_SLAVE refused with ENOTTY by a node that is not an
// i2c-dev, as a real kernel refuses it. Calls the kernel takes are traced
// with their bytes, a buffer the kernel could not read does not end the
// program, and a node that is modelled stays modelled in pass-through.
// And the trace both write: lines and runs of lines that repeat collapse
// into a count, which is all a process that ends without exit() loses.
//
// Each case runs this test program again as a child, with the stand-in
// (linked into it) set up from the child's environment; the child loads
// the module and drives it, or makes the calls a driver makes itself.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <signal.h>
#include <linux/spi/spidev.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/rig.h"
#include "support/temp_dir.h"

namespace {

// An unprivileged uid and gid for a child of a test run as root: nobody.
constexpr uid_t kNobody = 65534;

struct ChildRun {
  bool started = false;
  std::string why_not;  // when it did not start
  int status = -1;
  std::string err;
};

// This program again with `vars` added to its environment (none of the
// caller's NOLU_SIM_*), running the child test; as `uid` when it is not
// this process's.
ChildRun run_child(const std::vector<std::string> &vars, uid_t uid) {
  ChildRun run;
  support::Launch launch(support::environment_without({"NOLU_SIM_"}));
  launch.env.insert(launch.env.end(), vars.begin(), vars.end());
  launch.on_target = true;  // a cross-built test program, under the emulator
  launch.uid = static_cast<int>(uid);
  launch.gid = static_cast<int>(kNobody);
  const std::string self = support::this_program();
  if (self.empty()) {
    run.why_not = "cannot find this program";
    return run;
  }
  const support::Result r =
      support::run_program({self, "--gtest_filter=PassThroughChild.*"}, launch);
  if (!r.started) {
    run.why_not = r.error;
    return run;
  }
  run.started = true;
  run.status = r.exited ? r.code : -1;
  run.err = r.err;
  return run;
}

class PassThrough : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.make("nolu-pass"));
    dir_ = dir.path();
    // Open to an unprivileged child, which reads the configuration and
    // writes the trace.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    trace_ = file("trace", "", 0666);
  }
  void TearDown() override { dir.remove(); }
  std::string file(const std::string &name, const std::string &text,
                   mode_t mode = 0644) {
    return dir.file(name, text, static_cast<int>(mode));
  }
  // The configuration naming `node` on `protocol` (1 SPI, 2 I2C).
  std::string config(const std::string &node, const char *protocol) {
    rig::Config c;
    c.device_name = node;
    c.protocol = protocol;
    return file("config", c.text());
  }
  // The child in pass-through with `config`, tracing, doing `what`
  // (transmit, learn, calls; calls on NOLU_PASS_NODE).
  ChildRun child(const std::string &config, const std::string &what,
                 std::vector<std::string> more = {}, uid_t uid = geteuid()) {
    std::vector<std::string> vars = {
        "NOLU_SIM_REAL=1", "NOLU_SIM_CONFIG=" + config,
        "NOLU_SIM_TRACE=" + trace_, "NOLU_PASS_DO=" + what};
    vars.insert(vars.end(), more.begin(), more.end());
    return run_child(vars, uid);
  }
  std::string trace() const { return rig::read_file(trace_); }

  support::TempDir dir;
  std::string dir_;
  std::string trace_;
};

#define NOLU_REQUIRE_STARTED(run)                          \
  do {                                                     \
    if (!(run).started) GTEST_SKIP() << (run).why_not;     \
  } while (0)

// qemu-user answers the ioctls it does not translate (spidev's, i2c-dev's,
// any on a regular file) with ENOSYS instead of passing them to the
// kernel, so the kernel's ENOTTY cannot be seen through it.
#ifdef NOLU_EMULATOR
#define NOLU_REQUIRE_KERNEL_IOCTLS()                                       \
  GTEST_SKIP() << "qemu-user answers ioctls it does not know with ENOSYS " \
                  "instead of the kernel's answer"
#else
#define NOLU_REQUIRE_KERNEL_IOCTLS() \
  do {                               \
  } while (0)
#endif

// ---- the module on nodes that are not a chip -------------------------------

TEST_F(PassThrough, NodeThatIsNotThereFailsItsOpenWithEnoent) {
  const std::string node = dir_ + "/spidev9.9";
  const ChildRun r = child(config(node, "1"), "transmit");
  NOLU_REQUIRE_STARTED(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.find("child: transmit -1\n") != std::string::npos)
      << r.err;
  EXPECT_EQ(trace(), "open " + node +
                         " O_RDWR|O_CLOEXEC = -1 ENOENT (No such file or "
                         "directory)\n");
}

TEST_F(PassThrough, NodeThisUidMayNotOpenFailsItsOpenWithEacces) {
  // Root opens any file: as root the child runs as nobody, and the node is
  // root's alone; otherwise the node is nobody's to open, not even its
  // owner's.
  const bool root = geteuid() == 0;
  const std::string node = file("spidev1.0", "", root ? 0600 : 0000);
  const ChildRun r = child(config(node, "1"), "transmit", {},
                           root ? kNobody : geteuid());
  NOLU_REQUIRE_STARTED(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.find("child: transmit -1\n") != std::string::npos)
      << r.err;
  EXPECT_EQ(trace(), "open " + node +
                         " O_RDWR|O_CLOEXEC = -1 EACCES (Permission denied)\n");
}

// A node that opens but is no spidev: the first line setting of the upload
// fails, and the module closes the node.
struct NotSpidevCase {
  const char *name;
  bool terminal;  // a pseudo-terminal's slave, else a regular file
};
void PrintTo(const NotSpidevCase &c, std::ostream *os) { *os << c.name; }

class PassThroughNotSpidev
    : public PassThrough,
      public ::testing::WithParamInterface<NotSpidevCase> {};

TEST_P(PassThroughNotSpidev, SpiRequestsFailWithEnotty) {
  NOLU_REQUIRE_KERNEL_IOCTLS();
  std::string node;
  int master = -1;
  if (GetParam().terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0) << strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    node = ptsname(master);
  } else {
    node = file("spidev0.0", "not a chip\n");
  }
  const ChildRun r = child(config(node, "1"), "transmit");
  if (master >= 0) close(master);
  NOLU_REQUIRE_STARTED(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.find("child: transmit -7\n") != std::string::npos)
      << r.err;
  EXPECT_EQ(trace(), "open " + node +
                         " O_RDWR|O_CLOEXEC\n"
                         "ioctl SPI_IOC_WR_MODE 0 = -1 ENOTTY (Inappropriate "
                         "ioctl for device)\n"
                         "close " +
                         node + "\n");
}

INSTANTIATE_TEST_SUITE_P(Sim, PassThroughNotSpidev,
                         ::testing::Values(NotSpidevCase{"RegularFile", false},
                                           NotSpidevCase{"PseudoTerminal",
                                                         true}),
                         [](const ::testing::TestParamInfo<NotSpidevCase> &i) {
                           return i.param.name;
                         });

// I2C_SLAVE on a node that is not an i2c-dev: the kernel's ENOTTY, as on
// a board whose DEVICE_NAME names another driver's node; the module gives
// up the connection before any frame.
TEST_F(PassThrough, I2cAddressRefusedByANodeThatIsNoI2cDev) {
  NOLU_REQUIRE_KERNEL_IOCTLS();
  const std::string node = file("i2c-7", "");
  const ChildRun r = child(config(node, "2"), "transmit");
  NOLU_REQUIRE_STARTED(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.find("child: transmit -1\n") != std::string::npos)
      << r.err;
  EXPECT_EQ(trace(), "open " + node +
                         " O_RDWR|O_CLOEXEC\n"
                         "ioctl I2C_SLAVE 0x48 = -1 ENOTTY (Inappropriate "
                         "ioctl for device)\n"
                         "close " +
                         node + "\n");
}

// ---- what the kernel takes, and what it cannot read -------------------------

TEST_F(PassThrough, CallsTheKernelTakesAreTracedWithTheirBytes) {
  NOLU_REQUIRE_KERNEL_IOCTLS();
  // A regular file as the node, driven as a driver would: a write and a
  // read move bytes, FIONREAD succeeds, an SPI message fails with the bytes
  // it was asked to clock, and one whose buffer the kernel could not read
  // fails without them and without ending the program.
  const std::string node = file("spidev0.0", "");
  const ChildRun r = child(config(node, "1"), "calls",
                           {"NOLU_PASS_NODE=" + node});
  NOLU_REQUIRE_STARTED(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(trace(),
            "open " + node +
                " O_RDWR\n"
                "spi-write 5 CARRIER_DIVIDER 02 00 06 3B 01\n"
                "ioctl 0x0000541B\n"
                "spi-frame 5 (command 0x00) 00 00 00 00 00 -> 02 00 06 3B 01\n"
                "spi-read 4 STATUS 03 00 01 00 = -1 ENOTTY (Inappropriate "
                "ioctl for device)\n"
                "spi-frame 5 (no header) … = -1 ENOTTY (Inappropriate ioctl "
                "for device)\n"
                "close " +
                node + "\n");
}

// A node the stand-in models stays modelled in pass-through: the trace is
// the one a modelled run writes.
TEST_F(PassThrough, ModelledNodeStaysModelled) {
  const std::string node = "/dev/spidev0.0";
  const std::string c = config(node, "1");
  const ChildRun real = child(c, "transmit", {"NOLU_SIM_NODES=spi:" + node});
  NOLU_REQUIRE_STARTED(real);
  EXPECT_TRUE(real.err.find("child: transmit 0\n") != std::string::npos)
      << real.err;
  const std::string passed = trace();
  ASSERT_EQ(truncate(trace_.c_str(), 0), 0);
  const ChildRun modelled =
      run_child({"NOLU_SIM_CONFIG=" + c, "NOLU_SIM_TRACE=" + trace_,
                 "NOLU_PASS_DO=transmit", "NOLU_SIM_NODES=spi:" + node},
                geteuid());
  NOLU_REQUIRE_STARTED(modelled);
  EXPECT_TRUE(modelled.err.find("child: transmit 0\n") != std::string::npos)
      << modelled.err;
  EXPECT_EQ(passed, trace());
  EXPECT_NE(passed.find("spi-write 4 CONTROL 02 00 00 01\n"),
            std::string::npos)
      << passed;
}

// ---- repeats ---------------------------------------------------------------

// The milliseconds of the span that follows " over " at `at` in a count
// line; -1 where no "N ms" stands there.
long span_ms(const std::string &text, size_t at, size_t *end) {
  size_t digits = at;
  while (digits < text.size() && isdigit(static_cast<unsigned char>(text[digits])))
    ++digits;
  if (digits == at || text.compare(digits, 3, " ms") != 0) return -1;
  *end = digits + 3;
  return std::stol(text.substr(at, digits - at));
}

// The trace with each count's span, which the clock decides, as "T".
std::string spans_as_t(std::string trace) {
  const std::string over = " over ";
  for (size_t at = trace.find(over); at != std::string::npos;
       at = trace.find(over, at + 1)) {
    size_t end = 0;
    if (span_ms(trace, at + over.size(), &end) >= 0)
      trace.replace(at, end - at, " over T");
  }
  return trace;
}

// Each line of a trace without the timestamp it starts with, which must
// be seconds of at least `least` and six digits of microseconds; false
// where a line has none.
bool without_stamps(const std::string &trace, long least, std::string *rest) {
  std::istringstream lines(trace);
  for (std::string l; std::getline(lines, l);) {
    const size_t dot = l.find('.');
    const size_t blank = l.find(' ');
    if (dot == std::string::npos || dot == 0 || blank != dot + 7) return false;
    for (size_t i = 0; i < blank; ++i)
      if (i != dot && !isdigit(static_cast<unsigned char>(l[i]))) return false;
    if (std::stol(l.substr(0, dot)) < least) return false;
    *rest += l.substr(blank + 1) + "\n";
  }
  return true;
}

const char kSpiStatus[] = "spi-read 4 STATUS 03 00 01 00 -> FF FF FF 00\n";
const char kSpiDivider[] =
    "spi-read 5 CARRIER_DIVIDER 03 00 06 00 00 -> FF FF FF 00 00\n";
const char kI2cStatus[] =
    "i2c-write 0x48 2 STATUS 00 01\ni2c-read 0x48 4 STATUS -> FF FF FF 00\n";
const char kI2cDivider[] =
    "i2c-write 0x48 2 CARRIER_DIVIDER 00 06\n"
    "i2c-read 0x48 5 CARRIER_DIVIDER -> FF FF FF 00 00\n";

struct RepeatCase {
  const char *name;
  const char *nodes;  // NOLU_SIM_NODES
  // What the child does on the node, one letter a step (see
  // child_steps).
  const char *steps;
  std::string trace;  // with the spans as "T"
};
void PrintTo(const RepeatCase &c, std::ostream *os) { *os << c.name; }

class PassThroughRepeats
    : public PassThrough,
      public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(PassThroughRepeats, CollapseIntoACount) {
  const RepeatCase &c = GetParam();
  const ChildRun r =
      run_child({"NOLU_SIM_NODES=" + std::string(c.nodes),
                 "NOLU_SIM_TRACE=" + trace_, std::string("NOLU_PASS_DO=steps"),
                 std::string("NOLU_PASS_STEPS=") + c.steps},
                geteuid());
  NOLU_REQUIRE_STARTED(r);
  EXPECT_EQ(spans_as_t(trace()), c.trace) << r.err;
}

const std::string kSpiOpen = "open /dev/spidev0.0 O_RDWR\n";
const std::string kSpiClose = "close /dev/spidev0.0\n";
const std::string kI2cOpen = "open /dev/i2c-1 O_RDWR\nioctl I2C_SLAVE 0x48\n";
const std::string kI2cClose = "close /dev/i2c-1\n";

INSTANTIATE_TEST_SUITE_P(
    Sim, PassThroughRepeats,
    ::testing::Values(
        // Learning's status polls on SPI: one line, written once.
        RepeatCase{"OneLine", "spi:/dev/spidev0.0", "aaaaab",
                   kSpiOpen + kSpiStatus + "… ×5 over T\n" + kSpiDivider +
                       kSpiClose},
        // On I2C a poll is a write and a read: two lines repeat.
        RepeatCase{"TwoLines", "i2c:/dev/i2c-1", "aaaab",
                   kI2cOpen + kI2cStatus +
                       "… ×4 over T (the 2 lines above)\n" + kI2cDivider +
                       kI2cClose},
        // A repeat that a different line cuts off: its lines are written.
        RepeatCase{"RepeatCutOff", "i2c:/dev/i2c-1", "aaac",
                   kI2cOpen + kI2cStatus +
                       "… ×3 over T (the 2 lines above)\n"
                       "i2c-write 0x48 2 STATUS 00 01\n"
                       "i2c-read 0x48 2 STATUS -> FF FF\n" +
                       kI2cClose},
        // No count where nothing repeats, also when lines come back later.
        RepeatCase{"NoRepeat", "spi:/dev/spidev0.0", "aba",
                   kSpiOpen + kSpiStatus + kSpiDivider + kSpiStatus +
                       kSpiClose},
        // A count still held when the process exits is written then.
        RepeatCase{"HeldAtExit", "spi:/dev/spidev0.0", "aaax",
                   kSpiOpen + kSpiStatus + "… ×3 over T\n"},
        // A process killed loses the count of its repeats, no line.
        RepeatCase{"KilledLosesOnlyTheCount", "spi:/dev/spidev0.0", "aaabbk",
                   kSpiOpen + kSpiStatus + "… ×3 over T\n" + kSpiDivider},
        // A child after fork() holds back its own repeats, not its
        // parent's: the parent's count comes once, from the parent.
        RepeatCase{"ForkedChild", "spi:/dev/spidev0.0", "aafab",
                   kSpiOpen + kSpiStatus + kSpiStatus + "… ×3 over T\n" +
                       kSpiDivider + kSpiClose}),
    [](const ::testing::TestParamInfo<RepeatCase> &i) { return i.param.name; });

TEST_F(PassThrough, RepeatsSpanTheTimeFromTheFirstToTheLast) {
  // Three polls 100 ms apart: 200 ms from the first to the last.
  const ChildRun r = run_child(
      {"NOLU_SIM_NODES=spi:/dev/spidev0.0", "NOLU_SIM_TRACE=" + trace_,
       "NOLU_PASS_DO=steps", "NOLU_PASS_STEPS=awawab"},
      geteuid());
  NOLU_REQUIRE_STARTED(r);
  const std::string t = trace();
  const std::string count = "… ×3 over ";
  const size_t at = t.find(count);
  ASSERT_NE(at, std::string::npos) << t;
  size_t end = 0;
  const long ms = span_ms(t, at + count.size(), &end);
  EXPECT_GE(ms, 200) << t;
  EXPECT_LT(ms, 1000) << t;
}

TEST_F(PassThrough, TimestampsCountFromTheTimeGiven) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // A start 5 s ago.
  const unsigned long long since =
      (static_cast<unsigned long long>(now.tv_sec) - 5) * 1000000000ull +
      static_cast<unsigned long long>(now.tv_nsec);
  const ChildRun r = run_child(
      {"NOLU_SIM_NODES=spi:/dev/spidev0.0", "NOLU_SIM_TRACE=" + trace_,
       "NOLU_SIM_TRACE_SINCE=" + std::to_string(since), "NOLU_PASS_DO=steps",
       "NOLU_PASS_STEPS=aab"},
      geteuid());
  NOLU_REQUIRE_STARTED(r);
  const std::string t = trace();
  // Every line, the count's too, starts with seconds and microseconds.
  std::string rest;
  EXPECT_TRUE(without_stamps(t, 5, &rest)) << t;
  EXPECT_EQ(spans_as_t(rest),
            "open /dev/spidev0.0 O_RDWR\n"
            "spi-read 4 STATUS 03 00 01 00 -> FF FF FF 00\n"
            "… ×2 over T\n"
            "spi-read 5 CARRIER_DIVIDER 03 00 06 00 00 -> FF FF FF 00 00\n"
            "close /dev/spidev0.0\n")
      << t;
}

// A modelled node that refuses a call: the line is the frame asked for,
// with the errno, as a real node's.
TEST_F(PassThrough, RefusedFrameOfAModelledNodeShowsItsErrno) {
  const ChildRun r = run_child(
      {"NOLU_SIM_NODES=spi:/dev/spidev0.0", "NOLU_SIM_TRACE=" + trace_,
       "NOLU_PASS_DO=steps", "NOLU_PASS_STEPS=mp"},
      geteuid());
  NOLU_REQUIRE_STARTED(r);
  const std::string t = trace();
  // 4097 bytes: one over spidev's buffer.
  std::string bytes;
  for (int i = 0; i < 4094; ++i) bytes += " 5A";
  EXPECT_EQ(t, "open /dev/spidev0.0 O_RDWR\n"
               "spi-write 4097 DATA+0 02 08 00" +
                   bytes +
                   " = -1 EMSGSIZE (Message too long)\n"
                   "ioctl IRTX_IOC_WR_POWER 2 = -1 EINVAL (Invalid argument)\n"
                   "close /dev/spidev0.0\n");
}

// ---- the child -------------------------------------------------------------

// What a driver does on its node itself, for the test above.
void driver_calls(const char *node) {
  // The configuration names the node: read it as the module does first.
  FILE *config = fopen(nolusim::kConfigPath, "re");
  ASSERT_NE(config, nullptr);
  fclose(config);
  const int fd = open(node, O_RDWR);
  ASSERT_GE(fd, 0);
  const uint8_t frame[] = {0x02, 0x00, 0x06, 0x3B, 0x01};
  EXPECT_EQ(write(fd, frame, sizeof frame), 5);
  int pending = -1;
  EXPECT_EQ(ioctl(fd, FIONREAD, &pending), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
  uint8_t back[5] = {};
  EXPECT_EQ(read(fd, back, sizeof back), 5);
  uint8_t status[] = {0x03, 0x00, 0x01, 0x00};
  spi_ioc_transfer t{};
  t.tx_buf = reinterpret_cast<uintptr_t>(status);
  t.rx_buf = reinterpret_cast<uintptr_t>(status);
  t.len = sizeof status;
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &t), -1);
  EXPECT_EQ(errno, ENOTTY);
  // A transmit buffer at an address nothing is mapped at.
  t.tx_buf = 16;
  t.len = 5;
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &t), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(close(fd), 0);
}

// One step on the modelled node NOLU_SIM_NODES lists, for the repeats:
// a status poll (a), a divider read (b), a 2-byte status read (c), 100 ms
// asleep (w), a fork whose child polls once and exits (f), exit without a
// close (x), a kill of this process (k), an SPI message one byte over
// spidev's buffer (m), a power request the driver refuses (p).
void child_step(int fd, bool spi, char step) {
  const auto read_at = [&](uint8_t lo, size_t len) {
    if (spi) {
      std::vector<uint8_t> bytes(3 + len, 0);
      bytes[0] = 0x03;
      bytes[2] = lo;
      spi_ioc_transfer t{};
      t.tx_buf = t.rx_buf = reinterpret_cast<uintptr_t>(bytes.data());
      t.len = static_cast<uint32_t>(bytes.size());
      EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &t), static_cast<int>(t.len));
    } else {
      const uint8_t address[2] = {0x00, lo};
      EXPECT_EQ(write(fd, address, 2), 2);
      std::vector<uint8_t> in(len);
      EXPECT_EQ(read(fd, in.data(), len), static_cast<ssize_t>(len));
    }
  };
  switch (step) {
    case 'a': read_at(0x01, spi ? 1 : 4); break;
    case 'b': read_at(0x06, 2 + (spi ? 0 : 3)); break;
    case 'c': read_at(0x01, 2); break;
    case 'w': usleep(100000); break;
    case 'f': {
      const pid_t pid = fork();
      if (pid == 0) {
        child_step(fd, spi, 'a');
        exit(0);
      }
      int status = 0;
      EXPECT_EQ(waitpid(pid, &status, 0), pid);
      break;
    }
    case 'x': exit(0);
    case 'k': kill(getpid(), SIGKILL); break;
    case 'm': {
      std::vector<uint8_t> bytes(4097, 0x5A);
      bytes[0] = 0x02;
      bytes[1] = 0x08;
      bytes[2] = 0x00;
      spi_ioc_transfer t{};
      t.tx_buf = reinterpret_cast<uintptr_t>(bytes.data());
      t.len = static_cast<uint32_t>(bytes.size());
      EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &t), -1);
      break;
    }
    case 'p': {
      const uint32_t two = 2;
      EXPECT_EQ(ioctl(fd, 0x40046B0AUL, &two), -1);
      break;
    }
    default: ADD_FAILURE() << "no step " << step;
  }
}

void child_steps(const char *steps) {
  const std::string nodes = getenv("NOLU_SIM_NODES");
  const bool spi = nodes.rfind("spi", 0) == 0;
  const int fd = open(nodes.substr(nodes.find(':') + 1).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  if (!spi) {
    EXPECT_EQ(ioctl(fd, I2C_SLAVE, 0x48), 0);
  }
  for (const char *step = steps; *step; ++step) child_step(fd, spi, *step);
  close(fd);
}

TEST(PassThroughChild, DrivesTheNode) {
  const char *what = getenv("NOLU_PASS_DO");
  if (!what) GTEST_SKIP() << "run as a child by the PassThrough tests";
  if (strcmp(what, "calls") == 0) {
    driver_calls(getenv("NOLU_PASS_NODE"));
    return;
  }
  if (strcmp(what, "steps") == 0) {
    child_steps(getenv("NOLU_PASS_STEPS"));
    return;
  }
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  const int pattern[] = {560, 560, 560};
  fprintf(stderr, "child: transmit %d\n", dev->transmit(dev, 38000, pattern, 3));
  dev->common.close(&dev->common);
}

}  // namespace
