// Learning control, the learning status and the learned carrier, driven
// through the exported functions inside an open connection.
#include <linux/spi/spidev.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

// Each test opens a connection to the simulated chip, sets chip registers or arms a bus failure,
// calls the module, and compares the returned value, the bus traffic rendered as text and the
// logged errors. Case tables run the same body over SPI and I2C, with or without SB mode. The
// event record and armed faults are shared simulator state: a test clears events before the call
// it measures, arms faults only after opening so that they count from that call, and resets the
// simulator when it opens several connections in one loop.
constexpr unsigned long kSpiMessage = SPI_IOC_MESSAGE(1);

// Counts error lines whatever their tag or text, so a result of 0 shows that a successful call
// reported nothing at all.
int error_lines() {
  int n = 0;
  for (const LogLine &l : nolusim::logs()) n += l.priority == ANDROID_LOG_ERROR;
  return n;
}

class Learning : public rig::Connected {
 protected:
  // A connection on the bus, with events cleared after DeviceInit.
  Chip &open(Bus bus, bool sb = false, rig::Config config = {}) {
    // Overwrites enable_sb in the by-value copy, so the sb argument wins over the caller's config
    // while other fields, such as protocol, pass through.
    config.enable_sb = sb ? "1" : "0";
    return connect(bus, config);
  }
  void close() { disconnect(); }
};

// ---- learning start and stop ---------------------------------------------

enum class Control {
  // The capitalised functions take no arguments and return -7 when a write fails; the lower-case
  // ones take the descriptor and protocol and return -2 for the same failure.
  StartLearning,
  StopLearning,
  start_learning,
  stop_learning
};

struct ControlCase {
  const char *name;
  Bus bus;
  Control call;
  // Counted from 1 among the writes of the call under test, so 2 hits the second frame of a start.
  int failing_write;  // 0: none
  int result;
  const char *traffic;
  bool learning_after;
};

// A start writes 0 and then 2 to register 0x0000, and a stop writes only the 0; SPI frames carry a
// leading 02 that I2C frames lack. If either write of a start fails, the chip is not learning,
// because the 2 never arrived. If the write of a stop fails, the chip goes on learning.
const ControlCase kControlCases[] = {
    {"SpiStart", Bus::Spi, Control::StartLearning, 0, 0,
     "spi-write 02 00 00 00 | spi-write 02 00 00 02", true},
    {"I2cStart", Bus::I2c, Control::StartLearning, 0, 0,
     "i2c-write 00 00 00 | i2c-write 00 00 02", true},
    {"SpiStartFirstWriteFails", Bus::Spi, Control::StartLearning, 1, -7,
     "spi-failed", false},
    {"SpiStartSecondWriteFails", Bus::Spi, Control::StartLearning, 2, -7,
     "spi-write 02 00 00 00 | spi-failed", false},
    {"I2cStartFirstWriteFails", Bus::I2c, Control::StartLearning, 1, -7,
     "i2c-write-failed 00 00 00", false},
    {"I2cStartSecondWriteFails", Bus::I2c, Control::StartLearning, 2, -7,
     "i2c-write 00 00 00 | i2c-write-failed 00 00 02", false},
    {"SpiStop", Bus::Spi, Control::StopLearning, 0, 0, "spi-write 02 00 00 00",
     false},
    {"I2cStop", Bus::I2c, Control::StopLearning, 0, 0, "i2c-write 00 00 00",
     false},
    {"SpiStopFails", Bus::Spi, Control::StopLearning, 1, -7, "spi-failed",
     true},
    {"I2cStopFails", Bus::I2c, Control::StopLearning, 1, -7,
     "i2c-write-failed 00 00 00", true},
    {"SpiInnerStart", Bus::Spi, Control::start_learning, 0, 0,
     "spi-write 02 00 00 00 | spi-write 02 00 00 02", true},
    {"SpiInnerStartFails", Bus::Spi, Control::start_learning, 2, -2,
     "spi-write 02 00 00 00 | spi-failed", false},
    {"I2cInnerStartFails", Bus::I2c, Control::start_learning, 1, -2,
     "i2c-write-failed 00 00 00", false},
    {"SpiInnerStop", Bus::Spi, Control::stop_learning, 0, 0,
     "spi-write 02 00 00 00", false},
    {"SpiInnerStopFails", Bus::Spi, Control::stop_learning, 1, -2, "spi-failed",
     true},
    {"I2cInnerStopFails", Bus::I2c, Control::stop_learning, 1, -2,
     "i2c-write-failed 00 00 00", true},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const ControlCase &c, std::ostream *os) { *os << c.name; }

