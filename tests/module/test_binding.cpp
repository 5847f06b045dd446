// The module's calls to its own functions stay inside it: with a library
// in the process that exports the same function names (linked into this
// program, so found before the module), a transmit and a learning session
// run through the module unchanged and the other library is never called.
#include <dlfcn.h>

#include <ostream>
#include <string>
#include <vector>

#include "namesake.h"
#include "support/rig.h"

namespace {

using namespace nolusim;

struct BindingCase {
  const char *name;
  Bus bus;
  bool sb;
  int payload;     // bytes per transfer: below the frame, chunked
  size_t uploads;  // data-buffer writes the 12 pattern bytes take
};

void PrintTo(const BindingCase &c, std::ostream *os) { *os << c.name; }

class Binding : public rig::Test,
                public ::testing::WithParamInterface<BindingCase> {
 protected:
  void SetUp() override {
    rig::Test::SetUp();
    namesake_forget();
  }
  void expect_namesake_unused() {
    EXPECT_EQ(namesake_calls(), 0)
        << "the module called the other library's "
        << (namesake_first() ? namesake_first() : "?");
  }
};

TEST(BindingSetUp, TheOtherLibraryComesFirstForEveryExportedName) {
  void *module = rig::module().handle;
  ASSERT_NE(module, nullptr);
  int names = 0;
#define NOLU_NAME(name)                                                 \
  ++names;                                                              \
  EXPECT_NE(dlsym(RTLD_DEFAULT, #name), nullptr) << #name;              \
  EXPECT_NE(dlsym(RTLD_DEFAULT, #name), dlsym(module, #name)) << #name; \
  EXPECT_NE(dlsym(module, #name), nullptr) << #name;
  NOLU_EXPORTED_FUNCTIONS(NOLU_NAME)
#undef NOLU_NAME
  EXPECT_GT(names, 0);
}

TEST_P(Binding, TransmitGoesThroughTheModule) {
  const BindingCase &c = GetParam();
  Chip &chip = rig::setup_path(c.bus, c.sb, c.payload);
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  nolusim::clear_events();
  const int pattern[] = {9000, 4500, 560, 560, 560, 1690};

  EXPECT_EQ(dev->transmit(dev, 38000, pattern, 6), 0);
  EXPECT_EQ(dev->common.close(&dev->common), 0);

  expect_namesake_unused();
  // 12 MHz over 38 kHz: divider 315 (0x013B); 12 pattern bytes.
  const std::vector<uint16_t> ticks = {342, 171, 21, 21, 21, 64};
  ASSERT_EQ(chip.emissions.size(), 1u);
  EXPECT_EQ(chip.emissions[0].ticks, ticks);
  std::vector<int> bytes;
  for (uint16_t t : ticks) {
    bytes.push_back(t & 0xFF);
    bytes.push_back(t >> 8);
  }
  // The upload's frames; an I2C SB control read request (its address
  // alone) carries no data.
  std::vector<rig::BufferWrite> upload;
  for (const rig::BufferWrite &w : rig::buffer_writes(c.bus))
    if (!w.data.empty()) upload.push_back(w);
  EXPECT_EQ(upload.size(), c.uploads);
  EXPECT_EQ(rig::carried(upload), bytes);
  // Length, divider, idle and start after the upload.
  const std::string all = rig::hex_frames(nolusim::frames());
  const std::string cmd = c.bus == Bus::Spi ? "02 " : "";
  const std::string start = cmd + "00 02 0C 00 | " + cmd + "00 06 3B 01 | " +
                            cmd + "00 00 00 | " + cmd + "00 00 01";
  EXPECT_NE(all.find(start), std::string::npos) << all;
}

TEST_P(Binding, LearningGoesThroughTheModule) {
  const BindingCase &c = GetParam();
  Chip &chip = rig::setup_path(c.bus, c.sb, c.payload);
  rig::Module &m = rig::module();
  const std::vector<uint32_t> code = {9000, 4500, 560, 560, 560, 1690};

  ASSERT_EQ(m.DeviceInit(), 0);
  EXPECT_EQ(m.PowerOn(), 0);
  EXPECT_EQ(m.StartLearning(), 0);
  EXPECT_TRUE(chip.learning());
  EXPECT_TRUE(chip.remote_sends(38000, code));
  EXPECT_EQ(m.GetLearningStatus(), 1);
  EXPECT_NEAR(m.ReadIRFrequency(), 38000, 200);
  std::vector<uint32_t> out(NOLU_IR_MAX_LEARNED_ENTRIES, 0);
  ASSERT_EQ(m.ReadIRCode(out.data()), 6);
  out.resize(6);
  EXPECT_EQ(out, code);
  EXPECT_EQ(m.StopLearning(), 0);
  EXPECT_FALSE(chip.learning());
  EXPECT_EQ(m.PowerOff(), 0);
  EXPECT_EQ(m.DeviceExit(), 0);

  expect_namesake_unused();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Binding,
    ::testing::Values(BindingCase{"Spi", Bus::Spi, false, 4096, 1},
                      BindingCase{"SpiSbChunked", Bus::Spi, true, 8, 3},
                      BindingCase{"I2c", Bus::I2c, false, 4096, 1},
                      BindingCase{"I2cSbChunked", Bus::I2c, true, 8, 2}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
