// What `nolu-ir send` costs inside the module's transmit: run as a user
// runs it, with the chip stand-in preloaded and counting
// (NOLU_SIM_COUNT=1), the transmit holds exactly the calls the module
// itself makes for an NEC frame (as the module's own cost test counts them)
// and no heap allocation; the tool's own reading of its input comes before
// it and its output after it.
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <stdlib.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"
#include "stand_in.h"
#include "support/nec_frame.h"
#include "support/process.h"
#include "support/reports.h"

namespace {

using nec_test::nec_frame_with_gap;

// One "nolu sim: count WHAT: ..." line of the stand-in's exit report.
struct Count {
  std::string what;
  bool allocations_counted = false;
  unsigned long long allocations = 0;
  std::map<std::string, int> calls;    // "open", "fflush", ...
  std::map<std::string, int> on_node;  // "open", "close"
  std::vector<unsigned long> ioctls;
};

std::vector<Count> counts(const std::string &report) {
  std::vector<Count> out;
  std::istringstream lines(report);
  const std::string head = "nolu sim: count ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head, 0) != 0) continue;
    Count c;
    const size_t colon = line.find(": ", head.size());
    const size_t semi = line.find("; ioctl requests:");
    if (colon == std::string::npos || semi == std::string::npos) {
      ADD_FAILURE() << "malformed count line: " << line;
      continue;
    }
    c.what = line.substr(head.size(), colon - head.size());
    std::istringstream items(line.substr(colon + 2, semi - colon - 2));
    for (std::string item; std::getline(items, item, ',');) {
      std::istringstream words(item);
      std::string name;
      words >> name;
      if (name == "allocations") {
        c.allocations_counted = static_cast<bool>(words >> c.allocations);
        continue;
      }
      int n = -1;
      words >> n;
      c.calls[name] = n;
      std::string of;
      int node = -1;
      if (words >> of && of.size() > 1 && of[0] == '(') {
        node = atoi(of.c_str() + 1);
        c.on_node[name] = node;
      }
    }
    std::istringstream requests(
        line.substr(semi + strlen("; ioctl requests:")));
    for (std::string r; requests >> r;)
      if (r != "none") c.ioctls.push_back(strtoul(r.c_str(), nullptr, 16));
    out.push_back(c);
  }
  return out;
}

using namespace tool_test;

class ToolCost : public NoluIrTest {
 protected:
  ToolCost() : NoluIrTest("nolu-ir-cost") {}

  void SetUp() override {
    NoluIrTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string code;
    for (int d : nec_frame_with_gap(0x04, 0x08))
      code += (code.empty() ? "" : " ") + std::to_string(d);
    code_ = file("code.txt", code + "\n");
    report_ = path("report");
  }

  // Runs `nolu-ir send --hal MODULE ARGS... -f code.txt` under the
  // counting stand-in; its exit status.
  int send(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"send"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-f", code_});
    Launch launch(stand_in_environment(bus_, config_, report_));
    launch.env.push_back("NOLU_SIM_COUNT=1");
    last_ = run_on_module(argv, launch);
    return last_.code;
  }

  std::string outputs() const {
    return "--- stdout\n" + last_.out + "--- stderr\n" + last_.err +
           "--- report\n" + read_file(report_);
  }

  // Entries the chip emitted, from the report's "emitted at" lines.
  std::vector<size_t> emitted_entries() const {
    std::vector<size_t> out;
    for (const Emitted &e : stand_in_emissions(read_file(report_)))
      out.push_back(e.entries);
    return out;
  }

