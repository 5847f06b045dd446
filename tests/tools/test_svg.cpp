// The waveform plot: well-formed XML (read with a real XML parser), one mark
// element per mark, laid out in time order, with a sensible time axis and
// the caption.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "code.h"
#include "svg.h"
#include "svg_document.h"

namespace {

using namespace tool_test;

double number(const Element &e, const char *attribute) {
  return std::stod(e.attributes.at(attribute));
}

struct PlotCase {
  const char *name;
  nolu_tool::Code code;
  std::string caption;
};

class Plot : public ::testing::TestWithParam<PlotCase> {};

TEST_P(Plot, IsWellFormedWithOneMarkElementPerMark) {
  const PlotCase &c = GetParam();
  const Document doc = parse(nolu_tool::waveform_svg(c.code));
  ASSERT_TRUE(doc.well_formed) << doc.error;
  EXPECT_EQ(doc.root, std::string(kSvg) + "svg");

  const std::vector<Element> marks = with_class(doc, "rect", "mark");
  const std::vector<Element> spaces = with_class(doc, "line", "space");
  const size_t n = c.code.durations_us.size();
  ASSERT_EQ(marks.size(), (n + 1) / 2);
  ASSERT_EQ(spaces.size(), n / 2);

  // Marks stand high, spaces lie low, and they follow each other in time:
  // each space starts where the mark before it ends.
  double total = 0;
  for (uint32_t d : c.code.durations_us) total += d;
  const double start = number(marks[0], "x");
  const double end =
      spaces.empty()
          ? number(marks.back(), "x") + number(marks.back(), "width")
          : std::max(number(spaces.back(), "x2"),
                     number(marks.back(), "x") + number(marks.back(), "width"));
  for (size_t i = 0; i < marks.size(); ++i) {
    EXPECT_LT(number(marks[i], "y"),
              number(marks[i], "y") + number(marks[i], "height"));
    if (i < spaces.size()) {
      EXPECT_GT(number(spaces[i], "y1"), number(marks[i], "y"));
      EXPECT_NEAR(number(spaces[i], "x1"),
                  number(marks[i], "x") + number(marks[i], "width"), 0.6);
      if (i + 1 < marks.size()) {
        EXPECT_NEAR(number(marks[i + 1], "x"), number(spaces[i], "x2"), 0.01);
      }
    }
  }
  // The first mark's share of the page is its share of the time.
  if (total > 0 && c.code.durations_us[0] / total > 0.01) {
    EXPECT_NEAR(number(marks[0], "width") / (end - start),
                c.code.durations_us[0] / total, 0.01);
  }

  bool caption = false;
  for (const Element &e : doc.elements)
    caption = caption ||
              (e.name == std::string(kSvg) + "text" && e.text == c.caption);
  EXPECT_TRUE(caption) << "no text element reads \"" << c.caption << "\"";
}

// Each case is filled in member by member: built as braced temporaries (in
// ::testing::Values() or an initializer list), gcc at -O3 takes the
// durations of the temporaries for uninitialised where it destroys them.
std::vector<PlotCase> plot_cases() {
  std::vector<PlotCase> cases;
  const auto add = [&cases](const char *name, uint32_t carrier_hz,
                            std::vector<uint32_t> durations_us,
                            uint32_t timeout_us, const char *caption) {
    PlotCase c;
    c.name = name;
    c.code.carrier_hz = carrier_hz;
    c.code.durations_us = std::move(durations_us);
    c.code.timeout_us = timeout_us;
    c.caption = caption;
    cases.push_back(std::move(c));
  };
  add("three_entries", 38000, {9000, 4500, 560}, 0,
      "carrier 38000 Hz, 3 entries, total 14.060 ms");
  add("learned_with_silence_no_carrier", 0, {560, 560, 560, 1690, 560}, 65535,
      "carrier unknown, 5 entries, total 3.930 ms, then 65.535 ms trailing "
      "silence");
  add("one_mark", 36000, {889}, 0, "carrier 36000 Hz, 1 entry, total 0.889 ms");
  add("long_code", 38000, std::vector<uint32_t>(2047, 977), 0,
      "carrier 38000 Hz, 2047 entries, total 1999.919 ms");
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Waveform, Plot, ::testing::ValuesIn(plot_cases()),
                         [](const ::testing::TestParamInfo<PlotCase> &info) {
                           return std::string(info.param.name);
                         });

// The axis is in milliseconds with ticks of 1, 2 or 5 times a power of ten,
// from 0 to the code's length.
TEST(Axis, TicksAreRoundMillisecondSteps) {
  struct Case {
    double total;
    double step;
    size_t count;
  };
  for (const Case &c :
       {Case{68.123, 10, 7}, Case{14.06, 2, 8}, Case{0.889, 0.1, 9},
        Case{1999.9, 200, 10}, Case{10, 1, 11}}) {
    EXPECT_DOUBLE_EQ(nolu_tool::tick_step(c.total, 10), c.step) << c.total;
    const std::vector<double> t = nolu_tool::ticks(c.total, 10);
    ASSERT_EQ(t.size(), c.count) << c.total;
    EXPECT_EQ(t.front(), 0);
    EXPECT_LE(t.back(), c.total * (1 + 1e-9));
    EXPECT_GT(t.back() + c.step, c.total);
  }

  const Document doc =
      parse(nolu_tool::waveform_svg({38000, {9000, 4500, 560}, 0}));
  ASSERT_TRUE(doc.well_formed) << doc.error;
  std::vector<std::string> labels;
  for (const Element &e : doc.elements)
    if (e.name == std::string(kSvg) + "text" &&
        e.attributes.count("text-anchor") &&
        e.attributes.at("text-anchor") == "middle")
      labels.push_back(e.text);
  EXPECT_EQ(labels, (std::vector<std::string>{"0", "2", "4", "6", "8", "10",
                                              "12", "14", "time (ms)"}));
}

}  // namespace
