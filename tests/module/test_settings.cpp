// The module's process-wide settings: their values before the first
// configuration load, and how each load through DeviceInit updates them.
// The private ones (bus, power switch, payload length) are watched through
// what the module then does on the bus.
#include <linux/spi/spidev.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

// PowerOn is expected to issue this request; the tests compare it with the recorded ioctl, whose
// value is 1 for on.
constexpr unsigned long kIrtxPower = 0x40046B0A;

// The four exported settings.
struct Exported {
  int32_t system_clk;
  // The configuration text for this one is read as hexadecimal, with or without a prefix: both 48
  // and 0x50 appear below and give 0x48 and 0x50.
  int32_t i2c_addr;
  int32_t self_ln_vl;
  // Unlike the other three, this one does not survive a load that fails to set it; it falls back
  // to 0.
  int32_t enable_sb;
  bool operator==(const Exported &o) const {
    return system_clk == o.system_clk && i2c_addr == o.i2c_addr &&
           self_ln_vl == o.self_ln_vl && enable_sb == o.enable_sb;
  }
};

// GoogleTest finds this overload by argument type and uses it in failure messages. The stream goes
// back to decimal after the address, otherwise self_ln_vl and ENABLE_SB would print in hexadecimal
// too.
void PrintTo(const Exported &e, std::ostream *os) {
  *os << "{system_clk " << e.system_clk << ", i2c_addr 0x" << std::hex
      << e.i2c_addr << std::dec << ", self_ln_vl " << e.self_ln_vl
      << ", ENABLE_SB " << e.enable_sb << "}";
}

// The configuration text without the line of one key.
std::string without(const std::string &text, const std::string &key) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The newline stays with its line, so a removed line leaves no blank one behind. A last line
    // without a newline ends at the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    // The equals sign is part of the comparison, so a longer key that merely starts with this one
    // is kept. A line shorter than the key compares unequal and is kept too.
    if (line.compare(0, key.size() + 1, key + "=") != 0) out += line;
    at = end;
  }
  return out;
}

// The values are passed as text rather than numbers so that a case can give negative or unreadable
// ones such as "zz". Whatever is not set here keeps the default of rig::Config.
rig::Config config(const std::string &clk, const std::string &i2c,
                   const std::string &self, const std::string &sb) {
  rig::Config c;
  c.system_clk = clk;
  c.i2c_address = i2c;
  c.self_learning = self;
  c.enable_sb = sb;
  return c;
}

// Byte sizes of the data-buffer writes among the frames, in order.
std::vector<size_t> upload_sizes() {
  std::vector<size_t> out;
  for (const Frame &f : nolusim::frames()) {
    size_t at;
    // An SPI write carries the byte 0x02 ahead of the address, while an I2C write begins with the
    // address itself. Frames too short to hold an address are skipped before they are indexed.
    if (f.kind == Frame::SpiWrite && f.out.size() >= 3 && f.out[0] == 0x02)
      at = 1;
    else if (f.kind == Frame::I2cWrite && f.out.size() >= 2)
      at = 0;
    else
      continue;
    // The address is sent high byte first, so 08 00 reads as 0x0800.
    const unsigned address = f.out[at] << 8 | f.out[at + 1];
    // The window is 4096 bytes, which is 2048 entries of two bytes. The size kept is that of the
    // whole frame, header included, so 12 data bytes in one SPI write count as 15.
    if (address >= 0x0800 && address < 0x1800) out.push_back(f.out.size());
  }
  return out;
}

std::vector<uint32_t> ticks(int count) {
  std::vector<uint32_t> t;
  // Consecutive values from 20 make a lost or misplaced entry visible; the first two go out as 14
  // 00 15 00. Even 2047 entries end at 2066, well within 16 bits.
  for (int i = 0; i < count; ++i) t.push_back(static_cast<uint32_t>(20 + i));
  return t;
}

