// The modelled chip on its own, through its bus side: where its answers lie
// on SPI (with and without SB mode) and on I2C, and how it tells the SB
// control register from the data buffer around it. The module's tests rely
// on these answers.
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "nolu_sim.h"
#include "support/rig.h"

namespace {

using namespace nolusim;

// A chip with a value in every register the module reads.
void fill(Chip &chip) {
  chip.control = 0;
  chip.status = 0x01;
  chip.rx_length = 0x0104;
  chip.divider = 0x0316;
  chip.system_freq_khz = 0x7530;
  chip.sb_control = 0x84;
  for (size_t i = 0; i < Chip::kDataSize; ++i)
    chip.data[i] = static_cast<uint8_t>(0x40 + i * 7);
  chip.data[0] = 0x11;
  chip.data[1] = 0x22;
  chip.data[2] = 0x33;
}

// Everything a bus access can change.
auto contents(const Chip &chip) {
  return std::make_tuple(chip.control, chip.status, chip.tx_length,
                         chip.rx_length, chip.divider, chip.system_freq_khz,
                         chip.sb_control, chip.data, chip.learning(),
                         chip.emissions.size());
}

class ChipModel : public rig::Test {};

struct SpiReadCase {
  const char *name;
  bool sb_mode;
  std::vector<uint8_t> request;  // clocked out, filler included
  const char *received;
};
void PrintTo(const SpiReadCase &c, std::ostream *os) { *os << c.name; }

class ChipSpiRead : public rig::Test,
                    public ::testing::WithParamInterface<SpiReadCase> {};

TEST_P(ChipSpiRead, AnswerPosition) {
  const SpiReadCase &c = GetParam();
  Chip chip(Bus::Spi);
  fill(chip);
  chip.sb_mode = c.sb_mode;
  std::vector<uint8_t> rx(c.request.size(), 0);
  chip.spi_transfer(c.request.data(), rx.data(), rx.size());
  EXPECT_EQ(nolusim::hex(rx), c.received);
  EXPECT_EQ(chip.notes, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    ChipModel, ChipSpiRead,
    ::testing::Values(
        SpiReadCase{"SystemFrequency", false, rig::bytes({0x03, 0x00, 0x08}),
                    "30 75 00"},
        SpiReadCase{"SystemFrequencySb", true, rig::bytes({0x03, 0x00, 0x08}),
                    "FF 30 75"},
        SpiReadCase{"SbControl", false, rig::bytes({0x03, 0x10, 0x02}),
                    "84 FF FF"},
        SpiReadCase{"SbControlSb", true, rig::bytes({0x03, 0x10, 0x02}),
                    "FF 84 FF"},
        SpiReadCase{"Status", false, rig::bytes({0x03, 0x00, 0x01, 0x00}),
                    "FF FF FF 01"},
        SpiReadCase{"StatusSb", true,
                    rig::bytes({0x03, 0x00, 0x01, 0x00, 0x00}),
                    "FF FF FF FF 01"},
        // Without the extra byte the late answer is not clocked at all.
        SpiReadCase{"StatusSbUnextended", true,
                    rig::bytes({0x03, 0x00, 0x01, 0x00}), "FF FF FF FF"},
        SpiReadCase{"RxLength", false,
                    rig::bytes({0x03, 0x00, 0x04, 0x00, 0x00}),
                    "FF FF FF 04 01"},
        SpiReadCase{"RxLengthSb", true,
                    rig::bytes({0x03, 0x00, 0x04, 0x00, 0x00, 0x00}),
                    "FF FF FF FF 04 01"},
        SpiReadCase{"Divider", false,
                    rig::bytes({0x03, 0x00, 0x06, 0x00, 0x00}),
                    "FF FF FF 16 03"},
        SpiReadCase{"DataBuffer", false,
                    rig::bytes({0x03, 0x08, 0x00, 0x00, 0x00, 0x00}),
                    "FF FF FF 11 22 33"},
        SpiReadCase{"DataBufferSb", true,
                    rig::bytes({0x03, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}),
                    "FF FF FF FF 11 22 33"}),
    [](const ::testing::TestParamInfo<SpiReadCase> &i) {
      return i.param.name;
    });

// At 0x1002 a one-byte write reaches the SB control register, a longer one
// the data buffer.
TEST_F(ChipModel, SpiWriteAtSbControlAddress) {
  Chip chip(Bus::Spi);
  const auto control = rig::bytes({0x02, 0x10, 0x02, 0x5A});
  chip.spi_transfer(control.data(), nullptr, control.size());
  EXPECT_EQ(chip.sb_control, 0x5A);
  EXPECT_EQ(chip.data[0x802], 0x00);

  const auto data = rig::bytes({0x02, 0x10, 0x02, 0x66, 0x77});
  chip.spi_transfer(data.data(), nullptr, data.size());
  EXPECT_EQ(chip.sb_control, 0x5A);
  EXPECT_EQ(chip.data[0x802], 0x66);
  EXPECT_EQ(chip.data[0x803], 0x77);
}

struct I2cReadCase {
  const char *name;
  uint16_t address;
  size_t len;
  const char *received;
};
void PrintTo(const I2cReadCase &c, std::ostream *os) { *os << c.name; }

class ChipI2cRead : public rig::Test,
                    public ::testing::WithParamInterface<I2cReadCase> {};

// A read request is the two address bytes alone, then the read. Register
// answers lie where SPI has them; the data buffer reads from the first byte
// on; and the request changes nothing in the chip.
TEST_P(ChipI2cRead, AnswerPositionAndNothingWritten) {
  const I2cReadCase &c = GetParam();
  Chip chip(Bus::I2c);
  fill(chip);
  const auto before = contents(chip);
  const auto request = rig::bytes({c.address >> 8, c.address & 0xFF});
  chip.i2c_write(request.data(), request.size());
  EXPECT_EQ(contents(chip), before) << "the address write changed the chip";
  std::vector<uint8_t> in(c.len, 0);
  chip.i2c_read(in.data(), in.size());
  EXPECT_EQ(nolusim::hex(in), c.received);
  EXPECT_EQ(contents(chip), before);
  // Read again: the pointer stays, the answer is the same.
  std::vector<uint8_t> again(c.len, 0);
  chip.i2c_read(again.data(), again.size());
  EXPECT_EQ(again, in);
  EXPECT_EQ(chip.notes, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    ChipModel, ChipI2cRead,
    ::testing::Values(I2cReadCase{"SystemFrequency", 0x0008, 2, "30 75"},
                      I2cReadCase{"SbControl", 0x1002, 1, "84"},
                      I2cReadCase{"Status", 0x0001, 4, "FF FF FF 01"},
                      I2cReadCase{"RxLength", 0x0004, 5, "FF FF FF 04 01"},
                      I2cReadCase{"Divider", 0x0006, 5, "FF FF FF 16 03"},
                      I2cReadCase{"DataBuffer", 0x0800, 3, "11 22 33"}),
    [](const ::testing::TestParamInfo<I2cReadCase> &i) {
      return i.param.name;
    });

// A write with data after the address commits it when the transaction
// ends, with no later transaction needed: filler that a read request must
// not carry zeroes what it covers, or is refused and noted on a read-only
// register.
struct I2cWriteCase {
  const char *name;
  std::vector<uint8_t> frame;
  void (*change)(Chip &chip);  // what the write does to a filled chip
  size_t notes;
};
void PrintTo(const I2cWriteCase &c, std::ostream *os) { *os << c.name; }

class ChipI2cWrite : public rig::Test,
                     public ::testing::WithParamInterface<I2cWriteCase> {};

TEST_P(ChipI2cWrite, CommitsWhenTheTransactionEnds) {
  const I2cWriteCase &c = GetParam();
  Chip chip(Bus::I2c);
  fill(chip);
  Chip expected = chip;
  c.change(expected);
  chip.i2c_write(c.frame.data(), c.frame.size());
  EXPECT_EQ(contents(chip), contents(expected));
  EXPECT_EQ(chip.notes.size(), c.notes) << ::testing::PrintToString(chip.notes);
}

INSTANTIATE_TEST_SUITE_P(
    ChipModel, ChipI2cWrite,
    ::testing::Values(
        I2cWriteCase{"Divider", rig::bytes({0x00, 0x06, 0x34, 0x12}),
                     [](Chip &c) { c.divider = 0x1234; }, 0},
        I2cWriteCase{"SbControl", rig::bytes({0x10, 0x02, 0x85}),
                     [](Chip &c) { c.sb_control = 0x85; }, 0},
        I2cWriteCase{"DividerFiller", rig::bytes({0x00, 0x06, 0x00, 0x00}),
                     [](Chip &c) { c.divider = 0; }, 0},
        I2cWriteCase{"DataFiller", rig::bytes({0x08, 0x00, 0x00, 0x00, 0x00}),
                     [](Chip &c) { c.data[0] = c.data[1] = c.data[2] = 0; }, 0},
        I2cWriteCase{"StatusFiller", rig::bytes({0x00, 0x01, 0x00}),
                     [](Chip &) {}, 1},
        I2cWriteCase{"RxLengthFiller", rig::bytes({0x00, 0x04, 0x00, 0x00}),
                     [](Chip &) {}, 2}),
    [](const ::testing::TestParamInfo<I2cWriteCase> &i) {
      return i.param.name;
    });

}  // namespace

namespace {

// Transmission starts in every state the chip can be in: a start that the
// chip cannot carry out as asked is kept, with the reason, not made good.
struct StartCase {
  const char *name;
  std::vector<std::vector<uint8_t>> frames;  // SPI write frames, in order
  size_t emissions;
  bool consistent;
  std::vector<std::string> problems;  // each appears in Emission::problem
  std::vector<uint16_t> ticks;        // the first ticks sent
  size_t count;                       // how many were sent
};
void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

const std::vector<uint8_t> kUpload = {0x02, 0x08, 0x00, 0x56, 0x01, 0xAB, 0x00};
const std::vector<uint8_t> kLength4 = {0x02, 0x00, 0x02, 0x04, 0x00};
const std::vector<uint8_t> kDivider315 = {0x02, 0x00, 0x06, 0x3B, 0x01};
const std::vector<uint8_t> kIdle = {0x02, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kStart = {0x02, 0x00, 0x00, 0x01};

class ChipStart : public rig::Test,
                  public ::testing::WithParamInterface<StartCase> {};

TEST_P(ChipStart, RecordsWhatLeftTheLed) {
  const StartCase &c = GetParam();
  Chip chip(Bus::Spi);
  for (const auto &f : c.frames) chip.spi_transfer(f.data(), nullptr, f.size());
  ASSERT_EQ(chip.emissions.size(), c.emissions);
  if (c.emissions == 0) return;
  const nolusim::Emission &e = chip.emissions.back();
  EXPECT_EQ(e.consistent, c.consistent) << e.problem;
  for (const std::string &p : c.problems)
    EXPECT_NE(e.problem.find(p), std::string::npos) << e.problem;
  ASSERT_EQ(e.ticks.size(), c.count);
  EXPECT_EQ(
      std::vector<uint16_t>(e.ticks.begin(), e.ticks.begin() + c.ticks.size()),
      c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    ChipModel, ChipStart,
    ::testing::Values(StartCase{"Uploaded",
                                {kUpload, kLength4, kDivider315, kIdle, kStart},
                                1,
                                true,
                                {},
                                {342, 171},
                                2},
                      StartCase{"DividerZero",
                                {kUpload, kLength4, kIdle, kStart},
                                1,
                                false,
                                {"divider is 0"},
                                {342, 171},
                                2},
                      StartCase{"LengthBeyondUpload",
                                {kUpload,
                                 {0x02, 0x00, 0x02, 0x08, 0x00},
                                 kDivider315,
                                 kIdle,
                                 kStart},
                                1,
                                false,
                                {"exceeds the 4 bytes uploaded"},
                                {342, 171, 0, 0},
                                4},
                      StartCase{"OddLength",
                                {kUpload,
                                 {0x02, 0x00, 0x02, 0x03, 0x00},
                                 kDivider315,
                                 kIdle,
                                 kStart},
                                1,
                                false,
                                {"odd TX length 3"},
                                {342},
                                1},
                      StartCase{"LengthBeyondBuffer",
                                {kUpload,
                                 {0x02, 0x00, 0x02, 0x02, 0x10},
                                 kDivider315,
                                 kIdle,
                                 kStart},
                                1,
                                false,
                                {"exceeds the 4096-byte data buffer"},
                                {342, 171},
                                2048},
                      // Each start needs its own upload.
                      StartCase{"SecondStartWithoutUpload",
                                {kUpload, kLength4, kDivider315, kIdle, kStart,
                                 kIdle, kStart},
                                2,
                                false,
                                {"exceeds the 0 bytes uploaded"},
                                {342, 171},
                                2},
                      StartCase{"StartWithoutStop",
                                {kUpload, kLength4, kDivider315, kIdle, kStart,
                                 kUpload, kStart},
                                1,
                                true,
                                {},
                                {342, 171},
                                2}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
