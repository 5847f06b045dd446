// The library as installed: loaded from the install tree, it resolves its
// log library and transmits.
#include <gtest/gtest.h>

#include <string>

#include "nolu_loader.h"
#include "nolu_sim.h"
#include "support/config_text.h"

TEST(InstalledModule, LoadsOpensAndTransmits) {
  nolusim::reset();
  nolusim::set_config(support::ConfigText().text());
  nolusim::Chip &chip = nolusim::add_node("/dev/spidev0.0", nolusim::Bus::Spi);

  nolu_loader::Module module;
  std::string error;
  // A failed load ends the test here, since the steps below all go through the module; the message
  // is what the loader put in error.
  ASSERT_TRUE(nolu_loader::load(NOLU_INSTALLED_MODULE, &module, &error))
      << error;
  EXPECT_TRUE(nolu_loader::missing_symbols(module).empty());
  consumerir_device_t *dev = nullptr;
  ASSERT_EQ(nolu_loader::open_transmitter(module, &dev), 0);
  hw_device_t *common = &dev->common;
  consumerir_freq_range_t range{};
  EXPECT_EQ(dev->get_carrier_freqs(dev, 1, &range), 1);
  EXPECT_EQ(range.min, 30000);
  EXPECT_EQ(range.max, 56000);

  const int pattern[] = {9000, 4500, 560, 1690};
  EXPECT_EQ(dev->transmit(dev, 40000, pattern, 4), 0);
  // Fatal on a mismatch, because the next line indexes the first emission.
  ASSERT_EQ(chip.emissions.size(), 1u);
  // Ticks are carrier periods, 25 us each at 40000 Hz, rounded to the nearest: 9000 / 25 = 360,
  // 4500 / 25 = 180, 560 / 25 = 22.4 gives 22, 1690 / 25 = 67.6 gives 68.
  EXPECT_EQ(chip.emissions[0].ticks, (std::vector<uint16_t>{360, 180, 22, 68}));
  EXPECT_EQ(common->close(common), 0);
  // Counted after close, so a node the device still held open would show here.
  EXPECT_EQ(nolusim::open_node_count(), 0);
}
