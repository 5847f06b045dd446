// Whatever the configuration file holds and whatever pattern the platform
// hands over, the module answers with one of its result codes, leaves no
// node open, never crashes, and waits exactly as long as what it sent
// lasts. Inputs come from a fixed-seed generator, so a failure is
// repeatable.
#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

const char *const kKeys[] = {
    "SYSTEM_CLK",       "DEVICE_NAME",    "I2C_DEVICE_ADDRESS", "PROTOCOL",
    "POWER_MANAGEMENT", "PAYLOAD_LENGTH", "SELF_LEARNING",      "ENABLE_SB"};

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  int below(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng_);
  }

  std::string value() {
    switch (below(8)) {
      case 0: return std::to_string(below(5));
      case 1: return "-" + std::to_string(below(100000));
      case 2: return std::to_string(rng_());
      case 3: return "0x" + std::to_string(below(0x80));
      case 4: return "99999999999999999999";
      case 5: return garbage(below(20));
      case 6: return std::to_string(below(5000));
      default: return "";
    }
  }

  std::string garbage(int len) {
    std::string s;
    for (int i = 0; i < len; ++i) {
      char c = static_cast<char>(32 + below(95));
      if (c == '#' && below(4)) c = '=';
      s += c;
    }
    return s;
  }

  // Mostly the keys in their order with plausible values, disturbed by
  // comments, noise, overlong lines, CRLF ends, dropped keys and hostile
  // values.
  std::string config() {
    std::string text;
    for (const char *key : kKeys) {
      if (below(5) == 0) text += noise() + "\n";
      if (below(10) == 0) continue;
      const std::string k = key;
      std::string v;
      if (below(4) == 0 && k != "DEVICE_NAME") {
        v = value();
      } else if (k == "SYSTEM_CLK") {
        v = std::to_string(1000000 + below(40000000));
      } else if (k == "DEVICE_NAME") {
        const char *names[] = {rig::kSpiNode, rig::kI2cNode, "/nonexistent/ir"};
        v = names[below(3)];
      } else if (k == "I2C_DEVICE_ADDRESS") {
        v = below(4) ? "48" : "0x48";
      } else if (k == "PROTOCOL" || k == "ENABLE_SB") {
        v = std::to_string(below(4));
      } else if (k == "PAYLOAD_LENGTH") {
        v = std::to_string(below(2) ? 4096 : below(300));
      } else {
        v = std::to_string(below(3));
      }
      text += k + "=" + v + (below(5) ? "\n" : "\r\n");
    }
    return text;
  }

  std::string noise() {
    std::string line;
    switch (below(4)) {
      case 0: line = "#" + garbage(below(10)); break;
      case 1: line = garbage(400 + below(700)); break;  // past the buffer
      case 2: line = std::string(kKeys[below(8)]) + "=" + value(); break;
      default: line = garbage(below(40)); break;
    }
    // A stray device name would name a file the test does not own.
    return line.find("DEVICE_NAME") == std::string::npos ? line : "x";
  }

  // Mostly plausible durations; now and then one entry anywhere in the int
  // range (negative, 0, or more cycles than the chip counts).
  std::vector<int> pattern() {
    const int shape = below(10);
    int len = shape == 0 ? 2049 + below(100) : below(300);
    if (shape == 1) len = 2040 + below(10);
    std::vector<int> p(static_cast<size_t>(len));
    for (int &d : p) d = 1 + below(20000);
    if (shape == 2 && len > 0) {
      const int hostile[] = {0, -1, INT_MIN, static_cast<int>(rng_()),
                             1 + below(3000000)};
      p[static_cast<size_t>(below(len))] = hostile[below(5)];
    }
    return p;
  }

  int carrier() {
    const int hostile[] = {0, -1, INT_MIN, 100, 65535, 65536, 455000};
    return below(8) ? 30000 + below(26001) : hostile[below(7)];
  }

 private:
  std::mt19937 rng_;
};

TEST(Robustness, AnyConfigurationAndPattern) {
  Generator g(20261222);
  const std::set<int> init_codes = {0, -1, -7};
  const std::set<int> transmit_codes = {0, -1, -2, -3, -7, -22};
  rig::Module &m = rig::module();
  auto *dev = [] {
    nolusim::reset();
    return rig::open_transmitter();
  }();
  ASSERT_NE(dev, nullptr);
  // How often each path ran: the inputs must reach the chip, not only the
  // configuration checks.
  int connected = 0, learned = 0, sent = 0;
  for (int round = 0; round < 1500; ++round) {
    nolusim::reset();
    const std::string config = g.config();
    SCOPED_TRACE("round " + std::to_string(round) + ", configuration:\n" +
                 config);
    nolusim::set_config(config);
    nolusim::Chip &spi = nolusim::add_node(rig::kSpiNode, nolusim::Bus::Spi);
    nolusim::Chip &i2c = nolusim::add_node(rig::kI2cNode, nolusim::Bus::I2c);
    spi.sb_mode = g.below(2);
    spi.system_freq_khz = static_cast<uint16_t>(g.below(0x10000));
    i2c.system_freq_khz = spi.system_freq_khz;

    const int init = m.DeviceInit();
    EXPECT_TRUE(init_codes.count(init)) << init;
    if (init == 0) {
      ++connected;
      uint32_t code[NOLU_IR_MAX_LEARNED_ENTRIES];
      m.StartLearning();
      if (g.below(2)) spi.remote_sends(38000, {9000, 4500, 560});
      m.GetLearningStatus();
      m.ReadIRFrequency();
      const int n = m.ReadIRCode(code);
      EXPECT_LE(n, NOLU_IR_MAX_LEARNED_ENTRIES);
      EXPECT_GE(n, -3);
      learned += n > 0;
      m.StopLearning();
      EXPECT_TRUE(init_codes.count(m.DeviceExit()));
    }
    EXPECT_EQ(nolusim::open_node_count(), 0);

    const std::vector<int> pattern = g.pattern();
    nolusim::clear_events();
    const int r = dev->transmit(dev, g.carrier(), pattern.data(),
                                static_cast<int>(pattern.size()));
    EXPECT_TRUE(transmit_codes.count(r)) << r;
    sent += r == 0;
    EXPECT_EQ(nolusim::open_node_count(), 0);
    // Sleeps return at once here, so a hang would show only as the wait
    // asked for: exactly the pattern's length after a transmit that
    // succeeded, none after one that failed.
    std::vector<uint64_t> waits;
    for (const auto &e : nolusim::events_of(nolusim::EventKind::Sleep))
      waits.push_back(e.value);
    uint64_t sum = 0;
    for (int d : pattern) sum += static_cast<uint64_t>(d);
    if (r == 0)
      EXPECT_EQ(waits, std::vector<uint64_t>{sum});
    else
      EXPECT_TRUE(waits.empty()) << "waited after failing with " << r;
    if (::testing::Test::HasFailure()) break;
  }
  nolusim::reset();
  dev->common.close(&dev->common);
  printf("connected %d, learned %d, sent %d of 1500\n", connected, learned,
         sent);
  EXPECT_GT(connected, 200);
  EXPECT_GT(learned, 40);
  EXPECT_GT(sent, 100);
}

}  // namespace
