// Device connection: DeviceInit loads the configuration and opens the node
// (I2C address, SB control bit), DeviceExit undoes it; the power switches
// act on the open connection.
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

// Log priority that error() puts on the expected lines and error_logs() filters by.
constexpr int kError = 6;
// The request number encodes the transfer count, so a message of two transfers would not match
// this constant and would show up in trace() as "ioctl ..." instead of "spi ...".
constexpr unsigned long kMessage = SPI_IOC_MESSAGE(1);
// The value of I2C_SLAVE from linux/i2c-dev.h, a header not included here.
constexpr unsigned long kI2cSlave = 0x0703;
constexpr unsigned long kIrtxPower = 0x40046B0A;

// The four requests that set up the SPI line. A request outside this list, such as one that reads
// a setting back, stays visible in trace().
bool is_line_setting(unsigned long request) {
  return request == SPI_IOC_WR_MODE || request == SPI_IOC_WR_LSB_FIRST ||
         request == SPI_IOC_WR_BITS_PER_WORD ||
         request == SPI_IOC_WR_MAX_SPEED_HZ;
}

std::string hex_value(uint64_t v) {
  // Room for the 16 digits of a 64-bit value and the terminator. The text has upper-case digits
  // without prefix or padding: 0x48 gives "48" and 0 gives "0".
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
  return text;
}

// What the module did since the last clear, one entry per call, leaving out
// log lines and the SPI line settings before each transfer.
std::vector<std::string> trace() {
  // Reading the events does not clear them. A test that wants the calls of one step alone has to
  // call clear_events() before that step.
  std::vector<std::string> out;
  for (const auto &e : nolusim::events()) {
    // Suffix for the calls that report failure as a negative result. The configuration open does
    // not use it: there, anything other than 0 counts as failed.
    const std::string failed = e.result < 0 ? " failed" : "";
    switch (e.kind) {
      case EventKind::ConfigOpen:
        out.push_back(e.result == 0 ? "config open" : "config open failed");
        break;
      case EventKind::ConfigClose: out.push_back("config close"); break;
      case EventKind::Open: out.push_back("open " + e.path + failed); break;
      case EventKind::Close:
        // A close of some other descriptor is listed with its number, so a stray close cannot pass
        // for the expected "close node".
        out.push_back(e.on_node ? "close node"
                                : "close fd " + std::to_string(e.fd));
        break;
      case EventKind::Ioctl:
        // Dropped whatever their result, so a line setting that fails leaves no entry here either.
        if (is_line_setting(e.request)) break;
        // Tested before the successful transfer, because a failed one is listed without its bytes.
        // The received bytes are added only if the transfer had a receive buffer, which is why the
        // expected register writes have no "->" part.
        if (e.request == kMessage && e.result < 0)
          out.push_back("spi failed");
        else if (e.request == kMessage)
          out.push_back("spi " + nolusim::hex(e.out) +
                        (e.transfer.has_rx ? " -> " + nolusim::hex(e.in) : ""));
        else if (e.request == kI2cSlave)
          out.push_back("I2C_SLAVE " + hex_value(e.value) + failed);
        else if (e.request == kIrtxPower)
          out.push_back("power " + hex_value(e.value) + failed);
        else
          out.push_back("ioctl " + hex_value(e.request) + failed);
        break;
      case EventKind::Write:
        out.push_back("write " + nolusim::hex(e.out) + failed);
        break;
      case EventKind::Read:
        out.push_back(e.result < 0 ? "read failed"
                                   : "read " + nolusim::hex(e.in));
        break;
      // Everything else, log lines among it, is left out. An empty trace is therefore weaker than
      // an empty nolusim::events().
      default: break;
    }
  }
  return out;
}