class LearningControl : public Learning,
                        public ::testing::WithParamInterface<ControlCase> {};

TEST_P(LearningControl, FramesResultAndChipState) {
  const ControlCase &c = GetParam();
  Chip &chip = open(c.bus);
  const bool stopping =
      c.call == Control::StopLearning || c.call == Control::stop_learning;
  // A stop is tested on a chip that is already learning; otherwise a stop that did nothing would
  // also end with learning off. Clearing the events keeps the two start frames out of the compared
  // traffic.
  if (stopping) {
    ASSERT_EQ(m().StartLearning(), 0);
    ASSERT_TRUE(chip.learning());
    nolusim::clear_events();
  }
  // Armed after the preparatory start, whose first write would otherwise use up the fault meant
  // for the stop.
  if (c.failing_write) rig::fail_frame(c.bus, c.failing_write);

  const uint16_t protocol = c.bus == Bus::Spi ? 1 : 2;
  // 99 matches no expected result, so a call that was never made cannot pass.
  int r = 99;
  switch (c.call) {
    case Control::StartLearning: r = m().StartLearning(); break;
    case Control::StopLearning: r = m().StopLearning(); break;
    case Control::start_learning: r = m().start_learning(fd_, protocol); break;
    case Control::stop_learning: r = m().stop_learning(fd_, protocol); break;
  }
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(rig::traffic(), c.traffic);
  EXPECT_EQ(chip.learning(), c.learning_after);
  const LogLine failure{ANDROID_LOG_ERROR, "ERROR : ", "Error in nolu_write\n"};
  if (c.failing_write) {
    EXPECT_TRUE(rig::logged(failure));
  } else {
    EXPECT_EQ(error_lines(), 0);
    // Checks the register itself: 2 after a start, 0 after a stop.
    EXPECT_EQ(chip.control, stopping ? 0 : 2);
  }
  close();
}

INSTANTIATE_TEST_SUITE_P(Learning, LearningControl,
                         ::testing::ValuesIn(kControlCases),
                         [](const ::testing::TestParamInfo<ControlCase> &i) {
                           return i.param.name;
                         });

// ---- learning status -------------------------------------------------------

struct BusCase {
  const char *name;
  Bus bus;
  bool sb;
};

const BusCase kBuses[] = {
    {"Spi", Bus::Spi, false},
    {"I2c", Bus::I2c, false},
    {"SpiSb", Bus::Spi, true},
    {"I2cSb", Bus::I2c, true},
};

void PrintTo(const BusCase &b, std::ostream *os) { *os << b.name; }

std::string bus_case_name(const ::testing::TestParamInfo<BusCase> &i) {
  return i.param.name;
}

// The status request on each bus: 4 bytes on SPI (one more clocked in SB
// mode, where the chip answers a byte late); on I2C the register address
// alone and a 4-byte read.
std::string status_request(const BusCase &b) {
  // SB mode does not change the I2C request, so both I2C cases expect the same text.
  if (b.bus == Bus::I2c) return "i2c-write 00 01 | i2c-read 4";
  return b.sb ? "spi-read 03 00 01 00 00" : "spi-read 03 00 01 00";
}

class LearningStatus : public Learning,
                       public ::testing::WithParamInterface<BusCase> {};

