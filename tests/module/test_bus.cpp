// Bus transport: SPI transfers through spidev, I2C transfers through
// i2c-dev, and the two dispatchers in front of them, called directly on
// nodes the test opens itself.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

// Table-driven tests call the module's SPI and I2C functions on simulated nodes and compare return
// codes, log lines, recorded system calls and the caller's buffer. Each fixture builds on
// BusTransport, which opens both nodes and empties the event record, so what a test finds there
// comes from its own calls. A case usually runs the low-level function and then the dispatcher
// above it, showing which codes and log lines the dispatcher adds. Failures are armed in the
// simulator just before the call they should hit. Bytes of A5 past a transfer show how far a
// buffer was touched.
constexpr int kDebug = 3;
constexpr int kError = 6;

// spidev requests, by number.
constexpr unsigned long kWrMode = 0x40016B01;
constexpr unsigned long kWrLsbFirst = 0x40016B02;
constexpr unsigned long kWrBitsPerWord = 0x40016B03;
constexpr unsigned long kWrMaxSpeedHz = 0x40046B04;
constexpr unsigned long kMessage = 0x40206B00;  // SPI_IOC_MESSAGE(1)
constexpr unsigned long kI2cSlave = 0x0703;

// The order is part of the check: SpiLineSettingFailure picks an entry by index and expects the
// requests before it to have been made and none after it.
const std::vector<unsigned long> kLineSettings = {
    kWrMode, kWrLsbFirst, kWrBitsPerWord, kWrMaxSpeedHz};
// Pairs with kLineSettings by position, so both lists must change together: mode 0, bit order 0, 8
// bits per word, 10 MHz.
const std::vector<uint64_t> kLineValues = {0, 0, 8, 10000000};

// Returns the request numbers in the order they were recorded, so comparing the result with a list
// checks order, repeats and extra calls at once.
std::vector<unsigned long> ioctl_requests() {
  std::vector<unsigned long> out;
  for (const auto &e : nolusim::events_of(EventKind::Ioctl))
    out.push_back(e.request);
  return out;
}

// Tag and text are compared literally by the tests, so trailing newlines and odd spacing in the
// strings matter.
LogLine error(const char *tag, const std::string &text) {
  return {kError, tag, text};
}

// The two lines nolu_write logs on every call.
std::vector<LogLine> write_preamble(int protocol) {
  // The second tag's spelling differs from the first and is matched as it stands. The protocol
  // appears as a plain number, so 65535 is expected as "protocol 65535".
  return {
      {kDebug, "nolu_write : ", "nolu  write function\n"},
      {kDebug, "nolu_wrtie : ", "protocol " + std::to_string(protocol) + "\n"}};
}

