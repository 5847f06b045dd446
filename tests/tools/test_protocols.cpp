// The protocol table: names, scancode syntax and checks, encoders and
// repeats.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "protocols.h"

namespace nolu_tool {
namespace {

// The uint64_t{0} start value sets the type std::accumulate adds in, so long repeated sequences
// are summed in 64 bits; a plain 0 would add in int.
uint64_t total(const std::vector<uint32_t> &d) {
  return std::accumulate(d.begin(), d.end(), uint64_t{0});
}

// Runs the two steps a request goes through before encoding: parse, then check. check_scancode()
// may rewrite the code in place, so the result can name another protocol or value than the text
// did. The warning is dropped, and the EXPECTs record a failure without stopping, so the caller
// still gets a code back.
Scancode checked(const std::string &text) {
  Scancode code;
  std::string warning, error;
  EXPECT_TRUE(parse_scancode(text, &code, &error)) << error;
  EXPECT_TRUE(check_scancode(&code, &warning, &error)) << error;
  return code;
}

// The Linux encoders' frames, computed by hand from their constants, as
// sent (without the encoder's trailing space).
struct ReferenceFrame {
  // PROTOCOL:SCANCODE text, as parse_scancode() takes it.
  const char *request;
  uint32_t carrier_hz;
  // Sum of durations, written out separately so that a slip in the long list shows up as a
  // mismatch. For nec:0x0408: 9008 + 4504 for the header, 16 one bits of 2252, 16 zero bits of
  // 1126 and the closing 563 make 68123.
  uint64_t total_us;
  // The space left out of durations; the table entry of the protocol has to carry it, as it is the
  // least gap allowed before a repeat.
  uint32_t trailer_us;
  // Microseconds, alternating mark and space and starting with a mark, so the even indexes are
  // marks.
  std::vector<uint32_t> durations;
};

// Bits can be read off the lists. In sony12:0x010015 the marks after the 2400 header are 1200 for
// a one and 600 for a zero, lowest bit first: 1,0,1,0,1,0,0 is 0x15, then 1,0,0,0,0 is the 0x01
// above it. In the rc5 frames neighbouring halves of equal level merge, which gives 1778 in place
// of two 889s; both add up to 27 halves, 24003.
const ReferenceFrame kReferenceFrames[] = {
    {"nec:0x0408",
     38000,
     68123,
     5630,
     {9008, 4504, 563, 563,  563, 563,  563, 1689, 563, 563,  563, 563,
      563,  563,  563, 563,  563, 563,  563, 1689, 563, 1689, 563, 563,
      563,  1689, 563, 1689, 563, 1689, 563, 1689, 563, 1689, 563, 563,
      563,  563,  563, 563,  563, 1689, 563, 563,  563, 563,  563, 563,
      563,  563,  563, 1689, 563, 1689, 563, 1689, 563, 563,  563, 1689,
      563,  1689, 563, 1689, 563, 1689, 563}},
    // Also the example of ir-ctl's manual page.
    {"rc5:0x1e01", 36000, 24003, 8890, {889, 889, 1778, 1778, 889,  889,
                                        889, 889, 889,  889,  1778, 889,
                                        889, 889, 889,  889,  889,  889,
                                        889, 889, 889,  1778, 889}},
    {"rc5:0x0105", 36000, 24003, 8890, {889, 889, 1778, 889,  889,  889,  889,
                                        889, 889, 889,  889,  1778, 1778, 889,
                                        889, 889, 889,  1778, 1778, 1778, 889}},
    {"sony12:0x010015", 40000, 19200, 6600, {2400, 600,  1200, 600, 600,
                                             600,  1200, 600,  600, 600,
                                             1200, 600,  600,  600, 600,
                                             600,  1200, 600,  600, 600,
                                             600,  600,  600,  600, 600}},
};

// Compares whole vectors, so one duration that is off by a microsecond fails. None of these
// requests is rewritten by the check, so code.protocol is still the one named.
TEST(Encode, ReferenceFramesExactly) {
  for (const ReferenceFrame &ref : kReferenceFrames) {
    SCOPED_TRACE(ref.request);
    Scancode code = checked(ref.request);
    Code frame = encode(code);
    EXPECT_EQ(frame.durations_us, ref.durations);
    EXPECT_EQ(frame.carrier_hz, ref.carrier_hz);
    EXPECT_EQ(frame.timeout_us, 0u);
    EXPECT_EQ(total(frame.durations_us), ref.total_us);
    EXPECT_EQ(code.protocol->trailer_us, ref.trailer_us);
  }
}

// Tries 0, the full mask and 200 random values for each protocol, with the toggle off and on. The
// seed is fixed and std::mt19937 is fully specified, so a failure comes back with the same values
// on the next run.
TEST(Encode, EveryFrameEndsOnAMarkWithinTheProtocolsLimits) {
  std::mt19937 random(20261223);
  for (const Protocol &p : protocol_table()) {
    SCOPED_TRACE(p.name);
    std::vector<uint32_t> values = {0, p.scancode_mask};
    // Masking keeps the value inside the protocol's scancode bits; otherwise most random values
    // would be refused by the check before reaching the encoder.
    for (int i = 0; i < 200; ++i) values.push_back(random() & p.scancode_mask);
    for (uint32_t value : values) {
      for (bool toggle : {false, true}) {
        Scancode code{&p, value, toggle};
        std::string warning, error;
        // The check can move the code to another protocol, so the limits below are read from
        // code.protocol and not from p. A random necx value whose middle byte complements its top
        // byte is sent as nec, for example.
        if (!check_scancode(&code, &warning, &error)) {
          // Only the toggle bit of an MCE scancode is refused in the mask.
          EXPECT_EQ(p.id, ProtocolId::Rc6Mce) << error;
          continue;
        }
        Code frame = encode(code);
        SCOPED_TRACE(format_scancode(code));
        // Marks and spaces alternate from a leading mark, so an odd count means the last entry is
        // a mark. An even count would mean a trailing space was left in the frame.
        ASSERT_EQ(frame.durations_us.size() % 2, 1u);
        EXPECT_LE(frame.durations_us.size(), code.protocol->max_entries);
        for (uint32_t d : frame.durations_us) ASSERT_GT(d, 0u);
        EXPECT_EQ(frame.carrier_hz, code.protocol->carrier_hz);
      }
    }
  }
}

// Calls encode() without check_scancode(), which may itself change the protocol or the toggle and
// so blur the comparison. Protocols without a toggle bit have to ignore the flag: their two frames
// must be identical.
TEST(Encode, ToggleBitChangesTheFrameOnlyWhereThereIsOne) {
  for (const Protocol &p : protocol_table()) {
    SCOPED_TRACE(p.name);
    // 0x10 keeps rc-mm-32's bits 18-19 clear, so bit 15 is its toggle.
    Scancode off{&p, 0x10, false}, on{&p, 0x10, true};
    EXPECT_EQ(encode(off).durations_us != encode(on).durations_us,
              p.has_toggle);
  }
}

// Case, hyphens, underscores and spaces do not count, but what remains has to match a whole name:
// "nec 32x" is not taken as nec32, and "-_ ", which has nothing left, matches no entry.
TEST(Names, MatchAsIrCtlMatchesThem) {
  const struct {
    const char *name;
    const char *protocol;  // nullptr: no protocol of that name
  } kCases[] = {
      {"rc5", "rc5"},
      {"RC-5", "rc5"},
      {"rc_5", "rc5"},
      {"rc5x20", "rc5x_20"},
      {"RC5-SZ", "rc5_sz"},
      {"rc-5-sz", "rc5_sz"},
      {"rc 6 mce", "rc6_mce"},
      {"RC6_6A_32", "rc6_6a_32"},
      {"rc_mm_12", "rc-mm-12"},
      {"rcmm32", "rc-mm-32"},
      {"xbox_dvd", "xbox-dvd"},
      {"NECX", "necx"},
      {"Sony-20", "sony20"},
      {"nec", "nec"},
      {"", nullptr},
      {"-_ ", nullptr},
      {"rc7", nullptr},
      {"imon", nullptr},
      {"unknown", nullptr},
      {"nec 32x", nullptr},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    const Protocol *p = find_protocol(c.name);
    if (!c.protocol) {
      EXPECT_EQ(p, nullptr);
    } else {
      // ASSERT rather than EXPECT, because the next line reads through p.
      ASSERT_NE(p, nullptr);
      EXPECT_STREQ(p->name, c.protocol);
    }
  }
}

// The prefix picks the base: 0x is hex, a leading 0 octal, anything else decimal. So 017001 is
// 4096 + 7 * 512 + 1 = 7681, or 0x1e01, while "08" fails on a digit octal lacks. Signs and
// surrounding blanks, some of which strtoul() would accept, are refused, and so is a value above
// 32 bits instead of being cut off.
TEST(Scancode, NumbersAsIrCtlReadsThem) {
  const struct {
    const char *text;
    bool ok;
    uint32_t value;
  } kCases[] = {
      {"0x1e01", true, 0x1E01},
      {"0X1E01", true, 0x1E01},
      {"017001", true, 0x1E01},  // octal
      {"7681", true, 0x1E01},
      {"0", true, 0},
      {"0xffffffff", true, 0xFFFFFFFF},
      {"4294967295", true, 0xFFFFFFFF},
      {"037777777777", true, 0xFFFFFFFF},
      {"0x100000000", false, 0},
      {"4294967296", false, 0},
      {"0x", false, 0},
      {"08", false, 0},
      {"12a", false, 0},
      {"0x1g", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    // A start value that no case expects, so a successful parse that never stored its result is
    // noticed, also for "0".
    uint32_t value = 12345;
    std::string error;
    EXPECT_EQ(parse_scancode_value(c.text, &value, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
}

// The text is split at the first colon: "nec:0x04:08" is the name nec with the bad number
// "0x04:08". The name is looked up as loosely as in find_protocol(), while formatting the code
// gives back the table's own spelling.
TEST(Scancode, RequestSyntax) {
  Scancode code;
  std::string error;
  ASSERT_TRUE(parse_scancode("RC-6-MCE:0x800f0410", &code, &error)) << error;
  EXPECT_EQ(code.protocol->id, ProtocolId::Rc6Mce);
  EXPECT_EQ(code.value, 0x800F0410u);
  EXPECT_EQ(format_scancode(code), "rc6_mce:0x800f0410");

  const struct {
    const char *text;
    const char *says;
  } kBad[] = {
      {"nec", "PROTOCOL:SCANCODE"},
      {"0x0408", "PROTOCOL:SCANCODE"},
      {"nex:0x0408", "unknown protocol 'nex'"},
      {":0x0408", "unknown protocol ''"},
      {"nec:", "not a number"},
      {"nec:0x04:08", "not a hex number"},
      {"imon:0x1", "unknown protocol 'imon'"},
  };
  for (const auto &c : kBad) {
    SCOPED_TRACE(c.text);
    // Clears the text of the case before, so that the message searched is the one from this call.
    error.clear();
    EXPECT_FALSE(parse_scancode(c.text, &code, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // Unknown protocols are answered with the names that would do.
  parse_scancode("nex:1", &code, &error);
  EXPECT_NE(error.find("necx"), std::string::npos) << error;
}

// The value is padded to as many hex digits as the mask has. sony12's mask 0x1f007f has six, so
// 0x10015 prints as 0x010015; xbox-dvd's 0xfff has three, so 0xa0b stays as it is.
TEST(Scancode, FormatUsesTheMasksWidth) {
  const struct {
    ProtocolId id;
    uint32_t value;
    const char *text;
  } kCases[] = {
      {ProtocolId::Nec, 0x408, "nec:0x0408"},
      {ProtocolId::Necx, 0x408, "necx:0x000408"},
      {ProtocolId::Nec32, 0x408, "nec32:0x00000408"},
      {ProtocolId::Rc5, 0x105, "rc5:0x0105"},
      {ProtocolId::Sony12, 0x10015, "sony12:0x010015"},
      {ProtocolId::XboxDvd, 0xA0B, "xbox-dvd:0xa0b"},
      {ProtocolId::RcMm12, 0x1, "rc-mm-12:0x001"},
      {ProtocolId::Sanyo, 0x1, "sanyo:0x000001"},
  };
  for (const auto &c : kCases)
    EXPECT_EQ(format_scancode(Scancode{&protocol(c.id), c.value, false}),
              c.text);
}

// In the NEC cases a byte followed by its complement is redundant. nec32:0xfb04f708 has f7 against
// 08 and fb against 04, both pairs adding up to ff, so it shrinks to nec:0x0408. In 0x0504f708
// only the command pair matches, so the address bytes swap places and necx:0x040508 is left. Masks
// are tested bit by bit, not by size: rc5:0x0080 is far below 0x1f7f, yet bit 7 is not in it.
TEST(Scancode, ChecksAndRewritesAsIrCtlDoes) {
  const struct {
    const char *request;
    const char *sent;  // nullptr: refused
    bool toggle;
    const char *says;  // in the warning or the error; "" for neither
  } kCases[] = {
      {"nec:0x0408", "nec:0x0408", false, ""},
      {"necx:0x040508", "necx:0x040508", false, ""},
      {"nec32:0x12345678", "nec32:0x12345678", false, ""},
      // Each of these frames is reported by the Linux decoder as another
      // variant.
      {"necx:0x04fb08", "nec:0x0408", false, "sent as nec:0x0408"},
      {"nec32:0xfb04f708", "nec:0x0408", false, "sent as nec:0x0408"},
      {"nec32:0x0504f708", "necx:0x040508", false, "sent as necx:0x040508"},
      // Too wide for the variant named.
      {"nec:0x040508", "necx:0x040508", false, "sent as necx:0x040508"},
      {"nec:0x12345678", "nec32:0x12345678", false, "sent as nec32"},
      {"necx:0x12345678", "nec32:0x12345678", false, "sent as nec32"},
      // rc6_mce and rc6_6a_32 by the customer code.
      {"rc6_6a_32:0x800f0410", "rc6_mce:0x800f0410", false, "sent as rc6_mce"},
      {"rc6_6a_32:0x800f8410", "rc6_mce:0x800f0410", true, "toggle bit set"},
      {"rc6_6a_32:0x80340410", "rc6_mce:0x80340410", false, "sent as rc6_mce"},
      {"rc6_mce:0x12340410", "rc6_6a_32:0x12340410", false,
       "sent as rc6_6a_32"},
      {"rc6_mce:0x800f8410", nullptr, false, "toggle bit"},
      // rc-mm-32's toggle bit.
      {"rc-mm-32:0x00008001", "rc-mm-32:0x00000001", true, "toggle bit set"},
      {"rc-mm-32:0x000c8001", "rc-mm-32:0x000c8001", false, ""},
      // Outside the mask.
      {"nec:0x0", "nec:0x0000", false, ""},
      {"rc5:0x2000", nullptr, false, "outside rc5's scancode mask 0x1f7f"},
      {"rc5:0x0080", nullptr, false, "mask"},
      {"rc5x_20:0x1f7f3f", "rc5x_20:0x1f7f3f", false, ""},
      {"rc5x_20:0x200000", nullptr, false, "mask"},
      {"rc5_sz:0x1000", nullptr, false, "mask 0x2fff"},
      {"sony12:0x200000", nullptr, false, "mask 0x1f007f"},
      {"sony12:0x000100", nullptr, false, "mask"},
      {"sony15:0xff007f", "sony15:0xff007f", false, ""},
      {"sony20:0x1fff7f", "sony20:0x1fff7f", false, ""},
      {"jvc:0x10000", nullptr, false, "mask 0xffff"},
      {"sanyo:0x200000", nullptr, false, "mask"},
      {"sharp:0x2000", nullptr, false, "mask 0x1fff"},
      {"xbox-dvd:0x1000", nullptr, false, "mask 0xfff"},
      {"rc6_0:0x10000", nullptr, false, "mask"},
      {"rc6_6a_20:0x100000", nullptr, false, "mask"},
      {"rc6_6a_24:0x1000000", nullptr, false, "mask"},
      {"rc-mm-12:0x1000", nullptr, false, "mask 0xfff"},
      {"rc-mm-24:0x1000000", nullptr, false, "mask"},
  };
  // For a moved toggle bit, take rc6_6a_32:0x800f8410: the customer code 0x800f makes it rc6_mce,
  // bit 15 (0x8000) is taken out of 0x8410 to leave 0x0410, and code.toggle becomes true. In
  // rc-mm-32:0x000c8001 bits 18 and 19 are both set, so bit 15 is ordinary data and stays.
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.request);
    Scancode code;
    std::string warning, error;
    ASSERT_TRUE(parse_scancode(c.request, &code, &error)) << error;
    // Kept because the check writes to code. A refusal has to leave protocol and value untouched,
    // and a warning has to quote the request as it stood before the rewrite.
    Scancode before = code;
    bool ok = check_scancode(&code, &warning, &error);
    ASSERT_EQ(ok, c.sent != nullptr) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      EXPECT_EQ(code.protocol, before.protocol);
      EXPECT_EQ(code.value, before.value);
      continue;
    }
    EXPECT_EQ(format_scancode(code), c.sent);
    EXPECT_EQ(code.toggle, c.toggle);
    // An empty says demands silence: a code that is sent unchanged must not produce a warning.
    if (*c.says) {
      EXPECT_NE(warning.find(c.says), std::string::npos) << warning;
      EXPECT_NE(warning.find(format_scancode(before)), std::string::npos)
          << warning;
    } else {
      EXPECT_EQ(warning, "");
    }
  }
}

// The frames of a repeated code: split at the spaces that pad frames.
struct RepeatCase {
  // Each request here must pass checked() without being rewritten if the case is to test the
  // protocol it names.
  const char *request;
  bool toggle;
  // Frames sent after the first one, so 2 means three frames in all. A filled starts or gaps needs
  // this many entries, since the loop indexes it by repeat.
  unsigned repeats;
  // The repeat frame after the first frame; empty: the frame itself.
  std::vector<uint32_t> repeat_frame;
  // Start-to-start times of consecutive frames, or the gaps where frames
  // are separated by a fixed space.
  std::vector<uint32_t> starts;
  // A case fills either this or starts; the one left empty is not checked.
  std::vector<uint32_t> gaps;
};

// With starts, the gap shrinks as the frame before it grows. For nec:0x0408 the first frame lasts
// 68123, so 39877 follows to reach 108000; the short repeat frame lasts 11823, so the later gaps
// are 96177. With gaps, the space is the same whatever the frame's length.
TEST(Encode, RepeatsAreTheProtocolsOwnAtItsPeriod) {
  std::vector<uint32_t> nec_repeat = {9008, 2252, 563};
  const RepeatCase kCases[] = {
      {"nec:0x0408", false, 3, nec_repeat, {108000, 108000, 108000}, {}},
      {"necx:0x040508", false, 1, nec_repeat, {108000}, {}},
      {"sony12:0x010015", false, 2, {}, {45000, 45000}, {}},
      {"sony20:0x1fff7f", false, 2, {}, {45000, 45000}, {}},
      // The toggle bit is held in every frame.
      {"rc5:0x1e01", true, 2, {}, {114000, 114000}, {}},
      {"rc6_0:0x1234", true, 1, {}, {107000}, {}},
      {"rc6_mce:0x800f0410", true, 1, {}, {107000}, {}},
      {"rc6_6a_20:0x12345", false, 1, {}, {}, {100000}},
      {"sanyo:0x1234", false, 2, {9008, 4504, 563}, {125000, 125000}, {}},
      {"sharp:0x1234", false, 1, {}, {}, {40000}},
      {"xbox-dvd:0xa0b", false, 1, {}, {64000}, {}},
      {"rc-mm-24:0x123456", false, 1, {}, {114000}, {}},
  };
  for (const RepeatCase &c : kCases) {
    SCOPED_TRACE(c.request);
    Scancode code = checked(c.request);
    // Set after the check, which may write the flag too, and before both encode calls, so the
    // single frame and the repeated ones carry the same toggle.
    code.toggle = c.toggle;
    std::vector<uint32_t> frame = encode(code).durations_us;
    std::vector<uint32_t> again =
        c.repeat_frame.empty() ? frame : c.repeat_frame;
    Code repeated = encode_repeated(code, c.repeats);
    EXPECT_EQ(repeated.carrier_hz, code.protocol->carrier_hz);
    const std::vector<uint32_t> &d = repeated.durations_us;
    // Each repeat adds one space and one frame; for nec with three repeats that is 67 + 3 * (3 +
    // 1) = 79 entries. Being an ASSERT, it also guards the indexing and the std::equal calls below
    // against running past the end.
    ASSERT_EQ(d.size(), frame.size() + c.repeats * (again.size() + 1));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), d.begin()));
    // Index of the space before the next repeat. It starts just behind the first frame and moves
    // on by a space and a repeat frame each round.
    size_t at = frame.size();
    // Length of the frame in front of the gap under test: the full frame at first, then the repeat
    // frame, which is shorter for nec, necx and sanyo.
    uint64_t length = total(frame);
    for (unsigned r = 0; r < c.repeats; ++r) {
      uint64_t gap = d[at];
      // Filling up to the period must not cut into the protocol's own trailing space, or a
      // receiver could run two frames together.
      EXPECT_GE(gap, code.protocol->trailer_us);
      if (!c.starts.empty()) {
        EXPECT_EQ(length + gap, uint64_t{c.starts[r]}) << r;
      }
      if (!c.gaps.empty()) {
        EXPECT_EQ(gap, uint64_t{c.gaps[r]}) << r;
      }
      EXPECT_TRUE(std::equal(again.begin(), again.end(), d.begin() + at + 1))
          << r;
      at += 1 + again.size();
      length = total(again);
    }
    // No repeats means exactly the single frame, with no trailing gap.
    EXPECT_EQ(encode_repeated(code, 0).durations_us, frame);
  }
}

// JVC has a test of its own because its repeat frame is derived from the code's own frame and its
// first period differs from the later ones.
TEST(Encode, JvcRepeatsWithoutItsHeader) {
  Scancode code = checked("jvc:0x1234");
  std::vector<uint32_t> frame = encode(code).durations_us;
  ASSERT_EQ(frame[0], 8400u);
  ASSERT_EQ(frame[1], 4200u);
  // Dropping the mark and the space of the header together leaves a frame that still starts and
  // ends on a mark.
  std::vector<uint32_t> headerless(frame.begin() + 2, frame.end());
  const std::vector<uint32_t> d = encode_repeated(code, 2).durations_us;
  ASSERT_EQ(d.size(), frame.size() + 2 * (headerless.size() + 1));
  // The first frame starts the next one 59.08 ms later, the header-less
  // ones 46.42 ms apart.
  EXPECT_EQ(total(frame) + d[frame.size()], 59080u);
  // Skips the first frame and the one space behind it. The header takes 12600, while the two
  // periods differ by 12660, so the first gap comes out 60 us longer than the second.
  size_t second = frame.size() + 1;
  EXPECT_TRUE(
      std::equal(headerless.begin(), headerless.end(), d.begin() + second));
  EXPECT_EQ(total(headerless) + d[second + headerless.size()], 46420u);
}

// The protocol a keymap's scancode of a decoder family is sent as.
TEST(Table, FamilyProtocolIsTheVariantTheValueFits) {
  const struct {
    const char *family;
    uint32_t value;
    const char *protocol;  // nullptr: no protocol of that family
  } kCases[] = {
      // check_scancode() widens nec as the value needs.
      {"nec", 0x0408, "nec"},
      {"nec", 0x12345678, "nec"},
      {"rc5", 0x1e01, "rc5"},
      {"rc5", 0x1f7f3f, "rc5x_20"},
      // Outside both masks: rc5x_20, whose mask then refuses it, not the
      // rc5_sz mask that would take it.
      {"rc5", 0x2080, "rc5x_20"},
      {"rc6", 0x1234, "rc6_0"},
      {"rc6", 0x12345, "rc6_6a_20"},
      {"rc6", 0x123456, "rc6_6a_24"},
      {"rc6", 0x12345678, "rc6_6a_32"},
      {"rc6", 0x800f8410, "rc6_mce"},
      {"rc6", 0x80460410, "rc6_mce"},
      {"sony", 0x010015, "sony12"},
      {"sony", 0xff007f, "sony15"},
      {"sony", 0x1fff7f, "sony20"},
      {"sony", 0x80, "sony20"},
      {"rc-mm", 0x123, "rc-mm-12"},
      {"rc-mm", 0x123456, "rc-mm-24"},
      {"rc-mm", 0x1234567, "rc-mm-32"},
      {"jvc", 0x1234, "jvc"},
      {"sanyo", 0x1234, "sanyo"},
      {"sharp", 0x1234, "sharp"},
      {"xbox-dvd", 0xa0b, "xbox-dvd"},
      {"rc-5-sz", 0x1234, nullptr},
      {"imon", 0x1234, nullptr},
      {"", 0, nullptr},
  };
  for (const auto &c : kCases) {
    // The trace shows the value in decimal, since std::to_string() does: 0x1e01 appears as 7681.
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.value));
    const Protocol *p = family_protocol(c.family, c.value);
    if (!c.protocol) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, c.protocol);
    EXPECT_STREQ(p->family, c.family);
  }
}

// Compares addresses, not contents. If two entries shared a name or an id, the lookup could return
// only one of them and the other entry would fail here. Both lookups must also point into the
// table itself, as a Scancode holds a pointer to its entry.
TEST(Table, OneEntryPerNameAndId) {
  const auto &table = protocol_table();
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(&protocol(table[i].id), &table[i]);
    EXPECT_EQ(find_protocol(table[i].name), &table[i]);
  }
}

}  // namespace
}  // namespace nolu_tool
