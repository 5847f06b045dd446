// The off time a code without a trailing silence ends with in Pronto: its
// protocol's frame gap when it decodes, else the default, never more than
// one Pronto word holds, and nothing added to a code with a silence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code.h"
#include "lead_out.h"
#include "protocols.h"
#include "textforms.h"

namespace {

using nolu_tool::Code;

Code encoded(const char *request, unsigned repeats) {
  nolu_tool::Scancode sc;
  std::string error, warning;
  EXPECT_TRUE(nolu_tool::parse_scancode(request, &sc, &error)) << error;
  EXPECT_TRUE(nolu_tool::check_scancode(&sc, &warning, &error)) << error;
  return nolu_tool::encode_repeated(sc, repeats);
}

// The rc5 0x1e01 frame (23 entries, 24003 us) padded to RC5's 114 ms
// period: 89997 us, the reference Pronto code's lead-out 0CAC.
TEST(LeadOut, Rc5FrameEndsWithTheRestOfItsPeriod) {
  const Code rc5 = encoded("rc5:0x1e01", 0);
  ASSERT_EQ(nolu_tool::total_us(rc5.durations_us), 24003u);
  nolu_tool::LeadOut used;
  const Code out = nolu_tool::with_pronto_lead_out(rc5, &used);
  EXPECT_EQ(used.us, 89997u);
  ASSERT_NE(used.protocol, nullptr);
  EXPECT_STREQ(used.protocol->name, "rc5");
  EXPECT_EQ(out.timeout_us, 89997u);
  EXPECT_EQ(out.durations_us, rc5.durations_us);
  std::string text, error;
  ASSERT_TRUE(nolu_tool::format_pronto(out, &text, &error)) << error;
  EXPECT_EQ(text.substr(text.size() - 6), " 0CAC\n");
}

struct GapCase {
  const char *name;
  Code code;
  uint32_t lead_out_us;
  const char *protocol;  // nullptr: the default
};

class Gap : public ::testing::TestWithParam<GapCase> {};

TEST_P(Gap, IsTheProtocolsOrTheDefault) {
  const GapCase &c = GetParam();
  const nolu_tool::LeadOut got = nolu_tool::pronto_lead_out(c.code);
  EXPECT_EQ(got.us, c.lead_out_us);
  if (c.protocol) {
    ASSERT_NE(got.protocol, nullptr);
    EXPECT_STREQ(got.protocol->name, c.protocol);
  } else {
    EXPECT_EQ(got.protocol, nullptr);
  }
}

std::vector<GapCase> gap_cases() {
  std::vector<GapCase> cases;
  const auto add = [&cases](const char *name, Code code, uint32_t us,
                            const char *protocol) {
    GapCase c;
    c.name = name;
    c.code = std::move(code);
    c.lead_out_us = us;
    c.protocol = protocol;
    cases.push_back(std::move(c));
  };
  const Code nec = encoded("nec:0x0408", 0);
  add("nec", nec, 108000 - static_cast<uint32_t>(nolu_tool::total_us(
                               nec.durations_us)),
      "nec");
  // After NEC's repeat frame (9008, 2252, 563) the rest of 108 ms.
  add("nec_repeated", encoded("nec:0x0408", 2), 108000 - 11823, "nec");
  // Sony's frames are 45 ms apart start to start.
  const Code sony = encoded("sony12:0x10015", 0);
  add("sony", sony,
      45000 - static_cast<uint32_t>(nolu_tool::total_us(sony.durations_us)),
      "sony12");
  add("no_protocol", Code{38000, {9000, 4500, 560}, 0},
      nolu_tool::kDefaultLeadOutUs, nullptr);
  // A message that does not end the code: what follows has no protocol.
  Code trailing = nec;
  trailing.durations_us.push_back(5000);
  trailing.durations_us.push_back(300);
  add("noise_after_a_frame", trailing, nolu_tool::kDefaultLeadOutUs, nullptr);
  // 65535 cycles at 1 MHz (word 4) are 63240 us: the default is cut there.
  add("too_long_for_a_word", Code{1000000, {9000, 4500, 560}, 0}, 63240,
      nullptr);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pronto, Gap, ::testing::ValuesIn(gap_cases()),
                         [](const ::testing::TestParamInfo<GapCase> &info) {
                           return std::string(info.param.name);
                         });

// A code with a trailing silence of its own keeps it; one that ends on a
// mark, written in Pronto and read back, ends with the lead-out, no word 0.
TEST(LeadOut, OnlyWhereTheCodeHasNoSilence) {
  const Code own{38000, {9000, 4500, 560}, 30000};
  EXPECT_EQ(nolu_tool::with_pronto_lead_out(own).timeout_us, 30000u);
  std::string text, error;
  ASSERT_TRUE(nolu_tool::format_pronto(
      nolu_tool::with_pronto_lead_out({38000, {9000, 4500, 560}, 0}), &text,
      &error))
      << error;
  // Past the four header words (preamble and repeat count are 0000).
  EXPECT_EQ(text.find("0000", 20), std::string::npos) << text;
  std::vector<Code> back;
  ASSERT_TRUE(nolu_tool::parse_text(text, "out", &back, &error)) << error;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_NEAR(back[0].timeout_us, nolu_tool::kDefaultLeadOutUs,
              nolu_tool::pronto_max_shift_us(38000));
}

}  // namespace
