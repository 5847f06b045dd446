// The text forms the tool reads and writes: parsing, detection, error
// places, formatting, round trips and Pronto's rounding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "code.h"
#include "textforms.h"

namespace {

using nolu_tool::Code;
using nolu_tool::TextForm;

// Renders one code for failure messages, for example {carrier 38000, [9000 4500 560], timeout 0}.
// The blank is put in front of each entry but the first, so an empty duration list shows as []
// with nothing inside.
std::string show(const Code &c) {
  std::string s = "{carrier " + std::to_string(c.carrier_hz) + ", [";
  for (size_t i = 0; i < c.durations_us.size(); ++i)
    s += (i ? " " : "") + std::to_string(c.durations_us[i]);
  return s + "], timeout " + std::to_string(c.timeout_us) + "}";
}

// Lists the codes in order, each followed by a blank. An empty vector gives an empty string, so a
// failure that prints nothing after "got" means that no code was read.
std::string show(const std::vector<Code> &codes) {
  std::string s;
  for (const Code &c : codes) s += show(c) + " ";
  return s;
}

// Compares field by field and in order, so two files holding the same codes in a different order
// are not the same. The three fields named here decide the result: a field added to Code goes
// unchecked by the tests until it is compared here too.
bool same(const std::vector<Code> &a, const std::vector<Code> &b) {
  // Has to come before the loop, which indexes b with positions taken from a and would run past
  // the end of a shorter b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].carrier_hz != b[i].carrier_hz ||
        a[i].durations_us != b[i].durations_us ||
        a[i].timeout_us != b[i].timeout_us)
      return false;
  return true;
}

// The rc5 frame 0x1E01 with its lead-out as a Pronto code at 36 kHz.
const char kRc5Pronto[] =
    "0000 0073 000C 0000 0020 0020 0040 0040 0020 0020 0020 0020 0020 0020 "
    "0040 0020\n"
    "0020 0020 0020 0020 0020 0020 0020 0020 0020 0040 0020 0CAC\n";
// 32 cycles of 27.74329 us are 888 us, 64 are 1776 us, 3244 are 89999 us.
const Code kRc5FromPronto{
    36045,
    {888, 888, 1776, 1776, 888, 888, 888, 888, 888, 888,  1776, 888,
     888, 888, 888,  888,  888, 888, 888, 888, 888, 1776, 888},
    89999};

// A text with a NUL byte between `before` and `after`.
std::string with_nul(const std::string &before, const std::string &after) {
  // The NUL is appended as a char because a string literal with a NUL inside, converted to
  // std::string, would end at that NUL and lose everything after it.
  return before + '\0' + after;
}

// The UTF-8 byte-order mark some editors write first.
const std::string kBom = "\xEF\xBB\xBF";

