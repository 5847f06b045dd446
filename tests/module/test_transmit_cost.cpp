// What one transmit costs: the system calls the module makes for a typical
// remote-control frame, and no heap allocation.
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/nec_frame.h"
#include "support/rig.h"

namespace {

using namespace nolusim;
using nec_test::nec_frame_with_gap;

struct CostCase {
  Bus bus;
  int payload;
};

// GoogleTest finds this through argument-dependent lookup when it prints a parameter, so it has to
// stay in the namespace of CostCase.
void PrintTo(const CostCase &c, std::ostream *os) {
  *os << (c.bus == Bus::Spi ? "SPI" : "I2C") << " payload " << c.payload;
}

class TransmitCost : public rig::Test,
                     public ::testing::WithParamInterface<CostCase> {};

TEST_P(TransmitCost, NecFrameTakesOnlyWhatTheProtocolNeeds) {
  const CostCase &c = GetParam();
  rig::Config config;
  config.payload_length = std::to_string(c.payload);
  if (c.bus == Bus::Spi)
    rig::setup_spi(config);
  else
    rig::setup_i2c(config);
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  const std::vector<int> pattern = nec_frame_with_gap(0x04, 0x08);
  // The 68 entries take two bytes each, which is where the 136 pattern bytes below come from.
  ASSERT_EQ(pattern.size(), 68u);
  // Dropping what was recorded while opening the device keeps the counts below to the transmit
  // alone.
  nolusim::clear_events();

  // The counter is read directly before and after the call, because the test's own vectors and
  // assertions can allocate too.
  const uint64_t allocs_before = nolusim::alloc_count();
  const int r = dev->transmit(dev, 38000, pattern.data(),
                              static_cast<int>(pattern.size()));
  const uint64_t allocs_after = nolusim::alloc_count();

  EXPECT_EQ(r, 0);
  if (nolusim::alloc_tracking()) {
    EXPECT_EQ(allocs_after, allocs_before)
        << "heap allocations during transmit";
  }

  // Upload frames for 136 pattern bytes, then length, divider, idle, start.
  const int h = rig::header_length(c.bus);
  const int total = h + 136;
  // Rounds up over the room left after the header. With payload 32 and a 3-byte SPI header, 29
  // bytes fit, so (136 + 28) / 29 gives 5 chunks and 9 frames; payload 4096 gives 1 chunk and 5
  // frames.
  const size_t chunks =
      c.payload >= total ? 1 : (136 + (c.payload - h) - 1) / (c.payload - h);
  const size_t frames = chunks + 4;

  const auto config_opens = nolusim::events_of(EventKind::ConfigOpen);
  ASSERT_EQ(config_opens.size(), 1u);
  EXPECT_EQ(config_opens[0].result, 0);
  EXPECT_EQ(nolusim::events_of(EventKind::ConfigClose).size(), 1u);
  const auto opens = nolusim::events_of(EventKind::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_TRUE(opens[0].on_node);
  const auto closes = nolusim::events_of(EventKind::Close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(closes[0].on_node);
  EXPECT_EQ(nolusim::events_of(EventKind::Sleep).size(), 1u);
  EXPECT_EQ(nolusim::events_of(EventKind::Read).size(), 0u);

  std::vector<unsigned long> ioctls;
  for (const auto &e : nolusim::events_of(EventKind::Ioctl))
    ioctls.push_back(e.request);
  // Whole lists are compared, so the order counts as well as the number: 9 SPI frames must show up
  // as 45 requests.
  std::vector<unsigned long> expected;
  if (c.bus == Bus::Spi) {
    // The four line settings before every transfer, one transfer per frame.
    for (size_t i = 0; i < frames; ++i)
      expected.insert(
          expected.end(),
          {SPI_IOC_WR_MODE, SPI_IOC_WR_LSB_FIRST, SPI_IOC_WR_BITS_PER_WORD,
           SPI_IOC_WR_MAX_SPEED_HZ, SPI_IOC_MESSAGE(1)});
    EXPECT_EQ(ioctls, expected);
    EXPECT_EQ(nolusim::events_of(EventKind::Write).size(), 0u);
  } else {
    // On I2C the slave address is selected once for the connection, and every frame then goes out
    // as a plain write.
    expected.push_back(I2C_SLAVE);
    EXPECT_EQ(ioctls, expected);
    EXPECT_EQ(nolusim::events_of(EventKind::Write).size(), frames);
  }
  EXPECT_EQ(nolusim::frames().size(), frames);

  EXPECT_EQ(dev->common.close(&dev->common), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, TransmitCost,
    ::testing::Values(CostCase{Bus::Spi, 4096}, CostCase{Bus::I2c, 4096},
                      CostCase{Bus::Spi, 32}, CostCase{Bus::I2c, 32}),
    [](const auto &info) {
      // GoogleTest allows only letters, digits and underscores in these names, and each must be
      // unique within the suite.
      return std::string(info.param.bus == Bus::Spi ? "Spi" : "I2c") +
             "Payload" + std::to_string(info.param.payload);
    });

}  // namespace
