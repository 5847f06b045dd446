// The IConsumerIr service as the framework and the conformance suite reach
// it: the service object over the built module (loaded through
// hw_get_module) with the chip stand-in underneath, the same object over a
// module that fails where the real one does not, and the service binary
// started as init starts it.
#include <android/binder_status.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsumerIr.h"
#include "support/process.h"
#include "support/rig.h"
#include "support/temp_dir.h"

namespace aidl {
namespace android {
namespace hardware {
namespace ir {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the range type's own
// namespace; in the anonymous namespace below it would not be found for this type.
void PrintTo(const ConsumerIrFreqRange &range, std::ostream *os) {
  *os << range.toString();
}
}  // namespace ir
}  // namespace hardware
}  // namespace android
}  // namespace aidl

namespace {

using FreqRange = nolu::ConsumerIr::FreqRange;
using nolusim::Call;
using nolusim::EventKind;

std::vector<int32_t> repeat(size_t count, int32_t us) {
  return std::vector<int32_t>(count, us);
}

// Whether the module was reached at all: every transmit it makes starts by
// loading its configuration.
bool module_untouched() {
  // Looks for three traces: the configuration opened, the chip's node opened, a frame sent. It
  // sees whatever has been recorded so far, so a caller must start from cleared events and must
  // ask before it uses the module directly.
  return nolusim::events_of(EventKind::ConfigOpen).empty() &&
         nolusim::events_of(EventKind::Open).empty() &&
         nolusim::frames().empty();
}

// ---- the service over the built module and the chip stand-in -----------

class Service : public rig::Test {
 protected:
  void SetUp() override {
    rig::Test::SetUp();
    setenv("NOLU_HW_MODULE_DIR", NOLU_MODULE_DIR, 1);
    chip_ = &rig::setup_spi();
    std::string error;
    consumerir_device_t *device = nolu::openTransmitter(&error);
    ASSERT_NE(device, nullptr) << error;
    ir_ = ndk::SharedRefBase::make<nolu::ConsumerIr>(device);
    // Drops whatever loading and opening recorded, so module_untouched() speaks only of the test's
    // own calls.
    nolusim::clear_events();
  }
  void TearDown() override {
    // The fixture's reference to the service goes first, while the state that the base fixture
    // tears down is still in place.
    ir_.reset();
    rig::Test::TearDown();
  }

  // Uses EXPECT, not ASSERT, because a fatal assertion can only be used in a function returning
  // void. After a failed call the list may be empty, so tests that loop over it to prove something
  // should check that first.
  std::vector<FreqRange> ranges() {
    std::vector<FreqRange> out;
    const ndk::ScopedAStatus status = ir_->getCarrierFreqs(&out);
    EXPECT_TRUE(status.isOk()) << status.getDescription();
    return out;
  }

