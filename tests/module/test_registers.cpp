// The chip's register reads and the system-clock read, on both buses and in
// SB mode, inside a connection opened with DeviceInit.
#include <linux/spi/spidev.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

constexpr int kError = 6;
constexpr unsigned long kMessage = SPI_IOC_MESSAGE(1);

std::vector<std::string> first(std::vector<std::string> v, size_t n) {
  if (v.size() > n) v.resize(n);
  return v;
}

// ---- System clock --------------------------------------------------------

class ChipClock : public rig::Test {};

struct ClockCase {
  const char *name;
  Bus bus;
  bool sb;
  uint16_t khz;
  std::vector<std::string> frames;
  int result;
};
void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

class SystemFrequency : public rig::Test,
                        public ::testing::WithParamInterface<ClockCase> {};

TEST_P(SystemFrequency, ReadsTheChipClockInKilohertz) {
  const ClockCase &c = GetParam();
  nolusim::Chip &chip = rig::setup_path(c.bus, c.sb);
  chip.system_freq_khz = c.khz;
  ASSERT_EQ(m().DeviceInit(), 0);
  nolusim::clear_events();

  EXPECT_EQ(m().ReadIRSystemFrequency(), c.result);
  EXPECT_EQ(rig::transactions(), c.frames);
  EXPECT_EQ(nolusim::logs(), std::vector<LogLine>{});
  EXPECT_EQ(m().DeviceExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, SystemFrequency,
    ::testing::Values(
        ClockCase{"Spi",
                  Bus::Spi,
                  false,
                  0x7530,
                  {"spi 03 00 08 -> 30 75 00"},
                  30000000},
        // The chip answers one byte late; the first byte is dropped by the
        // shift and the transfer needs no extra byte.
        ClockCase{"SpiSb",
                  Bus::Spi,
                  true,
                  0x7530,
                  {"spi 03 00 08 -> FF 30 75"},
                  30000000},
        ClockCase{"I2c",
                  Bus::I2c,
                  false,
                  12000,
                  {"write 00 08", "read E0 2E"},
                  12000000},
        ClockCase{"I2cSb",
                  Bus::I2c,
                  true,
                  12000,
                  {"write 00 08", "read E0 2E"},
                  12000000},
        ClockCase{"Highest",
                  Bus::Spi,
                  false,
                  0xFFFF,
                  {"spi 03 00 08 -> FF FF 00"},
                  65535000}),
    [](const ::testing::TestParamInfo<ClockCase> &i) { return i.param.name; });

// Without a bus the request stays in the buffer: 03 00 08 reads as 3 kHz.
TEST_F(ChipClock, SystemFrequencyWithoutBusIsTheRequestByte) {
  for (const char *sb : {"0", "1"}) {
    nolusim::reset();
    rig::Config config;
    config.protocol = "3";
    config.enable_sb = sb;
    rig::setup_spi(config);
    ASSERT_EQ(m().DeviceInit(), 0);
    nolusim::clear_events();
    EXPECT_EQ(m().ReadIRSystemFrequency(), 3000) << "ENABLE_SB " << sb;
    EXPECT_TRUE(nolusim::events().empty()) << "ENABLE_SB " << sb;
    EXPECT_EQ(m().DeviceExit(), 0);
  }
}

struct ClockFailureCase {
  const char *name;
  Bus bus;
  void (*arm)();
  LogLine bus_log;
};
void PrintTo(const ClockFailureCase &c, std::ostream *os) { *os << c.name; }

class SystemFrequencyFailure
    : public rig::Test,
      public ::testing::WithParamInterface<ClockFailureCase> {};

// A failed read is a negative clock, never a clock of 0 Hz.
TEST_P(SystemFrequencyFailure, IsMinusThree) {
  const ClockFailureCase &c = GetParam();
  rig::setup_path(c.bus, false);
  ASSERT_EQ(m().DeviceInit(), 0);
  nolusim::clear_events();
  c.arm();
  EXPECT_EQ(m().ReadIRSystemFrequency(), -3);
  const LogLine bus_error =
      c.bus == Bus::Spi
          ? LogLine{kError, "ERROR : ", "Error in Reading spi data\n"}
          : LogLine{kError, "ERROR : ", "Error in Reading i2c data\n"};
  EXPECT_EQ(nolusim::logs(),
            (std::vector<LogLine>{
                c.bus_log,
                bus_error,
                {kError,
                 "ERROR : ", "Error in Reading Read IR System Freq data\n"}}));
  EXPECT_EQ(m().DeviceExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, SystemFrequencyFailure,
    ::testing::Values(ClockFailureCase{"Spi",
                                       Bus::Spi,
                                       [] { nolusim::fail_ioctl(kMessage, 1); },
                                       {kError, "ERROR", "SPI read error\n"}},
                      ClockFailureCase{"I2c",
                                       Bus::I2c,
                                       [] { nolusim::fail(Call::Read, 1); },
                                       {kError, "LOG_TAG : ", " I2C read\n"}}),
    [](const ::testing::TestParamInfo<ClockFailureCase> &i) {
      return i.param.name;
    });

// In SB mode the chip's clock replaces the configured one before the
// divider is turned into a carrier; a failed clock read leaves the
// configured clock in place and fails the caller.
TEST_F(ChipClock, FailedClockReadKeepsTheConfiguredClock) {
  rig::Config config;
  config.enable_sb = "1";
  nolusim::Chip &chip = rig::setup_spi(config);
  chip.divider = 790;
  ASSERT_EQ(m().DeviceInit(), 0);
  ASSERT_EQ(*m().system_clk, 12000000);
  nolusim::clear_events();

  nolusim::fail_ioctl(kMessage, 1);
  EXPECT_EQ(m().ReadIRFrequency(), -3);
  const auto logs = nolusim::logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(
      logs.back(),
      (LogLine{kError, "ERROR : ", "Error in system clock frequency read\n"}));
  EXPECT_EQ(*m().system_clk, 12000000);
  // Nothing after the failed clock read.
  EXPECT_EQ(nolusim::events_of(EventKind::Ioctl).back().request, kMessage);
  EXPECT_EQ(m().DeviceExit(), 0);
}

// ---- Register reads ------------------------------------------------------

// Learned code held by the chip for the length reads: 130 entries, 1000 on.
constexpr uint16_t kLearnedBytes = 0x0104;
uint32_t g_code[NOLU_IR_MAX_LEARNED_ENTRIES];

void hold_code(nolusim::Chip &chip) {
  chip.rx_length = kLearnedBytes;
  for (int k = 0; k < kLearnedBytes / 2; ++k) {
    chip.data[2 * k] = static_cast<uint8_t>((1000 + k) & 0xFF);
    chip.data[2 * k + 1] = static_cast<uint8_t>((1000 + k) >> 8);
  }
}

struct RegisterCase {
  const char *name;
  Bus bus;
  bool sb;
  void (*prepare)(nolusim::Chip &);
  int (*call)(rig::Module &);
  std::vector<std::string> frames;  // the call's first transactions
  int result;
  bool code;  // the call read the learned code into g_code
};
void PrintTo(const RegisterCase &c, std::ostream *os) { *os << c.name; }

class RegisterRead : public rig::Test,
                     public ::testing::WithParamInterface<RegisterCase> {};

// The answer lies at the same buffer positions on both buses and, after the
// shift, in SB mode; in SB mode on SPI the transfer is one byte longer than
// the request where the last answer byte would otherwise not be clocked.
TEST_P(RegisterRead, AnswerIsTakenFromClockedBytes) {
  const RegisterCase &c = GetParam();
  nolusim::Chip &chip = rig::setup_path(c.bus, c.sb);
  chip.system_freq_khz = 30000;  // differs from the configured 12 MHz
  c.prepare(chip);
  ASSERT_EQ(m().DeviceInit(), 0);
  nolusim::clear_events();

  EXPECT_EQ(c.call(m()), c.result);
  EXPECT_EQ(first(rig::transactions(), c.frames.size()), c.frames);
  if (c.code) {
    for (int k = 0; k < kLearnedBytes / 2; ++k)
      ASSERT_EQ(g_code[k], 1000u + k) << "entry " << k;
  }
  EXPECT_EQ(m().DeviceExit(), 0);
}

const RegisterCase kRegisterCases[] = {
    {"StatusSpi",
     Bus::Spi,
     false,
     [](nolusim::Chip &ch) { ch.status = 1; },
     [](rig::Module &m) { return m.GetLearningStatus(); },
     {"spi 03 00 01 00 -> FF FF FF 01"},
     1,
     false},
    {"StatusSpiSb",
     Bus::Spi,
     true,
     [](nolusim::Chip &ch) { ch.status = 1; },
     [](rig::Module &m) { return m.GetLearningStatus(); },
     {"spi 03 00 01 00 00 -> FF FF FF FF 01"},
     1,
     false},
    {"StatusI2c",
     Bus::I2c,
     false,
     [](nolusim::Chip &ch) { ch.status = 1; },
     [](rig::Module &m) { return m.GetLearningStatus(); },
     {"write 00 01", "read FF FF FF 01"},
     1,
     false},
    // Divider 790 (0x0316): 12 MHz configured / 790 = 15189 Hz; in SB mode
    // the chip's 30 MHz (0x7530 kHz) is read first, 30 MHz / 790 = 37974.
    {"DividerSpi",
     Bus::Spi,
     false,
     [](nolusim::Chip &ch) { ch.divider = 790; },
     [](rig::Module &m) { return m.ReadIRFrequency(); },
     {"spi 03 00 06 00 00 -> FF FF FF 16 03"},
     15189,
     false},
    {"DividerSpiSb",
     Bus::Spi,
     true,
     [](nolusim::Chip &ch) { ch.divider = 790; },
     [](rig::Module &m) { return m.ReadIRFrequency(); },
     {"spi 03 00 08 -> FF 30 75", "spi 03 00 06 00 00 00 -> FF FF FF FF 16 03"},
     37974,
     false},
    {"DividerI2c",
     Bus::I2c,
     false,
     [](nolusim::Chip &ch) { ch.divider = 790; },
     [](rig::Module &m) { return m.ReadIRFrequency(); },
     {"write 00 06", "read FF FF FF 16 03"},
     15189,
     false},
    // RX length 0x0104 bytes: 130 entries (the high byte matters).
    {"RxLengthSpi",
     Bus::Spi,
     false,
     hold_code,
     [](rig::Module &m) { return m.ReadIRCode(g_code); },
     {"spi 03 00 04 00 00 -> FF FF FF 04 01"},
     130,
     true},
    {"RxLengthSpiSb",
     Bus::Spi,
     true,
     hold_code,
     [](rig::Module &m) { return m.ReadIRCode(g_code); },
     {"spi 03 00 04 00 00 00 -> FF FF FF FF 04 01"},
     130,
     true},
    {"RxLengthI2c",
     Bus::I2c,
     false,
     hold_code,
     [](rig::Module &m) { return m.ReadIRCode(g_code); },
     {"write 00 04", "read FF FF FF 04 01"},
     130,
     true},
};

INSTANTIATE_TEST_SUITE_P(Registers, RegisterRead,
                         ::testing::ValuesIn(kRegisterCases),
                         [](const ::testing::TestParamInfo<RegisterCase> &i) {
                           return i.param.name;
                         });

// A chip clock read in SB mode replaces the configured clock for the
// carrier computation.
TEST_F(ChipClock, SbModeClockReplacesConfiguredClock) {
  rig::Config config;
  config.enable_sb = "1";
  nolusim::Chip &chip = rig::setup_spi(config);
  chip.system_freq_khz = 30000;
  chip.divider = 790;
  ASSERT_EQ(m().DeviceInit(), 0);
  EXPECT_EQ(*m().system_clk, 12000000);
  EXPECT_EQ(m().ReadIRFrequency(), 37974);
  EXPECT_EQ(*m().system_clk, 30000000);
  EXPECT_EQ(m().DeviceExit(), 0);
}

}  // namespace
