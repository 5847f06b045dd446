// The platform's transmit call: HMI, open "transmitter", dev->transmit, and
// what the chip behind the node emits.
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

constexpr const char *kHal = "ConsumerIrHal";
// Each SPI frame, read or write, is one such ioctl, so fail_ioctl(kSpiMessage, n) makes the nth
// frame fail.
constexpr unsigned long kSpiMessage = SPI_IOC_MESSAGE(1);

std::vector<uint64_t> sleeps() {
  // The lengths requested, in microseconds and in order. A sleep of 0 is listed too, so an empty
  // result means that the call never reached its wait, while a single 0 means that it waited for
  // nothing.
  std::vector<uint64_t> out;
  for (const auto &e : nolusim::events_of(EventKind::Sleep))
    out.push_back(e.value);
  return out;
}

bool logged_text(const std::string &text) {
  // The text must match in full, but tag and priority are ignored.
  for (const LogLine &l : nolusim::logs())
    if (l.text == text) return true;
  return false;
}

// Position in the record of the first event matching, -1 if none.
template <typename Pred>
long first_event(Pred pred) {
  // Positions count events of every kind, so two results can be compared to tell which event came
  // first. Check for -1 before comparing, as it sorts ahead of every real position.
  const auto &events = nolusim::events();
  for (size_t i = 0; i < events.size(); ++i)
    if (pred(events[i])) return static_cast<long>(i);
  return -1;
}

long node_close() {
  // Only a close on a device node counts, so -1 means that no connection was closed.
  return first_event([](const nolusim::Event &e) {
    return e.kind == EventKind::Close && e.on_node;
  });
}

long first_sleep() {
  return first_event(
      [](const nolusim::Event &e) { return e.kind == EventKind::Sleep; });
}

std::vector<int> tick_bytes(const std::vector<uint16_t> &ticks) {
  std::vector<int> out;
  for (uint16_t t : ticks) {
    // The chip takes each entry low byte first: 342 is 0x0156 and becomes 86, 1.
    out.push_back(t & 0xFF);
    out.push_back(t >> 8);
  }
  return out;
}

// The transmitter opened through HMI; the record starts empty.
class Transmit : public rig::Test {
 protected:
  void SetUp() override {
    rig::Test::SetUp();
    dev_ = rig::open_transmitter();
    // A failed ASSERT in SetUp skips the test body but not TearDown, which is why TearDown checks
    // dev_ before using it.
    ASSERT_NE(dev_, nullptr);
    // Opening the device may leave events of its own; clearing them here lets the tests count from
    // the transmit call alone.
    nolusim::clear_events();
  }
  void TearDown() override {
    // The device is closed while the rig is still up, before the base class takes it down.
    if (dev_) {
      EXPECT_EQ(dev_->common.close(&dev_->common), 0);
    }
    rig::Test::TearDown();
  }
  // The length always matches the vector. Tests that need a length that disagrees with the data,
  // such as 0 or -1, call dev_->transmit directly.
  int transmit(int carrier, const std::vector<int> &pattern) {
    return dev_->transmit(dev_, carrier, pattern.data(),
                          static_cast<int>(pattern.size()));
  }
  consumerir_device_t *dev_ = nullptr;
};

// ---- microseconds to carrier ticks ----------------------------------------

struct TickCase {
  int carrier;
  // Microseconds, marks and spaces alternating, as the platform call takes them.
  std::vector<int> durations;
  std::vector<uint16_t> ticks;  // what reaches the chip
};

void PrintTo(const TickCase &c, std::ostream *os) {
  *os << c.carrier << " Hz, " << c.durations.size() << " entries";
}

class TransmitTicks : public Transmit,
                      public ::testing::WithParamInterface<TickCase> {};

TEST_P(TransmitTicks, UploadedAsCarrierCycles) {
  const TickCase &c = GetParam();
  nolusim::Chip &chip = rig::setup_spi();

  EXPECT_EQ(transmit(c.carrier, c.durations), 0);

  // The bytes on the bus and the chip's own view are checked separately, so a wrong byte order can
  // be told from a wrong conversion.
  EXPECT_EQ(rig::carried(rig::buffer_writes(Bus::Spi)), tick_bytes(c.ticks));
  ASSERT_EQ(chip.emissions.size(), 1u);
  EXPECT_EQ(chip.emissions[0].ticks, c.ticks);
}