  // Points at the chip that the rig set up; the fixture does not own it and must not delete it.
  nolusim::Chip *chip_ = nullptr;
  std::shared_ptr<nolu::ConsumerIr> ir_;
};

TEST_F(Service, ReportsTheModulesRangesEachInOrder) {
  const std::vector<FreqRange> reported = ranges();

  ASSERT_FALSE(reported.empty());
  for (const FreqRange &r : reported)
    EXPECT_LE(r.minHz, r.maxHz) << r.toString();

  // The same rows the module hands its own callers.
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  // The count only sizes the buffer. How many rows are compared is decided by what
  // get_carrier_freqs returns.
  const int count = dev->get_num_carrier_freqs(dev);
  std::vector<consumerir_freq_range_t> raw(static_cast<size_t>(count));
  const int filled = dev->get_carrier_freqs(dev, raw.size(), raw.data());
  dev->common.close(&dev->common);
  std::vector<FreqRange> expected;
  for (int i = 0; i < filled; ++i) expected.push_back({raw[i].min, raw[i].max});
  // Vector equality also compares order, so the same ranges in another sequence would fail.
  EXPECT_EQ(reported, expected);
}

TEST_F(Service, SendsAtBothEndsOfEveryRange) {
  for (const FreqRange &r : ranges()) {
    // Both limits belong to the range, so a carrier equal to either must be sent.
    for (int32_t carrier : {r.minHz, r.maxHz}) {
      SCOPED_TRACE(std::to_string(carrier) + " Hz");
      // The chip collects emissions across transmits; without this the size check would fail from
      // the second carrier on.
      chip_->emissions.clear();

      const ndk::ScopedAStatus status =
          ir_->transmit(carrier, repeat(16, 1000));

      EXPECT_TRUE(status.isOk()) << status.getDescription();
      ASSERT_EQ(chip_->emissions.size(), 1u);
      const nolusim::Emission &e = chip_->emissions[0];
      // Allows one percent: at 38000 Hz the emitted carrier may be 380 Hz off either way.
      EXPECT_NEAR(e.carrier_hz, carrier, carrier / 100.0);
      ASSERT_EQ(e.ticks.size(), 16u);
      // A 1000 us entry lasts carrier / 1000 cycles, 38 at 38000 Hz, and may be one cycle off for
      // rounding.
      for (uint16_t ticks : e.ticks) EXPECT_NEAR(ticks, carrier / 1000.0, 1);
    }
  }
}

TEST_F(Service, RefusesCarriersOutsideEveryRangeWithoutReachingTheModule) {
  const std::vector<FreqRange> reported = ranges();
  ASSERT_FALSE(reported.empty());
  // Starting at the opposite extremes makes the first range replace both values.
  int32_t lowest = INT32_MAX, highest = INT32_MIN;
  for (const FreqRange &r : reported) {
    lowest = std::min(lowest, r.minHz);
    highest = std::max(highest, r.maxHz);
  }
  // These two keep the carriers below meaningful: lowest - 1 stays above 0 and so differs from the
  // listed 0, and highest + 1 cannot overflow.
  ASSERT_GT(lowest, 1);
  ASSERT_LT(highest, INT32_MAX);

  for (int32_t carrier : {-1, 0, lowest - 1, highest + 1, INT32_MIN}) {
    SCOPED_TRACE(std::to_string(carrier) + " Hz");
    nolusim::clear_events();

    // Entries of 1 us are too short for the chip to count at ordinary carriers and would be an
    // illegal argument. Getting "unsupported" instead shows that the carrier is checked before the
    // entries.
    const ndk::ScopedAStatus status = ir_->transmit(carrier, repeat(16, 1));

    EXPECT_EQ(status.getExceptionCode(), EX_UNSUPPORTED_OPERATION)
        << status.getDescription();
    EXPECT_TRUE(rig::names_number(status.getMessage(), carrier))
        << status.getMessage();
    EXPECT_TRUE(module_untouched());
    EXPECT_TRUE(chip_->emissions.empty());
  }
}

TEST_F(Service, EmptyPatternIsDoneWithoutReachingTheModule) {
  // There is nothing to send, so the service answers success itself and the module does not even
  // load its configuration.
  const ndk::ScopedAStatus status = ir_->transmit(38000, {});

  EXPECT_TRUE(status.isOk()) << status.getDescription();
  EXPECT_TRUE(module_untouched());
  EXPECT_TRUE(chip_->emissions.empty());

  // The carrier is still checked first.
  const ndk::ScopedAStatus bad = ir_->transmit(-1, {});
  EXPECT_EQ(bad.getExceptionCode(), EX_UNSUPPORTED_OPERATION)
      << bad.getDescription();
}

// One pattern the service must refuse at a carrier it accepts. `name` becomes the test's name, so
// it may hold only letters, digits and underscores.
struct Refusal {
  const char *name;
  std::vector<int32_t> pattern;
  std::string names;  // a word the message must contain
};

// Makes GoogleTest print the case's name in place of the raw bytes of the struct. The other
// PrintTo functions here serve the same end.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class ServiceRefuses : public Service,
                       public ::testing::WithParamInterface<Refusal> {};

TEST_P(ServiceRefuses, WithIllegalArgumentBeforeTheModule) {
  const Refusal &c = GetParam();

  // 38000 Hz is a supported carrier, so the refusal can only come from the pattern.
  const ndk::ScopedAStatus status = ir_->transmit(38000, c.pattern);

  EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_ARGUMENT)
      << status.getDescription();
  // The message has to name the offending entry or total, not merely report a bad argument.
  EXPECT_NE(std::string(status.getMessage()).find(c.names), std::string::npos)
      << status.getMessage();
  EXPECT_TRUE(module_untouched());
  EXPECT_TRUE(chip_->emissions.empty());
}