// The first list is taken by value, so the caller's own list changes only if the result is
// assigned back to it.
std::vector<LogLine> concat(std::vector<LogLine> a,
                            const std::vector<LogLine> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An SPI node and an I2C node with their chips, opened read-write by the
// test; the I2C node already addresses the chip.
class BusTransport : public rig::Test {
 protected:
  // The nodes must exist before they are opened. Clearing the events comes last, so that the opens
  // and the address ioctl made here do not show up in tests that expect an exact list of calls, or
  // no ioctl at all.
  void SetUp() override {
    rig::Test::SetUp();
    spi_chip_ = &nolusim::add_node(rig::kSpiNode, nolusim::Bus::Spi);
    i2c_chip_ = &nolusim::add_node(rig::kI2cNode, nolusim::Bus::I2c);
    spi_ = ::open(rig::kSpiNode, O_RDWR);
    i2c_ = ::open(rig::kI2cNode, O_RDWR);
    ASSERT_GE(spi_, 0);
    ASSERT_GE(i2c_, 0);
    ASSERT_EQ(ioctl(i2c_, kI2cSlave, 0x48UL), 0);
    nolusim::clear_events();
  }
  void TearDown() override {
    // A failed ASSERT in SetUp leaves it early, yet googletest still runs TearDown, so a
    // descriptor may still be -1 here. Both are closed before the base class tears down its part.
    if (spi_ >= 0) ::close(spi_);
    if (i2c_ >= 0) ::close(i2c_);
    rig::Test::TearDown();
  }

  // Set by SetUp from add_node. Tests use the chips both to preset what a read will answer and to
  // see what a write left behind.
  nolusim::Chip *spi_chip_ = nullptr;
  nolusim::Chip *i2c_chip_ = nullptr;
  int spi_ = -1;
  int i2c_ = -1;
};

// ---- SPI line settings and the transfer record ---------------------------

struct SpiCall {
  const char *name;
  // Gives the four functions one signature so that a single test body can drive them. The read
  // entries pass the same number as transfer length and read length.
  int (*call)(rig::Module &, int fd, uint8_t *buf, int len);
  bool receives;
};
void PrintTo(const SpiCall &c, std::ostream *os) { *os << c.name; }

const SpiCall kSpiCalls[] = {
    {"irtransmit_spi_read",
     [](rig::Module &m, int fd, uint8_t *b, int n) {
       return m.irtransmit_spi_read(fd, b, n, n);
     },
     true},
    {"nolu_read",
     [](rig::Module &m, int fd, uint8_t *b, int n) {
       return m.nolu_read(fd, b, n, n, NOLU_PROTOCOL_SPI);
     },
     true},
    {"irtransmit_spi_write",
     [](rig::Module &m, int fd, uint8_t *b, int n) {
       return m.irtransmit_spi_write(fd, b, n);
     },
     false},
    {"nolu_write",
     [](rig::Module &m, int fd, uint8_t *b, int n) {
       return m.nolu_write(fd, b, n, NOLU_PROTOCOL_SPI);
     },
     false},
};

class SpiTransferRecord : public BusTransport,
                          public ::testing::WithParamInterface<SpiCall> {};

// Two calls in a row: each sets mode, bit order, word size and clock anew
// before its own transfer, and fills the transfer record completely.
TEST_P(SpiTransferRecord, LineSettingsPrecedeEveryTransfer) {
  const SpiCall &c = GetParam();
  // A system-frequency read request, or a divider write.
  const std::vector<uint8_t> frame =
      c.receives ? rig::bytes({0x03, 0x00, 0x08, 0x00, 0x00})
                 : rig::bytes({0x02, 0x00, 0x06, 0x34, 0x12});
  // The first two bytes are the frequency in kHz, low byte first: E0 2E is 0x2EE0, or 12000.
  const std::vector<uint8_t> answer =
      rig::bytes({0xE0, 0x2E, 0x00, 0x00, 0x00});
  for (int round = 0; round < 2; ++round) {
    // Without this the second round would also see the first round's ioctls, and could not show
    // that the settings are sent again.
    nolusim::clear_events();
    // Rebuilt in each round because a read overwrites the request with the answer.
    std::vector<uint8_t> buf = frame;
    buf.push_back(0xA5);  // past the transfer
    ASSERT_EQ(c.call(m(), spi_, buf.data(), 5), 0) << "round " << round;

    const auto ioctls = nolusim::events_of(EventKind::Ioctl);
    std::vector<unsigned long> expected_requests = kLineSettings;
    expected_requests.push_back(kMessage);
    EXPECT_EQ(ioctl_requests(), expected_requests) << "round " << round;
    // Stops the test before the fixed indexes below could run past the end of the list.
    ASSERT_EQ(ioctls.size(), 5u);
    for (size_t i = 0; i < kLineSettings.size(); ++i) {
      EXPECT_EQ(ioctls[i].value, kLineValues[i]) << "setting " << i;
      EXPECT_EQ(ioctls[i].fd, spi_);
    }
    // Entries 0 to 3 are the line settings, so the transfer itself is entry 4.
    const nolusim::Event &t = ioctls[4];
    EXPECT_EQ(t.fd, spi_);
    EXPECT_EQ(t.out, frame);  // clocked out of the caller's buffer
    EXPECT_TRUE(t.transfer.has_tx);
    EXPECT_EQ(t.transfer.has_rx, c.receives);
    EXPECT_EQ(t.transfer.rx_is_tx, c.receives);  // full duplex, in place
    EXPECT_EQ(t.transfer.len, 5u);
    EXPECT_EQ(t.transfer.speed_hz, 10000000u);
    EXPECT_EQ(t.transfer.bits_per_word, 8);
    EXPECT_EQ(t.transfer.cs_change, 0);
    EXPECT_TRUE(t.transfer.other_fields_zero);
    EXPECT_EQ(t.transfer.line, (nolusim::SpiLine{0, 0, 8, 10000000}));

    // A read receives into the caller's buffer; a write leaves it alone.
    std::vector<uint8_t> expected = c.receives ? answer : frame;
    expected.push_back(0xA5);
    EXPECT_EQ(nolusim::hex(buf), nolusim::hex(expected)) << "round " << round;
  }
  if (!c.receives) {
    // The frame carries the divider low byte first, so 34 12 arrives as 0x1234.
    EXPECT_EQ(spi_chip_->divider, 0x1234);
  }
  EXPECT_EQ(spi_chip_->notes, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Bus, SpiTransferRecord, ::testing::ValuesIn(kSpiCalls),
                         [](const ::testing::TestParamInfo<SpiCall> &i) {
                           // Becomes part of the test's name, where googletest accepts only
                           // letters, digits and underscores. The function names in the table fit
                           // that.
                           return i.param.name;
                         });

struct LineSettingCase {
  const char *name;
  size_t index;  // position in the order of settings
  const char *write_text;
};
void PrintTo(const LineSettingCase &c, std::ostream *os) { *os << c.name; }

class SpiLineSettingFailure
    : public BusTransport,
      public ::testing::WithParamInterface<LineSettingCase> {
 protected:
  // The settings up to and including the failing one, and no transfer.
  void expect_stopped_at_failing_setting() {
    // The end of the range is one past the failing entry. For index 2 the list is mode, bit order
    // and word size, with neither the clock nor the transfer after it.
    const std::vector<unsigned long> expected(
        kLineSettings.begin(), kLineSettings.begin() + GetParam().index + 1);
    EXPECT_EQ(ioctl_requests(), expected);
  }
  // Called before each of the two calls in a test: it drops the events of the previous call and
  // arms the failure anew.
  void arm() {
    nolusim::clear_events();
    nolusim::fail_ioctl(kLineSettings[GetParam().index], 1);
  }
};

// The low-level read returns -1 and logs nothing. The dispatcher turns that into -3 and adds its
// own line, which is then the only trace of the failure. The buffer keeps the request in both
// cases, as no transfer took place.
TEST_P(SpiLineSettingFailure, ReadSideFailsWithoutLog) {
  const std::vector<uint8_t> request = rig::bytes({0x03, 0x00, 0x08, 0x55});
  std::vector<uint8_t> buf = request;
  arm();
  EXPECT_EQ(m().irtransmit_spi_read(spi_, buf.data(), 3, 2), -1);
  expect_stopped_at_failing_setting();
  EXPECT_EQ(nolusim::logs(), std::vector<LogLine>{});
  EXPECT_EQ(buf, request);

  arm();
  EXPECT_EQ(m().nolu_read(spi_, buf.data(), 3, 2, NOLU_PROTOCOL_SPI), -3);
  expect_stopped_at_failing_setting();
  EXPECT_EQ(
      nolusim::logs(),
      (std::vector<LogLine>{error("ERROR : ", "Error in Reading spi data\n")}));
  EXPECT_EQ(buf, request);
}

// Unlike the read side, the low-level write names the failing setting in the log. The dispatcher
// does not pass the -1 on but returns -7, and its own error line follows the one for the setting.
TEST_P(SpiLineSettingFailure, WriteSideLogsTheSetting) {
  std::vector<uint8_t> buf = rig::bytes({0x02, 0x00, 0x06, 0x34, 0x12});
  arm();
  EXPECT_EQ(m().irtransmit_spi_write(spi_, buf.data(), 5), -1);
  expect_stopped_at_failing_setting();
  EXPECT_EQ(nolusim::logs(),
            (std::vector<LogLine>{error("ERROR", GetParam().write_text)}));

  arm();
  EXPECT_EQ(m().nolu_write(spi_, buf.data(), 5, NOLU_PROTOCOL_SPI), -7);
  expect_stopped_at_failing_setting();
  EXPECT_EQ(nolusim::logs(),
            concat(write_preamble(1),
                   {error("ERROR", GetParam().write_text),
                    error("ERROR : ", "Error in writing spi data\n")}));
  // The frame would have set 0x1234, so a zero divider shows that neither call got as far as the
  // chip.
  EXPECT_EQ(spi_chip_->divider, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bus, SpiLineSettingFailure,
    ::testing::Values(
        LineSettingCase{"Mode", 0, "error setting spi mode\n"},
        LineSettingCase{"LsbFirst", 1, "error setting spi Endian\n"},
        LineSettingCase{"BitsPerWord", 2, "error setting SPI Number of bits\n"},
        LineSettingCase{"MaxSpeed", 3, "error setting SPI speed\n"}),
    [](const ::testing::TestParamInfo<LineSettingCase> &i) {
      return i.param.name;
    });

struct TransferFailureCase {
  const char *name;
  int (*call)(rig::Module &, int fd, uint8_t *buf);
  // The dispatcher's code need not match the low-level one: a failed read transfer is -6 below and
  // -3 above, while a failed write is -7 at both levels.
  int result;
  std::vector<LogLine> logs;
};
void PrintTo(const TransferFailureCase &c, std::ostream *os) { *os << c.name; }

class SpiTransferFailure
    : public BusTransport,
      public ::testing::WithParamInterface<TransferFailureCase> {};

TEST_P(SpiTransferFailure, ReturnsItsCodeAndLogs) {
  const TransferFailureCase &c = GetParam();
  uint8_t buf[8] = {0x03, 0x00, 0x08};
  // Only the message request is made to fail, so all four settings go through first and the
  // expected list has five entries.
  nolusim::fail_ioctl(kMessage, 1);
  EXPECT_EQ(c.call(m(), spi_, buf), c.result);
  std::vector<unsigned long> expected_requests = kLineSettings;
  expected_requests.push_back(kMessage);
  EXPECT_EQ(ioctl_requests(), expected_requests);
  EXPECT_EQ(nolusim::logs(), c.logs);
}

INSTANTIATE_TEST_SUITE_P(
    Bus, SpiTransferFailure,
    ::testing::Values(
        TransferFailureCase{"irtransmit_spi_read",
                            [](rig::Module &m, int fd, uint8_t *b) {
                              return m.irtransmit_spi_read(fd, b, 3, 2);
                            },
                            -6,
                            {error("ERROR", "SPI read error\n")}},
        TransferFailureCase{"nolu_read",
                            [](rig::Module &m, int fd, uint8_t *b) {
                              return m.nolu_read(fd, b, 3, 2,
                                                 NOLU_PROTOCOL_SPI);
                            },
                            -3,
                            {error("ERROR", "SPI read error\n"),
                             error("ERROR : ", "Error in Reading spi data\n")}},
        TransferFailureCase{"irtransmit_spi_write",
                            [](rig::Module &m, int fd, uint8_t *b) {
                              return m.irtransmit_spi_write(fd, b, 3);
                            },
                            -7,
                            {error("ERROR", "SPI write error\n")}},
        TransferFailureCase{
            "nolu_write",
            [](rig::Module &m, int fd, uint8_t *b) {
              return m.nolu_write(fd, b, 3, NOLU_PROTOCOL_SPI);
            },
            -7,
            concat(write_preamble(1),
                   {error("ERROR", "SPI write error\n"),
                    error("ERROR : ", "Error in writing spi data\n")})}),
    [](const ::testing::TestParamInfo<TransferFailureCase> &i) {
      return i.param.name;
    });

// ---- SB shift ------------------------------------------------------------

struct ShiftCase {
  const char *name;
  // The cases show that the shift happens for 1 and not for 0 or 2, so the value is not treated as
  // a plain true or false.
  int32_t enable_sb;
  int rlen;
  // With the shift on, the first rlen bytes each take the value of the byte after them. For rlen
  // 5, FF FF FF 11 22 A5 becomes FF FF 11 22 A5 A5: the last byte moved comes from past the
  // transfer. The buffer therefore needs at least rlen + 1 bytes, and with rlen 0 nothing moves.
  const char *buffer;  // after the read
};
void PrintTo(const ShiftCase &c, std::ostream *os) { *os << c.name; }

class SpiSbShift : public BusTransport,
                   public ::testing::WithParamInterface<ShiftCase> {};

// A 5-byte data-buffer read: the chip answers FF FF FF 11 22 (the bytes of
// the header are not answered). Bytes past the transfer hold A5 A6 A7.
TEST_P(SpiSbShift, MovesReceivedBytesTowardsTheStart) {
  const ShiftCase &c = GetParam();
  // Preset before the read, these two bytes are the only ones in the answer that differ from FF,
  // which makes a shift by one place visible.
  spi_chip_->data[0] = 0x11;
  spi_chip_->data[1] = 0x22;
  *m().ENABLE_SB = c.enable_sb;
  std::vector<uint8_t> buf =
      rig::bytes({0x03, 0x08, 0x00, 0x00, 0x00, 0xA5, 0xA6, 0xA7});
  ASSERT_EQ(m().irtransmit_spi_read(spi_, buf.data(), 5, c.rlen), 0);
  EXPECT_EQ(nolusim::hex(buf), c.buffer);
  // rlen never changes the transfer.
  const auto ioctls = nolusim::events_of(EventKind::Ioctl);
  ASSERT_FALSE(ioctls.empty());
  EXPECT_EQ(ioctls.back().transfer.len, 5u);
  // The event holds what came over the bus, before any shift, so it is the same for every case
  // while the caller's buffer differs.
  EXPECT_EQ(nolusim::hex(ioctls.back().in), "FF FF FF 11 22");
}

INSTANTIATE_TEST_SUITE_P(
    Bus, SpiSbShift,
    ::testing::Values(
        ShiftCase{"SbOnFullLength", 1, 5, "FF FF 11 22 A5 A5 A6 A7"},
        ShiftCase{"SbOnPastTheTransfer", 1, 6, "FF FF 11 22 A5 A6 A6 A7"},
        ShiftCase{"SbOnNoReadLength", 1, 0, "FF FF FF 11 22 A5 A6 A7"},
        ShiftCase{"SbOff", 0, 5, "FF FF FF 11 22 A5 A6 A7"},
        ShiftCase{"SbTwo", 2, 5, "FF FF FF 11 22 A5 A6 A7"}),
    [](const ::testing::TestParamInfo<ShiftCase> &i) { return i.param.name; });

// ---- Dispatchers ---------------------------------------------------------

enum class Path { Spi, I2c, None };

// The table covers more than the named protocols: 0, 7 and 65535 go to SPI just like 1, 2 goes to
// I2C, and 3 reaches no bus and still reports success.
struct DispatchCase {
  uint16_t protocol;
  Path path;
};
void PrintTo(const DispatchCase &c, std::ostream *os) {
  *os << "protocol " << c.protocol;
}

class Dispatch : public BusTransport,
                 public ::testing::WithParamInterface<DispatchCase> {
 protected:
  // The case without a bus gets the open SPI descriptor, so a transfer made by mistake would reach
  // a working node and be recorded.
  int fd() const { return GetParam().path == Path::I2c ? i2c_ : spi_; }
  uint16_t protocol() const { return GetParam().protocol; }
  Path path() const { return GetParam().path; }
};

// A system-frequency read: 03 00 08 on SPI, 00 08 on I2C; the chip runs at
// 12000 kHz (E0 2E).
TEST_P(Dispatch, ReadTakesTheProtocolsPath) {
  // The I2C frame lacks the leading command byte, so its request is two bytes long against three
  // on SPI, and the length passed below follows suit.
  std::vector<uint8_t> buf = path() == Path::I2c
                                 ? rig::bytes({0x00, 0x08, 0xA5, 0xA5})
                                 : rig::bytes({0x03, 0x00, 0x08, 0xA5});
  const std::vector<uint8_t> before = buf;
  ASSERT_EQ(m().nolu_read(fd(), buf.data(), path() == Path::I2c ? 2 : 3, 2,
                          protocol()),
            0);
  switch (path()) {
    case Path::Spi:
      EXPECT_EQ(rig::transactions(),
                std::vector<std::string>{"spi 03 00 08 -> E0 2E 00"});
      // SPI clocks in as many bytes as it sends, so the third byte is overwritten although the
      // read length is 2. On I2C only two bytes are read and the third stays A5.
      EXPECT_EQ(nolusim::hex(buf), "E0 2E 00 A5");
      break;
    case Path::I2c:
      EXPECT_EQ(rig::transactions(),
                (std::vector<std::string>{"write 00 08", "read E0 2E"}));
      EXPECT_EQ(nolusim::hex(buf), "E0 2E A5 A5");
      break;
    case Path::None:
      // No bus: not a single call, and the buffer exactly as it was.
      EXPECT_TRUE(nolusim::events().empty());
      EXPECT_EQ(buf, before);
      break;
  }
  EXPECT_EQ(nolusim::logs(), std::vector<LogLine>{});
}

TEST_P(Dispatch, ReadFailureIsMinusThree) {
  uint8_t buf[8] = {0x03, 0x00, 0x08};
  if (path() == Path::Spi) nolusim::fail_ioctl(kMessage, 1);
  // Failing the read rather than the write lets the request go out first, so the logged error is
  // the one for the read step.
  if (path() == Path::I2c) nolusim::fail(Call::Read, 1);
  const int r = m().nolu_read(fd(), buf, 3, 2, protocol());
  switch (path()) {
    case Path::Spi:
      EXPECT_EQ(r, -3);
      EXPECT_EQ(nolusim::logs(),
                (std::vector<LogLine>{
                    error("ERROR", "SPI read error\n"),
                    error("ERROR : ", "Error in Reading spi data\n")}));
      break;
    case Path::I2c:
      EXPECT_EQ(r, -3);
      EXPECT_EQ(nolusim::logs(),
                (std::vector<LogLine>{
                    error("LOG_TAG : ", " I2C read\n"),
                    error("ERROR : ", "Error in Reading i2c data\n")}));
      break;
    case Path::None:
      // Nothing is armed on this path and no call is made, so there is nothing that could fail and
      // the result is 0.
      EXPECT_EQ(r, 0);
      EXPECT_TRUE(nolusim::events().empty());
      break;
  }
}

// A divider write: 02 00 06 34 12 on SPI, 00 06 34 12 on I2C.
TEST_P(Dispatch, WriteTakesTheProtocolsPathAndAlwaysLogs) {
  std::vector<uint8_t> buf = path() == Path::I2c
                                 ? rig::bytes({0x00, 0x06, 0x34, 0x12})
                                 : rig::bytes({0x02, 0x00, 0x06, 0x34, 0x12});
  const std::vector<uint8_t> before = buf;
  ASSERT_EQ(m().nolu_write(fd(), buf.data(), static_cast<int>(buf.size()),
                           protocol()),
            0);
  // Built for every path: the two lines are expected even for protocol 3, where no bus is used.
  std::vector<LogLine> logs = write_preamble(protocol());
  switch (path()) {
    case Path::Spi:
      EXPECT_EQ(rig::transactions(),
                std::vector<std::string>{"spi 02 00 06 34 12"});
      EXPECT_EQ(spi_chip_->divider, 0x1234);
      break;
    case Path::I2c:
      // The I2C branch logs one more debug line before it writes; the SPI branch has no
      // counterpart.
      logs.push_back({kDebug, "nolu_write : ", "I2C  write function\n"});
      EXPECT_EQ(rig::transactions(),
                std::vector<std::string>{"write 00 06 34 12"});
      EXPECT_EQ(i2c_chip_->divider, 0x1234);
      break;
    case Path::None:
      // This path still logs, so the check counts bus calls rather than asking for an empty event
      // record.
      EXPECT_EQ(nolusim::events_of(EventKind::Ioctl).size() +
                    nolusim::events_of(EventKind::Write).size() +
                    nolusim::events_of(EventKind::Read).size(),
                0u);
      break;
  }
  EXPECT_EQ(nolusim::logs(), logs);
  EXPECT_EQ(buf, before);
}

TEST_P(Dispatch, WriteFailureCodes) {
  uint8_t buf[8] = {0x02, 0x00, 0x06, 0x34};
  if (path() == Path::Spi) nolusim::fail_ioctl(kMessage, 1);
  if (path() == Path::I2c) nolusim::fail(Call::Write, 1);
  // The length of 4 reappears in the I2C log line below, next to the -1 that the refused write
  // returned.
  const int r = m().nolu_write(fd(), buf, 4, protocol());
  std::vector<LogLine> logs = write_preamble(protocol());
  switch (path()) {
    case Path::Spi:
      EXPECT_EQ(r, -7);
      logs = concat(logs, {error("ERROR", "SPI write error\n"),
                           error("ERROR : ", "Error in writing spi data\n")});
      break;
    case Path::I2c:
      // Write failures keep the two buses apart, -7 for SPI and -10 for I2C, whereas a failed read
      // is -3 on both.
      EXPECT_EQ(r, -10);
      logs = concat(
          logs, {{kDebug, "nolu_write : ", "I2C  write function\n"},
                 error("LOG_TAG : ",
                       " I2C write : total len to write = 4, but written len "
                       "= -1 \n"),
                 error("ERROR : ", "Error in writing i2c data\n")});
      break;
    case Path::None: EXPECT_EQ(r, 0); break;
  }
  EXPECT_EQ(nolusim::logs(), logs);
}

INSTANTIATE_TEST_SUITE_P(Bus, Dispatch,
                         ::testing::Values(DispatchCase{0, Path::Spi},
                                           DispatchCase{1, Path::Spi},
                                           DispatchCase{2, Path::I2c},
                                           DispatchCase{3, Path::None},
                                           DispatchCase{7, Path::Spi},
                                           DispatchCase{65535, Path::Spi}),
                         [](const ::testing::TestParamInfo<DispatchCase> &i) {
                           return "Protocol" + std::to_string(i.param.protocol);
                         });

// ---- I2C -----------------------------------------------------------------

struct I2cWriteCase {
  const char *name;
  bool fails;     // the write fails outright
  // Has no effect when fails is set. Zero is a case of its own: the node takes nothing but the
  // call itself does not fail, and the log then says 0 instead of -1.
  long accepted;  // otherwise: bytes the node takes
  const char *log;
};
void PrintTo(const I2cWriteCase &c, std::ostream *os) { *os << c.name; }

class I2cShortWrite : public BusTransport,
                      public ::testing::WithParamInterface<I2cWriteCase> {
 protected:
  void arm() {
    // Resets the record between the two calls of the test, so that the log and write counts below
    // belong to one call each.
    nolusim::clear_events();
    if (GetParam().fails)
      nolusim::fail(Call::Write, 1);
    else
      nolusim::short_write(1, GetParam().accepted);
  }
};

// A 10-byte data-buffer write that does not go through whole.
TEST_P(I2cShortWrite, LogsBothCountsAndFails) {
  uint8_t buf[10] = {0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  const LogLine counts = error("LOG_TAG : ", GetParam().log);

  arm();
  EXPECT_EQ(m().irtransmit_i2c_write(i2c_, buf, 10), -10);
  EXPECT_EQ(nolusim::logs(), std::vector<LogLine>{counts});
  // A single write event means the remaining bytes are not sent in a second attempt: after 4 of 10
  // the function gives up with -10.
  EXPECT_EQ(nolusim::events_of(EventKind::Write).size(), 1u);

  arm();
  EXPECT_EQ(m().nolu_write(i2c_, buf, 10, NOLU_PROTOCOL_I2C), -10);
  EXPECT_EQ(nolusim::logs(),
            concat(write_preamble(2),
                   {{kDebug, "nolu_write : ", "I2C  write function\n"},
                    counts,
                    error("ERROR : ", "Error in writing i2c data\n")}));
}

INSTANTIATE_TEST_SUITE_P(
    Bus, I2cShortWrite,
    ::testing::Values(
        I2cWriteCase{"FourOfTen", false, 4,
                     " I2C write : total len to write = 10, but written len = "
                     "4 \n"},
        I2cWriteCase{"NoneOfTen", false, 0,
                     " I2C write : total len to write = 10, but written len = "
                     "0 \n"},
        I2cWriteCase{"WriteRefused", true, 0,
                     " I2C write : total len to write = 10, but written len = "
                     "-1 \n"}),
    [](const ::testing::TestParamInfo<I2cWriteCase> &i) {
      return i.param.name;
    });

struct I2cReadFailureCase {
  const char *name;
  // A function rather than a value, because the test arms the same failure twice, once for each
  // call.
  void (*arm)();
  const char *log;
  // False for the two write failures: when the request did not go out whole, no read may follow. A
  // short read, 3 of 4 bytes, is an error just like a failed one.
  bool reads;  // the read was attempted
};
void PrintTo(const I2cReadFailureCase &c, std::ostream *os) { *os << c.name; }

class I2cReadFailure
    : public BusTransport,
      public ::testing::WithParamInterface<I2cReadFailureCase> {};

// A status read: 00 01 00 written, 4 bytes read.
TEST_P(I2cReadFailure, StopsAtTheFailingTransfer) {
  const I2cReadFailureCase &c = GetParam();
  uint8_t buf[8] = {0x00, 0x01, 0x00};

  c.arm();
  EXPECT_EQ(m().irtransmit_i2c_read(i2c_, buf, 3, 4), -10);
  EXPECT_EQ(nolusim::logs(), std::vector<LogLine>{error("LOG_TAG : ", c.log)});
  EXPECT_EQ(nolusim::events_of(EventKind::Write).size(), 1u);
  EXPECT_EQ(nolusim::events_of(EventKind::Read).size(), c.reads ? 1u : 0u);

  nolusim::clear_events();
  c.arm();
  // The low-level -10 becomes -3 here, the same code the dispatcher gives for a failed SPI read.
  EXPECT_EQ(m().nolu_read(i2c_, buf, 3, 4, NOLU_PROTOCOL_I2C), -3);
  EXPECT_EQ(
      nolusim::logs(),
      (std::vector<LogLine>{error("LOG_TAG : ", c.log),
                            error("ERROR : ", "Error in Reading i2c data\n")}));
  EXPECT_EQ(nolusim::events_of(EventKind::Read).size(), c.reads ? 1u : 0u);
  // The chip's address was set once in SetUp. The module's read does not set it again, so a caller
  // has to do so before using the descriptor.
  EXPECT_TRUE(nolusim::events_of(EventKind::Ioctl).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bus, I2cReadFailure,
    ::testing::Values(
        I2cReadFailureCase{"ShortWrite", [] { nolusim::short_write(1, 2); },
                           " I2C write\n", false},
        I2cReadFailureCase{"FailedWrite", [] { nolusim::fail(Call::Write, 1); },
                           " I2C write\n", false},
        I2cReadFailureCase{"ShortRead", [] { nolusim::short_read(1, 3); },
                           " I2C read\n", true},
        I2cReadFailureCase{"FailedRead", [] { nolusim::fail(Call::Read, 1); },
                           " I2C read\n", true}),
    [](const ::testing::TestParamInfo<I2cReadFailureCase> &i) {
      return i.param.name;
    });

struct I2cReadCase {
  const char *name;
  int32_t enable_sb;
  std::vector<uint8_t> request;
  int rlen;
  const char *buffer;  // after the read
};
void PrintTo(const I2cReadCase &c, std::ostream *os) { *os << c.name; }

class I2cRead : public BusTransport,
                public ::testing::WithParamInterface<I2cReadCase> {};

// The request is written, then the answer is read into the start of the
// same buffer: two transactions, no combined transfer, and no SB shift on
// I2C.
TEST_P(I2cRead, WritesThenReadsIntoTheSameBuffer) {
  const I2cReadCase &c = GetParam();
  // Supplies the last byte of the status answer, FF FF FF 01.
  i2c_chip_->status = 1;
  *m().ENABLE_SB = c.enable_sb;
  const int wlen = static_cast<int>(c.request.size());
  // Eight bytes leave room for the longer of request and answer. In the status cases 3 bytes are
  // written and 4 read, so the answer runs past the request, and the A5 bytes after it must
  // survive.
  std::vector<uint8_t> buf(8, 0xA5);
  std::copy(c.request.begin(), c.request.end(), buf.begin());

  ASSERT_EQ(m().nolu_read(i2c_, buf.data(), wlen, c.rlen, NOLU_PROTOCOL_I2C),
            0);
  std::vector<std::string> calls;
  for (const auto &e : nolusim::events()) {
    // Writes carry their bytes and result, reads their result alone. Any other kind of event
    // becomes "other", so an extra call such as an ioctl breaks the comparison.
    if (e.kind == EventKind::Write)
      calls.push_back("write " + nolusim::hex(e.out) + " = " +
                      std::to_string(e.result));
    else if (e.kind == EventKind::Read)
      calls.push_back("read " + std::to_string(e.result));
    else
      calls.push_back("other");
  }
  EXPECT_EQ(calls,
            (std::vector<std::string>{"write " + nolusim::hex(c.request) +
                                          " = " + std::to_string(wlen),
                                      "read " + std::to_string(c.rlen)}));
  EXPECT_EQ(nolusim::hex(buf), c.buffer);
}

// Each request appears with enable_sb 0 and 1 and the same expected buffer, which is what shows
// that the setting has no effect on this path.
INSTANTIATE_TEST_SUITE_P(
    Bus, I2cRead,
    ::testing::Values(
        I2cReadCase{"SystemFrequency", 0, rig::bytes({0x00, 0x08}), 2,
                    "E0 2E A5 A5 A5 A5 A5 A5"},
        I2cReadCase{"SystemFrequencySbOn", 1, rig::bytes({0x00, 0x08}), 2,
                    "E0 2E A5 A5 A5 A5 A5 A5"},
        I2cReadCase{"StatusLongerThanRequest", 0,
                    rig::bytes({0x00, 0x01, 0x00}), 4,
                    "FF FF FF 01 A5 A5 A5 A5"},
        I2cReadCase{"StatusSbOn", 1, rig::bytes({0x00, 0x01, 0x00}), 4,
                    "FF FF FF 01 A5 A5 A5 A5"}),
    [](const ::testing::TestParamInfo<I2cReadCase> &i) {
      return i.param.name;
    });

}  // namespace
