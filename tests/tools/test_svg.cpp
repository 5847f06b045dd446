// The waveform plot: well-formed XML (read with a real XML parser), one mark
// element per mark, entries to scale in rows of one fixed time, each entry
// wide enough to see and none over another, a sensible time axis, the
// caption, the decoding and its frames, and stacked codes on one scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "code.h"
#include "protocols.h"
#include "svg.h"
#include "svg_document.h"

namespace {

using namespace tool_test;

double number(const Element &e, const char *attribute) {
  return std::stod(e.attributes.at(attribute));
}

std::string class_of(const Element &e) {
  const auto it = e.attributes.find("class");
  return it == e.attributes.end() ? std::string() : it->second;
}

// Coordinates are written with two decimals.
constexpr double kRounding = 0.011;

// One drawn piece of an entry: its x range and the y of the row's space
// line, which tells the rows apart.
struct Piece {
  double x0, x1, baseline, top;
};

struct Entry {
  bool mark;
  std::vector<Piece> pieces;
  double width() const {
    double w = 0;
    for (const Piece &p : pieces) w += p.x1 - p.x0;
    return w;
  }
};

// The entries as drawn, in document order: a "mark" or "space" element
// starts one, a "-continued" element goes on with the one before.
std::vector<Entry> drawn_entries(const Document &doc) {
  std::vector<Entry> out;
  for (const Element &e : doc.elements) {
    const std::string cls = class_of(e);
    const bool rect = e.name == std::string(kSvg) + "rect";
    const bool line = e.name == std::string(kSvg) + "line";
    Piece p{};
    bool mark;
    if (rect && (cls == "mark" || cls == "mark-continued")) {
      mark = true;
      p = {number(e, "x"), number(e, "x") + number(e, "width"),
           number(e, "y") + number(e, "height"), number(e, "y")};
    } else if (line && (cls == "space" || cls == "space-continued")) {
      mark = false;
      EXPECT_EQ(number(e, "y1"), number(e, "y2"));
      p = {number(e, "x1"), number(e, "x2"), number(e, "y1"), number(e, "y1")};
    } else {
      continue;
    }
    if (cls.find("-continued") == std::string::npos) {
      out.push_back({mark, {}});
    } else if (out.empty() || out.back().mark != mark) {
      ADD_FAILURE() << cls << " continues no entry of its kind";
      continue;
    }
    out.back().pieces.push_back(p);
  }
  return out;
}

// The texts of one class, in order.
std::vector<std::string> texts(const Document &doc, const std::string &cls) {
  std::vector<std::string> out;
  for (const Element &e : doc.elements)
    if (e.name == std::string(kSvg) + "text" && class_of(e) == cls)
      out.push_back(e.text);
  return out;
}

// Checks the entries drawn for one code (`drawn` from `first` on, the
// code's count of them) and returns the scale in px per us: marks and
// spaces alternate; each is as wide as its duration at one scale, and at
// least the narrowest width drawn; in a row the pieces follow each other
// without a gap or an overlap, every row starts at the same x and every
// row but the last ends at the same x, so each row holds the same time;
// rows do not overlap.
double check_rows(const std::vector<Entry> &drawn, size_t first,
                  const nolu_tool::Code &code, bool all_wide = true) {
  const size_t n = code.durations_us.size();
  EXPECT_LE(first + n, drawn.size());
  if (first + n > drawn.size() || n == 0) return 0;
  double width = 0;
  for (size_t i = 0; i < n; ++i) width += drawn[first + i].width();
  const double scale =
      width / static_cast<double>(nolu_tool::total_us(code.durations_us));

  std::vector<Piece> pieces;
  for (size_t i = 0; i < n; ++i) {
    const Entry &e = drawn[first + i];
    const uint32_t d = code.durations_us[i];
    EXPECT_EQ(e.mark, i % 2 == 0) << "entry " << i + 1;
    EXPECT_NEAR(e.width(), d * scale, kRounding * e.pieces.size() * 2)
        << "entry " << i + 1 << " (" << d << " us)";
    if (all_wide) {
      EXPECT_GE(e.width(), nolu_tool::kMinEntryWidthPx - kRounding)
          << "entry " << i + 1 << " (" << d << " us)";
    }
    for (const Piece &p : e.pieces) {
      if (all_wide) {
        EXPECT_GT(p.x1, p.x0) << "entry " << i + 1;
      }
      EXPECT_GE(p.x1, p.x0) << "entry " << i + 1;
      pieces.push_back(p);
    }
  }
  const double left = pieces.front().x0;
  double right = -1;
  std::vector<double> baselines = {pieces.front().baseline};
  std::vector<double> row_ends;
  for (size_t k = 1; k < pieces.size(); ++k) {
    const Piece &a = pieces[k - 1], &b = pieces[k];
    if (b.baseline == a.baseline) {
      EXPECT_NEAR(b.x0, a.x1, kRounding) << "piece " << k;
      continue;
    }
    // A new row, below the last one, its marks clear of it.
    EXPECT_GT(b.top, baselines.back()) << "piece " << k;
    EXPECT_NEAR(b.x0, left, kRounding) << "row " << baselines.size() + 1;
    row_ends.push_back(a.x1);
    baselines.push_back(b.baseline);
  }
  for (double end : row_ends) {
    if (right < 0) right = end;
    EXPECT_NEAR(end, right, kRounding) << "a full row ends elsewhere";
  }
  if (right >= 0) {
    EXPECT_LE(pieces.back().x1, right + kRounding);
  }
  return scale;
}

// The rows of a document: the distinct space-line heights.
size_t rows_of(const std::vector<Entry> &drawn) {
  std::vector<double> baselines;
  for (const Entry &e : drawn)
    for (const Piece &p : e.pieces)
      if (std::find(baselines.begin(), baselines.end(), p.baseline) ==
          baselines.end())
        baselines.push_back(p.baseline);
  return baselines.size();
}

struct PlotCase {
  const char *name;
  nolu_tool::Code code;
  std::string caption;
  size_t min_rows;
};

class Plot : public ::testing::TestWithParam<PlotCase> {};

TEST_P(Plot, DrawsEveryEntryToScaleInRowsOfOneTime) {
  const PlotCase &c = GetParam();
  const Document doc = parse(nolu_tool::waveform_svg(c.code));
  ASSERT_TRUE(doc.well_formed) << doc.error;
  EXPECT_EQ(doc.root, std::string(kSvg) + "svg");

  const size_t n = c.code.durations_us.size();
  EXPECT_EQ(with_class(doc, "rect", "mark").size(), (n + 1) / 2);
  EXPECT_EQ(with_class(doc, "line", "space").size(), n / 2);
  const std::vector<Entry> drawn = drawn_entries(doc);
  ASSERT_EQ(drawn.size(), n);
  EXPECT_GT(check_rows(drawn, 0, c.code), 0);
  EXPECT_GE(rows_of(drawn), c.min_rows);
  EXPECT_LE(rows_of(drawn), nolu_tool::kMaxRows);

  EXPECT_EQ(texts(doc, "caption"), std::vector<std::string>{c.caption});
}

// Each case is filled in member by member: built as braced temporaries (in
// ::testing::Values() or an initializer list), gcc at -O3 takes the
// durations of the temporaries for uninitialised where it destroys them.
std::vector<PlotCase> plot_cases() {
  std::vector<PlotCase> cases;
  const auto add = [&cases](const char *name, uint32_t carrier_hz,
                            std::vector<uint32_t> durations_us,
                            uint32_t timeout_us, const char *caption,
                            size_t min_rows) {
    PlotCase c;
    c.name = name;
    c.code.carrier_hz = carrier_hz;
    c.code.durations_us = std::move(durations_us);
    c.code.timeout_us = timeout_us;
    c.caption = caption;
    c.min_rows = min_rows;
    cases.push_back(std::move(c));
  };
  add("three_entries", 38000, {9000, 4500, 560}, 0,
      "carrier 38000 Hz, 3 entries, total 14.060 ms", 1);
  add("learned_with_silence_no_carrier", 0, {560, 560, 560, 1690, 560}, 65535,
      "carrier unknown, 5 entries, total 3.930 ms, then 65.535 ms trailing "
      "silence",
      1);
  add("one_mark", 36000, {889}, 0, "carrier 36000 Hz, 1 entry, total 0.889 ms",
      1);
  add("long_code", 38000, std::vector<uint32_t>(2047, 977), 0,
      "carrier 38000 Hz, 2047 entries, total 1999.919 ms", 4);
  // The most the module learns: short and long entries mixed, as a learned
  // code of several frames has them.
  std::mt19937 random(7);
  std::vector<uint32_t> learned(2048);
  const uint32_t lengths[] = {300, 560, 1690, 4500, 9000};
  for (uint32_t &d : learned) d = lengths[random() % 5];
  char caption[96];
  snprintf(caption, sizeof caption,
           "carrier 38000 Hz, 2048 entries, total %.3f ms",
           static_cast<double>(nolu_tool::total_us(learned)) / 1000);
  add("learned_2048_entries", 38000, learned, 0, caption, 10);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Waveform, Plot, ::testing::ValuesIn(plot_cases()),
                         [](const ::testing::TestParamInfo<PlotCase> &info) {
                           return std::string(info.param.name);
                         });

// Marks are filled without an outline, which would widen them over the
// spaces beside them.
TEST(Plot, MarksHaveNoOutline) {
  const Document doc =
      parse(nolu_tool::waveform_svg({38000, {9000, 4500, 560}, 0}));
  ASSERT_TRUE(doc.well_formed) << doc.error;
  bool styled = false;
  for (const Element &e : doc.elements) {
    if (e.name != std::string(kSvg) + "style") continue;
    styled = true;
    const size_t at = e.text.find(".mark");
    ASSERT_NE(at, std::string::npos);
    const std::string rule =
        e.text.substr(at, e.text.find('}', at) - at);
    EXPECT_EQ(rule.find("stroke"), std::string::npos) << rule;
  }
  EXPECT_TRUE(styled);
  for (const Element &e : with_class(doc, "rect", "mark"))
    EXPECT_EQ(e.attributes.count("stroke"), 0u);
}

// A code no number of rows shows whole at the narrowest width (a 1 us
// entry beside spaces of half an hour) keeps to the most rows, to scale,
// and says how many entries are drawn narrower.
TEST(Plot, BoundedForAnyLengths) {
  nolu_tool::Code code;
  code.carrier_hz = 38000;
  for (int i = 0; i < 1024; ++i) {
    code.durations_us.push_back(1);
    code.durations_us.push_back(2000000000u);
  }
  code.durations_us.push_back(1);
  const std::string svg = nolu_tool::waveform_svg(code);
  EXPECT_LT(svg.size(), 2u << 20);
  const Document doc = parse(svg);
  ASSERT_TRUE(doc.well_formed) << doc.error;
  const std::vector<Entry> drawn = drawn_entries(doc);
  ASSERT_EQ(drawn.size(), code.durations_us.size());
  EXPECT_LE(rows_of(drawn), nolu_tool::kMaxRows);
  check_rows(drawn, 0, code, false);
  EXPECT_EQ(texts(doc, "note"),
            std::vector<std::string>{
                "1025 entries are narrower than 3 px at this scale (100 rows "
                "at most)"});
}

// ---- decoded codes --------------------------------------------------------

nolu_tool::Code encoded(const char *request, unsigned repeats) {
  nolu_tool::Scancode sc;
  std::string error, warning;
  EXPECT_TRUE(nolu_tool::parse_scancode(request, &sc, &error)) << error;
  EXPECT_TRUE(nolu_tool::check_scancode(&sc, &warning, &error)) << error;
  return nolu_tool::encode_repeated(sc, repeats);
}

// The x range of entries first..last (both included), all in one row.
std::pair<double, double> span(const std::vector<Entry> &drawn, size_t first,
                               size_t last) {
  EXPECT_EQ(drawn[first].pieces.front().baseline,
            drawn[last].pieces.back().baseline);
  return {drawn[first].pieces.front().x0, drawn[last].pieces.back().x1};
}

TEST(Plot, LabelsADecodedCodeWithItsScancodeAndFrames) {
  // NEC: a frame of 67 entries, then each repeat its gap and 3 entries.
  const nolu_tool::Code code = encoded("nec:0x0408", 2);
  ASSERT_EQ(code.durations_us.size(), 67u + 2 * 4);
  const Document doc = parse(nolu_tool::waveform_svg(code));
  ASSERT_TRUE(doc.well_formed) << doc.error;
  EXPECT_EQ(texts(doc, "decoded"),
            std::vector<std::string>{"decoded: nec:0x0408 repeat 2"});
  EXPECT_EQ(texts(doc, "frame-label"),
            (std::vector<std::string>{"nec:0x0408", "repeat 1", "repeat 2"}));
  const std::vector<Element> frames = with_class(doc, "rect", "frame");
  const std::vector<Entry> drawn = drawn_entries(doc);
  ASSERT_EQ(drawn.size(), code.durations_us.size());
  ASSERT_EQ(frames.size(), 3u);
  const std::pair<double, double> spans[] = {
      span(drawn, 0, 66), span(drawn, 68, 70), span(drawn, 72, 74)};
  for (size_t f = 0; f < 3; ++f) {
    EXPECT_NEAR(number(frames[f], "x"), spans[f].first, kRounding) << f;
    EXPECT_NEAR(number(frames[f], "x") + number(frames[f], "width"),
                spans[f].second, kRounding * 2)
        << f;
  }
  // Each frame has its title: a browser shows it over the band.
  for (const Element &e : doc.elements)
    if (e.name == std::string(kSvg) + "title" &&
        e.text.rfind("nec:0x0408, repeat 2 of 2", 0) == 0)
      return;
  ADD_FAILURE() << "no title names the second repeat";
}

TEST(Plot, SaysWhenNoProtocolMatches) {
  const Document doc =
      parse(nolu_tool::waveform_svg({38000, {9000, 4500, 560}, 0}));
  ASSERT_TRUE(doc.well_formed) << doc.error;
  EXPECT_EQ(texts(doc, "decoded"),
            std::vector<std::string>{"decoded: no protocol matches"});
  EXPECT_TRUE(with_class(doc, "rect", "frame").empty());
}

TEST(Plot, LabelsAToggleAndSeveralMessages) {
  nolu_tool::Code code = encoded("rc5:0x1e01", 0);
  const nolu_tool::Code sony = encoded("sony12:0x10015", 0);
  code.durations_us.push_back(100000);
  code.durations_us.insert(code.durations_us.end(), sony.durations_us.begin(),
                           sony.durations_us.end());
  const Document doc = parse(nolu_tool::waveform_svg(code));
  ASSERT_TRUE(doc.well_formed) << doc.error;
  EXPECT_EQ(texts(doc, "decoded"),
            std::vector<std::string>{
                "decoded: rc5:0x1e01 toggle 0; sony12:0x010015"});
  EXPECT_EQ(texts(doc, "frame-label"),
            (std::vector<std::string>{"rc5:0x1e01 toggle 0",
                                      "sony12:0x010015"}));
}

// ---- several codes --------------------------------------------------------

TEST(Plot, StacksCodesOnOneTimeScaleEachUnderItsLabel) {
  const nolu_tool::Code nec = encoded("nec:0x0408", 0);
  const nolu_tool::Code rc5 = encoded("rc5:0x1e01", 0);
  std::vector<uint32_t> long_one(2048, 560);
  const nolu_tool::Code learned{38000, long_one, 0};
  const std::vector<nolu_tool::Plotted> codes = {
      {nec, "emission 1 of 3"}, {rc5, "emission 2 of 3"},
      {learned, "emission 3 of 3, cut short"}};
  const Document doc = parse(nolu_tool::waveforms_svg(codes, "3 emissions"));
  ASSERT_TRUE(doc.well_formed) << doc.error;
  EXPECT_EQ(texts(doc, "heading"),
            (std::vector<std::string>{"emission 1 of 3", "emission 2 of 3",
                                      "emission 3 of 3, cut short"}));
  EXPECT_EQ(texts(doc, "decoded"),
            (std::vector<std::string>{"decoded: nec:0x0408",
                                      "decoded: rc5:0x1e01 toggle 0",
                                      "decoded: no protocol matches"}));
  // At 200 ms a row, rc5's 24 ms frame has no room for its toggle.
  EXPECT_EQ(texts(doc, "frame-label"),
            (std::vector<std::string>{"nec:0x0408", "rc5:0x1e01"}));
  const std::vector<Entry> drawn = drawn_entries(doc);
  ASSERT_EQ(drawn.size(), 67u + 23u + 2048u);
  const double a = check_rows(drawn, 0, nec);
  const double b = check_rows(drawn, 67, rc5);
  const double c = check_rows(drawn, 90, learned);
  EXPECT_NEAR(a, b, a * 1e-3);
  EXPECT_NEAR(a, c, a * 1e-3);
  // Each block below the one before.
  EXPECT_LT(drawn[66].pieces.back().baseline,
            drawn[67].pieces.front().top);
  EXPECT_LT(drawn[89].pieces.back().baseline,
            drawn[90].pieces.front().top);
  EXPECT_EQ(with_class(doc, "rect", "mark").size(), 34u + 12u + 1024u);
}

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

// Rows after the first go on in time: their ticks read on from where the
// row before ended.
TEST(Axis, EachRowReadsOnFromTheOneBefore) {
  const Document doc = parse(
      nolu_tool::waveform_svg({38000, std::vector<uint32_t>(2047, 977), 0}));
  ASSERT_TRUE(doc.well_formed) << doc.error;
  std::vector<double> labels;
  for (const Element &e : doc.elements)
    if (e.name == std::string(kSvg) + "text" &&
        e.attributes.count("text-anchor") &&
        e.attributes.at("text-anchor") == "middle" && e.text != "time (ms)")
      labels.push_back(std::stod(e.text));
  ASSERT_GT(labels.size(), 11u);
  // Increasing, each row's first tick where the row before ended.
  for (size_t i = 1; i < labels.size(); ++i)
    EXPECT_GE(labels[i], labels[i - 1]) << i;
  EXPECT_GE(labels.back(), 1999.919);
}

}  // namespace