// Each case breaks a limit narrowly where it can. 2049 entries is one over 2048, while their
// 204900 us stay far below two seconds; 1000000 + 1000001 is one microsecond over. Entries are
// numbered from 0, so in {1000, 500, -5} the bad one is entry 2.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ServiceRefuses,
    ::testing::Values(
        Refusal{"ZeroEntry", {1000, 0, 1000}, "entry 1 is 0 us"},
        Refusal{"NegativeEntry", {1000, 500, -5}, "entry 2 is -5 us"},
        Refusal{"MostNegativeEntry", {INT32_MIN}, "entry 0 is -2147483648 us"},
        Refusal{"TooManyEntries", repeat(2049, 100), "2049 entries"},
        Refusal{"OverTwoSeconds", {1000000, 1000001}, "2000001 us"},
        // The sum must not wrap: 32-bit addition would make it negative.
        Refusal{"SumPastInt32", {INT32_MAX, INT32_MAX}, "4294967294 us"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- periods the chip cannot count ----------------------------------------

// A pattern with an entry outside the 1 to 65535 carrier cycles the chip
// counts. The service's refusal and the module's log line both carry
// `says`: the entry (counted from 0), its length and its cycles.
struct Uncountable {
  const char *name;
  int32_t carrier;
  std::vector<int32_t> pattern;
  std::string says;
};

void PrintTo(const Uncountable &c, std::ostream *os) { *os << c.name; }

class ServiceRefusesUncountable
    : public Service,
      public ::testing::WithParamInterface<Uncountable> {};

TEST_P(ServiceRefusesUncountable, NamingTheEntryAsTheModuleLogsIt) {
  const Uncountable &c = GetParam();

  const ndk::ScopedAStatus status = ir_->transmit(c.carrier, c.pattern);

  EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_ARGUMENT)
      << status.getDescription();
  // The service puts "pattern " before the shared text; the module's log line is searched for
  // `says` alone.
  EXPECT_NE(std::string(status.getMessage()).find("pattern " + c.says),
            std::string::npos)
      << status.getMessage();
  // Has to come before the direct call below, because the module's own transmit loads its
  // configuration and would leave an event.
  EXPECT_TRUE(module_untouched());
  EXPECT_TRUE(chip_->emissions.empty());

  // The module, given the same pattern, refuses the same entry.
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  // Goes around the service to the module's own entry, so the two refusals are compared on
  // identical input.
  const int code = dev->transmit(dev, c.carrier, c.pattern.data(),
                                 static_cast<int>(c.pattern.size()));
  dev->common.close(&dev->common);
  EXPECT_EQ(code, -EINVAL);
  const std::vector<std::string> logged = rig::texts_with_tag("ConsumerIrHal");
  // One matching line is enough; the module may log others under the same tag.
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                          [&](const std::string &line) {
                            return line.find(c.says) != std::string::npos;
                          }))
      << "no module log line has \"" << c.says << "\"";
  EXPECT_TRUE(chip_->emissions.empty());
}

