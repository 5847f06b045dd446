// nolu-ir probe and regs run as a device maker runs them: against the chip
// stand-in on SPI, on I2C and in SB mode, and against nodes of this host
// that are no chip and fail as real ones do (a node that is not there, one
// this user may not open, a regular file or a pseudo-terminal where the bus
// ioctls fail with ENOTTY, an I2C address refused or not acknowledged).
// Each fault is checked for its cause, with the system's words for the
// errno, and for what to do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch.h"
#include "stand_in.h"
#include "support/process.h"

namespace {

using namespace tool_test;

// The text with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string &from,
                     const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

class BringUp : public NoluIrTest {
 protected:
  BringUp() : NoluIrTest("nolu-ir-probe") {}

  // nolu-ir COMMAND on the module with the stand-in preloaded, the chip on
  // the test's bus unless `nodes` says other nodes (none when empty), the
  // configuration `config` (the bus's own when empty), `more` added to the
  // environment.
  Result tool(std::vector<std::string> args, const std::string &config = "",
              const char *nodes = nullptr,
              const std::vector<std::string> &more = {}) {
    Launch launch(stand_in_environment(
        bus_, config.empty() ? config_ : file("edited_config", config),
        "stderr"));
    if (nodes) launch.env[2] = std::string("NOLU_SIM_NODES=") + nodes;
    launch.env.insert(launch.env.end(), more.begin(), more.end());
    return run_on_module(args, launch);
  }

  // The bus's configuration with `edits` (from, to) made.
  std::string edited(const std::vector<std::pair<std::string, std::string>> &
                         edits) const {
    std::string text = configuration(bus_);
    for (const auto &e : edits) text = replaced(text, e.first, e.second);
    return text;
  }

  bool i2c() const { return std::string(bus_.protocol) == "2"; }
  bool sb() const { return std::string(bus_.enable_sb) == "1"; }