TEST_P(LearningStatus, ReturnsBitZeroOfTheStatusByte) {
  const BusCase &b = GetParam();
  Chip &chip = open(b.bus, b.sb);
  // The values set other bits against bit 0: 0xFE must give 0 although seven bits are set, and
  // 0x03 must give 1, not 3.
  const struct {
    uint8_t status;
    int result;
  } cases[] = {{0x03, 1}, {0xFE, 0}, {0x01, 1}, {0x00, 0}, {0xFF, 1}};
  for (const auto &c : cases) {
    // Formatted without std::hex: UBSan flags the manipulator's Thumb-2
    // address when a gtest message binds it.
    char status[16];
    std::snprintf(status, sizeof status, "status 0x%x", unsigned{c.status});
    SCOPED_TRACE(status);
    nolusim::clear_events();
    chip.status = c.status;
    EXPECT_EQ(m().GetLearningStatus(), c.result);
    EXPECT_EQ(rig::traffic(), status_request(b));
  }
  close();
}

TEST_P(LearningStatus, FailedReadLogsAndReadsAsZero) {
  const BusCase &b = GetParam();
  Chip &chip = open(b.bus, b.sb);
  // With the bit set on the chip, a result of 0 can only come from the failed read.
  chip.status = 1;
  if (b.bus == Bus::Spi)
    nolusim::fail_ioctl(kSpiMessage, 1);
  else
    nolusim::fail(Call::Read, 1);
  EXPECT_EQ(m().GetLearningStatus(), 0);
  EXPECT_TRUE(rig::logged(
      {ANDROID_LOG_ERROR, "ERROR : ", "Error in Reading Learning Status\n"}));
  // Nothing is latched: the next poll sees the bit.
  EXPECT_EQ(m().GetLearningStatus(), 1);
  close();
}

INSTANTIATE_TEST_SUITE_P(Learning, LearningStatus, ::testing::ValuesIn(kBuses),
                         bus_case_name);

// ---- learned carrier -------------------------------------------------------

// The divider request; in SB mode the chip clock is read first.
std::string frequency_requests(const BusCase &b) {
  // The I2C divider answer is 5 bytes from 0x0006, the clock answer 2 bytes from 0x0008. The SPI
  // clock read is the bare 3-byte header.
  if (b.bus == Bus::I2c)
    return std::string(b.sb ? "i2c-write 00 08 | i2c-read 2 | " : "") +
           "i2c-write 00 06 | i2c-read 5";
  return b.sb ? "spi-read 03 00 08 | spi-read 03 00 06 00 00 00"
              : "spi-read 03 00 06 00 00";
}

class LearnedCarrier : public Learning,
                       public ::testing::WithParamInterface<BusCase> {};

// system_clk 12 MHz in the configuration and on the chip.
TEST_P(LearnedCarrier, SystemClockOverDivider) {
  const BusCase &b = GetParam();
  Chip &chip = open(b.bus, b.sb);
  // 12000000 / 315 is 38095.2, truncated to 38095. A divider of 0 gives 0 instead of a division.
  // 12000000 / 100 is 120000, and 120000 - 65536 leaves 54464.
  const struct {
    uint16_t divider;
    int result;
  } cases[] = {
      {315, 38095}, {0, 0}, {100, 54464},  // 120000 keeps its low 16 bits
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "divider " << c.divider);
    nolusim::clear_events();
    chip.divider = c.divider;
    EXPECT_EQ(m().ReadIRFrequency(), c.result);
    EXPECT_EQ(rig::traffic(), frequency_requests(b));
    EXPECT_EQ(error_lines(), 0);
  }
  close();
}

TEST_P(LearnedCarrier, FailedDividerReadLogsAndReadsAsZero) {
  const BusCase &b = GetParam();
  Chip &chip = open(b.bus, b.sb);
  chip.divider = 315;
  const int nth = b.sb ? 2 : 1;  // after the clock read in SB mode
  if (b.bus == Bus::Spi)
    nolusim::fail_ioctl(kSpiMessage, nth);
  else
    nolusim::fail(Call::Read, nth);
  EXPECT_EQ(m().ReadIRFrequency(), 0);
  EXPECT_TRUE(rig::logged(
      {ANDROID_LOG_ERROR, "ERROR : ", "Error in Reading Read IR Freq data\n"}));
  close();
}