// Cycles are us * carrier / 1000000, rounded to the nearest whole number. At 38000 Hz, 13 us is
// 0.494 and becomes 0, while 1724619 us is 65535.522 and becomes 65536; both fall just outside 1
// to 65535. In "FirstOfSeveral" entries 1 and 3 are both too short, and the first is the one
// named.
INSTANTIATE_TEST_SUITE_P(
    Periods, ServiceRefusesUncountable,
    ::testing::Values(
        Uncountable{"OneMicrosecond",
                    38000,
                    {1},
                    "entry 0 is 1 us, 0 carrier cycles at 38000 Hz"},
        Uncountable{"TwelveMicroseconds",
                    38000,
                    {9000, 4500, 560, 12},
                    "entry 3 is 12 us, 0 carrier cycles at 38000 Hz"},
        Uncountable{"SpaceOf1800Ms",
                    38000,
                    {9000, 1800000},
                    "entry 1 is 1800000 us, 68400 carrier cycles at 38000 Hz"},
        // 0.494 cycles: just under the half that rounds up to one.
        Uncountable{"JustBelowOneCycle",
                    38000,
                    {560, 13, 560},
                    "entry 1 is 13 us, 0 carrier cycles at 38000 Hz"},
        Uncountable{"OneCycleMoreThanTheLongest",
                    38000,
                    {560, 1724619},
                    "entry 1 is 1724619 us, 65536 carrier cycles at 38000 Hz"},
        Uncountable{"FirstOfSeveral",
                    38000,
                    {560, 1, 560, 1},
                    "entry 1 is 1 us, 0 carrier cycles at 38000 Hz"},
        Uncountable{"JustBelowOneCycleAtTheTopCarrier",
                    56000,
                    {8},
                    "entry 0 is 8 us, 0 carrier cycles at 56000 Hz"},
        Uncountable{"OneCycleMoreAtTheTopCarrier",
                    56000,
                    {560, 1170277},
                    "entry 1 is 1170277 us, 65536 carrier cycles at 56000 Hz"},
        Uncountable{"OneCycleMoreAt50kHz",
                    50000,
                    {1310711},
                    "entry 0 is 1310711 us, 65536 carrier cycles at 50000 Hz"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Service, UncountablePeriodRefusalSaysWhatTheCarrierAllows) {
  // 12 us is 0.456 cycles, so the refusal is certain. The limits in the message follow from the
  // rounding: 14 us is 0.532 cycles and counts as 1, and 1724618 us is 65535.484 and counts as
  // 65535.
  const ndk::ScopedAStatus status = ir_->transmit(38000, {560, 12});

  EXPECT_NE(std::string(status.getMessage())
                .find("1 to 65535 cycles: from 14 to 1724618 us at this "
                      "carrier"),
            std::string::npos)
      << status.getMessage();
}

// Patterns whose every entry the chip counts: sent, each entry as the
// cycles given.
struct Countable {
  const char *name;
  int32_t carrier;
  std::vector<int32_t> pattern;
  // One count for each pattern entry, in the same order.
  std::vector<uint16_t> ticks;
};

void PrintTo(const Countable &c, std::ostream *os) { *os << c.name; }

class ServiceSendsCountable : public Service,
                              public ::testing::WithParamInterface<Countable> {
};

TEST_P(ServiceSendsCountable, AsTheCyclesTheChipCounts) {
  const Countable &c = GetParam();

  const ndk::ScopedAStatus status = ir_->transmit(c.carrier, c.pattern);

  EXPECT_TRUE(status.isOk()) << status.getDescription();
  ASSERT_EQ(chip_->emissions.size(), 1u);
  EXPECT_NEAR(chip_->emissions[0].carrier_hz, c.carrier, c.carrier / 100.0);
  // An exact comparison, unlike the one-cycle allowance elsewhere: the point here is which way a
  // value at the edge rounds.
  EXPECT_EQ(chip_->emissions[0].ticks, c.ticks);
}

// These are the neighbours of the refused periods above: at 38000 Hz 14 us is sent where 13 is
// refused, and 1724618 us where 1724619 is refused. In the last case 17 + 1999983 is exactly
// 2000000 us, so it also sits on the pattern's time limit.
INSTANTIATE_TEST_SUITE_P(
    Periods, ServiceSendsCountable,
    ::testing::Values(
        // 0.532 and 65535.48 cycles.
        Countable{
            "ShortestAndLongestAt38kHz", 38000, {14, 1724618}, {1, 65535}},
        // 0.504 and 65535.46 cycles.
        Countable{"ShortestAndLongestAtTheTopCarrier",
                  56000,
                  {9, 1170276},
                  {1, 65535}},
        // 65535.5 cycles as a carrier counts them, but the module's cycles
        // per microsecond are truncated to 32 fraction bits: it counts
        // 65535 and the chip sends them.
        Countable{"LongestAt50kHz", 50000, {1310710}, {65535}},
        // At the lowest carrier the longest pattern ends before the longest
        // period: 59999.49 cycles.
        Countable{"ShortestAndTwoSecondsAtTheLowestCarrier",
                  30000,
                  {17, 1999983},
                  {1, 59999}}),
    [](const auto &info) { return std::string(info.param.name); });

// Around the shortest and the longest period of each carrier, the service
// refuses exactly the periods the module refuses.
TEST_F(Service, RefusesExactlyThePeriodsTheModuleRefuses) {
  // A second device on the same module, held open through the loops, so that each period can be
  // tried directly and then through the service.
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  for (int32_t carrier :
       {30000, 33378, 36000, 38000, 40000, 47033, 50000, 56000}) {
    // Half a cycle and 65535.5 cycles, in microseconds: each edge lies
    // within a few microseconds of these.
    for (double edge : {0.5e6 / carrier, 65535.5e6 / carrier}) {
      // Counted for each edge, to prove that the window really covered both outcomes.
      int refused = 0, sent = 0;
      // Tries seven whole microseconds around the edge. At 38000 Hz half a cycle is 13.16 us, so
      // 10 to 16 are tried: 10 to 13 are refused and 14 to 16 are sent. The upper edge is
      // 1724618.42 us, with 1724618 the last one sent.
      for (int64_t us = std::llround(edge) - 3; us <= std::llround(edge) + 3;
           ++us) {
        // The pattern's two-second limit comes first.
        if (us > nolu::ConsumerIr::kMaxPatternUs) continue;
        SCOPED_TRACE(std::to_string(us) + " us at " + std::to_string(carrier) +
                     " Hz");
        const int32_t pattern[] = {static_cast<int32_t>(us)};
        // The module's answer is the reference; no rounding rule is worked out in the test itself.
        const int module_code = dev->transmit(dev, carrier, pattern, 1);

        const ndk::ScopedAStatus status =
            ir_->transmit(carrier, std::vector<int32_t>(pattern, pattern + 1));

        if (module_code == -EINVAL) {
          ++refused;
          EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_ARGUMENT)
              << status.getDescription();
        } else {
          // Whatever is not -EINVAL counts as sent and must be 0, so a failure of another kind
          // cannot pass as agreement.
          ++sent;
          EXPECT_EQ(module_code, 0);
          EXPECT_TRUE(status.isOk()) << status.getDescription();
        }
      }
      // Both sides of the edge were tried, where it lies within the
      // pattern's limit.
      if (edge <= nolu::ConsumerIr::kMaxPatternUs) {
        EXPECT_GT(refused, 0) << carrier << " Hz, " << edge << " us";
        EXPECT_GT(sent, 0) << carrier << " Hz, " << edge << " us";
      }
    }
  }
  dev->common.close(&dev->common);
}

struct ModuleFault {
  const char *name;
  std::function<void()> arm;
};

void PrintTo(const ModuleFault &c, std::ostream *os) { *os << c.name; }

class ServiceModuleFault : public Service,
                           public ::testing::WithParamInterface<ModuleFault> {};

TEST_P(ServiceModuleFault, ComesBackAsTheModulesCode) {
  const std::vector<int32_t> pattern = repeat(16, 1000);
  // What the module itself returns under the fault.
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  // Armed only after the device is open, so that it strikes the transmit.
  GetParam().arm();
  const int code = dev->transmit(dev, 38000, pattern.data(),
                                 static_cast<int>(pattern.size()));
  dev->common.close(&dev->common);
  // If the module did not fail, there would be no code for the service to pass on and the rest of
  // the test would prove nothing.
  ASSERT_LT(code, 0) << "the fault does not make the module fail";
  // Clears the traces of the direct call, so the final check on emissions covers the service's
  // transmit alone.
  chip_->emissions.clear();
  nolusim::clear_events();

  // Armed anew, so the service's transmit meets the fault just as the direct one did.
  GetParam().arm();
  const ndk::ScopedAStatus status = ir_->transmit(38000, pattern);

  EXPECT_FALSE(status.isOk());
  EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC)
      << status.getDescription();
  // The code must arrive unchanged, and the message must name it as well.
  EXPECT_EQ(status.getServiceSpecificError(), code);
  EXPECT_TRUE(rig::names_number(status.getMessage(), code))
      << status.getMessage();
  EXPECT_TRUE(chip_->emissions.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceModuleFault,
    ::testing::Values(
        ModuleFault{"NodeCannotBeOpened", [] { nolusim::fail(Call::Open, 1); }},
        ModuleFault{"NoConfigurationFile", [] { nolusim::remove_config(); }},
        ModuleFault{"TransferRefused",
                    [] { nolusim::fail_ioctl(SPI_IOC_MESSAGE(1), 1); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Service, TwoTransmitsInARowBothComeOut) {
  // The two patterns differ in both carrier and length, so the checks below can tell which
  // emission came from which call and that they came out in order.
  const std::vector<int32_t> first = rig::nec_frame(0x04, 0x08);
  const std::vector<int32_t> second = repeat(8, 600);

  const ndk::ScopedAStatus a = ir_->transmit(38000, first);
  const ndk::ScopedAStatus b = ir_->transmit(40000, second);

  EXPECT_TRUE(a.isOk()) << a.getDescription();
  EXPECT_TRUE(b.isOk()) << b.getDescription();
  ASSERT_EQ(chip_->emissions.size(), 2u);
  // The allowance of 380 Hz is one percent of the carrier; 400 Hz below is the same for 40000.
  EXPECT_NEAR(chip_->emissions[0].carrier_hz, 38000, 380);
  EXPECT_EQ(chip_->emissions[0].ticks.size(), first.size());
  EXPECT_NEAR(chip_->emissions[1].carrier_hz, 40000, 400);
  EXPECT_EQ(chip_->emissions[1].ticks.size(), second.size());
}

TEST_F(Service, CallersAtOnceTakeTurnsAndEachReturnsWhenSent) {
  // 60 ms each, waited for in real time.
  nolusim::set_real_sleep(true);
  const std::vector<int32_t> pattern = {30000, 30000};
  // Each thread writes only its own element, and both are read after join(), so no lock is needed.
  ndk::ScopedAStatus results[2];

  const auto start = std::chrono::steady_clock::now();
  std::thread other([&] { results[1] = ir_->transmit(38000, pattern); });
  results[0] = ir_->transmit(38000, pattern);
  other.join();
  const auto elapsed = std::chrono::steady_clock::now() - start;

  for (const ndk::ScopedAStatus &s : results)
    EXPECT_TRUE(s.isOk()) << s.getDescription();
  // Sent one after the other, two 60 ms patterns need at least 120 ms; overlapping, they could
  // finish in about 60. Only a lower bound is checked, so a slow machine does not fail the test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(120))
      << "the two transmits overlapped";
  ASSERT_EQ(chip_->emissions.size(), 2u);
  for (const nolusim::Emission &e : chip_->emissions)
    EXPECT_EQ(e.ticks.size(), 2u);
}

// ---- the service over a module that fails where the real one does not --

std::vector<std::string> fake_transmits() {
  // The fake module logs each transmit as "transmit <carrier> <entries>", so this list shows which
  // calls got past the service.
  return rig::texts_with_tag("FakeIr");
}

class FakeModule : public ::testing::Test {
 protected:
  // The variables outlive a test because they belong to the process, so those left by an earlier
  // one are removed here. No device is opened yet: a test sets its own variables first and then
  // calls start().
  void SetUp() override {
    nolusim::reset();
    for (const char *name : {"NOLU_FAKE_OPEN", "NOLU_FAKE_SLOTS",
                             "NOLU_FAKE_RANGES", "NOLU_FAKE_TRANSMIT"})
      unsetenv(name);
    setenv("NOLU_HW_MODULE_DIR", NOLU_FAKE_MODULE_DIR, 1);
  }
  void TearDown() override { ir_.reset(); }

  // The service over the fake module, as start-up makes it.
  void start() {
    std::string error;
    consumerir_device_t *device = nolu::openTransmitter(&error);
    ASSERT_NE(device, nullptr) << error;
    ir_ = ndk::SharedRefBase::make<nolu::ConsumerIr>(device);
  }

  std::shared_ptr<nolu::ConsumerIr> ir_;
};

// One setting of the fake's row counts and what the service must make of it. `rows` is looked at
// only when `error` is 0.
struct RangeCase {
  const char *ranges;  // NOLU_FAKE_RANGES
  size_t rows;         // rows the service reports
  int32_t error;       // service-specific error, 0 for none
};

void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.ranges; }

class FakeModuleRanges : public FakeModule,
                         public ::testing::WithParamInterface<RangeCase> {};

TEST_P(FakeModuleRanges, OnlyTheRowsTheModuleFilled) {
  const RangeCase &c = GetParam();
  // Set before start(), so it is in force from the service's first call into the module.
  setenv("NOLU_FAKE_RANGES", c.ranges, 1);
  start();
  std::vector<FreqRange> out = {{1, 2}};  // replaced, not appended to

  const ndk::ScopedAStatus status = ir_->getCarrierFreqs(&out);

  // A negative count from either range entry is passed on as the service-specific error; the
  // list's contents are not checked then.
  if (c.error != 0) {
    EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC)
        << status.getDescription();
    EXPECT_EQ(status.getServiceSpecificError(), c.error);
    return;
  }
  EXPECT_TRUE(status.isOk()) << status.getDescription();
  std::vector<FreqRange> expected;
  // Repeats the fake's formula: row 0 is 20000 to 30000 Hz and row 1 is 50000 to 60000.
  for (size_t i = 0; i < c.rows; ++i)
    expected.push_back({static_cast<int32_t>(20000 + 30000 * i),
                        static_cast<int32_t>(30000 + 30000 * i)});
  EXPECT_EQ(out, expected);
}

// For "2/5" the fake writes two rows, as its buffer allows, yet returns 5; the service must not
// read past the two. "-5/0" fails in the count and "2/-3" in the fill. The tests are numbered by
// index because "/" and "-" may not appear in a test name.
INSTANTIATE_TEST_SUITE_P(
    Counts, FakeModuleRanges,
    ::testing::Values(RangeCase{"2/2", 2, 0},
                      // Counted three, filled two: no empty third row.
                      RangeCase{"3/2", 2, 0},
                      // Claims more rows than it was given room for.
                      RangeCase{"2/5", 2, 0}, RangeCase{"0/0", 0, 0},
                      RangeCase{"1/0", 0, 0}, RangeCase{"-5/0", 0, -5},
                      RangeCase{"2/-3", 0, -3}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST_F(FakeModule, CarrierBetweenTwoRangesIsUnsupported) {
  start();  // 20000-30000 and 50000-60000 Hz

  // 40000 Hz lies between the lowest and the highest limit but in neither range, so a check
  // against the overall span alone would wrongly let it through.
  const ndk::ScopedAStatus gap = ir_->transmit(40000, {100});
  EXPECT_EQ(gap.getExceptionCode(), EX_UNSUPPORTED_OPERATION)
      << gap.getDescription();
  EXPECT_TRUE(fake_transmits().empty());

  // All four limits are inclusive.
  for (int32_t carrier : {20000, 30000, 50000, 60000}) {
    const ndk::ScopedAStatus in = ir_->transmit(carrier, {100});
    EXPECT_TRUE(in.isOk()) << carrier << ": " << in.getDescription();
  }
  EXPECT_EQ(fake_transmits(),
            (std::vector<std::string>{"transmit 20000 1", "transmit 30000 1",
                                      "transmit 50000 1", "transmit 60000 1"}));
}

TEST_F(FakeModule, NoRangesLeaveNoCarrier) {
  // 25000 Hz is inside the fake's default first range, so only the empty list can cause the
  // refusal.
  setenv("NOLU_FAKE_RANGES", "0/0", 1);
  start();

  const ndk::ScopedAStatus status = ir_->transmit(25000, {100});

  EXPECT_EQ(status.getExceptionCode(), EX_UNSUPPORTED_OPERATION)
      << status.getDescription();
  EXPECT_TRUE(fake_transmits().empty());
}

TEST_F(FakeModule, PatternsAtTheLimitsReachTheModule) {
  start();

  // 100 us: 2.5 carrier cycles.
  const ndk::ScopedAStatus most = ir_->transmit(25000, repeat(2048, 100));
  // 1000000 + 1000000 is exactly the two-second limit, and each entry is 25000 cycles at this
  // carrier, well within what can be counted.
  const ndk::ScopedAStatus longest = ir_->transmit(25000, {1000000, 1000000});

  EXPECT_TRUE(most.isOk()) << most.getDescription();
  EXPECT_TRUE(longest.isOk()) << longest.getDescription();
  EXPECT_EQ(fake_transmits(), (std::vector<std::string>{"transmit 25000 2048",
                                                        "transmit 25000 2"}));
}

TEST_F(FakeModule, AnyNonzeroTransmitResultIsAnError) {
  // The positive 3 is there to show that success is 0 alone, not merely anything that is not
  // negative.
  for (int32_t code : {-22, -1, 3}) {
    SCOPED_TRACE(code);
    setenv("NOLU_FAKE_TRANSMIT", std::to_string(code).c_str(), 1);
    // The service is made once and kept: the fake reads its result from the environment at each
    // transmit, so the next code takes effect without reopening it.
    if (!ir_) start();

    const ndk::ScopedAStatus status = ir_->transmit(25000, {100, 200});

    EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC)
        << status.getDescription();
    EXPECT_EQ(status.getServiceSpecificError(), code);
  }
}

// The message depends on the code. `says` and `lacks` together make sure that the hint for one
// kind of failure does not appear with the other.
struct FailureText {
  int32_t code;       // what the module's transmit returns
  std::string says;   // a text the message must contain
  std::string lacks;  // a text it must not contain
};

void PrintTo(const FailureText &c, std::ostream *os) { *os << c.code; }

class FakeModuleFailure : public FakeModule,
                          public ::testing::WithParamInterface<FailureText> {};

TEST_P(FakeModuleFailure, SaysWhereToLook) {
  const FailureText &c = GetParam();
  setenv("NOLU_FAKE_TRANSMIT", std::to_string(c.code).c_str(), 1);
  start();

  const ndk::ScopedAStatus status = ir_->transmit(25000, {100, 200});

  EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC)
      << status.getDescription();
  EXPECT_EQ(status.getServiceSpecificError(), c.code);
  const std::string message = status.getMessage();
  // The number itself must be in the text, besides being the service-specific error.
  EXPECT_TRUE(rig::names_number(message, c.code)) << message;
  EXPECT_NE(message.find(c.says), std::string::npos) << message;
  EXPECT_EQ(message.find(c.lacks), std::string::npos) << message;
}

// -22 blames the request, so its message must not send the reader to the configuration; the other
// codes point to the node and the configuration and must not say "refused". The names negate the
// code, giving Code22 for -22, because a test name cannot hold a minus sign.
INSTANTIATE_TEST_SUITE_P(
    Codes, FakeModuleFailure,
    ::testing::Values(
        // -EINVAL: the module refused the carrier or an entry.
        FailureText{-22, "refused to transmit 2 entries at 25000 Hz",
                    "nolu_config"},
        FailureText{-1, "check the chip's node and /system/etc/nolu_config",
                    "refused"},
        FailureText{-7, "check the chip's node and /system/etc/nolu_config",
                    "refused"}),
    [](const auto &info) { return "Code" + std::to_string(-info.param.code); });

// ---- the service binary ----------------------------------------------------

struct ServiceRun {
  bool exited = false;  // by itself, before being stopped
  // A wait status, to be taken apart with WIFEXITED and WEXITSTATUS, not an exit code.
  int status = 0;
  std::string output;  // stdout and stderr
};

// Starts the service with these variables added to the environment and
// collects what it prints. Stops it once the output contains `until` (when
// given), or after 30 s.
ServiceRun run_service(const std::map<std::string, std::string> &env,
                       const std::string &until = "") {
  ServiceRun run;
  // The fixtures above set NOLU_ variables in this very process; they are kept out so that the
  // service sees only those a test asks for.
  support::Launch launch(support::environment_without({"NOLU_"}));
  // Removes inherited variables that `env` also sets, so each name occurs once and the child
  // cannot pick up the old value.
  launch.env.erase(
      std::remove_if(launch.env.begin(), launch.env.end(),
                     [&env](const std::string &var) {
                       // The name is the part before "="; without one, find() gives npos and
                       // substr() returns the whole string.
                       return env.count(var.substr(0, var.find('='))) != 0;
                     }),
      launch.env.end());
  for (const auto &kv : env) launch.env.push_back(kv.first + "=" + kv.second);
  launch.on_target = true;  // a cross-built service, under the emulator
  launch.merge_output = true;
  if (!until.empty()) {
    launch.signal = SIGTERM;
    launch.signal_when = until;
  }
  launch.time_limit_ms = 30000;
  launch.time_limit_reported = true;
  const support::Result r = support::run_program({NOLU_SERVICE_BINARY}, launch);
  // ADD_FAILURE records the error without leaving the function, which has a value to return; the
  // caller gets a run with `exited` still false.
  if (!r.started) {
    ADD_FAILURE() << r.error;
    return run;
  }
  // A run ended by the signal at `until` or by the time limit does not count as having exited by
  // itself.
  run.exited = !r.signalled && !r.timed_out;
  run.status = r.status;
  run.output = r.out;
  return run;
}

// Used in two ways: as the text at which a run is stopped and as the proof that the service was
// serving.
constexpr const char *kServing =
    "host binder: serving android.hardware.ir.IConsumerIr/default";

// A directory of its own for one test, removed after it.
using support::TempDir;

// The module's file in that directory.
std::string module_in(const TempDir &d) {
  // The file name hw_get_module falls back to for the consumer-IR module when no variant for the
  // particular device exists.
  return d.path("consumerir.default.so");
}

struct StartFailure {
  const char *name;
  // Fills the module directory; returns it and the extra environment.
  std::function<std::map<std::string, std::string>(const TempDir &)> prepare;
  // Every one of these texts must be in the output.
  std::vector<std::string> says;
};

void PrintTo(const StartFailure &c, std::ostream *os) { *os << c.name; }

class ServiceStart : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ServiceStart, FailsWithAReasonAndDoesNotServe) {
  TempDir dir("nolu-service");
  ASSERT_FALSE(dir.path().empty());
  std::map<std::string, std::string> env = GetParam().prepare(dir);

  // Passing kServing stops the service at once if it serves after all; `exited` is then false and
  // the test fails without waiting 30 s.
  const ServiceRun run = run_service(env, kServing);

  ASSERT_TRUE(run.exited) << "still running:\n" << run.output;
  // WEXITSTATUS means something only after a normal exit, so a crash has to be ruled out first.
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), EXIT_FAILURE) << run.output;
  for (const std::string &words : GetParam().says)
    EXPECT_NE(run.output.find(words), std::string::npos)
        << "no \"" << words << "\" in:\n"
        << run.output;
  EXPECT_NE(run.output.find("not serving"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(kServing), std::string::npos) << run.output;
}

