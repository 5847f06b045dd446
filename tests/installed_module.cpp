// The library as installed: loaded from the install tree, it resolves its
// log library and transmits.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hardware/consumerir.h>

#include <cstring>

#include "nolu_sim.h"

TEST(InstalledModule, LoadsOpensAndTransmits) {
  nolusim::reset();
  nolusim::set_config(
      "SYSTEM_CLK=12000000\nDEVICE_NAME=/dev/spidev0.0\n"
      "I2C_DEVICE_ADDRESS=48\nPROTOCOL=1\nPOWER_MANAGEMENT=1\n"
      "PAYLOAD_LENGTH=4096\nSELF_LEARNING=1\nENABLE_SB=0\n");
  nolusim::Chip &chip = nolusim::add_node("/dev/spidev0.0", nolusim::Bus::Spi);

  // RTLD_NOW resolves every function at load, so a log library that cannot be found fails here
  // with dlerror()'s reason and not at some later call.
  void *handle = dlopen(NOLU_INSTALLED_MODULE, RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto *hmi =
      static_cast<hw_module_t *>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
  ASSERT_NE(hmi, nullptr);
  ASSERT_STREQ(hmi->id, CONSUMERIR_HARDWARE_MODULE_ID);
  hmi->dso = handle;

  hw_device_t *common = nullptr;
  ASSERT_EQ(hmi->methods->open(hmi, CONSUMERIR_TRANSMITTER, &common), 0);
  // The common device is the first member of consumerir_device_t, which makes this cast valid.
  auto *dev = reinterpret_cast<consumerir_device_t *>(common);
  consumerir_freq_range_t range{};
  EXPECT_EQ(dev->get_carrier_freqs(dev, 1, &range), 1);
  EXPECT_EQ(range.min, 30000);
  EXPECT_EQ(range.max, 56000);

  const int pattern[] = {9000, 4500, 560, 1690};
  EXPECT_EQ(dev->transmit(dev, 40000, pattern, 4), 0);
  ASSERT_EQ(chip.emissions.size(), 1u);
  // Each duration becomes carrier cycles, rounded to the nearest: at 40 kHz 9000 us is 360, 560 us
  // is 22.4 and gives 22, 1690 us is 67.6 and gives 68.
  EXPECT_EQ(chip.emissions[0].ticks, (std::vector<uint16_t>{360, 180, 22, 68}));
  EXPECT_EQ(common->close(common), 0);
  EXPECT_EQ(nolusim::open_node_count(), 0);
}