  // Nothing left open on the node, and nothing the chip noted.
  void expect_node_left_closed(const Result &r) {
    EXPECT_TRUE(has(r.err, std::string("nolu sim: ") + bus_.node +
                               " at exit: open 0, learning 0"))
        << r;
    EXPECT_FALSE(has(r.err, " noted: ")) << r;
  }
};

// ---- on the stand-in's chip -----------------------------------------------

class Probe : public BringUp {};

TEST_P(Probe, FindsTheChipAsConfigured) {
  const Result r = tool({"probe"});
  ASSERT_EQ(r.code, 0) << r;
  const std::string node = bus_.node;
  // The configuration, each key as the module reads it.
  EXPECT_TRUE(has(r.out,
                  "configuration /system/etc/nolu_config: read with the "
                  "module's own lookup\n  SYSTEM_CLK           12000000 Hz\n"))
      << r;
  EXPECT_TRUE(has(r.out, "  DEVICE_NAME          " + node + "\n")) << r;
  // The node, as stat() and access() find it, and opened.
  const std::string kind = i2c() ? "character device 89:1 (i2c-dev)"
                                 : "character device 153:0 (spidev)";
  EXPECT_TRUE(has(r.out, "node " + node + ": " + kind + ", owner ")) << r;
  EXPECT_TRUE(has(r.out, "access " + node +
                             ": reading and writing allowed — owner "))
      << r;
  EXPECT_TRUE(has(r.out, "this process uid " + std::to_string(geteuid())))
      << r;
  EXPECT_TRUE(has(r.out, "open " + node + ": opened for reading and writing"))
      << r;
  // The bus.
  if (i2c()) {
    EXPECT_TRUE(has(r.out, "I2C_FUNCS on " + node + ": 0x")) << r;
    EXPECT_TRUE(has(r.out, "I2C_SLAVE 0x48 on " + node + ": set\n")) << r;
    EXPECT_TRUE(has(r.out, "I2C read of SYSTEM_FREQ at 0x48 on " + node +
                               ": acknowledged\n"))
        << r;
  } else {
    EXPECT_TRUE(has(r.out, "SPI_IOC_RD_MODE on " + node + ": mode 0 ")) << r;
    EXPECT_TRUE(has(r.out, "SPI_IOC_RD_BITS_PER_WORD on " + node +
                               ": 8 bits per word"))
        << r;
    EXPECT_TRUE(has(r.out, "SPI_IOC_RD_MAX_SPEED_HZ on " + node +
                               ": 1000000 Hz"))
        << r;
  }
  // The chip, through the module.
  EXPECT_TRUE(has(r.out, "connection DeviceInit: 0")) << r;
  EXPECT_TRUE(has(r.out,
                  "chip SYSTEM_FREQ: 12000 kHz; ReadIRSystemFrequency "
                  "12000000 Hz\n"))
      << r;
  EXPECT_TRUE(has(r.out, std::string("chip SB_CONTROL: ") +
                             (sb() ? "0x01" : "0x00") + "\n"))
      << r;
  EXPECT_TRUE(has(r.out,
                  "probe: the chip answers as the configuration says (" +
                      std::string(i2c() ? "I2C" : "SPI") +
                      ", 12000 kHz clock" + (sb() ? ", SB mode" : "") + ")\n"))
      << r;
  EXPECT_FALSE(has(r.out, "to do:")) << r;
  expect_node_left_closed(r);
}

// A chip clocked otherwise than SYSTEM_CLK says.
TEST_P(Probe, ClockThatDisagreesWithSystemClk) {
  const Result r = tool({"probe"}, "", nullptr, {"NOLU_SIM_CHIP_KHZ=8000"});
  EXPECT_TRUE(ended(r, 1, r.out,
                    "chip SYSTEM_FREQ: 8000 kHz, but SYSTEM_CLK is 12000000 "
                    "Hz\n  to do: set SYSTEM_CLK=8000000 if the chip runs at "
                    "8000 kHz"));
  EXPECT_TRUE(has(r.out, "probe: stopped at the first fault\n")) << r;
  expect_node_left_closed(r);
}

// regs reads every register and writes none: on SPI no write frame, on
// I2C no write but of a register address.
TEST_P(Probe, RegsShowsEveryRegisterAndOnlyReads) {
  const std::string trace = path("trace");
  const Result r = tool({"regs"}, "", nullptr,
                        {"NOLU_SIM_TRACE=" + trace, "NOLU_SIM_CHIP_KHZ=8000"});
  ASSERT_EQ(r.code, 0) << r;
  for (const char *line :
       {"CONTROL          0x0000  0x00    0: idle\n",
        "STATUS           0x0001  0x00    bit 0 clear: no code learned\n",
        "TX_LENGTH        0x0002  0x0000  0 bytes, 0 entries\n",
        "RX_LENGTH        0x0004  0x0000  0 bytes, 0 entries\n",
        "CARRIER_DIVIDER  0x0006  0x0000  0: no carrier\n",
        "SYSTEM_FREQ      0x0008  0x1f40  8000 kHz, the chip clock\n",
        "SB_CONTROL       0x1002  0x00    bit 0 clear: SB mode off\n"})
    EXPECT_TRUE(has(r.out, line)) << line << r;
  const std::string frames = read_file(trace);
  EXPECT_TRUE(has(frames, i2c() ? "i2c-read" : "spi-read")) << frames;
  EXPECT_FALSE(has(frames, "spi-write")) << frames;
  std::istringstream lines(frames);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("i2c-write", 0) == 0) {
      EXPECT_EQ(line.find("i2c-write 0x48 2 "), 0u) << line;
    }
  }
  expect_node_left_closed(r);
}