// The first list is taken by value and extended, so a shared constant such as kConfigRead can be
// passed without being changed.
std::vector<std::string> concat(std::vector<std::string> a,
                                const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds an expected log line. The tag is a field of its own, so the text is given without it but
// with its trailing newline, which is part of the comparison.
LogLine error(const std::string &text) { return {kError, "ERROR : ", text}; }

LogLine last_log() {
  const auto logs = nolusim::logs();
  // The placeholder makes a comparison fail with a readable value when nothing was logged; back()
  // on an empty vector would be undefined behaviour.
  return logs.empty() ? LogLine{0, "", "(no log)"} : logs.back();
}

std::vector<LogLine> error_logs() {
  std::vector<LogLine> out;
  for (const auto &l : nolusim::logs())
    if (l.priority == kError) out.push_back(l);
  return out;
}

// What a DeviceInit that can open its configuration does first. The file is closed again before
// the node is opened.
const std::vector<std::string> kConfigRead = {"config open", "config close"};

class Connection : public rig::Test {};

// ---- Opening and closing -------------------------------------------------

struct SequenceCase {
  // Becomes the last part of the test name through the generator lambda, so it has to be unique
  // within the suite and made of characters GoogleTest accepts in names.
  const char *name;
  Bus bus;
  bool sb;
  uint8_t sb_control;  // what the chip holds before the connection
  // Calls after the configuration has been read; the test puts kConfigRead in front.
  std::vector<std::string> init;
  std::vector<std::string> exit;
  uint8_t sb_control_open;    // while the connection stands
  uint8_t sb_control_closed;  // after it
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in messages. Without
// it the struct would be shown as a dump of its bytes.
void PrintTo(const SequenceCase &c, std::ostream *os) { *os << c.name; }

class ConnectionSequence : public rig::Test,
                           public ::testing::WithParamInterface<SequenceCase> {
};

TEST_P(ConnectionSequence, OpensAndClosesInOrder) {
  const SequenceCase &c = GetParam();
  rig::Config config;
  config.system_clk = "16000000";
  // Configuration values are text, and this one is read as hexadecimal: "48" has to arrive as
  // 0x48, not as decimal 48.
  config.i2c_address = "48";
  config.self_learning = "0";
  config.enable_sb = c.sb ? "1" : "0";
  nolusim::Chip &chip = rig::setup(c.bus, config);
  // Has to be in place before DeviceInit, which in SB mode reads this byte, changes bit 0 and
  // writes the result back.
  chip.sb_control = c.sb_control;

  ASSERT_EQ(m().DeviceInit(), 0);
  // The whole list is compared, so an additional call or a changed order fails as much as a
  // missing one.
  EXPECT_EQ(trace(), concat(kConfigRead, c.init));
  const auto opens = nolusim::events_of(EventKind::Open);
  ASSERT_EQ(opens.size(), 1u);
  // Compared for equality, so no further flag may creep in. O_CLOEXEC keeps the node from being
  // inherited by programs started with exec.
  EXPECT_EQ(opens[0].flags, O_RDWR | O_CLOEXEC);
  // The configuration file, too, is not handed on to programs the caller
  // starts.
  const auto config_opens = nolusim::events_of(EventKind::ConfigOpen);
  ASSERT_EQ(config_opens.size(), 1u);
  // The "e" in the fopen mode is the stream counterpart of O_CLOEXEC.
  EXPECT_EQ(config_opens[0].text, "re");
  EXPECT_EQ(nolusim::open_node_count(), 1);
  EXPECT_EQ(*m().system_clk, 16000000);
  EXPECT_EQ(*m().i2c_addr, 0x48);
  EXPECT_EQ(*m().self_ln_vl, 0);
  EXPECT_EQ(*m().ENABLE_SB, c.sb ? 1 : 0);
  EXPECT_EQ(chip.sb_control, c.sb_control_open);

  // From here on the trace holds the calls of DeviceExit alone.
  nolusim::clear_events();
  EXPECT_EQ(m().DeviceExit(), 0);
  EXPECT_EQ(trace(), c.exit);
  EXPECT_EQ(nolusim::open_node_count(), 0);
  EXPECT_EQ(chip.sb_control, c.sb_control_closed);
  // Log lines of other priorities are allowed here; just the error lines are refused.
  EXPECT_EQ(error_logs(), std::vector<LogLine>{});
  EXPECT_EQ(chip.notes, std::vector<std::string>{});
}

// Worked example for SpiSb: the read returns FF 84 FF, whose middle byte is the register value.
// Opening writes 84 | 01 = 85, closing reads 85 and writes 85 & FE = 84. I2C carries the same
// register bytes 10 02 without the leading 03 or 02, and its read takes two calls, a write of 10
// 02 and then the read. Closing clears the bit rather than restoring the old value, so a chip that
// started with FF ends with FE.
INSTANTIATE_TEST_SUITE_P(
    Connection, ConnectionSequence,
    ::testing::Values(
        // No register is touched outside SB mode.
        SequenceCase{"Spi",
                     Bus::Spi,
                     false,
                     0x84,
                     {"open /dev/spidev0.0"},
                     {"close node"},
                     0x84,
                     0x84},
        SequenceCase{"I2c",
                     Bus::I2c,
                     false,
                     0x84,
                     {"open /dev/i2c-1", "I2C_SLAVE 48"},
                     {"close node"},
                     0x84,
                     0x84},
        // SB mode: bit 0 of the SB control byte is set on opening and
        // cleared on closing; the chip answers one byte late on SPI.
        SequenceCase{
            "SpiSb",
            Bus::Spi,
            true,
            0x84,
            {"open /dev/spidev0.0", "spi 03 10 02 -> FF 84 FF",
             "spi 02 10 02 85"},
            {"spi 03 10 02 -> FF 85 FF", "spi 02 10 02 84", "close node"},
            0x85,
            0x84},
        SequenceCase{"I2cSb",
                     Bus::I2c,
                     true,
                     0x84,
                     {"open /dev/i2c-1", "I2C_SLAVE 48", "write 10 02",
                      "read 84", "write 10 02 85"},
                     {"write 10 02", "read 85", "write 10 02 84", "close node"},
                     0x85,
                     0x84},
        // Bit 0 already set: written as it is, cleared on closing.
        SequenceCase{
            "SpiSbBitAlreadySet",
            Bus::Spi,
            true,
            0xFF,
            {"open /dev/spidev0.0", "spi 03 10 02 -> FF FF FF",
             "spi 02 10 02 FF"},
            {"spi 03 10 02 -> FF FF FF", "spi 02 10 02 FE", "close node"},
            0xFF,
            0xFE},
        SequenceCase{"I2cSbNoOtherBits",
                     Bus::I2c,
                     true,
                     0x00,
                     {"open /dev/i2c-1", "I2C_SLAVE 48", "write 10 02",
                      "read 00", "write 10 02 01"},
                     {"write 10 02", "read 01", "write 10 02 00", "close node"},
                     0x01,
                     0x00}),
    [](const ::testing::TestParamInfo<SequenceCase> &i) {
      // Yields names such as OpensAndClosesInOrder/SpiSb.
      return i.param.name;
    });

// A changed file takes effect at the next DeviceInit.
TEST_F(Connection, ConfigurationIsReloadedAtEveryDeviceInit) {
  rig::setup_spi();
  ASSERT_EQ(m().DeviceInit(), 0);
  // The first connection is ended before the configuration changes, so the second DeviceInit
  // starts without an open node.
  ASSERT_EQ(m().DeviceExit(), 0);

  rig::Config sb;
  sb.enable_sb = "1";
  sb.system_clk = "24000000";
  nolusim::Chip &i2c = rig::setup_i2c(sb);  // now the I2C node, in SB mode
  // Bit 0 is clear and another bit is set, so the expected write is 10 | 01 = 11: the other bit
  // must survive.
  i2c.sb_control = 0x10;
  nolusim::clear_events();
  ASSERT_EQ(m().DeviceInit(), 0);
  EXPECT_EQ(trace(),
            concat(kConfigRead, {"open /dev/i2c-1", "I2C_SLAVE 48",
                                 "write 10 02", "read 10", "write 10 02 11"}));
  EXPECT_EQ(*m().system_clk, 24000000);
  EXPECT_EQ(*m().ENABLE_SB, 1);
  ASSERT_EQ(m().DeviceExit(), 0);

  // Back to SPI, with a file that lacks "ENABLE_SB": SB mode is off again.
  nolusim::set_config(
      "SYSTEM_CLK=12000000\nDEVICE_NAME=/dev/spidev0.0\nI2C_DEVICE_ADDRESS=48\n"
      "PROTOCOL=1\nPOWER_MANAGEMENT=1\nPAYLOAD_LENGTH=4096\nSELF_LEARNING=1\n");
  // The file just set has no "ENABLE_SB" line, while the module still holds 1 from the connection
  // before. If that value were kept, register transfers would follow the open in the trace below.
  nolusim::clear_events();
  ASSERT_EQ(m().DeviceInit(), 0);
  EXPECT_EQ(trace(), concat(kConfigRead, {"open /dev/spidev0.0"}));
  EXPECT_EQ(*m().ENABLE_SB, 0);
  EXPECT_EQ(nolusim::open_node_count(), 1);
  ASSERT_EQ(m().DeviceExit(), 0);
  EXPECT_EQ(nolusim::open_node_count(), 0);
}

// ---- A connection that cannot be made ------------------------------------

struct RefusalCase {
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. It runs inside
  // the test body and sets up the configuration as well as the fault.
  void (*prepare)();
  // -1 when the file cannot be opened, -4 when the node cannot be named, opened or addressed.
  // DeviceInit turns both into -1.
  int slave_init;  // result of irtransmit_slave_init
  // The complete trace, configuration entries included, unlike SequenceCase::init.
  std::vector<std::string> trace;
  LogLine log;
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

// The bool selects the entry point: true calls DeviceInit, false calls irtransmit_slave_init
// directly.
class ConnectionRefused
    : public rig::Test,
      public ::testing::WithParamInterface<std::tuple<RefusalCase, bool>> {};

// irtransmit_slave_init reports the cause, DeviceInit reports -1; either way
// nothing stays open.
TEST_P(ConnectionRefused, LeavesNothingOpen) {
  const RefusalCase &c = std::get<0>(GetParam());
  const bool device_init = std::get<1>(GetParam());
  c.prepare();
  const int r = device_init ? m().DeviceInit() : m().irtransmit_slave_init();
  EXPECT_EQ(r, device_init ? -1 : c.slave_init);
  // The same trace and the same last log line are expected from both entry points, so DeviceInit
  // may not add a device call or a later log line of its own when the connection is refused.
  EXPECT_EQ(trace(), c.trace);
  EXPECT_EQ(last_log(), c.log);
  EXPECT_EQ(nolusim::open_node_count(), 0);
}

// Combine pairs the four cases with both entry points, which makes eight tests. In I2cAddressFails
// the node is already open when the address is refused, so there the trace has to end with "close
// node"; the other cases have no open node to close.
INSTANTIATE_TEST_SUITE_P(
    Connection, ConnectionRefused,
    ::testing::Combine(
        ::testing::Values(
            RefusalCase{"MissingFile",
                        [] {
                          rig::setup_spi();
                          // The setup writes a configuration, so the removal has to come after it.
                          nolusim::remove_config();
                        },
                        -1,
                        {"config open failed"},
                        error("while opening /system/etc/nolu_config file \n")},
            // A node registered under the name "DEVICE_NAME" shows that no
            // open of that name is ever tried.
            RefusalCase{"NoDeviceName",
                        [] {
                          nolusim::add_node("DEVICE_NAME", Bus::Spi);
                          nolusim::set_config(
                              "SYSTEM_CLK=12000000\nI2C_DEVICE_ADDRESS=48\n"
                              "PROTOCOL=1\n");
                        },
                        -4, kConfigRead,
                        error("Error while opening device DEVICE_NAME\n")},
            RefusalCase{"NodeOpenFails",
                        [] {
                          rig::setup_spi();
                          // The count refers to opens of a node. The configuration file still
                          // opens, as the expected trace shows.
                          nolusim::fail(Call::Open, 1);
                        },
                        -4, concat(kConfigRead, {"open /dev/spidev0.0 failed"}),
                        error("Error while opening device /dev/spidev0.0\n")},
            RefusalCase{
                "I2cAddressFails",
                [] {
                  rig::setup_i2c();
                  // Lets the node open succeed and fails the first address request after it.
                  nolusim::fail_ioctl(kI2cSlave, 1);
                },
                -4,
                concat(kConfigRead, {"open /dev/i2c-1", "I2C_SLAVE 48 failed",
                                     "close node"}),
                error("Fail to set I2C address for the device "
                      "/dev/i2c-1 to 48\n")}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<RefusalCase, bool>> &i) {
      // Yields names such as MissingFile_DeviceInit and MissingFile_SlaveInit.
      return std::string(std::get<0>(i.param).name) +
             (std::get<1>(i.param) ? "_DeviceInit" : "_SlaveInit");
    });

// A missing file changes no setting but SB mode, which is off again.
TEST_F(Connection, MissingFileTurnsSbModeOff) {
  *m().ENABLE_SB = 1;
  *m().system_clk = 777;
  *m().self_ln_vl = 5;
  // No rig::setup call comes before this, so there is no file to load. The settings above were
  // written straight into the module, with values that would reveal a reset to some default.
  EXPECT_EQ(m().DeviceInit(), -1);
  EXPECT_EQ(*m().ENABLE_SB, 0);
  EXPECT_EQ(*m().system_clk, 777);
  EXPECT_EQ(*m().self_ln_vl, 5);
}

// ---- SB control access failures ------------------------------------------

struct SbFailureCase {
  const char *name;
  Bus bus;
  bool at_exit;  // the fault hits DeviceExit, not DeviceInit
  // Arms the fault. Calls are counted from this moment, so it matters whether the test runs it
  // before DeviceInit or between DeviceInit and DeviceExit.
  void (*arm)();
  // A failed read of the SB control byte still gives 0; a failed write gives -7.
  int result;
  LogLine log;
  std::vector<std::string> trace;  // of the failing call, after the open
  bool stands;                     // the connection is still open after it
};
void PrintTo(const SbFailureCase &c, std::ostream *os) { *os << c.name; }

class SbControlFailure : public rig::Test,
                         public ::testing::WithParamInterface<SbFailureCase> {};

TEST_P(SbControlFailure, ResultAndNodeState) {
  const SbFailureCase &c = GetParam();
  rig::Config config;
  config.enable_sb = "1";
  nolusim::Chip &chip = rig::setup(c.bus, config);
  // Bit 0 is clear, so a successful DeviceInit writes 85, and that is what the exit cases then
  // read.
  chip.sb_control = 0x84;

  if (c.at_exit) {
    ASSERT_EQ(m().DeviceInit(), 0);
    nolusim::clear_events();
    // Armed after DeviceInit, whose own register read and write would otherwise use up the count.
    // Failure 1 is now the read in DeviceExit and failure 2 its write.
    c.arm();
    EXPECT_EQ(m().DeviceExit(), c.result);
    EXPECT_EQ(trace(), c.trace);
  } else {
    c.arm();
    EXPECT_EQ(m().DeviceInit(), c.result);
    // The calls that succeed before the register is touched; I2C also has to set the address. The
    // case's own trace starts after them.
    const std::vector<std::string> opened =
        c.bus == Bus::Spi
            ? std::vector<std::string>{"open /dev/spidev0.0"}
            : std::vector<std::string>{"open /dev/i2c-1", "I2C_SLAVE 48"};
    EXPECT_EQ(trace(), concat(concat(kConfigRead, opened), c.trace));
  }
  EXPECT_EQ(last_log(), c.log);
  EXPECT_EQ(nolusim::open_node_count(), c.stands ? 1 : 0);
  // The connection that survives a failed read must still close normally. The armed fault hit one
  // call, so this DeviceExit reaches the register again, and only its last step, the close, is
  // checked.
  if (c.stands) {
    nolusim::clear_events();
    EXPECT_EQ(m().DeviceExit(), 0);
    EXPECT_EQ(trace().back(), "close node");
  }
}

// Logged although the call that meets this failure returns 0, so this line is what tells a failed
// read from a normal result.
const LogLine kReadFailed = error("nolu_read\n");
const LogLine kWriteFailed = error("Error in writing Tx Buffer\n");

// After a failed read there is no value to change, so no write follows it. On SPI, message 1 is
// the register read and message 2 the write. On I2C, write 1 sends the register address for the
// read and write 2 carries the new value, hence Call::Write with 2 for a failing register write. A
// failed write during DeviceInit closes the node again, while a failed read leaves it open.
INSTANTIATE_TEST_SUITE_P(
    Connection, SbControlFailure,
    ::testing::Values(
        // DeviceInit: a failed read leaves the connection without the bit.
        SbFailureCase{"InitReadSpi",
                      Bus::Spi,
                      false,
                      [] { nolusim::fail_ioctl(kMessage, 1); },
                      0,
                      kReadFailed,
                      {"spi failed"},
                      true},
        SbFailureCase{"InitReadI2c",
                      Bus::I2c,
                      false,
                      [] { nolusim::fail(Call::Read, 1); },
                      0,
                      kReadFailed,
                      {"write 10 02", "read failed"},
                      true},
        SbFailureCase{"InitWriteSpi",
                      Bus::Spi,
                      false,
                      [] { nolusim::fail_ioctl(kMessage, 2); },
                      -7,
                      kWriteFailed,
                      {"spi 03 10 02 -> FF 84 FF", "spi failed", "close node"},
                      false},
        SbFailureCase{
            "InitWriteI2c",
            Bus::I2c,
            false,
            [] { nolusim::fail(Call::Write, 2); },
            -7,
            kWriteFailed,
            {"write 10 02", "read 84", "write 10 02 85 failed", "close node"},
            false},
        // DeviceExit closes the node whatever happens to the register.
        SbFailureCase{"ExitReadSpi",
                      Bus::Spi,
                      true,
                      [] { nolusim::fail_ioctl(kMessage, 1); },
                      0,
                      kReadFailed,
                      {"spi failed", "close node"},
                      false},
        SbFailureCase{"ExitReadI2c",
                      Bus::I2c,
                      true,
                      [] { nolusim::fail(Call::Read, 1); },
                      0,
                      kReadFailed,
                      {"write 10 02", "read failed", "close node"},
                      false},
        SbFailureCase{"ExitWriteSpi",
                      Bus::Spi,
                      true,
                      [] { nolusim::fail_ioctl(kMessage, 2); },
                      -7,
                      kWriteFailed,
                      {"spi 03 10 02 -> FF 85 FF", "spi failed", "close node"},
                      false},
        SbFailureCase{
            "ExitWriteI2c",
            Bus::I2c,
            true,
            [] { nolusim::fail(Call::Write, 2); },
            -7,
            kWriteFailed,
            {"write 10 02", "read 85", "write 10 02 84 failed", "close node"},
            false}),
    [](const ::testing::TestParamInfo<SbFailureCase> &i) {
      return i.param.name;
    });

// ---- No connection: nothing to close -------------------------------------

struct IdleCase {
  const char *name;
  // Takes the module because most cases first have to connect, or try to, before they end up
  // without a connection.
  void (*leave_idle)(rig::Module &);
};
void PrintTo(const IdleCase &c, std::ostream *os) { *os << c.name; }

class DeviceExitWithoutConnection
    : public rig::Test,
      public ::testing::WithParamInterface<IdleCase> {};

// The descriptor number the module last held (0 before any open) may by now
// belong to someone else: DeviceExit must leave it alone and do nothing.
TEST_P(DeviceExitWithoutConnection, ClosesNothing) {
  GetParam().leave_idle(m());
  // Precondition of the whole test: with a node still open, DeviceExit would rightly close it.
  ASSERT_EQ(nolusim::open_node_count(), 0);
  int stale = 0;
  // Keeps the result of the last node open, so the events must be read before they are cleared
  // below. A negative result means there is no number to watch, and the descriptor checks are
  // skipped.
  for (const auto &e : nolusim::events_of(EventKind::Open))
    if (e.on_node) stale = static_cast<int>(e.result);

  // Someone else's descriptor under the stale number.
  int other = -1;
  // fcntl fails with -1 when the number is not open. Where it is in use already, as 0 normally is
  // for standard input, that descriptor serves as the one to protect and nothing is opened.
  if (stale >= 0 && fcntl(stale, F_GETFD) == -1) {
    other = ::open("/dev/null", O_RDONLY);
    // POSIX open returns the lowest free number. If a lower one were free, the file would land
    // elsewhere and the check would prove nothing, so the test stops here.
    ASSERT_EQ(other, stale);
  }

  nolusim::clear_events();
  EXPECT_EQ(m().DeviceExit(), 0);
  EXPECT_EQ(trace(), std::vector<std::string>{});
  // Stricter than the line before: trace() leaves out log lines and SPI line settings, and those
  // must not occur either.
  EXPECT_TRUE(nolusim::events().empty());
  if (stale >= 0) {
    // Checks the real descriptor as well, so a close that the recorded events did not show would
    // still be noticed.
    EXPECT_NE(fcntl(stale, F_GETFD), -1) << "descriptor " << stale;
  }
  // Closes just what this test opened; a descriptor that was in use before stays open.
  if (other >= 0) ::close(other);
}

// The cases cover a module that has not been opened, DeviceInit failing at different steps, a
// completed DeviceExit, and a DeviceInit that fails before reaching the node after an earlier
// connection. In that last group the number from the earlier connection is the stale one.
INSTANTIATE_TEST_SUITE_P(
    Connection, DeviceExitWithoutConnection,
    ::testing::Values(IdleCase{"FreshProcess", [](rig::Module &) {}},
                      IdleCase{"AfterFailedOpen",
                               [](rig::Module &m) {
                                 rig::setup_spi();
                                 nolusim::fail(Call::Open, 1);
                                 EXPECT_EQ(m.DeviceInit(), -1);
                               }},
                      IdleCase{"AfterI2cAddressFailure",
                               [](rig::Module &m) {
                                 rig::setup_i2c();
                                 nolusim::fail_ioctl(kI2cSlave, 1);
                                 EXPECT_EQ(m.DeviceInit(), -1);
                               }},
                      IdleCase{"AfterSbControlWriteFailure",
                               [](rig::Module &m) {
                                 rig::Config config;
                                 config.enable_sb = "1";
                                 rig::setup_spi(config);
                                 // The second message is the register write, so the node has been
                                 // opened and closed again by the time DeviceInit returns.
                                 nolusim::fail_ioctl(kMessage, 2);
                                 // The -7 is passed on as it is; the -1 is for failures in
                                 // irtransmit_slave_init.
                                 EXPECT_EQ(m.DeviceInit(), -7);
                               }},
                      IdleCase{"AfterDeviceExit",
                               [](rig::Module &m) {
                                 rig::Config config;
                                 // With SB mode on, a second DeviceExit that ignored the missing
                                 // connection would show up as register transfers, not just as a
                                 // close.
                                 config.enable_sb = "1";
                                 rig::setup_spi(config);
                                 EXPECT_EQ(m.DeviceInit(), 0);
                                 EXPECT_EQ(m.DeviceExit(), 0);
                               }},
                      IdleCase{"AfterMissingFile",
                               [](rig::Module &m) {
                                 rig::setup_spi();
                                 EXPECT_EQ(m.DeviceInit(), 0);
                                 EXPECT_EQ(m.DeviceExit(), 0);
                                 nolusim::remove_config();
                                 // The number left by the first connection must not be taken for
                                 // an open node after this failure.
                                 EXPECT_EQ(m.DeviceInit(), -1);
                               }},
                      IdleCase{"AfterNoDeviceName",
                               [](rig::Module &m) {
                                 rig::setup_spi();
                                 EXPECT_EQ(m.DeviceInit(), 0);
                                 EXPECT_EQ(m.DeviceExit(), 0);
                                 // The file opens but names no device, so this DeviceInit gets
                                 // past the configuration and fails before any node is opened.
                                 nolusim::set_config("SYSTEM_CLK=12000000\n");
                                 EXPECT_EQ(m.DeviceInit(), -1);
                               }}),
    [](const ::testing::TestParamInfo<IdleCase> &i) { return i.param.name; });

// ---- Power ---------------------------------------------------------------

struct PowerCase {
  const char *name;
  Bus bus;
  // Written to the configuration as text. It is separate from bus, which chooses the simulated
  // node, so the two can disagree, as in Protocol0.
  const char *protocol;
  const char *power_management;
  // Whether a request is expected. The return value is 0 in both cases, so a caller cannot tell a
  // skipped switch from a performed one.
  bool issued;
};
void PrintTo(const PowerCase &c, std::ostream *os) { *os << c.name; }

class Power : public rig::Test,
              public ::testing::WithParamInterface<PowerCase> {};

// Only SPI (protocol exactly 1) with power management 1 asks the driver.
TEST_P(Power, SwitchesOnlyOnSpiWithPowerManagement) {
  const PowerCase &c = GetParam();
  rig::Config config;
  config.protocol = c.protocol;
  config.power_management = c.power_management;
  nolusim::Chip &chip = rig::setup(c.bus, config);
  ASSERT_EQ(m().DeviceInit(), 0);

  // On first, then off. Clearing the events in each pass keeps the two requests apart.
  for (int on : {1, 0}) {
    nolusim::clear_events();
    EXPECT_EQ(on ? m().PowerOn() : m().PowerOff(), 0);
    if (c.issued) {
      // The request carries the switch state itself: "power 1" for on and "power 0" for off.
      EXPECT_EQ(trace(),
                std::vector<std::string>{"power " + std::to_string(on)});
      EXPECT_EQ(chip.power, on);
    } else {
      EXPECT_TRUE(nolusim::events().empty());
      // Still the value from before any request; neither on (1) nor off (0) reached the chip.
      EXPECT_EQ(chip.power, -1);
    }
    EXPECT_EQ(nolusim::logs(), std::vector<LogLine>{});
  }
  EXPECT_EQ(m().DeviceExit(), 0);
}

// In SpiManagement257 the configured value is 0x101, whose low byte is 1, so the request is
// issued. Protocols 3 and 7 still let DeviceInit succeed and PowerOn and PowerOff return 0, but no
// request goes out.
INSTANTIATE_TEST_SUITE_P(
    Connection, Power,
    ::testing::Values(PowerCase{"Spi", Bus::Spi, "1", "1", true},
                      // Low 8 bits of the configured value: 257 is 1.
                      PowerCase{"SpiManagement257", Bus::Spi, "1", "257", true},
                      PowerCase{"SpiNoManagement", Bus::Spi, "1", "0", false},
                      PowerCase{"I2c", Bus::I2c, "2", "1", false},
                      // Protocol 0 is SPI on the bus, but not for power.
                      PowerCase{"Protocol0", Bus::Spi, "0", "1", false},
                      PowerCase{"NoBus", Bus::Spi, "3", "1", false},
                      PowerCase{"Protocol7", Bus::Spi, "7", "1", false}),
    [](const ::testing::TestParamInfo<PowerCase> &i) { return i.param.name; });

TEST_F(Connection, PowerRequestFailureIsMinusSevenWithoutLog) {
  rig::setup_spi();
  ASSERT_EQ(m().DeviceInit(), 0);
  nolusim::clear_events();
  // This one call arms the failure for both requests below: PowerOn and PowerOff each appear as
  // failed in the trace.
  nolusim::fail_ioctl(kIrtxPower, 1, 5, 2);
  EXPECT_EQ(m().PowerOn(), -7);
  EXPECT_EQ(m().PowerOff(), -7);
  EXPECT_EQ(trace(),
            (std::vector<std::string>{"power 1 failed", "power 0 failed"}));
  EXPECT_EQ(nolusim::logs(), std::vector<LogLine>{});
  // A failed power request does not end the connection; the node stays open until DeviceExit
  // closes it.
  EXPECT_EQ(nolusim::open_node_count(), 1);
  EXPECT_EQ(m().DeviceExit(), 0);
}

}  // namespace