// One input text with what reading it must give. In the expected codes a carrier_hz of 0 means the
// text names no carrier, and a timeout_us of 0 means it ends without a silence. The durations
// start and end on a mark, so their count is odd; a final space belongs in timeout_us.
struct ParseCase {
  const char *name;
  std::string text;
  TextForm form;
  std::vector<Code> codes;
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

// Runs the whole reading path: parse_text picks the form from the text alone, then fills the
// codes. The form is checked apart from the codes, since a text taken for the wrong form could
// still yield plausible durations.
TEST_P(Parse, DetectsTheFormAndReadsEveryCode) {
  const ParseCase &c = GetParam();
  std::vector<Code> codes;
  std::string error;
  TextForm form;
  // An ASSERT and not an EXPECT: form has no value until parse_text succeeds, so the test must
  // stop here on failure, before form is read below. The message streamed after it shows why the
  // text was refused.
  ASSERT_TRUE(nolu_tool::parse_text(c.text, "codes.txt", &codes, &error, &form))
      << error;
  // Comparing names and not enum values makes a failure readable. The std::string on one side
  // makes this a comparison of text.
  EXPECT_EQ(nolu_tool::form_name(form),
            std::string(nolu_tool::form_name(c.form)));
  EXPECT_TRUE(same(codes, c.codes))
      << "got " << show(codes) << "\nwant " << show(c.codes);
}

// Several rows depend on sums. In compact_recorded_space_kept the last value -100 and "timeout
// 900" make one silence of 1000, while the inner -20000 stays a duration. In the line form pulses
// 100 and 200 join to 300 and the leading space is dropped; space 100 and timeout 8000 join to
// 8100 because a pulse follows. In Pronto, word 0156 is 342 cycles of about 26.296 us, which gives
// 8993.
INSTANTIATE_TEST_SUITE_P(
    TextForms, Parse,
    ::testing::Values(
        ParseCase{"compact_signed",
                  "+9000 -4500 +560 -560 +560\n",
                  TextForm::Compact,
                  {{0, {9000, 4500, 560, 560, 560}, 0}}},
        ParseCase{"compact_signs_optional",
                  "9000 -4500 560 1690 +560",
                  TextForm::Compact,
                  {{0, {9000, 4500, 560, 1690, 560}, 0}}},
        ParseCase{"compact_commas",
                  "9000,4500, 560",
                  TextForm::Compact,
                  {{0, {9000, 4500, 560}, 0}}},
        ParseCase{"compact_one_code_per_line_comments_blank_lines",
                  "# my remote\n\n+9000 -4500 +560 # power\r\n"
                  "// volume\n+889 -889 +1778\n",
                  TextForm::Compact,
                  {{0, {9000, 4500, 560}, 0}, {0, {889, 889, 1778}, 0}}},
        ParseCase{"compact_carrier_and_timeout_comment",
                  "+9000 -4500 +560 # carrier 38095Hz, timeout 65535",
                  TextForm::Compact,
                  {{38095, {9000, 4500, 560}, 65535}}},
        ParseCase{"compact_recorded_space_kept_trailing_one_the_silence",
                  "+9000 -4500 +560 -20000\n+560 -100 # timeout 900",
                  TextForm::Compact,
                  {{0, {9000, 4500, 560, 20000, 560}, 1000}}},
        ParseCase{"lines",
                  "carrier 38000\npulse 9000\nspace 4500\npulse 560\n"
                  "timeout 10000\n",
                  TextForm::Lines,
                  {{38000, {9000, 4500, 560}, 10000}}},
        ParseCase{"lines_add_up_and_skip_the_leading_space",
                  "space 5000\npulse 100\npulse 200 # split\nspace 300\n"
                  "pulse 50\n",
                  TextForm::Lines,
                  {{0, {300, 300, 50}, 0}}},
        ParseCase{"lines_timeout_is_the_silence_recorded_there",
                  "carrier 36000\npulse 889\nspace 889\npulse 1778\n"
                  "space 100\ntimeout 8000\npulse 889\n",
                  TextForm::Lines,
                  {{36000, {889, 889, 1778, 8100, 889}, 0}}},
        ParseCase{"pronto_wrapped_over_lines",
                  kRc5Pronto,
                  TextForm::Pronto,
                  {kRc5FromPronto}},
        ParseCase{"pronto_codes_between_blank_lines_repeat_part_appended",
                  "0000 006D 0001 0001 0156 00AB 0015 0040\n\n"
                  "# second\n0000 006D 0000 0001 0015 0015\n",
                  TextForm::Pronto,
                  {{38029, {8993, 4497, 552}, 1683}, {38029, {552}, 552}}},
        ParseCase{"json_object",
                  "{\"carrier_hz\": 38000, \"durations_us\": [9000, 4500, "
                  "560]}",
                  TextForm::Json,
                  {{38000, {9000, 4500, 560}, 0}}},
        ParseCase{"json_array_with_timeout_and_unknown_keys",
                  "# learned\n[{\"durations_us\": [560, 560, 560, 1690],\n"
                  "  \"name\": \"power\"},\n {\"carrier_hz\": 36000, "
                  "\"durations_us\": [889], \"timeout_us\": 90000}]\n",
                  TextForm::Json,
                  {{0, {560, 560, 560}, 1690}, {36000, {889}, 90000}}},
        ParseCase{"compact_after_a_byte_order_mark",
                  kBom + "+9000 -4500 +560\n",
                  TextForm::Compact,
                  {{0, {9000, 4500, 560}, 0}}},
        ParseCase{"lines_after_a_byte_order_mark",
                  kBom + "carrier 38000\npulse 9000\nspace 4500\n",
                  TextForm::Lines,
                  {{38000, {9000}, 4500}}},
        ParseCase{"pronto_after_a_byte_order_mark",
                  kBom + "0000 006D 0000 0001 0015 0015\n",
                  TextForm::Pronto,
                  {{38029, {552}, 552}}},
        ParseCase{"json_after_a_byte_order_mark",
                  kBom + "{\"durations_us\": [9000, 4500, 560]}",
                  TextForm::Json,
                  {{0, {9000, 4500, 560}, 0}}},
        ParseCase{"comment_after_a_byte_order_mark",
                  kBom + "# learned\n+560 -560 +560\n",
                  TextForm::Compact,
                  {{0, {560, 560, 560}, 0}}}),
    [](const ::testing::TestParamInfo<ParseCase> &info) {
      // GoogleTest uses this as the suffix of the test's name, so the names in a table must be
      // unique and made of letters, digits and underscores only. Without the function the rows
      // would be numbered.
      return std::string(info.param.name);
    });

// One text that must be refused, with the complete message. An error tied to a place starts with
// "codes.txt:LINE:", counting from 1; one about the file as a whole, such as "no code found", has
// the file name alone.
struct ErrorCase {
  const char *name;
  std::string text;
  std::string message;  // the whole error, place included
};

class ParseError : public ::testing::TestWithParam<ErrorCase> {};

// The message is compared whole, so a change of wording in the parser needs the same change in the
// table. What codes holds after a failure is left unchecked, and callers cannot rely on it from
// here.
TEST_P(ParseError, SaysWhereAndWhat) {
  const ErrorCase &c = GetParam();
  std::vector<Code> codes;
  std::string error;
  EXPECT_FALSE(nolu_tool::parse_text(c.text, "codes.txt", &codes, &error));
  EXPECT_EQ(error, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    TextForms, ParseError,
    ::testing::Values(
        ErrorCase{"compact_repeated_mark", "+9000 +4500 +560",
                  "codes.txt:1: +4500 is a mark where a space is expected: "
                  "marks (+) and spaces (-) alternate, starting with a mark"},
        ErrorCase{"compact_two_spaces_over_a_line_break",
                  "# c\n+9000 -4500 +560\n-100 -200",
                  "codes.txt:3: -200 is a space where a mark is expected: "
                  "marks (+) and spaces (-) alternate, starting with a mark"},
        ErrorCase{"compact_starting_with_a_space", "\n-100 +200",
                  "codes.txt:2: -100 is a space where a mark is expected: "
                  "marks (+) and spaces (-) alternate, starting with a mark"},
        ErrorCase{"compact_one_code_per_line_starting_with_a_space",
                  "+9000 -4500 +560\n+560\n-100 +200",
                  "codes.txt:3: -100 is a space where a mark is expected: "
                  "marks (+) and spaces (-) alternate, starting with a mark"},
        ErrorCase{"compact_not_a_number", "+9000 -45x0",
                  "codes.txt:1: \"45x0\" is not a whole number"},
        ErrorCase{"compact_sign_alone", "+9000 - 4500",
                  "codes.txt:1: \"-\" has a sign but no number"},
        ErrorCase{"compact_too_large", "+9000 -99999999999",
                  "codes.txt:1: 99999999999 is too large (at most "
                  "2147483647)"},
        ErrorCase{"lines_only_unknown_words", "spce 20\nhello 10\n",
                  "codes.txt:1: cannot tell which form the code is in: "
                  "expected durations (+9000 -4500 ...), pulse/space lines, "
                  "Pronto hex words (0000 006D ...) or JSON"},
        ErrorCase{"lines_scancode_where_none_is_read",
                  "pulse 10\nspace 20\nscancode nec:0x0408\n",
                  "codes.txt:3: scancode lines cannot be read here; give the "
                  "code as pulse and space lines"},
        ErrorCase{"lines_negative", "pulse -5",
                  "codes.txt:1: pulse -5 is negative: durations and carriers "
                  "must be more than 0"},
        ErrorCase{"lines_missing_number", "carrier 38000\npulse",
                  "codes.txt:2: pulse takes one number, as in \"pulse 560\""},
        ErrorCase{"lines_only_overflow", "carrier 38000\noverflow\n",
                  "codes.txt: no code found"},
        ErrorCase{"lines_extra_word", "pulse 10 20\n",
                  "codes.txt:1: pulse takes one number, as in \"pulse 560\""},
        ErrorCase{"pronto_other_preamble", "0100 006D 0001 0000 0010 0010",
                  "codes.txt:1: Pronto preamble 0100 is not 0000: only the "
                  "raw learned form can be read"},
        ErrorCase{"pronto_zero_frequency", "0000\n0000 0001 0000 0010 0010",
                  "codes.txt:2: the frequency word is 0000: a Pronto code "
                  "needs a carrier"},
        ErrorCase{"pronto_count_does_not_match",
                  "0000 006D 0002 0000 0010 0010",
                  "codes.txt:1: the header announces 2 once and 0 repeat "
                  "burst pairs (8 words in all), but the code has 6 words"},
        ErrorCase{"pronto_second_code_short",
                  "0000 006D 0001 0000 0010 0010\n\n0000 006D 0001 0000 0010",
                  "codes.txt:3: the header announces 1 once and 0 repeat "
                  "burst pairs (6 words in all), but the code has 5 words"},
        ErrorCase{"pronto_header_only", "0000 006D 0001",
                  "codes.txt:1: a Pronto code starts with four words "
                  "(preamble, frequency, once and repeat pair counts); this "
                  "one has 3"},
        ErrorCase{"pronto_bad_word", "0000 006D 0001 0000\n0010 00G0",
                  "codes.txt:2: \"00G0\" is not a Pronto word (four "
                  "hexadecimal digits)"},
        ErrorCase{"pronto_no_pairs", "0000 006D 0000 0000",
                  "codes.txt:1: the code announces no burst pairs"},
        ErrorCase{"json_negative_entry",
                  "{\"carrier_hz\": 38000,\n \"durations_us\": [9000, -4500, "
                  "560]}",
                  "codes.txt:2: entry 2 of durations_us is -4500: it must be "
                  "more than 0"},
        ErrorCase{"json_fraction", "{\"durations_us\": [9000.5]}",
                  "codes.txt:1: entry 1 of durations_us: \"9000.5\" is not a "
                  "whole number"},
        ErrorCase{"json_no_durations", "{\"carrier_hz\": 38000}",
                  "codes.txt:1: the object has no \"durations_us\""},
        ErrorCase{"json_unfinished", "{\"durations_us\": [1, 2\n",
                  "codes.txt:2: the JSON text ends where ']' is expected"},
        ErrorCase{"json_deeply_nested", std::string(5000, '[') + "1",
                  "codes.txt:1: the JSON text is nested too deeply"},
        ErrorCase{"undetectable", "\n  hello 1 2 3\n",
                  "codes.txt:2: cannot tell which form the code is in: "
                  "expected durations (+9000 -4500 ...), pulse/space lines, "
                  "Pronto hex words (0000 006D ...) or JSON"},
        ErrorCase{"only_comments", "# nothing\n\n// here\n",
                  "codes.txt: no code found (only blank or comment lines)"},
        ErrorCase{"lines_without_a_pulse", "carrier 38000\ntimeout 100\n",
                  "codes.txt: no code found"},
        // What the input holds is shown whole, a control character escaped.
        ErrorCase{"compact_nul_byte", with_nul("+9000 -45", "00 +560"),
                  "codes.txt:1: \"45\\x0000\" is not a whole number"},
        ErrorCase{"compact_escape_character", "+9000 -4\x1b[2J",
                  "codes.txt:1: \"4\\x1b[2J\" is not a whole number"},
        ErrorCase{"lines_nul_byte", with_nul("pulse 10\nspace 2", "0"),
                  "codes.txt:2: space \"2\\x000\" is not a whole number"},
        ErrorCase{"pronto_nul_byte",
                  with_nul("0000 006D 0001 0000\n0010 00", "0"),
                  "codes.txt:2: \"00\\x000\" is not a Pronto word (four "
                  "hexadecimal digits)"},
        ErrorCase{"json_nul_byte", with_nul("{\"durations_us\": [", "]}"),
                  "codes.txt:1: unexpected '\\x00' in the JSON text"},
        ErrorCase{"json_nul_byte_escaped", with_nul("[{\"a\": \"\\", "\"}]"),
                  "codes.txt:1: unknown escape \\\\x00"}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) {
      return std::string(info.param.name);
    });

// ---- files as ir-ctl reads them -----------------------------------------

// The rc5 frame of scancode 0x1e01 as ir-ctl's man page gives it.
const std::vector<uint32_t> kRc5Frame = {
    889, 889, 1778, 1778, 889, 889, 889, 889, 889, 889,  1778, 889,
    889, 889, 889,  889,  889, 889, 889, 889, 889, 1778, 889};

// A file ir-ctl reads (or refuses, and the tool reads in a form of its own):
// the codes it holds and what is said of the lines read past.
struct IrctlCase {
  // Also what PrintTo writes for the row, so it is the one thing that identifies the case in a
  // failure message.
  const char *name;
  std::string text;
  TextForm form;
  // Usually a single code, because line breaks in the raw form do not separate codes. Two are
  // expected only where a line starts with a mark directly after a mark.
  std::vector<Code> codes;
  std::vector<std::string> warnings;  // whole, place included
};

// GoogleTest finds this overload through the type of its argument, so it has to stay in the same
// namespace as IrctlCase. Without it a failing parameter would be printed as a dump of the
// struct's bytes.
void PrintTo(const IrctlCase &c, std::ostream *os) { *os << c.name; }

class IrctlFile : public ::testing::TestWithParam<IrctlCase> {};

// Like the Parse test, but also hands parse_text a place for warnings. Reading must succeed even
// where lines are ignored: a warning reports what was passed over and does not turn the result
// into an error.
TEST_P(IrctlFile, IsReadAsItIsSentWithEveryWarning) {
  const IrctlCase &c = GetParam();
  std::vector<Code> codes;
  std::vector<std::string> warnings;
  std::string error;
  TextForm form;
  ASSERT_TRUE(nolu_tool::parse_text(c.text, "codes.txt", &codes, &error, &form,
                                    &warnings))
      << error;
  EXPECT_EQ(nolu_tool::form_name(form),
            std::string(nolu_tool::form_name(c.form)));
  EXPECT_TRUE(same(codes, c.codes))
      << "got " << show(codes) << "\nwant " << show(c.codes);
  // Vector equality fixes the number, the order and the full text of the warnings. A row with an
  // empty list therefore checks that the file is read without a word, which matters as much as the
  // rows that expect one.
  EXPECT_EQ(warnings, c.warnings);
}

const char kCarrierIgnored38k[] =
    "codes.txt:3: warning: carrier 38000 Hz ignored: the carrier was given on "
    "line 1 (36000 Hz), and a file is sent as one transmit at one carrier";
const char kOverflowAt3[] =
    "codes.txt:3: warning: overflow: the receiver lost part of the code here; "
    "the rest is read, learn the code again to have it whole";

// Builds the text from kRc5Frame so that the input and the expected durations cannot drift apart.
// The frame has 23 values, which gives one line of 16 and one of 7.
std::string rc5_wrapped() {
  // As the man page prints it: wrapped after the 16th value.
  std::string text;
  // Even positions are marks and odd ones spaces, hence the sign. Position 15, where the line
  // breaks, is a space, so the next line opens with a mark in its proper turn and the text stays
  // one code; a break after a mark would look the same to the reader only if a space came next.
  for (size_t i = 0; i < kRc5Frame.size(); ++i)
    text += std::string(i % 2 ? "-" : "+") + std::to_string(kRc5Frame[i]) +
            (i == 15 ? "\n" : i + 1 == kRc5Frame.size() ? "\n" : " ");
  return text;
}

// In raw_two_receptions the first -20000 stays as the space between the receptions and the last
// one becomes the timeout. "timeout 7" on a line followed by more values is dropped, while the
// final 20000 counts. In the mode2 rows silences add up across lines: space 300 and timeout 400
// give 700, and space 560, an overflow and space 100 give 660. An ignored line such as "spce 560"
// adds nothing to its neighbours.
INSTANTIATE_TEST_SUITE_P(
    TextForms, IrctlFile,
    ::testing::Values(
        // The raw form: line breaks carry no meaning.
        IrctlCase{"raw_one_value_per_line",
                  "+9000\n-4500\n+560\n",
                  TextForm::Compact,
                  {{0, {9000, 4500, 560}, 0}},
                  {}},
        IrctlCase{"raw_man_page_rc5_example_wrapped",
                  rc5_wrapped(),
                  TextForm::Compact,
                  {{0, kRc5Frame, 0}},
                  {}},
        IrctlCase{"raw_unsigned_and_commas_over_lines",
                  "9000,4500\n560, 20000\n\n// again\n560",
                  TextForm::Compact,
                  {{0, {9000, 4500, 560, 20000, 560}, 0}},
                  {}},
        IrctlCase{"raw_two_receptions_of_ir_ctl_r",
                  "+9000 -4500 +560 -20000 # carrier 38000Hz\n"
                  "+9000 -4500 +560 -20000 # carrier 38000Hz\n",
                  TextForm::Compact,
                  {{38000, {9000, 4500, 560, 20000, 9000, 4500, 560}, 20000}},
                  {}},
        IrctlCase{"raw_timeout_comment_counts_after_the_last_value_only",
                  "+9000 -4500 +560 # carrier 36000Hz, timeout 7\n"
                  "-1000 +560 # timeout 20000\n",
                  TextForm::Compact,
                  {{36000, {9000, 4500, 560, 1000, 560}, 20000}},
                  {}},
        IrctlCase{"raw_second_carrier_comment_ignored",
                  "+560 -560 # carrier 36000Hz\n# x\n+560 # carrier 38000Hz\n",
                  TextForm::Compact,
                  {{36000, {560, 560, 560}, 0}},
                  {kCarrierIgnored38k}},
        IrctlCase{"raw_overflow_comment",
                  "+560 -560\n+560 -560\n+560 -560 # carrier 38000Hz, "
                  "overflow\n",
                  TextForm::Compact,
                  {{38000, {560, 560, 560, 560, 560}, 560}},
                  {kOverflowAt3}},
        IrctlCase{"raw_leading_zeros_are_durations",
                  "0560 0560 0560\n",
                  TextForm::Compact,
                  {{0, {560, 560, 560}, 0}},
                  {}},
        // The tool's own: a line starting with a mark after a mark, which
        // ir-ctl refuses, makes every line a code.
        IrctlCase{"one_code_per_line_of_the_tool",
                  "+9000 -4500 +560 # carrier 38095Hz, timeout 1690\n"
                  "+889 -889 +1778 -8890 # carrier 36000Hz\n",
                  TextForm::Compact,
                  {{38095, {9000, 4500, 560}, 1690},
                   {36000, {889, 889, 1778}, 8890}},
                  {}},
        // The line form as ir-ctl -r --mode2 and LIRC's mode2 write it.
        IrctlCase{"mode2_two_receptions_with_timeouts",
                  "carrier 38000\npulse 9000\nspace 4500\npulse 560\n"
                  "timeout 20000\npulse 9000\nspace 4500\npulse 560\n"
                  "timeout 20000\n",
                  TextForm::Lines,
                  {{38000, {9000, 4500, 560, 20000, 9000, 4500, 560}, 20000}},
                  {}},
        IrctlCase{"mode2_entries_split_over_lines_add_up",
                  "space 16777215\npulse 100\npulse 200 # split\nspace 300\n"
                  "timeout 400\npulse +50\n",
                  TextForm::Lines,
                  {{0, {300, 700, 50}, 0}},
                  {}},
        IrctlCase{"mode2_second_carrier_ignored",
                  "carrier 36000\npulse 889\ncarrier 38000\nspace 889\n"
                  "pulse 889\n",
                  TextForm::Lines,
                  {{36000, {889, 889, 889}, 0}},
                  {kCarrierIgnored38k}},
        IrctlCase{"mode2_same_carrier_again_said_too",
                  "carrier 36000\npulse 889\ncarrier 36000\n",
                  TextForm::Lines,
                  {{36000, {889}, 0}},
                  {"codes.txt:3: warning: carrier 36000 Hz ignored: the "
                   "carrier was given on line 1 (36000 Hz), and a file is "
                   "sent as one transmit at one carrier"}},
        IrctlCase{"mode2_overflow_read_past",
                  "pulse 560\nspace 560\noverflow\nspace 100\npulse 560\n",
                  TextForm::Lines,
                  {{0, {560, 660, 560}, 0}},
                  {kOverflowAt3}},
        IrctlCase{"mode2_unknown_keywords_read_past",
                  "pulse 560\nspce 560\nPulse 10\nspace 560\n" +
                      with_nul("pu", "lse 5\n") + "pulse 560\n",
                  TextForm::Lines,
                  {{0, {560, 560, 560}, 0}},
                  {"codes.txt:2: warning: \"spce\" is not one of carrier, "
                   "pulse, space, timeout, scancode or overflow (in lower "
                   "case): the line is ignored",
                   "codes.txt:3: warning: \"Pulse\" is not one of carrier, "
                   "pulse, space, timeout, scancode or overflow (in lower "
                   "case): the line is ignored",
                   "codes.txt:5: warning: \"pu\\x00lse\" is not one of "
                   "carrier, pulse, space, timeout, scancode or overflow (in "
                   "lower case): the line is ignored"}},
        IrctlCase{"mode2_after_an_unknown_first_line",
                  "name power\npulse 560\n",
                  TextForm::Lines,
                  {{0, {560}, 0}},
                  {"codes.txt:1: warning: \"name\" is not one of carrier, "
                   "pulse, space, timeout, scancode or overflow (in lower "
                   "case): the line is ignored"}}),
    [](const ::testing::TestParamInfo<IrctlCase> &info) {
      return std::string(info.param.name);
    });

// ---- scancode lines ------------------------------------------------------

// A line-form file with scancode lines, read as send reads it: one code,
// each frame where its line stands.
struct ScancodeCase {
  const char *name;
  std::string text;
  // The silence to put in front of a frame when what stands before it ends on a mark. Where the
  // file already writes a space or a timeout there, that value is used alone and this one is not
  // added.
  uint32_t gap_us;
  // A single code and not a list, since the pulses, spaces and frames of such a file are joined
  // into one transmit at one carrier.
  Code code;
  std::vector<std::string> warnings;
  // Stands last with a default so that rows not concerned with repeats can leave it out. A row
  // giving 0 or 1 must also write its warnings list, even an empty one, because the fields are
  // filled by position.
  long repeat = -1;  // --repeat N; -1 when it is not given
};

void PrintTo(const ScancodeCase &c, std::ostream *os) { *os << c.name; }

class ScancodeFile : public ::testing::TestWithParam<ScancodeCase> {};

// Scancode lines need ReadOptions: the error table above shows that parse_text called without them
// refuses such a line. The options are set before the call, and the form is not asked for, hence
// the nullptr.
TEST_P(ScancodeFile, IsOneCodeWithEveryFrameWhereItStands) {
  const ScancodeCase &c = GetParam();
  nolu_tool::ReadOptions options;
  // Supplies the means of turning PROTOCOL:SCANCODE into durations. The repeat count goes in here
  // and not into the text, so the same line gives one Sony frame with -1 or 0 and two with 1.
  options.scancode_frame = nolu_tool::protocol_frames(c.repeat);
  options.gap_us = c.gap_us;
  std::vector<Code> codes;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(nolu_tool::parse_text(c.text, "codes.txt", &codes, &error,
                                    nullptr, &warnings, options))
      << error;
  // The expected code is wrapped in a list of one, so a reader that split the file into a code for
  // each scancode line would fail on the size alone.
  EXPECT_TRUE(same(codes, {c.code}))
      << "got " << show(codes) << "\nwant " << show(c.code);
  EXPECT_EQ(warnings, c.warnings);
}

// Declared ahead because the tables below use the frames before their definitions, which stand
// next to the round trip tests.
std::vector<uint32_t> nec_0x0408();
std::vector<uint32_t> sony12_0x010015();

// The frame with its last mark `us` longer.
std::vector<uint32_t> nec_lengthened_by(uint32_t us) {
  std::vector<uint32_t> d = nec_0x0408();
  // The frame ends on a mark, so the last entry is the one a following pulse line adds to: 563 us
  // becomes 564 us for "pulse 1".
  d.back() += us;
  return d;
}

// The parts one after another.
std::vector<uint32_t> joined(
    std::initializer_list<std::vector<uint32_t>> parts) {
  // Nothing here checks that marks and spaces still alternate across the seams. The caller keeps
  // that up: a frame starts and ends on a mark, so two frames need a part with an odd number of
  // entries between them, such as {5000} or {2, 3, 5000}.
  std::vector<uint32_t> out;
  for (const std::vector<uint32_t> &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The gap is used only between a mark and a frame: in gap_after_a_mark, 5000 appears before the
// second and third frames, while "pulse 1" merges into the frame before it. The carrier is settled
// by whichever comes first, a carrier line or a scancode; later ones are overruled with a warning.
// A Sony repeat starts 45000 us after the frame before it began, so 45000 - 19200 = 25800 us of
// silence precede it.
INSTANTIATE_TEST_SUITE_P(
    TextForms, ScancodeFile,
    ::testing::Values(
        ScancodeCase{"space_written_before_it_kept",
                     "pulse 560\nspace 20000\nscancode nec:0x0408\n",
                     125000,
                     {38000, joined({{560, 20000}, nec_0x0408()}), 0},
                     {}},
        ScancodeCase{"timeout_before_it_kept",
                     "scancode nec:0x0408\ntimeout 30000\n"
                     "scancode nec:0x0408\n",
                     125000,
                     {38000, joined({nec_0x0408(), {30000}, nec_0x0408()}), 0},
                     {}},
        ScancodeCase{"gap_after_a_mark",
                     "scancode nec:0x0408\nscancode nec:0x0408\npulse 1\n"
                     "space 2\npulse 3\nscancode nec:0x0408\n",
                     5000,
                     {38000,
                      joined({nec_0x0408(), {5000}, nec_lengthened_by(1),
                              {2, 3, 5000}, nec_0x0408()}),
                      0},
                     {"codes.txt:3: warning: this pulse follows the scancode "
                      "of line 2 and lengthens the last mark of its frame; a "
                      "space line between them keeps them apart"}},
        ScancodeCase{"leading_space_before_it_ignored",
                     "space 5000\nscancode rc5:0x1e01\nspace 40000\n",
                     125000,
                     {36000, kRc5Frame, 40000},
                     {}},
        ScancodeCase{"scancode_with_a_plus_sign",
                     "scancode rc5:+7681\n",
                     125000,
                     {36000, kRc5Frame, 0},
                     {}},
        ScancodeCase{"carrier_line_before_it_kept",
                     "carrier 40000\nscancode rc-5:0x1e01\n",
                     125000,
                     {40000, kRc5Frame, 0},
                     {"codes.txt:2: warning: rc-5:0x1e01 is sent at the "
                      "file's carrier, 40000 Hz (line 1), not at its own "
                      "36000 Hz: a file is sent as one transmit at one "
                      "carrier"}},
        ScancodeCase{"carrier_line_after_it_ignored",
                     "scancode rc5:0x1e01\ncarrier 38000\n",
                     125000,
                     {36000, kRc5Frame, 0},
                     {"codes.txt:2: warning: carrier 38000 Hz ignored: the "
                      "carrier was given on line 1 (36000 Hz), and a file is "
                      "sent as one transmit at one carrier"}},
        // ir-ctl sends a scancode line as one message: one frame, no
        // repeat; --repeat N adds N of the protocol's repeats.
        ScancodeCase{"sony_line_one_frame",
                     "scancode sony12:0x010015\n",
                     125000,
                     {40000, sony12_0x010015(), 0},
                     {}},
        ScancodeCase{"sony_and_nec_lines_one_frame_each_gap_apart",
                     "scancode sony12:0x010015\nscancode nec:0x0408\n",
                     30000,
                     {40000,
                      joined({sony12_0x010015(), {30000}, nec_0x0408()}),
                      0},
                     {"codes.txt:2: warning: nec:0x0408 is sent at the "
                      "file's carrier, 40000 Hz (line 1), not at its own "
                      "38000 Hz: a file is sent as one transmit at one "
                      "carrier"}},
        ScancodeCase{"repeat_given_adds_whole_sony_frames",
                     "scancode sony12:0x010015\n",
                     125000,
                     // 19200 us of frame, then the rest of its 45 ms.
                     {40000,
                      joined({sony12_0x010015(), {25800}, sony12_0x010015()}),
                      0},
                     {},
                     1},
        ScancodeCase{"repeat_0_is_the_frame_alone",
                     "scancode sony12:0x010015\n",
                     125000,
                     {40000, sony12_0x010015(), 0},
                     {},
                     0},
        ScancodeCase{"rewrite_said",
                     "# necx\nscancode nec:0x04fb08\n",
                     125000,
                     {38000, nec_0x0408(), 0},
                     {"codes.txt:2: warning: nec:0x4fb08 is sent as "
                      "nec:0x0408, which is how the Linux decoder reports "
                      "that frame"}}),
    [](const ::testing::TestParamInfo<ScancodeCase> &info) {
      return std::string(info.param.name);
    });

// A line-form text that must be refused even though scancode lines are allowed. The gap is part of
// the input because a gap of 0 is an error of its own when a frame follows a mark.
struct ScancodeErrorCase {
  const char *name;
  std::string text;
  uint32_t gap_us;
  std::string message;
};

void PrintTo(const ScancodeErrorCase &c, std::ostream *os) { *os << c.name; }

class ScancodeFileError : public ::testing::TestWithParam<ScancodeErrorCase> {
};

// Reads with the same options as the successful cases, so a refusal comes from the text or the gap
// and not from scancode lines being unavailable. The warnings argument is null here: the cases
// look at the error alone.
TEST_P(ScancodeFileError, SaysWhereAndWhat) {
  const ScancodeErrorCase &c = GetParam();
  nolu_tool::ReadOptions options;
  // Minus one stands for a --repeat that was not given, as in ScancodeCase.
  options.scancode_frame = nolu_tool::protocol_frames(-1);
  options.gap_us = c.gap_us;
  std::vector<Code> codes;
  std::string error;
  EXPECT_FALSE(nolu_tool::parse_text(c.text, "codes.txt", &codes, &error,
                                     nullptr, nullptr, options));
  EXPECT_EQ(error, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    TextForms, ScancodeFileError,
    ::testing::Values(
        ScancodeErrorCase{"blank_after_the_colon",
                          "scancode rc5: 0x1e01\n", 125000,
                          "codes.txt:1: a scancode line is \"scancode "
                          "PROTOCOL:SCANCODE\" with no blank after the "
                          "colon, as in \"scancode rc5:0x1e01\""},
        ScancodeErrorCase{"two_words_after_it",
                          "scancode nec:0x0408 nec:0x0409\n", 125000,
                          "codes.txt:1: a scancode line is \"scancode "
                          "PROTOCOL:SCANCODE\", as in \"scancode "
                          "nec:0x0408\""},
        ScancodeErrorCase{"no_scancode", "pulse 9000\nscancode\n", 125000,
                          "codes.txt:2: a scancode line is \"scancode "
                          "PROTOCOL:SCANCODE\", as in \"scancode "
                          "nec:0x0408\""},
        ScancodeErrorCase{"outside_the_mask", "scancode rc5:0x10000\n", 125000,
                          "codes.txt:1: rc5:0x10000 is outside rc5's "
                          "scancode mask 0x1f7f"},
        ScancodeErrorCase{"no_gap_after_a_mark",
                          "pulse 560\nscancode nec:0x0408\n", 0,
                          "codes.txt:2: what comes before this scancode line "
                          "ends on a mark and the gap to put between them is "
                          "0 us: write a space line before it"},
        ScancodeErrorCase{"a_later_line", "scancode nec:0x0408\ncarrier x\n",
                          125000,
                          "codes.txt:2: carrier \"x\" is not a whole number"}),
    [](const ::testing::TestParamInfo<ScancodeErrorCase> &info) {
      return std::string(info.param.name);
    });

// A plain TEST that shares its suite name with the table above. The table's tests run as
// TextForms/ScancodeFile and this one as ScancodeFile, so a filter starting with one of the names
// leaves the other out.
TEST(ScancodeFile, ReadAfterAByteOrderMark) {
  nolu_tool::ReadOptions options;
  // The gap is left at its default, as a lone frame has nothing before it to be kept apart from.
  options.scancode_frame = nolu_tool::protocol_frames(-1);
  std::vector<Code> codes;
  std::string error;
  ASSERT_TRUE(nolu_tool::parse_text(kBom + "scancode nec:0x0408\n",
                                    "codes.txt", &codes, &error, nullptr,
                                    nullptr, options))
      << error;
  EXPECT_TRUE(same(codes, {{38000, nec_0x0408(), 0}})) << show(codes);
}

// A scancode as ir-ctl's number reading takes it: blanks after the colon
// and a '+' skipped.
TEST(ScancodeText, SkipsWhatIrCtlSkips) {
  // Pairs of input and expected text. Blanks go first and then at most one '+', so "rc5:++5" keeps
  // its second sign. A '-' is kept, and text without a colon, or with nothing after it, comes back
  // unchanged.
  const std::pair<const char *, const char *> cases[] = {
      {"rc5: 0x1e01", "rc5:0x1e01"}, {"rc5:+7681", "rc5:7681"},
      {"rc5:\t +0x1e01", "rc5:0x1e01"}, {"rc5:0x1e01", "rc5:0x1e01"},
      {"nec", "nec"},                {"rc5:-5", "rc5:-5"},
      {"rc5:++5", "rc5:+5"},         {"rc5:", "rc5:"}};
  // The input is streamed into the message because the loop runs many pairs through one statement,
  // and the failing pair could not be told otherwise.
  for (const auto &c : cases)
    EXPECT_EQ(nolu_tool::scancode_text(c.first), c.second) << c.first;
}

// Command line arguments follow the rules of the compact form, with the position of the argument,
// counted from 1, taking the place of file and line in an error.
TEST(Arguments, AreCompactValuesPerArgument) {
  Code code;
  std::string error;
  ASSERT_TRUE(nolu_tool::parse_arguments({"9000", "-4500", "560,1690", "+560"},
                                         &code, &error))
      << error;
  EXPECT_EQ(code.durations_us,
            (std::vector<uint32_t>{9000, 4500, 560, 1690, 560}));
  // The Code filled above is passed in again: the result must replace its five durations and not
  // add to them. Of the two values here the second is a final space, so 4500 moves to timeout_us
  // and one duration is left.
  ASSERT_TRUE(nolu_tool::parse_arguments({"9000,4500"}, &code, &error));
  EXPECT_EQ(code.durations_us, std::vector<uint32_t>{9000});
  EXPECT_EQ(code.timeout_us, 4500u);

  // Alternation is checked across arguments, not within each one: "+4500" is fine by itself and
  // wrong only after the mark in argument 1.
  EXPECT_FALSE(nolu_tool::parse_arguments({"+9000", "+4500"}, &code, &error));
  EXPECT_EQ(error,
            "argument 2: +4500 is a mark where a space is expected: marks (+) "
            "and spaces (-) alternate, starting with a mark");
  EXPECT_FALSE(
      nolu_tool::parse_arguments({"9000", "4500", "5x"}, &code, &error));
  EXPECT_EQ(error, "argument 3: \"5x\" is not a whole number");
  // A lone comma is a separator with nothing to separate. It is reported and not skipped, so an
  // argument cannot silently contribute no duration.
  EXPECT_FALSE(nolu_tool::parse_arguments({"9000", ","}, &code, &error));
  EXPECT_EQ(error, "argument 2: \",\" holds no duration");
}

// Fixes the exact output, spacing and final newline included. The learned code has both a carrier
// and a timeout; the others leave one or both at 0, for which the writers must leave the item out
// and not write a zero.
TEST(Format, EachFormWritesTheCodeAsDocumented) {
  const Code learned{38095, {9000, 4500, 560}, 1690};
  EXPECT_EQ(nolu_tool::format_compact(learned),
            "+9000 -4500 +560 # carrier 38095Hz, timeout 1690\n");
  EXPECT_EQ(nolu_tool::format_compact({0, {9000, 4500, 560}, 0}),
            "+9000 -4500 +560\n");
  EXPECT_EQ(nolu_tool::format_compact({0, {560}, 70000}),
            "+560 # timeout 70000\n");
  EXPECT_EQ(nolu_tool::format_lines(learned),
            "carrier 38095\npulse 9000\nspace 4500\npulse 560\ntimeout 1690\n");
  EXPECT_EQ(nolu_tool::format_json(learned),
            "{\"carrier_hz\": 38095, \"durations_us\": [9000, 4500, 560], "
            "\"timeout_us\": 1690}\n");
  EXPECT_EQ(nolu_tool::format_json({38000, {560}, 0}),
            "{\"carrier_hz\": 38000, \"durations_us\": [560]}\n");
  std::string pronto, error;
  // At 36000 Hz the frequency word is 0073, a cycle of 27.74329 us. There 889 us is 32.04 cycles,
  // written 0020, 1778 us is 64.09, written 0040, and the silence of 89997 us is 3243.9, written
  // 0CAC. With that silence the 23 durations make 12 pairs, the 000C of the header.
  ASSERT_TRUE(nolu_tool::format_pronto(
      {36000,
       {889, 889, 1778, 1778, 889, 889, 889, 889, 889, 889,  1778, 889,
        889, 889, 889,  889,  889, 889, 889, 889, 889, 1778, 889},
       89997},
      &pronto, &error))
      << error;
  // The words of the reference code, on one line.
  std::string words = kRc5Pronto;
  // The reference is wrapped over two lines while the writer uses one. This turns the final
  // newline into a blank as well, so the line after the loop has to put it back.
  for (char &c : words)
    if (c == '\n') c = ' ';
  words.back() = '\n';
  EXPECT_EQ(pronto, words);
}

// The limits follow from the cycle, about 26.3 us at 38029 Hz. Half of it is about 13.1 us, so 5
// us would round to no cycle at all, and 65535 cycles last about 1.72 s, so 1800000 us does not
// fit. Entries are counted from 1, and the message names the carrier the frequency word stands
// for, not the 38000 asked for.
TEST(Format, ProntoRefusesWhatItCannotHold) {
  std::string out, error;
  EXPECT_FALSE(
      nolu_tool::format_pronto({0, {9000, 4500, 560}, 0}, &out, &error));
  EXPECT_EQ(error, "the code has no carrier, and a Pronto code needs one");
  EXPECT_FALSE(
      nolu_tool::format_pronto({38000, {9000, 5, 560}, 0}, &out, &error));
  EXPECT_EQ(error,
            "entry 2 (5 us) is shorter than half a carrier cycle at 38029 Hz "
            "and cannot be written in Pronto");
  EXPECT_FALSE(nolu_tool::format_pronto({38000, {1800000}, 0}, &out, &error));
  EXPECT_EQ(error,
            "entry 1 (1800000 us) is longer than the 65535 carrier cycles a "
            "Pronto word holds at 38029 Hz");
  EXPECT_FALSE(nolu_tool::format_pronto({38000, {560}, 1800000}, &out, &error));
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with that text. The rest is left open, and the whole error is shown on failure.
  EXPECT_EQ(error.rfind("the trailing silence (1800000 us)", 0), 0u) << error;
}

// A code written in a form and read back is the same code; Pronto keeps it
// to within its rounding.
struct RoundTripCase {
  const char *name;
  // Must be a code that Pronto can hold as well, since both round trip tests run on it: a carrier
  // above 0, and entries that are neither under half a cycle nor over 65535 cycles.
  Code code;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// These three forms write whole microseconds and the carrier in Hz, so nothing may change on the
// way. The writer and the detection are tested together too: the text goes back in without its
// form being named.
TEST_P(RoundTrip, ExactInCompactLinesAndJson) {
  const Code &code = GetParam().code;
  // Pronto is left out because it rounds to carrier cycles and would fail an exact comparison; the
  // next test covers it.
  for (TextForm form : {TextForm::Compact, TextForm::Lines, TextForm::Json}) {
    std::string text, error;
    ASSERT_TRUE(nolu_tool::format_code(form, code, &text, &error)) << error;
    std::vector<Code> back;
    ASSERT_TRUE(nolu_tool::parse_text(text, "out", &back, &error)) << error;
    EXPECT_TRUE(same(back, {code})) << nolu_tool::form_name(form) << ": "
                                    << text << "read back as " << show(back);
  }
}

// Checks three things in turn: the carrier that comes back, the distance of each time from the
// original, and that a second writing changes nothing more.
TEST_P(RoundTrip, ProntoWithinHalfACarrierCycle) {
  const Code &code = GetParam().code;
  std::string text, error;
  ASSERT_TRUE(nolu_tool::format_pronto(code, &text, &error)) << error;
  std::vector<Code> back;
  ASSERT_TRUE(nolu_tool::parse_text(text, "out", &back, &error)) << error;
  // Stops the test before back[0] is read, which would be out of bounds if no code had come back.
  ASSERT_EQ(back.size(), 1u);
  const uint32_t bound = nolu_tool::pronto_max_shift_us(code.carrier_hz);
  // The carrier returned is the one the frequency word stands for and not the one given: 38000 Hz
  // is written as 006D and read as 38029 Hz.
  EXPECT_EQ(back[0].carrier_hz,
            nolu_tool::pronto_carrier_hz(
                nolu_tool::pronto_frequency_word(code.carrier_hz)));
  // Guards the loop below, which uses positions of the original durations in the ones read back.
  ASSERT_EQ(back[0].durations_us.size(), code.durations_us.size());
  // The casts to long come before the subtraction because the fields are unsigned: 552 - 560 would
  // wrap to a value above four billion and not give -8.
  for (size_t i = 0; i < code.durations_us.size(); ++i)
    EXPECT_LE(std::abs(static_cast<long>(back[0].durations_us[i]) -
                       static_cast<long>(code.durations_us[i])),
              static_cast<long>(bound))
        << "entry " << i + 1;
  // Applies to a code without a silence too: with a timeout of 0 at 38000 Hz, what is read back
  // may be 13 us at most.
  EXPECT_LE(std::abs(static_cast<long>(back[0].timeout_us) -
                     static_cast<long>(code.timeout_us)),
            static_cast<long>(bound));
  // Pronto read and written again is the same text.
  std::string again;
  // Rounding happens once. The carrier read back, 38029 Hz for example, must lead to the same
  // frequency word again, and its durations to the same cycle counts, or a file would drift with
  // each conversion.
  ASSERT_TRUE(nolu_tool::format_pronto(back[0], &again, &error)) << error;
  EXPECT_EQ(again, text);
}

// Builds the frame for address 0x04 and command 0x08, each followed by its complement. It has 67
// entries: two for the header, 32 pairs for the bits and the closing mark. The times are multiples
// of 563 us: 16 and 8 for the header, 1 or 3 for a bit's space.
std::vector<uint32_t> nec_0x0408() {
  std::vector<uint32_t> d = {9008, 4504};
  const uint8_t bytes[] = {0x04, 0xFB, 0x08, 0xF7};
  for (uint8_t b : bytes)
    for (int bit = 0; bit < 8; ++bit) {
      d.push_back(563);
      // The lowest bit goes first and the length of the space carries the value. For 0x04 the
      // first two spaces are 563 us and the third is 1689 us.
      d.push_back((b >> bit) & 1 ? 1689 : 563);
    }
  // The last bit is a space and needs a mark after it to show where it ends. This also makes the
  // frame end on a mark, which nec_lengthened_by and the gap cases count on.
  d.push_back(563);
  return d;
}

// Sony 12 bits, function 0x15 then device 0x01, each LSB first: a space of
// 600 us before each bit's mark, 1200 us for a 1, 600 us for a 0.
std::vector<uint32_t> sony12_0x010015() {
  std::vector<uint32_t> d = {2400};
  // The function takes the low 7 bits and the device the 5 above them: 0x15 | 0x80 is 0x95, with
  // ones at bits 0, 2, 4 and 7.
  const uint32_t bits = 0x15 | (0x01 << 7);
  // Four ones and eight zeros give marks of 4 * 1200 + 8 * 600 = 9600 us. With 12 spaces of 600 us
  // and the 2400 us header that makes 19200 us, the frame length used in the repeat case above.
  for (int bit = 0; bit < 12; ++bit) {
    d.push_back(600);
    d.push_back((bits >> bit) & 1 ? 1200 : 600);
  }
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    TextForms, RoundTrip,
    ::testing::Values(RoundTripCase{"nec_at_38k", {38000, nec_0x0408(), 0}},
                      RoundTripCase{"learned_with_silence",
                                    {38095, {9000, 4500, 560}, 65535}},
                      RoundTripCase{"rc5_at_36k",
                                    {36000, {889, 889, 1778, 889, 889}, 89997}},
                      RoundTripCase{"one_mark_at_56k", {56000, {100}, 0}},
                      RoundTripCase{"long_entries_at_30k",
                                    {30000, {1000000, 500000, 400000}, 0}}),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) {
      return std::string(info.param.name);
    });

// Works because format_compact writes a code on one line that ends on a mark, with the silence in
// the comment. The second line then starts with a mark after a mark, which is what makes the
// reader take each line as a code with its own carrier and timeout.
TEST(RoundTrip, SeveralCodesInCompactForm) {
  const std::vector<Code> codes = {{38000, {9000, 4500, 560}, 0},
                                   {0, {889, 889, 1778}, 8890}};
  std::string text;
  for (const Code &c : codes) text += nolu_tool::format_compact(c);
  std::vector<Code> back;
  std::string error;
  ASSERT_TRUE(nolu_tool::parse_text(text, "out", &back, &error)) << error;
  EXPECT_TRUE(same(back, codes)) << show(back);
}

// Durations to Pronto round to the nearest cycle of the frequency word's
// period; reading back rounds to whole microseconds. The shift that gives,
// found over every duration from 20 us to 20 ms, is the documented bound.
struct ProntoRounding {
  // The carrier asked for. The frequency word can express only certain carriers, so
  // carrier_from_word is the nearest one it gives.
  uint32_t carrier_hz;
  uint16_t word;
  uint32_t carrier_from_word;
  // Half a cycle of the word's carrier, rounded to whole microseconds. For word 0x73 the cycle is
  // 27.743 us, half of it 13.87, and the bound 14; for 0x8A half a cycle is 16.65 us and the bound
  // 17.
  uint32_t max_shift_us;
};

class ProntoRoundingTest : public ::testing::TestWithParam<ProntoRounding> {};

// First checks the three conversion functions against the table, then measures the shift through
// the real writer and reader, so the bound is shown by their behaviour and not just by the
// function that states it.
TEST_P(ProntoRoundingTest, MovesADurationByAtMostTheBound) {
  const ProntoRounding &r = GetParam();
  EXPECT_EQ(nolu_tool::pronto_frequency_word(r.carrier_hz), r.word);
  EXPECT_EQ(nolu_tool::pronto_carrier_hz(r.word), r.carrier_from_word);
  EXPECT_EQ(nolu_tool::pronto_max_shift_us(r.carrier_hz), r.max_shift_us);

  Code code{r.carrier_hz, {}, 0};
  // Gives 19981 durations. The count is odd, so the code ends on a mark; with an even count the
  // last entry would be a space, come back as the timeout and break the size check. The start at
  // 20 us lies above half a cycle of the slowest carrier in the table, 16.65 us, below which
  // Pronto refuses an entry.
  for (uint32_t t = 20; t <= 20000; ++t) code.durations_us.push_back(t);
  std::string text, error;
  ASSERT_TRUE(nolu_tool::format_pronto(code, &text, &error)) << error;
  std::vector<Code> back;
  ASSERT_TRUE(nolu_tool::parse_text(text, "out", &back, &error)) << error;
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(back[0].durations_us.size(), code.durations_us.size());
  long worst = 0;
  for (size_t i = 0; i < code.durations_us.size(); ++i)
    worst =
        std::max(worst, std::abs(static_cast<long>(back[0].durations_us[i]) -
                                 static_cast<long>(code.durations_us[i])));
  // Equality and not "at most": the largest shift found has to reach the bound. A bound that is
  // too generous fails here just like one that is exceeded.
  EXPECT_EQ(worst, static_cast<long>(r.max_shift_us));
}

// The carriers run from 30 to 56 kHz. A higher carrier has a shorter cycle and so a smaller shift,
// from 17 us down to 9 us; 38000 and 40000 Hz share 13 because 13.15 and 12.55 round to the same
// microsecond.
INSTANTIATE_TEST_SUITE_P(
    TextForms, ProntoRoundingTest,
    ::testing::Values(ProntoRounding{30000, 0x8A, 30037, 17},
                      ProntoRounding{36000, 0x73, 36045, 14},
                      ProntoRounding{38000, 0x6D, 38029, 13},
                      ProntoRounding{40000, 0x68, 39857, 13},
                      ProntoRounding{56000, 0x4A, 56015, 9}));

TEST(Forms, NamesAndDetection) {
  // Each form has to come back from its own name, so form_name and form_from_name must be changed
  // together, and a new form belongs in this list.
  for (TextForm f :
       {TextForm::Compact, TextForm::Lines, TextForm::Pronto, TextForm::Json}) {
    TextForm back;
    ASSERT_TRUE(nolu_tool::form_from_name(nolu_tool::form_name(f), &back));
    EXPECT_EQ(back, f);
  }
  TextForm f;
  // "raw" is refused, although the compact form is the one ir-ctl calls raw: a name is accepted
  // only if it is known.
  EXPECT_FALSE(nolu_tool::form_from_name("raw", &f));
  std::string error;
  // Four-digit durations are not Pronto words unless a word gives it away.
  ASSERT_TRUE(nolu_tool::detect_form("9000 4500 1690 5600", "x", &f, &error));
  EXPECT_EQ(f, TextForm::Compact);
  // Detected as Pronto although the first word is not the 0000 that reading requires. Such a text
  // then gets the error about its preamble and not one about durations.
  ASSERT_TRUE(nolu_tool::detect_form("5000 0073 0000 0001", "x", &f, &error));
  EXPECT_EQ(f, TextForm::Pronto);
  // Detection skips the comment line and the indentation and accepts the capital P. Reading is
  // stricter: a "Pulse" line is passed over with a warning, as the mode2 cases show.
  ASSERT_TRUE(nolu_tool::detect_form("# x\n  Pulse 560", "x", &f, &error));
  EXPECT_EQ(f, TextForm::Lines);
}

}  // namespace