class Settings : public rig::Test {
 protected:
  Exported exported() {
    // Each call reads through the module's pointers again, so a call after a load sees what that
    // load left.
    return {*m().system_clk, *m().i2c_addr, *m().self_ln_vl, *m().ENABLE_SB};
  }
  // One configuration load inside a full connection.
  void connect_and_close() {
    // A failing ASSERT leaves only this helper, not the calling test, whose later checks still
    // run.
    ASSERT_EQ(m().DeviceInit(), 0);
    ASSERT_EQ(m().DeviceExit(), 0);
  }
};

TEST_F(Settings, ExportedValuesBeforeAnyLoad) {
  // The inner parentheses keep the preprocessor from splitting the braced list at its commas into
  // extra macro arguments.
  EXPECT_EQ(exported(), (Exported{0, 0, 1, 0}));
}

TEST_F(Settings, BusIsSpiBeforeAnyLoad) {
  // No connection: the read goes nowhere, but the path it takes and the
  // failure it logs are the SPI ones.
  EXPECT_EQ(m().GetLearningStatus(), 0);
  // The status comes back as 0 although the read failed, so the log and the ioctls are what tell
  // which bus was tried.
  const std::vector<LogLine> logs = nolusim::logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      LogLine{ANDROID_LOG_ERROR,
                              "ERROR : ", "Error in Reading spi data\n"}),
            logs.end());
  for (const LogLine &l : logs)
    EXPECT_EQ(l.text.find("I2C"), std::string::npos);
  const std::vector<Event> ioctls = nolusim::events_of(EventKind::Ioctl);
  ASSERT_FALSE(ioctls.empty());
  // Setting the mode is the first step on SPI; on I2C the first ioctl would be the slave address,
  // as SettingsProtocol checks.
  EXPECT_EQ(ioctls[0].request, SPI_IOC_WR_MODE);
  EXPECT_FALSE(ioctls[0].on_node);
}

TEST_F(Settings, PowerRequestsAreOnBeforeAnyLoad) {
  // SPI with power management: PowerOn asks the driver, which is not there.
  EXPECT_EQ(m().PowerOn(), -7);
  const std::vector<Event> ioctls = nolusim::events_of(EventKind::Ioctl);
  // The one request proves that the setting is on, even though it fails: with power requests off,
  // PowerOn issues no ioctl and returns 0 (see SettingsPower).
  ASSERT_EQ(ioctls.size(), 1u);
  EXPECT_EQ(ioctls[0].request, kIrtxPower);
  EXPECT_FALSE(ioctls[0].on_node);
}

struct TwoLoads {
  const char *name;
  // The first load is always a complete configuration; the second is raw text because some cases
  // leave keys out.
  rig::Config first;
  std::string second;   // configuration text of the second load
  bool second_missing;  // the file is gone at the second load
  Exported after_first;
  Exported after_second;
};

void PrintTo(const TwoLoads &c, std::ostream *os) { *os << c.name; }

class SettingsTwoLoads : public Settings,
                         public ::testing::WithParamInterface<TwoLoads> {};

// A value of 0 or more replaces the stored one, and a negative, unreadable or absent one leaves it
// alone. ENABLE_SB differs: it goes back to 0 unless the load itself sets it.
TEST_P(SettingsTwoLoads, UpdateRule) {
  const TwoLoads &c = GetParam();
  rig::setup_spi(c.first);
  connect_and_close();
  EXPECT_EQ(exported(), c.after_first);

  if (c.second_missing) {
    // DeviceInit must fail here, so connect_and_close cannot be used. The settings are still
    // compared afterwards, since even a failed load clears ENABLE_SB, and no node may be left
    // open.
    nolusim::remove_config();
    EXPECT_EQ(m().DeviceInit(), -1);
    EXPECT_EQ(nolusim::open_node_count(), 0);
  } else {
    nolusim::set_config(c.second);
    connect_and_close();
  }
  EXPECT_EQ(exported(), c.after_second);
}