// An entry becomes duration times carrier over a million, rounded to the nearest whole cycle: 560
// us at 38 kHz is 21.28 and gives 21. Exact halves go down, so 30 us at 50 kHz is 1.5 and gives 1,
// and 125 us at 36 kHz is 4.5 and gives 4. At 56 kHz, 26 us is 1.456 and gives 1, but 27 us is
// 1.512 and gives 2.
INSTANTIATE_TEST_SUITE_P(
    Reference, TransmitTicks,
    ::testing::Values(
        TickCase{38000,
                 {9000, 4500, 560, 560, 560, 1690},
                 {342, 171, 21, 21, 21, 64}},
        // Exactly half a cycle falls just below one half and rounds down:
        // 12 us at 40 kHz and 10 us at 50 kHz come to 0 cycles, which the
        // chip cannot send (see TransmitRefused), 13 us to 1.
        TickCase{40000, {13, 25}, {1, 1}}, TickCase{50000, {30}, {1}},
        TickCase{36000, {125}, {4}},
        TickCase{56000, {13, 26, 27, 100, 1000000}, {1, 1, 2, 6, 56000}},
        TickCase{30000, {26, 27, 100, 1000000}, {1, 1, 3, 30000}},
        // The longest entries the chip counts: 65535 cycles.
        TickCase{40000, {1638375}, {65535}},
        TickCase{30000, {2184500}, {65535}}),
    [](const auto &info) {
      // Some carriers occur twice in the list, so the index is needed to keep the names unique.
      return std::to_string(info.param.carrier) + "Hz" +
             std::to_string(info.index);
    });

// ---- the call's log, close and wait --------------------------------------

TEST_F(Transmit, LogsClosesThenWaitsForThePattern) {
  rig::setup_spi();

  EXPECT_EQ(transmit(38000, {9000, 4500, 560, 560, 560, 1690}), 0);

  std::vector<LogLine> own;
  for (const LogLine &l : nolusim::logs()) {
    EXPECT_NE(l.priority, ANDROID_LOG_ERROR) << l.text;
    // Lines with other tags are left out of the comparison, so only the order and text of these
    // four are fixed.
    if (l.tag == kHal || l.tag == "Pattern len" || l.tag == "Calculated len")
      own.push_back(l);
  }
  // The 6 entries take 12 bytes, and the 3 bytes of SPI header bring the calculated length to 15.
  // The time is 9000 + 4500 + 3 * 560 + 1690 = 16870 us.
  EXPECT_EQ(own,
            (std::vector<LogLine>{
                {ANDROID_LOG_DEBUG, kHal, "Nolu Consumer IR Transmit\n"},
                {ANDROID_LOG_INFO, "Pattern len", "6"},
                {ANDROID_LOG_INFO, "Calculated len", "15"},
                {ANDROID_LOG_DEBUG, kHal, "transmit for 16870 uS at 38000 Hz"},
            }));
  // These two checks look at the whole log, not the filtered one: nothing may be logged before the
  // first line or after the last.
  EXPECT_EQ(nolusim::logs().front(),
            (LogLine{ANDROID_LOG_DEBUG, kHal, "Nolu Consumer IR Transmit\n"}));
  EXPECT_EQ(
      nolusim::logs().back(),
      (LogLine{ANDROID_LOG_DEBUG, kHal, "transmit for 16870 uS at 38000 Hz"}));
  EXPECT_EQ(sleeps(), std::vector<uint64_t>{16870});
  // Without this check a missing close, reported as -1, would pass the comparison below.
  ASSERT_GE(node_close(), 0);
  EXPECT_LT(node_close(), first_sleep()) << "the wait comes after the close";
}

struct EmptyCase {
  const char *name;
  Bus bus;
  int pattern_len;
  std::string header;
  std::string length;
};

void PrintTo(const EmptyCase &c, std::ostream *os) { *os << c.name; }

class TransmitEmpty : public Transmit,
                      public ::testing::WithParamInterface<EmptyCase> {};