TEST_P(Probe, RegsDataDumpsTheBuffer) {
  Result r = tool({"regs", "--data"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(has(r.out,
                  "data buffer at 0x0800: 0 bytes, as TX_LENGTH says (the "
                  "last upload)\n"))
      << r;
  r = tool({"regs", "--data", "--all"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(has(r.out, "data buffer at 0x0800: 4096 bytes, all of it\n"))
      << r;
  EXPECT_EQ(count(r.out, "\n  0x"), 4096u / 16) << r;
  EXPECT_TRUE(has(r.out, "\n  0x17f0  00 00 00 00 00 00 00 00 00 00 00 00 "
                         "00 00 00 00\n"))
      << r;
  r = tool({"regs", "--all"});
  EXPECT_TRUE(ended(r, 2, r.err, "--all goes with --data"));
}

INSTANTIATE_TEST_SUITE_P(Buses, Probe, ::testing::Values(kSpi, kI2c, kSpiSb),
                         [](const ::testing::TestParamInfo<Bus> &info) {
                           return std::string(info.param.name);
                         });

// ---- faults, one by one --------------------------------------------------

// The node a fault case runs against, made by the test on this host.
enum class Node {
  Modelled,   // the stand-in's chip on the case's bus
  Missing,    // a path nothing is at
  Regular,    // a regular file
  Terminal,   // a pseudo-terminal's node
  Forbidden,  // a file this user may not open
};

struct FaultCase {
  const char *name;
  Bus bus;
  Node node;
  // Configuration edits; "@node" stands for the node's path.
  std::vector<std::pair<std::string, std::string>> edits;
  std::vector<std::string> env;
  std::vector<std::string> expected;  // on standard output, "@node" as above
};
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

const std::vector<FaultCase> &fault_cases() {
  static const std::vector<FaultCase> cases = {
      {"no_configuration_file",
       kSpi,
       Node::Modelled,
       {},
       {"NOLU_SIM_CONFIG=/nonexistent/nolu_config"},
       {"configuration /system/etc/nolu_config: No such file or directory\n"
        "  to do: install the configuration file"}},
      {"no_device_name",
       kSpi,
       Node::Modelled,
       {{"DEVICE_NAME=/dev/spidev0.0\n", ""}},
       {},
       {"DEVICE_NAME: not found, so the module opens no node\n  to do: give "
        "DEVICE_NAME=/dev/... on the line after SYSTEM_CLK"}},
      {"no_bus",
       kSpi,
       Node::Modelled,
       {{"PROTOCOL=1", "PROTOCOL=3"}},
       {},
       {"PROTOCOL: 3 (no bus), so the module never reaches a chip"}},
      {"missing_spi_node",
       kSpi,
       Node::Missing,
       {},
       {},
       {"node @node: No such file or directory\n  to do: the kernel made no "
        "such node: bind spidev to the chip"}},
      {"missing_i2c_node",
       kI2c,
       Node::Missing,
       {},
       {},
       {"node @node: No such file or directory\n  to do: the kernel made no "
        "such node: load i2c-dev (modprobe i2c-dev)"}},
      {"blank_before_the_path",
       kSpi,
       Node::Missing,
       {{"DEVICE_NAME=", "DEVICE_NAME= "}},
       {},
       {"node  @node: No such file or directory\n  to do: DEVICE_NAME holds "
        "a blank, which the module keeps in the path"}},
      {"regular_file_for_spi",
       kSpi,
       Node::Regular,
       {},
       {},
       {"node @node: regular file, owner ",
        "open @node: opened for reading and writing",
        "node @node: regular file, not a spidev: SPI_IOC_RD_MODE: "
        "Inappropriate ioctl for device\n  to do: DEVICE_NAME must name a "
        "spidev node (/dev/spidevB.C, a character device of major 153)"}},
      {"regular_file_for_i2c",
       kI2c,
       Node::Regular,
       {},
       {},
       {"node @node: regular file, not an i2c-dev: I2C_FUNCS: Inappropriate "
        "ioctl for device\n  to do: DEVICE_NAME must name an i2c-dev node"}},
      {"terminal_for_spi",
       kSpi,
       Node::Terminal,
       {},
       {},
       {"node @node: character device 136:",
        "not a spidev: SPI_IOC_RD_MODE: Inappropriate ioctl for device\n"}},
      {"forbidden_node",
       kSpi,
       Node::Forbidden,
       {},
       {},
       {"access @node: Permission denied — owner ",
        "open @node: Permission denied — owner ",
        ", this process uid ",
        "  to do: run as the node's owner or a member of its group"}},
      {"i2c_address_nobody_acknowledges",
       kI2c,
       Node::Modelled,
       {{"I2C_DEVICE_ADDRESS=48", "I2C_DEVICE_ADDRESS=50"}},
       {},
       {"I2C_SLAVE 0x50 on /dev/i2c-1: set\n",
        "I2C read of SYSTEM_FREQ at 0x50 on /dev/i2c-1: No such device or "
        "address\n  to do: nothing acknowledges 0x50"}},
      {"i2c_address_refused",
       kI2c,
       Node::Modelled,
       {{"I2C_DEVICE_ADDRESS=48", "I2C_DEVICE_ADDRESS=80"}},
       {},
       {"I2C_SLAVE 0x80 on /dev/i2c-1: Invalid argument\n  to do: 0x80 is no "
        "7-bit address"}},
      {"no_chip_on_spi",
       kSpi,
       Node::Modelled,
       {},
       {"NOLU_SIM_CHIP_ABSENT=1"},
       {"connection DeviceInit: 0", "chip SYSTEM_FREQ: 65535 kHz",
        "chip: every answer byte is 0xFF, which is what a bus with nothing "
        "on it reads\n  to do: no chip answers on SPI: check the chip's "
        "power, reset and chip select"}},
      {"no_chip_on_i2c",
       kI2c,
       Node::Modelled,
       {},
       {"NOLU_SIM_CHIP_ABSENT=1"},
       {"I2C read of SYSTEM_FREQ at 0x48 on /dev/i2c-1: No such device or "
        "address\n  to do: nothing acknowledges 0x48"}},
      {"sb_chip_without_enable_sb",
       {"spi_sb_chip", "spi-sb:/dev/spidev0.0", "/dev/spidev0.0", "1", "0"},
       Node::Modelled,
       {},
       {},
       {"chip SB_CONTROL: bit 0 set, but ENABLE_SB is 0\n  to do: the chip "
        "answers one byte late, as one in SB mode does: set ENABLE_SB=1"}},
  };
  return cases;
}

// Runs of nolu-ir against a node a case makes on this host, with the
// stand-in preloaded to serve the configuration (and, for a modelled node,
// the chip).
class OnHostNode : public ScratchFiles {
 protected:
  void set_up() {
    ASSERT_TRUE(make_dir("nolu-ir-probe-fault"));
    // Other users reach the files a run under their uid reads.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }
  void tear_down() {
    if (terminal_ >= 0) close(terminal_);
    remove_dir();
  }

  // The node a case names, made; its path.
  std::string make_node(Node kind, const Bus &bus) {
    switch (kind) {
      case Node::Modelled: return bus.node;
      case Node::Missing: return "/dev/nolu-probe-no-such-node";
      case Node::Regular: return file("regular", "not a chip\n");
      case Node::Forbidden: {
        const std::string at = file("forbidden", "not for you\n");
        EXPECT_EQ(chmod(at.c_str(), geteuid() == 0 ? 0600 : 0), 0);
        return at;
      }
      case Node::Terminal: {
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(terminal_, 0);
        EXPECT_EQ(grantpt(terminal_), 0);
        EXPECT_EQ(unlockpt(terminal_), 0);
        return ptsname(terminal_);
      }
    }
    return "";
  }

  // nolu-ir ARGS on the module, the configuration of `bus` naming the
  // node (after `edits`), `env` added (a NOLU_SIM_CONFIG in it replacing
  // the configuration). False in *ran when the case cannot run here (the
  // test is then skipped with the reason in *skip).
  Result run(const Bus &bus, Node kind,
             const std::vector<std::pair<std::string, std::string>> &edits,
             const std::vector<std::string> &env,
             const std::vector<std::string> &command, std::string *node_path,
             std::string *skip) {
    const std::string node = make_node(kind, bus);
    *node_path = node;
    std::string config = configuration(bus);
    if (kind != Node::Modelled) config = replaced(config, bus.node, node);
    for (const auto &e : edits)
      config = replaced(config, e.first, replaced(e.second, "@node", node));
    const std::string config_file = file("nolu_config", config);
    EXPECT_EQ(chmod(config_file.c_str(), 0644), 0);
    Launch launch(stand_in_environment(bus, config_file, "stderr"));
    if (kind != Node::Modelled) launch.env[2] = "NOLU_SIM_NODES=";
    for (const std::string &e : env) {
      if (e.rfind("NOLU_SIM_CONFIG=", 0) == 0)
        launch.env[1] = e;
      else
        launch.env.push_back(e);
    }
    std::vector<std::string> args = {NOLU_IR_TOOL, command[0], "--hal",
                                     NOLU_MODULE_PATH};
    args.insert(args.end(), command.begin() + 1, command.end());
    launch.on_target = true;
#ifdef NOLU_EMULATOR
    if (kind == Node::Regular || kind == Node::Terminal) {
      // qemu-user answers an ioctl it does not know with ENOSYS itself
      // instead of handing it to the kernel, whose ENOTTY these cases read.
      *skip = "the emulator answers SPI and I2C ioctls on a file that is no "
              "node with ENOSYS, not the kernel's ENOTTY";
      return Result{};
    }
#endif
    if (kind == Node::Forbidden && geteuid() == 0) {
      // Root opens any file: the run drops to another user, as a device's
      // adb shell runs as uid 2000.
#ifdef NOLU_EMULATOR
      *skip = "dropping to another user takes setpriv, a program of this "
              "host, which cannot start the target's nolu-ir without its "
              "emulator";
      return Result{};
#endif
      const std::string setpriv = find_program("setpriv");
      if (access(setpriv.c_str(), X_OK) != 0) {
        *skip = "setpriv (util-linux), which drops root to another user, "
                "is not installed";
        return Result{};
      }
      args.insert(args.begin(), {setpriv, "--reuid=65534", "--regid=65534",
                                 "--clear-groups"});
    }
    return run_program(args, launch);
  }

  int terminal_ = -1;
};

// A table of cases, each run against its node on this host.
template <typename Case>
class OnHostNodeCases : public ::testing::TestWithParam<Case>,
                        protected OnHostNode {
 protected:
  void SetUp() override {
    NOLU_SKIP_WITHOUT_PRELOAD();
    set_up();
  }
  void TearDown() override { tear_down(); }
};

class ProbeFault : public OnHostNodeCases<FaultCase> {};

TEST_P(ProbeFault, StopsWithTheCauseAndWhatToDo) {
  const FaultCase &c = GetParam();
  std::string node, skip;
  const Result r = run(c.bus, c.node, c.edits, c.env, {"probe"}, &node, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_EQ(r.code, 1) << r;
  for (const std::string &text : c.expected)
    EXPECT_TRUE(has(r.out, replaced(text, "@node", node)))
        << replaced(text, "@node", node) << "\n"
        << r;
  EXPECT_TRUE(has(r.out, "probe: stopped at the first fault\n")) << r;
  // One fault, the first: nothing checked after it.
  EXPECT_EQ(count(r.out, "  to do: "), 1u) << r;
  EXPECT_FALSE(has(r.out, "probe: the chip answers")) << r;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeFault, ::testing::ValuesIn(fault_cases()),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                           return std::string(info.param.name);
                         });

// ---- a module failure in send and learn, and its cause --------------------

struct CauseCase {
  const char *name;
  Bus bus;
  Node node;
  std::vector<std::pair<std::string, std::string>> edits;
  std::vector<std::string> env;
  std::vector<std::string> command;
  // On standard error, "@node" for the node's path; the first is the
  // failing function and its result.
  std::vector<std::string> expected;
};
void PrintTo(const CauseCase &c, std::ostream *os) { *os << c.name; }

// The words the module's result table has for a connection that cannot be
// opened, which name every cause at once.
const char kEveryCause[] = "is missing, or the device node it names";

const std::vector<CauseCase> &cause_cases() {
  static const std::vector<CauseCase> cases = {
      {"send_to_a_missing_node",
       kSpi,
       Node::Missing,
       {},
       {},
       {"send", "9000", "4500", "560"},
       {"transmit returned -1: node @node: No such file or directory; to do: "
        "the kernel made no such node"}},
      {"send_to_a_node_closed_to_this_user",
       kSpi,
       Node::Forbidden,
       {},
       {},
       {"send", "9000", "4500", "560"},
       {"transmit returned -1: open @node: Permission denied — owner ",
        ", this process uid ", "; to do: run as the node's owner"}},
      {"send_to_a_regular_file",
       kSpi,
       Node::Regular,
       {},
       {},
       {"send", "9000", "4500", "560"},
       {"transmit returned -7: node @node: regular file, not a spidev: "
        "SPI_IOC_RD_MODE: Inappropriate ioctl for device; to do: DEVICE_NAME "
        "must name a spidev node"}},
      {"send_to_a_terminal",
       kSpi,
       Node::Terminal,
       {},
       {},
       {"send", "9000", "4500", "560"},
       {"transmit returned -7: node @node: character device 136:",
        "not a spidev: SPI_IOC_RD_MODE: Inappropriate ioctl for device"}},
      {"send_to_a_refused_i2c_address",
       kI2c,
       Node::Modelled,
       {{"I2C_DEVICE_ADDRESS=48", "I2C_DEVICE_ADDRESS=80"}},
       {},
       {"send", "9000", "4500", "560"},
       {"transmit returned -1: I2C_SLAVE 0x80 on /dev/i2c-1: Invalid "
        "argument; to do: 0x80 is no 7-bit address"}},
      {"learn_from_a_missing_node",
       kI2c,
       Node::Missing,
       {},
       {},
       {"learn", "--timeout", "1"},
       {"DeviceInit returned -1: node @node: No such file or directory; to "
        "do: the kernel made no such node: load i2c-dev"}},
      {"learn_at_an_address_nobody_acknowledges",
       kI2c,
       Node::Modelled,
       {{"I2C_DEVICE_ADDRESS=48", "I2C_DEVICE_ADDRESS=50"}},
       {},
       {"learn", "--timeout", "1"},
       {"StartLearning returned -7: I2C read of SYSTEM_FREQ at 0x50 on "
        "/dev/i2c-1: No such device or address; to do: nothing acknowledges "
        "0x50"}},
      {"learn_without_a_configuration_file",
       kSpi,
       Node::Modelled,
       {},
       {"NOLU_SIM_CONFIG=/nonexistent/nolu_config"},
       {"learn", "--timeout", "1"},
       {"DeviceInit returned -1: configuration /system/etc/nolu_config: No "
        "such file or directory; to do: install the configuration file"}},
  };
  return cases;
}

class FailureCause : public OnHostNodeCases<CauseCase> {};

TEST_P(FailureCause, TheFailingCheckIsSaidInsteadOfEveryCause) {
  const CauseCase &c = GetParam();
  std::string node, skip;
  const Result r = run(c.bus, c.node, c.edits, c.env, c.command, &node, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_EQ(r.code, 1) << r;
  for (const std::string &text : c.expected)
    EXPECT_TRUE(has(r.err, replaced(text, "@node", node)))
        << replaced(text, "@node", node) << "\n"
        << r;
  EXPECT_FALSE(has(r.err, kEveryCause)) << r;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureCause,
                         ::testing::ValuesIn(cause_cases()),
                         [](const ::testing::TestParamInfo<CauseCase> &info) {
                           return std::string(info.param.name);
                         });

// Where every check passes, the module's own meaning of its result stays:
// a payload length that leaves a transfer no room for the code.
TEST(FailureCauseNone, TheResultsMeaningStaysWhenEveryCheckPasses) {
  NOLU_SKIP_WITHOUT_PRELOAD();
  class Run : public OnHostNode {
   public:
    Result go(std::string *skip) {
      set_up();
      std::string node;
      Result r = run(kSpi, Node::Modelled,
                     {{"PAYLOAD_LENGTH=4096", "PAYLOAD_LENGTH=3"}}, {},
                     {"send", "9000", "4500", "560"}, &node, skip);
      tear_down();
      return r;
    }
  } run;
  std::string skip;
  const Result r = run.go(&skip);
  EXPECT_TRUE(ended(r, 1, r.err,
                    "transmit returned -7: the chip could not be driven: "))
      << r;
  EXPECT_TRUE(has(r.err, "PAYLOAD_LENGTH is at or below the frame header"))
      << r;
}

}  // namespace