// Each case lets start-up get one step further: no file, a file that does not load, a library
// without the descriptor, an open that fails, and a device without its entries. The reason printed
// must match the step.
INSTANTIATE_TEST_SUITE_P(
    Modules, ServiceStart,
    ::testing::Values(
        StartFailure{"NoModuleInTheDirectory",
                     [](const TempDir &d) {
                       return std::map<std::string, std::string>{
                           {"NOLU_HW_MODULE_DIR", d.path()}};
                     },
                     {"not found", "consumerir.default.so",
                      "cannot load the consumer-IR module"}},
        StartFailure{"NotALibrary",
                     [](const TempDir &d) {
                       // The temporary stream is closed at the end of this statement, so the text
                       // is on disk before the service starts.
                       std::ofstream(module_in(d)) << "not a library\n";
                       return std::map<std::string, std::string>{
                           {"NOLU_HW_MODULE_DIR", d.path()}};
                     },
                     {"cannot load " + std::string("/tmp/nolu-service-"),
                      "cannot load the consumer-IR module"}},
        StartFailure{"NotAHardwareModule",
                     [](const TempDir &d) {
                       std::filesystem::create_symlink(NOLU_SIM_LIBRARY,
                                                       module_in(d));
                       return std::map<std::string, std::string>{
                           {"NOLU_HW_MODULE_DIR", d.path()}};
                     },
                     {"has no module descriptor HMI",
                      "cannot load the consumer-IR module"}},
        StartFailure{"TransmitterDoesNotOpen",
                     [](const TempDir &) {
                       return std::map<std::string, std::string>{
                           {"NOLU_HW_MODULE_DIR", NOLU_FAKE_MODULE_DIR},
                           {"NOLU_FAKE_OPEN", "-19"}};
                     },
                     {"did not open its \"transmitter\" device (-19)"}},
        StartFailure{"TransmitterWithoutEntries",
                     [](const TempDir &) {
                       // The fake's open succeeds here but leaves the device's function pointers
                       // null, which the service has to notice before serving.
                       return std::map<std::string, std::string>{
                           {"NOLU_HW_MODULE_DIR", NOLU_FAKE_MODULE_DIR},
                           {"NOLU_FAKE_SLOTS", "none"}};
                     },
                     {"lacks its transmit"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServiceBinary, ServesTheDefaultInstanceOnItsOwnThread) {
  const ServiceRun run =
      run_service({{"NOLU_HW_MODULE_DIR", NOLU_MODULE_DIR}}, kServing);

  // Serving has no end of its own, so a good run is one that had to be stopped.
  EXPECT_FALSE(run.exited) << "exited on its own:\n" << run.output;
  // A pool maximum of 0 means that no further binder threads are started: calls are handled on the
  // thread that started serving.
  EXPECT_NE(run.output.find(std::string(kServing) +
                            " (android.hardware.ir.IConsumerIr) on the calling "
                            "thread, thread pool max 0"),
            std::string::npos)
      << run.output;
}

}  // namespace