// Cases that expect a value to be kept first load one that differs from its initial value, for
// example self_ln_vl 0 against the initial 1. Otherwise keeping the value and falling back to the
// initial one would look the same.
INSTANTIATE_TEST_SUITE_P(
    Loads, SettingsTwoLoads,
    ::testing::Values(
        TwoLoads{"SecondLoadOverwrites",
                 config("12000000", "48", "1", "0"),
                 config("24000000", "0x50", "0", "0").text(),
                 false,
                 {12000000, 0x48, 1, 0},
                 {24000000, 0x50, 0, 0}},
        TwoLoads{"NegativeOrUnreadableKeepsPrevious",
                 config("16000000", "21", "0", "0"),
                 config("-1", "zz", "-5", "0").text(),
                 false,
                 {16000000, 0x21, 0, 0},
                 {16000000, 0x21, 0, 0}},
        TwoLoads{"NegativeHexAddressKeepsPrevious",
                 config("16000000", "21", "0", "0"),
                 config("16000000", "-1", "0", "0").text(),
                 false,
                 {16000000, 0x21, 0, 0},
                 {16000000, 0x21, 0, 0}},
        TwoLoads{"ZeroIsStored",
                 config("16000000", "21", "5", "0"),
                 config("0", "0", "0", "0").text(),
                 false,
                 {16000000, 0x21, 5, 0},
                 {0, 0, 0, 0}},
        TwoLoads{"KeysAbsentKeepPrevious",
                 config("16000000", "21", "0", "0"),
                 "# clock and bus as before\nDEVICE_NAME=/dev/spidev0.0\n",
                 false,
                 {16000000, 0x21, 0, 0},
                 {16000000, 0x21, 0, 0}},
        TwoLoads{
            "EnableSbResetWithoutItsKey",
            config("12000000", "48", "1", "1"),
            without(config("12000000", "48", "1", "1").text(), "ENABLE_SB"),
            false,
            {12000000, 0x48, 1, 1},
            {12000000, 0x48, 1, 0}},
        TwoLoads{"EnableSbResetByNegativeValue",
                 config("12000000", "48", "1", "1"),
                 config("12000000", "48", "1", "-1").text(),
                 false,
                 {12000000, 0x48, 1, 1},
                 {12000000, 0x48, 1, 0}},
        TwoLoads{"MissingFileResetsOnlyEnableSb",
                 config("16000000", "21", "0", "1"),
                 "",
                 true,
                 {16000000, 0x21, 0, 1},
                 {16000000, 0x21, 0, 0}}),
    [](const ::testing::TestParamInfo<TwoLoads> &info) {
      // GoogleTest accepts only letters, digits and underscores here, and the names must be unique
      // within the suite.
      return std::string(info.param.name);
    });

// Which bus the frames of a SendIR take.
enum class Seen { Spi, I2c, Nothing };

struct ProtocolCase {
  const char *value;
  Bus node;
  Seen seen;
};

void PrintTo(const ProtocolCase &c, std::ostream *os) {
  *os << "PROTOCOL=" << c.value;
}

class SettingsProtocol : public Settings,
                         public ::testing::WithParamInterface<ProtocolCase> {};