  // What the module's own cost test expects of one transmit of `entries`
  // entries with a payload that takes them in one upload frame: the upload,
  // then length, divider, idle and start frames.
  void expect_module_cost(const Count &c, size_t entries) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(2 * entries + 8, 4096u);
    const size_t frames = 1 + 4;
    EXPECT_EQ(c.calls.at("config-open"), 1);
    EXPECT_EQ(c.calls.at("config-close"), 1);
    EXPECT_EQ(c.calls.at("open"), 1);
    EXPECT_EQ(c.on_node.at("open"), 1);
    EXPECT_EQ(c.calls.at("close"), 1);
    EXPECT_EQ(c.on_node.at("close"), 1);
    EXPECT_EQ(c.calls.at("sleep"), 1);
    EXPECT_EQ(c.calls.at("read"), 0);
    std::vector<unsigned long> expected;
    if (std::string(bus_.name) == "spi") {
      // The four line settings before every transfer, one transfer per frame.
      for (size_t i = 0; i < frames; ++i)
        expected.insert(
            expected.end(),
            {SPI_IOC_WR_MODE, SPI_IOC_WR_LSB_FIRST, SPI_IOC_WR_BITS_PER_WORD,
             SPI_IOC_WR_MAX_SPEED_HZ, SPI_IOC_MESSAGE(1)});
      EXPECT_EQ(c.calls.at("write"), 0);
    } else {
      expected.push_back(I2C_SLAVE);
      EXPECT_EQ(c.calls.at("write"), static_cast<int>(frames));
    }
    EXPECT_EQ(c.ioctls, expected);
    EXPECT_EQ(static_cast<size_t>(c.calls.at("ioctl")), expected.size());
    // Nothing of the tool's own.
    EXPECT_EQ(c.calls.at("fread"), 0);
    EXPECT_EQ(c.calls.at("fflush"), 0);
    expect_no_allocation(c);
  }

  void expect_no_allocation(const Count &c) {
#ifdef NOLU_SANITIZER_RUNTIME
    // The sanitizer owns the allocator: the stand-in cannot count.
    EXPECT_FALSE(c.allocations_counted) << c.what;
#else
    ASSERT_TRUE(c.allocations_counted) << c.what;
    EXPECT_EQ(c.allocations, 0u) << c.what << ": heap allocations";
#endif
  }

  // No node touched and no sleep outside the transmits.
  void expect_outside(const Count &c) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.on_node.at("open"), 0);
    EXPECT_EQ(c.on_node.at("close"), 0);
    EXPECT_EQ(c.calls.at("write"), 0);
    EXPECT_EQ(c.calls.at("read"), 0);
    EXPECT_EQ(c.calls.at("config-open"), 0);
  }

  std::string code_, report_;
  Result last_;
};

TEST_P(ToolCost, SendAddsNothingToTheModulesTransmit) {
  const std::vector<int> frame = nec_frame_with_gap(0x04, 0x08);
  ASSERT_EQ(frame.size(), 68u);
  ASSERT_EQ(send({}), 0) << outputs();
  // The tool does not send a code's trailing space: the module gets the
  // frame without its gap.
  ASSERT_EQ(emitted_entries(), std::vector<size_t>{frame.size() - 1})
      << outputs();

  const std::vector<Count> c = counts(read_file(report_));
  ASSERT_EQ(c.size(), 3u) << outputs();
  EXPECT_EQ(c[0].what, "before transmit 1");
  EXPECT_EQ(c[1].what, "in transmit 1");
  EXPECT_EQ(c[2].what, "after transmit 1");
  expect_module_cost(c[1], frame.size() - 1);

  // The tool reads its input file before the transmit and writes what it
  // sent after it.
  expect_outside(c[0]);
  EXPECT_GE(c[0].calls.at("fread"), 1);
  EXPECT_EQ(c[0].calls.at("fflush"), 0);
  EXPECT_EQ(c[0].calls.at("sleep"), 0);
  expect_outside(c[2]);
  EXPECT_EQ(c[2].calls.at("fread"), 0);
  EXPECT_GE(c[2].calls.at("fflush"), 1);
  EXPECT_EQ(c[2].calls.at("sleep"), 0);
  EXPECT_NE(last_.out.find("transmit returned 0"), std::string::npos)
      << outputs();
}

// Sent twice: each transmit ends at the module's own sleep, and the tool's
// gap between them lies outside both.
TEST_P(ToolCost, RepeatedSendsEachCostTheSame) {
  const std::vector<int> frame = nec_frame_with_gap(0x04, 0x08);
  ASSERT_EQ(send({"--repeat", "2", "--gap", "1000"}), 0) << outputs();
  ASSERT_EQ(emitted_entries(), std::vector<size_t>(2, frame.size() - 1))
      << outputs();
  const std::vector<Count> c = counts(read_file(report_));
  ASSERT_EQ(c.size(), 5u) << outputs();
  EXPECT_EQ(c[1].what, "in transmit 1");
  EXPECT_EQ(c[3].what, "in transmit 2");
  expect_module_cost(c[1], frame.size() - 1);
  expect_module_cost(c[3], frame.size() - 1);
  // Between them: the tool's report of the first send, then its gap.
  EXPECT_EQ(c[2].what, "after transmit 1");
  expect_outside(c[2]);
  EXPECT_EQ(c[2].calls.at("sleep"), 1);
  EXPECT_GE(c[2].calls.at("fflush"), 1);
  EXPECT_EQ(c[4].what, "after transmit 2");
  EXPECT_GE(c[4].calls.at("fflush"), 1);
}

INSTANTIATE_TEST_SUITE_P(Buses, ToolCost, ::testing::Values(kSpi, kI2c),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
