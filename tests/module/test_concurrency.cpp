// Callers that overlap: the platform's IR service and other native
// components may call into the module from several threads, and a transmit
// may come while a learning caller has its connection open. The module
// serialises them; what each caller was told must be what the chip did.
#include <atomic>
#include <thread>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

std::vector<int> pattern_of(int first, int entries) {
  std::vector<int> p;
  for (int i = 0; i < entries; ++i) p.push_back(first + 25 * (i % 9));
  return p;
}

// Durations as the chip emits them at 40 kHz (multiples of 25 us are whole
// cycles, so they come back exactly).
std::vector<uint32_t> as_emitted(const std::vector<int> &pattern) {
  return std::vector<uint32_t>(pattern.begin(), pattern.end());
}

class Concurrency : public rig::Test,
                    public ::testing::WithParamInterface<Bus> {};

TEST_P(Concurrency, TransmitsFromTwoThreadsComeOutWhole) {
  // A payload of 16 bytes: several chunks, so that interleaving shows.
  Chip &chip = rig::setup_path(GetParam(), false, 16);
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  const std::vector<int> patterns[2] = {pattern_of(1000, 24),
                                        pattern_of(2500, 31)};
  constexpr int kRounds = 150;
  std::atomic<int> succeeded[2] = {{0}, {0}};
  std::atomic<int> failed{0};
  auto sender = [&](int which) {
    const std::vector<int> &p = patterns[which];
    for (int i = 0; i < kRounds; ++i) {
      if (dev->transmit(dev, 40000, p.data(), static_cast<int>(p.size())) == 0)
        ++succeeded[which];
      else
        ++failed;
    }
  };
  std::thread a(sender, 0), b(sender, 1);
  a.join();
  b.join();

  EXPECT_EQ(failed, 0);
  int seen[2] = {0, 0};
  for (const nolusim::Emission &e : chip.emissions) {
    EXPECT_TRUE(e.consistent) << e.problem;
    if (e.durations_us == as_emitted(patterns[0]))
      ++seen[0];
    else if (e.durations_us == as_emitted(patterns[1]))
      ++seen[1];
    else
      ADD_FAILURE() << "an emission of " << e.durations_us.size()
                    << " entries is neither caller's pattern";
  }
  EXPECT_EQ(seen[0], succeeded[0]);
  EXPECT_EQ(seen[1], succeeded[1]);
  EXPECT_TRUE(chip.notes.empty()) << chip.notes.front();
  EXPECT_EQ(dev->common.close(&dev->common), 0);
}

// A transmit during a learning session ends that session's connection:
// nothing leaks, the session's later calls fail with their usual codes,
// and its DeviceExit closes nothing more.
TEST_P(Concurrency, TransmitInsideALearningSessionLeavesNothingOpen) {
  Chip &chip = rig::setup(GetParam());
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(m().DeviceInit(), 0);
  ASSERT_EQ(m().StartLearning(), 0);
  EXPECT_EQ(nolusim::open_node_count(), 1);

  const std::vector<int> p = pattern_of(1000, 8);
  EXPECT_EQ(dev->transmit(dev, 40000, p.data(), static_cast<int>(p.size())), 0);
  ASSERT_EQ(chip.emissions.size(), 1u);
  EXPECT_EQ(chip.emissions[0].durations_us, as_emitted(p));
  EXPECT_EQ(nolusim::open_node_count(), 0);

  EXPECT_EQ(m().StopLearning(), -7);
  EXPECT_EQ(m().DeviceExit(), 0);
  EXPECT_EQ(nolusim::open_node_count(), 0);
  // A new session works as usual.
  ASSERT_EQ(m().DeviceInit(), 0);
  EXPECT_EQ(m().StopLearning(), 0);
  EXPECT_EQ(m().DeviceExit(), 0);
  EXPECT_EQ(dev->common.close(&dev->common), 0);
}

// A second DeviceInit without DeviceExit replaces the connection rather
// than leaking the first node, also when the second one fails to open.
TEST_P(Concurrency, SecondDeviceInitClosesTheFirstNode) {
  rig::setup(GetParam());
  ASSERT_EQ(m().DeviceInit(), 0);
  ASSERT_EQ(m().DeviceInit(), 0);
  EXPECT_EQ(nolusim::open_node_count(), 1);
  nolusim::fail(nolusim::Call::Open, 1);
  EXPECT_EQ(m().DeviceInit(), -1);
  EXPECT_EQ(nolusim::open_node_count(), 0);
  EXPECT_EQ(m().DeviceExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Buses, Concurrency,
                         ::testing::Values(Bus::Spi, Bus::I2c),
                         [](const auto &info) {
                           return std::string(info.param == Bus::Spi ? "Spi"
                                                                     : "I2c");
                         });

}  // namespace
