// The stand-in passing the module's node through to the kernel
// (NOLU_SIM_REAL): on this host, nodes that are not a chip fail as on a
// board whose node is wrong, and the trace shows each call with the errno
// the kernel gave — a node that is not there, one this uid may not open, a
// regular file and a pseudo-terminal where the SPI requests fail with
// ENOTTY, and I2C_SLAVE refused with ENOTTY by a node that is not an
// i2c-dev, as a real kernel refuses it. Calls the kernel takes are traced
// with their bytes, a buffer the kernel could not read does not end the
// program, and a node that is modelled stays modelled in pass-through.
//
// Each case runs this test program again as a child, with the stand-in
// (linked into it) set up from the child's environment; the child loads
// the module and drives it, or makes the calls a driver makes itself.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/spi/spidev.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../rig.h"

extern char **environ;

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
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "NOLU_SIM_", 9) != 0) env.push_back(*e);
  env.insert(env.end(), vars.begin(), vars.end());
  std::vector<std::string> words;
#ifdef NOLU_EMULATOR
  std::istringstream emulator(NOLU_EMULATOR);
  for (std::string w; emulator >> w;) words.push_back(w);
#endif
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) {
    run.why_not = "cannot find this program";
    return run;
  }
  words.push_back(std::string(self, static_cast<size_t>(len)));
  words.push_back("--gtest_filter=PassThroughChild.*");
  std::vector<char *> argv, envp;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  int err_pipe[2], told[2];
  if (pipe(err_pipe) != 0 || pipe2(told, O_CLOEXEC) != 0) {
    run.why_not = "cannot make pipes";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    close(told[0]);
    int problem = 0;
    if (uid != geteuid() &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
         setuid(uid) != 0))
      problem = errno;
    if (!problem) {
      execve(argv[0], argv.data(), envp.data());
      problem = errno;
    }
    [[maybe_unused]] const ssize_t n = write(told[1], &problem, sizeof problem);
    _exit(127);
  }
  close(err_pipe[1]);
  close(told[1]);
  int problem = 0;
  const bool failed = read(told[0], &problem, sizeof problem) > 0;
  close(told[0]);
  char buf[512];
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;)
    run.err.append(buf, static_cast<size_t>(n));
  close(err_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (failed) {
    run.why_not = std::string("cannot start this program as uid ") +
                  std::to_string(uid) + ": " + strerror(problem);
    return run;
  }
  run.started = true;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

class PassThrough : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/nolu-pass-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // Open to an unprivileged child, which reads the configuration and
    // writes the trace.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    trace_ = file("trace", "", 0666);
  }
  void TearDown() override {
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string file(const std::string &name, const std::string &text,
                   mode_t mode = 0644) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    files_.push_back(path);
    return path;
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

  std::string dir_;
  std::string trace_;
  std::vector<std::string> files_;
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

TEST(PassThroughChild, DrivesTheNode) {
  const char *what = getenv("NOLU_PASS_DO");
  if (!what) GTEST_SKIP() << "run as a child by the PassThrough tests";
  if (strcmp(what, "calls") == 0) {
    driver_calls(getenv("NOLU_PASS_NODE"));
    return;
  }
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  const int pattern[] = {560, 560, 560};
  fprintf(stderr, "child: transmit %d\n", dev->transmit(dev, 38000, pattern, 3));
  dev->common.close(&dev->common);
}

}  // namespace