// 65538 is 0x10002, whose low 16 bits are 2, so it selects I2C just as 2 does; 65537 likewise acts
// as 1. The value -2 is not stored at all, so the initial SPI remains.
TEST_P(SettingsProtocol, LowSixteenBitsSelectTheBus) {
  const ProtocolCase &c = GetParam();
  rig::Config cfg;
  cfg.protocol = c.value;
  const char *node = c.node == Bus::I2c ? rig::kI2cNode : rig::kSpiNode;
  cfg.device_name = node;
  nolusim::set_config(cfg.text());
  nolusim::add_node(node, c.node);

  ASSERT_EQ(m().DeviceInit(), 0);
  const std::vector<uint32_t> t = ticks(2);
  // SendIR reports 0 even for a protocol such as 3 that selects neither bus, so only the recorded
  // frames and ioctls tell the cases apart.
  EXPECT_EQ(m().SendIR(t.data(), 38000, 2), 0);
  EXPECT_EQ(m().DeviceExit(), 0);

  const std::vector<Frame> frames = nolusim::frames();
  const std::vector<Event> ioctls = nolusim::events_of(EventKind::Ioctl);
  switch (c.seen) {
    case Seen::Spi:
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames[0].kind, Frame::SpiWrite);
      // After 02 and the address 0x0800 come the entries 20 and 21, each low byte first, unlike
      // the address.
      EXPECT_EQ(nolusim::hex(frames[0].out), "02 08 00 14 00 15 00");
      break;
    case Seen::I2c:
      ASSERT_FALSE(ioctls.empty());
      EXPECT_EQ(ioctls[0].request, 0x0703u);  // slave address right away
      EXPECT_EQ(ioctls[0].value, 0x48u);
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames[0].kind, Frame::I2cWrite);
      EXPECT_EQ(nolusim::hex(frames[0].out), "08 00 14 00 15 00");
      break;
    case Seen::Nothing:
      EXPECT_TRUE(frames.empty()) << rig::hex_frames(frames);
      EXPECT_TRUE(ioctls.empty());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingsProtocol,
    ::testing::Values(ProtocolCase{"2", Bus::I2c, Seen::I2c},
                      ProtocolCase{"65538", Bus::I2c, Seen::I2c},
                      ProtocolCase{"1", Bus::Spi, Seen::Spi},
                      ProtocolCase{"65537", Bus::Spi, Seen::Spi},
                      ProtocolCase{"3", Bus::Spi, Seen::Nothing},
                      ProtocolCase{"65539", Bus::Spi, Seen::Nothing},
                      ProtocolCase{"-2", Bus::Spi, Seen::Spi}));

TEST_F(Settings, NegativeProtocolKeepsThePreviousBus) {
  rig::Config cfg;
  // The first load picks I2C because SPI is the initial bus: a negative value that reset the
  // setting instead of keeping it would then show up as SPI frames.
  cfg.protocol = "2";
  cfg.device_name = rig::kI2cNode;
  nolusim::set_config(cfg.text());
  nolusim::add_node(rig::kI2cNode, Bus::I2c);
  connect_and_close();

  cfg.protocol = "-1";
  nolusim::set_config(cfg.text());
  // Dropping the first connection's events makes sure that the frames checked below come from the
  // second one.
  nolusim::clear_events();
  ASSERT_EQ(m().DeviceInit(), 0);
  const std::vector<uint32_t> t = ticks(2);
  EXPECT_EQ(m().SendIR(t.data(), 38000, 2), 0);
  EXPECT_EQ(m().DeviceExit(), 0);
  const std::vector<Frame> frames = nolusim::frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].kind, Frame::I2cWrite);
  EXPECT_EQ(nolusim::hex(frames[0].out), "08 00 14 00 15 00");
}

struct PowerCase {
  const char *value;
  bool requested;
};

void PrintTo(const PowerCase &c, std::ostream *os) {
  *os << "POWER_MANAGEMENT=" << c.value;
}

class SettingsPower : public Settings,
                      public ::testing::WithParamInterface<PowerCase> {};