// A length of 0 is a valid call, not a refusal: the full sequence of frames still goes out, only
// without entries.
TEST_P(TransmitEmpty, UploadsTheHeaderAloneAndWaitsNothing) {
  const EmptyCase &c = GetParam();
  rig::setup(c.bus);
  // The array holds entries that would be sent if the length were ignored.
  const int pattern[] = {9000, 4500};

  EXPECT_EQ(dev_->transmit(dev_, 38000, pattern, c.pattern_len), 0);

  const std::vector<Frame> frames = nolusim::frames();
  ASSERT_EQ(frames.size(), 5u) << rig::hex_frames(frames);
  EXPECT_EQ(nolusim::hex(frames[0].out), c.header);
  // The second frame writes a zero 16-bit value to address 0x0002. The bytes after the optional
  // SPI 02 are the same on both buses.
  EXPECT_EQ(nolusim::hex(frames[1].out), c.length);
  EXPECT_EQ(rig::count_logged(
                {ANDROID_LOG_DEBUG, kHal, "transmit for 0 uS at 38000 Hz"}),
            1);
  // The sleep is still called, once, with 0.
  EXPECT_EQ(sleeps(), std::vector<uint64_t>{0});
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, TransmitEmpty,
    ::testing::Values(
        EmptyCase{"SpiNoEntries", Bus::Spi, 0, "02 08 00", "02 00 02 00 00"},
        EmptyCase{"I2cNoEntries", Bus::I2c, 0, "08 00", "00 02 00 00"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- what the chip cannot send is refused before anything opens ----------

struct RefusalCase {
  const char *name;
  int carrier;
  std::vector<int> pattern;
  int pattern_len;          // -1000: the pattern's size
  // For a bad entry these are its index, counted from 0, and its value, so {1, -1000} means that
  // the second entry is -1000. For a bad length or carrier it is that number alone.
  std::vector<long> named;  // numbers the error line must name
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class TransmitRefused : public Transmit,
                        public ::testing::WithParamInterface<RefusalCase> {};

// A length below 0, a carrier the chip cannot count in 16 bits, or an entry
// that is not 1 to 65535 carrier cycles: -22, one error line saying what is
// wrong, and no configuration read, no node opened, nothing sent, no wait.
TEST_P(TransmitRefused, ReturnsMinus22AndTouchesNothing) {
  const RefusalCase &c = GetParam();
  // A working chip and configuration are in place, so a refusal can only come from the arguments.
  nolusim::Chip &chip = rig::setup_spi();
  const int len = c.pattern_len == -1000 ? static_cast<int>(c.pattern.size())
                                         : c.pattern_len;

  EXPECT_EQ(dev_->transmit(dev_, c.carrier, c.pattern.data(), len), -22);

  // Not even the configuration may be read, which shows that the check runs ahead of DeviceInit.
  EXPECT_TRUE(nolusim::events_of(EventKind::ConfigOpen).empty());
  EXPECT_TRUE(nolusim::events_of(EventKind::Open).empty());
  EXPECT_TRUE(nolusim::frames().empty()) << rig::hex_frames(nolusim::frames());
  EXPECT_TRUE(sleeps().empty());
  EXPECT_TRUE(chip.emissions.empty());
  std::vector<LogLine> errors;
  for (const LogLine &l : nolusim::logs())
    if (l.priority == ANDROID_LOG_ERROR) errors.push_back(l);
  // Exactly one line, so a pattern with several faults is reported for the first one found and not
  // once for each.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].tag, kHal);
  for (long n : c.named)
    EXPECT_TRUE(rig::names_number(errors[0].text, n))
        << "\"" << errors[0].text << "\" does not name " << n;
}

std::vector<int> long_pattern_with(int index, int value) {
  // 3000 entries exceed the 2048 the chip can hold, while 560 us is valid at the usual carriers,
  // which leaves the replaced entry as the only bad one. The index must be below 3000, since it is
  // not checked.
  std::vector<int> p(3000, 560);
  p[static_cast<size_t>(index)] = value;
  return p;
}

// Some carriers would look valid if cut to 16 bits: 65536 + 38000 would become 38000. Among the
// entries, 12 us at 40 kHz is 0.48 of a cycle and 10 us at 50 kHz is exactly half, and both come
// to 0. At the top, 1638400 us at 40 kHz is 65536 cycles, one more than fits, while 1638375 us is
// accepted in TransmitTicks.
INSTANTIATE_TEST_SUITE_P(
    Arguments, TransmitRefused,
    ::testing::Values(
        RefusalCase{"SpiMinusOne", 38000, {9000, 4500}, -1, {-1}},
        RefusalCase{"MostNegativeLength", 38000, {9000}, INT_MIN, {INT_MIN}},
        RefusalCase{"CarrierZero", 0, {9000, 4500, 560}, -1000, {0}},
        RefusalCase{"CarrierMinusOne", -1, {1, 1, 1, 1}, -1000, {-1}},
        RefusalCase{"Carrier65536", 65536, {9000}, -1000, {65536}},
        RefusalCase{"CarrierAbove16Bits",
                    65536 + 38000,
                    {9000},
                    -1000,
                    {65536 + 38000}},
        RefusalCase{"Carrier455kHz", 455000, {1000}, -1000, {455000}},
        // The carrier is checked before the entries.
        RefusalCase{"CarrierBeforeEntries", 0, {-5}, -1000, {0}},
        RefusalCase{"OnlyEntryNegative", 38000, {-1}, -1000, {0, -1}},
        RefusalCase{
            "SpaceNegative", 38000, {9000, -1000, 560}, -1000, {1, -1000}},
        RefusalCase{"EntryZero", 38000, {9000, 4500, 0}, -1000, {2, 0}},
        RefusalCase{
            "MostNegativeEntry", 38000, {560, INT_MIN}, -1000, {1, INT_MIN}},
        // Rounded to 0 cycles.
        RefusalCase{"HalfACycle", 40000, {13, 12}, -1000, {1, 12}},
        RefusalCase{"TenMicrosecondsAt50kHz", 50000, {10}, -1000, {0, 10}},
        // 76000 and 80000 cycles do not fit the chip's 16-bit counts.
        RefusalCase{
            "TwoSecondsAt38kHz", 38000, {9000, 2000000}, -1000, {1, 2000000}},
        RefusalCase{"TwoSecondsAt40kHz", 40000, {2000000}, -1000, {0, 2000000}},
        RefusalCase{"OneCycleTooMany", 40000, {1638400}, -1000, {0, 1638400}},
        // The entries are checked before the length limit.
        RefusalCase{"BadEntryInAnOverlongPattern",
                    38000,
                    long_pattern_with(2500, 0),
                    -1000,
                    {2500, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- failures -------------------------------------------------------------

struct InitFailure {
  const char *name;
  // A plain function pointer, so the lambdas in the list cannot capture anything. It runs in the
  // test body, after SetUp has opened the device and cleared the record.
  void (*arrange)();
  int result;
  size_t frames;  // what DeviceInit itself sent
};

void PrintTo(const InitFailure &c, std::ostream *os) { *os << c.name; }

class TransmitInitFails : public Transmit,
                          public ::testing::WithParamInterface<InitFailure> {};

// No upload, no close of a connection that never opened, no wait.
TEST_P(TransmitInitFails, ReturnsTheCodeWithoutWaiting) {
  const InitFailure &c = GetParam();
  c.arrange();

  EXPECT_EQ(transmit(38000, {9000, 4500, 560}), c.result);

  EXPECT_EQ(rig::count_logged({ANDROID_LOG_ERROR, kHal,
                               "Nolu Consumer IR Device Init failed: " +
                                   std::to_string(c.result)}),
            1);
  // A failure while opening has its own message; the one for a failed upload must not follow it.
  EXPECT_FALSE(logged_text("Nolu Consumer IR Transmit failed: " +
                           std::to_string(c.result)));
  EXPECT_TRUE(sleeps().empty());
  // This tag belongs to the upload, so its absence shows that the upload was never started.
  for (const LogLine &l : nolusim::logs()) EXPECT_NE(l.tag, "Pattern len");
  EXPECT_EQ(nolusim::frames().size(), c.frames)
      << rig::hex_frames(nolusim::frames());
}

// With ENABLE_SB at 1, DeviceInit itself sends a read and then a write. Failing the second message
// hits the write, and the failed frame is recorded as well, hence 2 frames. The other two causes
// stop DeviceInit before it sends anything.
INSTANTIATE_TEST_SUITE_P(
    Causes, TransmitInitFails,
    ::testing::Values(
        InitFailure{"MissingConfiguration",
                    [] { nolusim::add_node(rig::kSpiNode, Bus::Spi); }, -1, 0},
        InitFailure{"I2cAddressRefused",
                    [] {
                      rig::setup_i2c();
                      nolusim::fail_ioctl(I2C_SLAVE, 1);
                    },
                    -1, 0},
        InitFailure{"SbControlWriteFails",
                    [] {
                      rig::Config config;
                      config.enable_sb = "1";
                      rig::setup_spi(config);
                      nolusim::fail_ioctl(kSpiMessage, 2);
                    },
                    -7, 2}),
    [](const auto &info) { return std::string(info.param.name); });

struct SendFailure {
  const char *name;
  Bus bus;
  // Text for the configuration file, like enable_sb below.
  const char *payload;
  const char *enable_sb;
  int pattern_len;
  void (*arrange)();
  int result;
  // True where the call must fail before its first frame. False only means that the frames are not
  // checked, because some go out before the failure.
  bool nothing_sent;
};

void PrintTo(const SendFailure &c, std::ostream *os) { *os << c.name; }

class TransmitSendFails : public Transmit,
                          public ::testing::WithParamInterface<SendFailure> {};

// The connection is closed, the code returned, and there is no wait.
TEST_P(TransmitSendFails, ClosesAndReturnsTheCode) {
  const SendFailure &c = GetParam();
  rig::Config config;
  config.payload_length = c.payload;
  config.enable_sb = c.enable_sb;
  nolusim::Chip &chip = rig::setup(c.bus, config);
  // The fault is set after the rig is ready and before the call, so the count of the failing call
  // starts with the first frame of transmit.
  c.arrange();
  std::vector<int> pattern(static_cast<size_t>(c.pattern_len));
  // Durations run from 560 to 620 us, which is 21 to 24 cycles at 38 kHz. All are valid, so the
  // call gets past the argument checks and fails where the case intends.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = 560 + 10 * (i % 7);

  EXPECT_EQ(transmit(38000, pattern), c.result);

  EXPECT_EQ(rig::count_logged({ANDROID_LOG_ERROR, kHal,
                               "Nolu Consumer IR Transmit failed: " +
                                   std::to_string(c.result)}),
            1);
  // One close in total: the failure path must neither leak the connection nor close it twice.
  EXPECT_EQ(nolusim::events_of(EventKind::Close).size(), 1u);
  EXPECT_GE(node_close(), 0) << "the connection is closed";
  EXPECT_TRUE(sleeps().empty());
  for (const LogLine &l : nolusim::logs())
    EXPECT_EQ(l.text.find("transmit for"), std::string::npos);
  if (c.nothing_sent) {
    EXPECT_TRUE(nolusim::frames().empty())
        << rig::hex_frames(nolusim::frames());
  }
  // Even when part of the pattern has reached the chip, nothing may be emitted.
  EXPECT_TRUE(chip.emissions.empty());
}

// Without ENABLE_SB the upload is the first message and the third comes after the length. With it,
// messages 1 and 2 belong to DeviceInit, so the third is the first one sent by SendIR, and its
// failure gives -3 instead of -7. A payload length of 3 is used up by the SPI header and leaves no
// room for data. 2049 entries need 4098 bytes, 2 more than the data buffer has, and give -2 on
// both buses.
INSTANTIATE_TEST_SUITE_P(
    Causes, TransmitSendFails,
    ::testing::Values(
        SendFailure{"SpiUploadFails", Bus::Spi, "4096", "0", 6,
                    [] { nolusim::fail_ioctl(kSpiMessage, 1); }, -7, false},
        SendFailure{"I2cUploadFails", Bus::I2c, "4096", "0", 6,
                    [] { nolusim::fail(Call::Write, 1); }, -7, false},
        SendFailure{"SpiChunkFails", Bus::Spi, "8", "0", 6,
                    [] { nolusim::fail_ioctl(kSpiMessage, 2); }, -7, false},
        SendFailure{"SpiStartFails", Bus::Spi, "4096", "0", 6,
                    [] { nolusim::fail_ioctl(kSpiMessage, 3); }, -7, false},
        // The SB control read and write come first.
        SendFailure{"SbClockReadFails", Bus::Spi, "4096", "1", 6,
                    [] { nolusim::fail_ioctl(kSpiMessage, 3); }, -3, false},
        SendFailure{"SpiPayloadNoLargerThanHeader", Bus::Spi, "3", "0", 6,
                    [] {}, -7, true},
        SendFailure{"Spi2049Entries", Bus::Spi, "4096", "0", 2049, [] {}, -2,
                    true},
        // The chip's data buffer holds 2048 entries on either bus.
        SendFailure{"I2c2049Entries", Bus::I2c, "4096", "0", 2049, [] {}, -2,
                    true},
        SendFailure{"Spi2050Entries", Bus::Spi, "4096", "0", 2050, [] {}, -2,
                    true},
        SendFailure{"Spi5000Entries", Bus::Spi, "4096", "0", 5000, [] {}, -2,
                    true},
        SendFailure{"I2c2050Entries", Bus::I2c, "4096", "0", 2050, [] {}, -2,
                    true},
        SendFailure{"I2c5000Entries", Bus::I2c, "4096", "0", 5000, [] {}, -2,
                    true}),
    [](const auto &info) { return std::string(info.param.name); });

// A carrier the chip counts in 16 bits, but whose divider at the chip's
// clock does not fit the divider register (12 MHz / 100 Hz = 120000): the
// connection opens, nothing is written, and the call fails with SendIR's -7.
TEST_F(Transmit, CarrierTheDividerCannotHoldFailsBeforeAnyWrite) {
  nolusim::Chip &chip = rig::setup_spi();

  // At 100 Hz a cycle lasts 10000 us, so the entries are 1, 2 and 1 cycles and pass the checks;
  // only the divider is out of range.
  EXPECT_EQ(transmit(100, {10000, 20000, 10000}), -7);

  EXPECT_TRUE(nolusim::frames().empty()) << rig::hex_frames(nolusim::frames());
  EXPECT_TRUE(chip.emissions.empty());
  EXPECT_TRUE(sleeps().empty());
  EXPECT_GE(node_close(), 0) << "the connection is closed";
  EXPECT_EQ(rig::count_logged({ANDROID_LOG_ERROR, kHal,
                               "Nolu Consumer IR Transmit failed: -7"}),
            1);
}

// ---- the longest patterns ------------------------------------------------

struct LongestCase {
  Bus bus;
  int entries;
};

void PrintTo(const LongestCase &c, std::ostream *os) {
  *os << (c.bus == Bus::Spi ? "SPI " : "I2C ") << c.entries;
}

class TransmitLongest : public Transmit,
                        public ::testing::WithParamInterface<LongestCase> {};

// At 40 kHz a multiple of 25 us is a whole number of cycles.
TEST_P(TransmitLongest, IsSentWhole) {
  const LongestCase &c = GetParam();
  nolusim::Chip &chip = rig::setup(c.bus);
  std::vector<int> pattern;
  std::vector<uint16_t> ticks;
  uint64_t sum = 0;
  for (int i = 0; i < c.entries; ++i) {
    // The counts run from 1 to 61 and begin 1, 8, 15. They repeat only after 61 entries, so a
    // chunk that is lost, repeated or shifted by a few entries shows up in the comparison.
    const int cycles = 1 + (i * 7) % 61;
    pattern.push_back(25 * cycles);
    ticks.push_back(static_cast<uint16_t>(cycles));
    // The wait is computed from the microseconds given, not from the cycles sent; at this carrier
    // both agree exactly.
    sum += 25u * cycles;
  }

  EXPECT_EQ(transmit(40000, pattern), 0);

  EXPECT_EQ(rig::carried(rig::buffer_writes(c.bus)), tick_bytes(ticks));
  EXPECT_EQ(sleeps(), std::vector<uint64_t>{sum});
  ASSERT_EQ(chip.emissions.size(), 1u);
  // The chip's length counts bytes, two for each entry, so 2048 entries give 4096, the full data
  // buffer.
  EXPECT_EQ(chip.emissions[0].tx_length, 2 * c.entries);
  EXPECT_TRUE(chip.emissions[0].consistent) << chip.emissions[0].problem;
  EXPECT_EQ(chip.emissions[0].ticks, ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, TransmitLongest,
    ::testing::Values(LongestCase{Bus::Spi, 2048}, LongestCase{Bus::I2c, 2048}),
    [](const auto &info) {
      return std::string(info.param.bus == Bus::Spi ? "Spi" : "I2c") +
             std::to_string(info.param.entries);
    });

// ---- the wait -------------------------------------------------------------

struct SumCase {
  const char *name;
  int entries;
  int duration;  // every entry, at 30 kHz
  const char *log;
  // Needs 64 bits: the largest case is above 4294967295.
  uint64_t sleep_us;
};

void PrintTo(const SumCase &c, std::ostream *os) { *os << c.name; }

class TransmitSum : public Transmit,
                    public ::testing::WithParamInterface<SumCase> {};

// The wait is the exact sum of the entries: 2048 entries of up to 65535
// cycles at 30 kHz come to more than 32 bits of microseconds. Only the log
// line shows the sum as a 32-bit signed value.
TEST_P(TransmitSum, WaitIsTheExactSum) {
  const SumCase &c = GetParam();
  rig::setup_spi();

  // 2184000 us at 30 kHz is 65520 cycles, just inside the limit of 65535, so the long entries are
  // accepted.
  EXPECT_EQ(transmit(30000, std::vector<int>(static_cast<size_t>(c.entries),
                                             c.duration)),
            0);

  EXPECT_EQ(rig::count_logged({ANDROID_LOG_DEBUG, kHal, c.log}), 1);
  EXPECT_EQ(sleeps(), std::vector<uint64_t>{c.sleep_us});
}

// 1000 entries of 2184000 us make 2184000000, which the log shows less 2^32 as -2110967296. 2048
// of them make 4472832000, shown as 177864704. The sleep gets the full sum in both cases.
INSTANTIATE_TEST_SUITE_P(
    Sums, TransmitSum,
    ::testing::Values(
        SumCase{"Small", 3, 1000, "transmit for 3000 uS at 30000 Hz", 3000},
        SumCase{"AboveIntMax", 1000, 2184000,
                "transmit for -2110967296 uS at 30000 Hz", 2184000000u},
        SumCase{"Above32Bits", 2048, 2184000,
                "transmit for 177864704 uS at 30000 Hz", 4472832000u}),
    [](const auto &info) { return std::string(info.param.name); });

struct InterruptCase {
  const char *name;
  // The count includes resumed sleeps, so in the second case the signal for sleep 2 interrupts the
  // one that resumed the first.
  std::vector<std::pair<int, uint64_t>> signals;  // nth sleep, time left
  std::vector<uint64_t> sleeps;
};

void PrintTo(const InterruptCase &c, std::ostream *os) { *os << c.name; }

class TransmitInterrupted
    : public Transmit,
      public ::testing::WithParamInterface<InterruptCase> {};

// A signal cuts the sleep short; the call sleeps again for what is left.
TEST_P(TransmitInterrupted, StillWaitsTheWholeSum) {
  const InterruptCase &c = GetParam();
  rig::setup_spi();
  for (const auto &s : c.signals) nolusim::interrupt_sleep(s.first, s.second);

  EXPECT_EQ(transmit(38000, {9000, 4500, 560, 560, 560, 1690}), 0);

  // Each new sleep asks for what the previous one had left. For 16870, 9000, 4000 the time slept
  // is 7870 + 5000 + 4000, which is 16870 again.
  EXPECT_EQ(sleeps(), c.sleeps);
  // Resuming the wait does not log the line again.
  EXPECT_EQ(rig::count_logged(
                {ANDROID_LOG_DEBUG, kHal, "transmit for 16870 uS at 38000 Hz"}),
            1);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TransmitInterrupted,
    ::testing::Values(
        InterruptCase{"Once", {{1, 5000}}, {16870, 5000}},
        InterruptCase{"Twice", {{1, 9000}, {2, 4000}}, {16870, 9000, 4000}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- end to end: what leaves the IR LED -----------------------------------

struct EmissionCase {
  const char *name;
  Bus bus;
  const char *payload;
  // Whether the upload is expected to take more than one write; it checks the result and does not
  // configure anything.
  bool chunked;
  bool sb;
  uint16_t chip_khz;  // the chip's own clock; the file says 12 MHz
  int carrier;
  std::vector<int> pattern;
};

void PrintTo(const EmissionCase &c, std::ostream *os) { *os << c.name; }

class TransmitEmission : public Transmit,
                         public ::testing::WithParamInterface<EmissionCase> {};

TEST_P(TransmitEmission, MatchesThePattern) {
  const EmissionCase &c = GetParam();
  rig::Config config;
  config.payload_length = c.payload;
  config.enable_sb = c.sb ? "1" : "0";
  nolusim::Chip &chip = rig::setup(c.bus, config);
  // In the SB cases this differs from the 12 MHz in the file, so the carrier comes out right only
  // if the module uses the clock it reads from the chip.
  chip.system_freq_khz = c.chip_khz;

  EXPECT_EQ(transmit(c.carrier, c.pattern), 0);

  ASSERT_EQ(chip.emissions.size(), 1u);
  const nolusim::Emission &e = chip.emissions[0];
  EXPECT_TRUE(e.consistent) << e.problem;
  EXPECT_TRUE(chip.notes.empty()) << chip.notes.front();
  // The divider truncates: the carrier is off by less than one divider step.
  const uint32_t clock = chip.system_clock_hz();
  // Integer division: 12 MHz over 38000 is 315.79 and gives 315.
  EXPECT_EQ(e.divider, clock / c.carrier);
  // A divider of 0 would make the division below meaningless, so the test stops here.
  ASSERT_GT(e.divider, 0);
  // For a divider of 315 the real carrier is about 38095 Hz and the next step down about 37975 Hz,
  // so the tolerance is about 121 Hz and the actual error about 95.
  const double step =
      double(clock) / e.divider - double(clock) / (e.divider + 1);
  EXPECT_NEAR(e.carrier_hz, c.carrier, step);
  // The loop below indexes both lists by the pattern's size, so a different count must end the
  // test first.
  ASSERT_EQ(e.durations_us.size(), c.pattern.size());
  // One carrier period covers both the rounding to whole cycles and the slightly fast carrier.
  // 9000 us at 38 kHz is 342 cycles, which last 8977.5 us at divider 315: 22.5 us short, with 26.3
  // allowed.
  const double period_us = 1e6 / c.carrier;
  for (size_t i = 0; i < c.pattern.size(); ++i)
    EXPECT_NEAR(e.durations_us[i], c.pattern[i], period_us) << "entry " << i;
  const size_t writes = rig::buffer_writes(c.bus).size();
  if (c.chunked) {
    EXPECT_GT(writes, 1u);
  } else {
    EXPECT_EQ(writes, 1u);
  }
}

// The SB rows use chip clocks of 30, 24 and 16 MHz. At 30 MHz and 38 kHz the divider must be 789;
// one computed from the file's 12 MHz would be 315 and give a carrier of about 95 kHz. An SPI
// payload of 16 leaves 13 data bytes, an odd number, so entries are split across chunks and must
// be joined again in the chip's buffer.
INSTANTIATE_TEST_SUITE_P(
    Transmits, TransmitEmission,
    ::testing::Values(
        EmissionCase{"SpiOneFrame", Bus::Spi, "4096", false, false, 12000,
                     38000, rig::nec_frame(0x04, 0x08)},
        EmissionCase{"SpiChunked", Bus::Spi, "16", true, false, 12000, 36000,
                     rig::nec_frame(0x10, 0xEF)},
        EmissionCase{"I2cOneFrame", Bus::I2c, "4096", false, false, 12000,
                     40000, rig::nec_frame(0x00, 0x45)},
        EmissionCase{"I2cChunked", Bus::I2c, "9", true, false, 12000, 56000,
                     rig::nec_frame(0xA5, 0x5A)},
        EmissionCase{"SpiSbMode", Bus::Spi, "4096", false, true, 30000, 38000,
                     rig::nec_frame(0x04, 0x08)},
        EmissionCase{"SpiSbModeChunked", Bus::Spi, "32", true, true, 24000,
                     40000, rig::nec_frame(0x20, 0x01)},
        EmissionCase{"I2cSbModeChunked", Bus::I2c, "64", true, true, 16000,
                     30000, rig::nec_frame(0x7F, 0x80)}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