INSTANTIATE_TEST_SUITE_P(Learning, LearnedCarrier, ::testing::ValuesIn(kBuses),
                         bus_case_name);

// In SB mode the chip's own clock replaces the configured one; otherwise
// the configured clock is used and the chip's is not read.
TEST_F(Learning, SbModeUsesTheChipClock) {
  for (const BusCase &b : kBuses) {
    SCOPED_TRACE(b.name);
    nolusim::reset();
    Chip &chip = open(b.bus, b.sb);  // SYSTEM_CLK 12000000
    chip.system_freq_khz = 16000;
    chip.divider = 400;
    // 16000 kHz over 400 gives 40000, and the configured 12 MHz gives 30000, so the result shows
    // which clock was used.
    EXPECT_EQ(m().ReadIRFrequency(), b.sb ? 40000 : 30000);
    EXPECT_EQ(*m().system_clk, b.sb ? 16000000 : 12000000);
    EXPECT_EQ(rig::traffic(), frequency_requests(b));
    close();
  }
}

// A failed clock read in SB mode is reported, the configured clock stays,
// and the divider is not read.
TEST_F(Learning, SbModeFailedClockReadReturnsMinus3) {
  // The I2C clock read can fail at the address write or at the answer; the traffic text shows
  // where it stopped.
  const struct {
    const char *name;
    Bus bus;
    Call call;
    const char *traffic;
  } cases[] = {
      {"SpiTransfer", Bus::Spi, Call::Ioctl, "spi-failed"},
      {"I2cRequest", Bus::I2c, Call::Write, "i2c-write-failed 00 08"},
      {"I2cAnswer", Bus::I2c, Call::Read, "i2c-write 00 08 | i2c-read-failed"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    nolusim::reset();
    Chip &chip = open(c.bus, true);
    chip.system_freq_khz = 16000;
    chip.divider = 315;
    if (c.call == Call::Ioctl)
      nolusim::fail_ioctl(kSpiMessage, 1);
    else
      nolusim::fail(c.call, 1);
    // -3 sets a failed clock read apart from a failed divider read, which returns 0.
    EXPECT_EQ(m().ReadIRFrequency(), -3);
    EXPECT_EQ(*m().system_clk, 12000000);
    EXPECT_EQ(rig::traffic(), c.traffic);
    EXPECT_TRUE(rig::logged({ANDROID_LOG_ERROR, "ERROR : ",
                             "Error in system clock frequency read\n"}));
    close();
  }
}

// ---- no bus ----------------------------------------------------------------

TEST_F(Learning, WithoutBusNothingIsSentAndEverythingReadsAsZero) {
  rig::Config config;
  // 3 is neither the SPI protocol (1) nor the I2C one (2).
  config.protocol = "3";
  Chip &chip = open(Bus::Spi, false, config);
  // Nonzero registers make sure that the zeros below do not come from the chip.
  chip.status = 1;
  chip.divider = 315;
  EXPECT_EQ(m().StartLearning(), 0);
  EXPECT_EQ(m().GetLearningStatus(), 0);
  EXPECT_EQ(m().ReadIRFrequency(), 0);
  EXPECT_EQ(m().StopLearning(), 0);
  // Only transfers on the device node are ruled out; other kinds of event may still appear in the
  // record.
  for (const Event &e : nolusim::events())
    EXPECT_FALSE(e.on_node &&
                 (e.kind == EventKind::Ioctl || e.kind == EventKind::Write ||
                  e.kind == EventKind::Read))
        << "bus traffic: " << rig::traffic();
  EXPECT_FALSE(chip.learning());
  close();
}

}  // namespace