// Only a low byte of exactly 1 turns requests on: 257 is 0x101 and does, while 258 is 0x102,
// leaves 2 and does not. The value -1 is not stored, so the initial on remains.
TEST_P(SettingsPower, LowEightBitsSwitchPowerRequests) {
  rig::Config cfg;
  cfg.power_management = GetParam().value;
  nolusim::Chip &chip = rig::setup_spi(cfg);
  ASSERT_EQ(m().DeviceInit(), 0);
  // Events of DeviceInit are dropped so that the count below covers PowerOn alone.
  nolusim::clear_events();
  EXPECT_EQ(m().PowerOn(), 0);
  const std::vector<Event> ioctls = nolusim::events_of(EventKind::Ioctl);
  if (GetParam().requested) {
    ASSERT_EQ(ioctls.size(), 1u);
    EXPECT_EQ(ioctls[0].request, kIrtxPower);
    EXPECT_EQ(ioctls[0].value, 1u);
    EXPECT_EQ(chip.power, 1);
  } else {
    EXPECT_TRUE(ioctls.empty());
    // The chip still shows -1 here, so no power request reached it, although PowerOn returned 0.
    EXPECT_EQ(chip.power, -1);
  }
  EXPECT_EQ(m().DeviceExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingsPower,
    ::testing::Values(PowerCase{"1", true}, PowerCase{"258", false},
                      PowerCase{"257", true}, PowerCase{"256", false},
                      PowerCase{"0", false}, PowerCase{"-1", true}));

// Payload length through one or two loads, seen in the chunks of a SendIR
// of `count` entries made after the last load.
struct PayloadCase {
  const char *name;
  const char *first;
  const char *second;  // nullptr: one load only; "": the key is left out
  int count;
  int result;
  // Sizes of whole SPI frames, each with its 3 header bytes.
  std::vector<size_t> chunks;
};

void PrintTo(const PayloadCase &c, std::ostream *os) { *os << c.name; }

class SettingsPayload : public Settings,
                        public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(SettingsPayload, ChunkSize) {
  const PayloadCase &c = GetParam();
  rig::Config cfg;
  cfg.payload_length = c.first;
  nolusim::Chip &chip = rig::setup_spi(cfg);
  if (c.second != nullptr) {
    connect_and_close();
    cfg.payload_length = c.second;
    nolusim::set_config(*c.second ? cfg.text()
                                  : without(cfg.text(), "PAYLOAD_LENGTH"));
  }
  ASSERT_EQ(m().DeviceInit(), 0);
  // Only the SendIR that follows may contribute frames to the chunk list.
  nolusim::clear_events();
  const std::vector<uint32_t> t = ticks(c.count);
  EXPECT_EQ(m().SendIR(t.data(), 38000, c.count), c.result);
  EXPECT_EQ(m().DeviceExit(), 0);
  EXPECT_EQ(upload_sizes(), c.chunks);
  if (c.result == 0) {
    ASSERT_EQ(chip.emissions.size(), 1u);
    // However the upload was cut, the chip must end up with one emission holding all entries.
    EXPECT_EQ(chip.emissions[0].ticks.size(), static_cast<size_t>(c.count));
    EXPECT_TRUE(chip.emissions[0].consistent) << chip.emissions[0].problem;
  } else {
    // Nothing at all went out.
    EXPECT_TRUE(nolusim::frames().empty())
        << rig::hex_frames(nolusim::frames());
    EXPECT_TRUE(chip.emissions.empty());
    bool logged = false;
    for (const LogLine &l : nolusim::logs())
      logged = logged || l.priority == ANDROID_LOG_ERROR;
    EXPECT_TRUE(logged);
  }
}

// A chunk carries the payload length less 3 header bytes. With 8, the 12 bytes of 6 entries go as
// 5, 5 and 2, hence 8, 8, 5. With 4096, 2046 entries make 4092 + 3 = 4095 and fit one frame; 2047
// entries make 4094 bytes, one more than the 4093 that fit, so a second frame of 4 follows.
INSTANTIATE_TEST_SUITE_P(
    Loads, SettingsPayload,
    ::testing::Values(
        // The initial 4096 stays when no load finds the key.
        PayloadCase{"InitialWholeFrame", "-1", nullptr, 2046, 0, {4095}},
        PayloadCase{
            "InitialSplitsLongerFrame", "-1", nullptr, 2047, 0, {4096, 4}},
        PayloadCase{"Stored", "8", nullptr, 6, 0, {8, 8, 5}},
        PayloadCase{"ZeroStoredCannotChunk", "0", nullptr, 3, -7, {}},
        PayloadCase{"NegativeKeepsFirstLoad", "8", "-1", 6, 0, {8, 8, 5}},
        PayloadCase{"AbsentKeepsFirstLoad", "8", "", 6, 0, {8, 8, 5}},
        PayloadCase{"SecondLoadOverwrites", "8", "4096", 6, 0, {15}},
        PayloadCase{"ZeroOverwritesFirstLoad", "8", "0", 6, -7, {}}),
    [](const ::testing::TestParamInfo<PayloadCase> &info) {
      return std::string(info.param.name);
    });

}  // namespace
