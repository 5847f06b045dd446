// Decoding codes into protocol scancodes: round trips through every
// encoder, with the receiver distortion and jitter the decoders allow,
// repeats, the choice among protocols that share a frame, codes that are no
// protocol, and the shape of an unknown code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "decode.h"
#include "protocols.h"
#include "support/process.h"

namespace nolu_tool {
namespace {

// What happens to a code between the sender and the decoder.
enum class Channel {
  Clean,
  Distorted,
  Jittered,
  DistortedAndJittered,
  DistortedAndScattered,
};

const char *channel_name(Channel c) {
  switch (c) {
    case Channel::Clean: return "clean";
    case Channel::Distorted: return "+100 marks/-100 spaces";
    case Channel::Jittered: return "jitter unit/4";
    case Channel::DistortedAndJittered: return "distorted and jittered";
    case Channel::DistortedAndScattered: return "distorted, scatter 50 us";
  }
  return "";
}

// Marks 100 µs longer and spaces 100 µs shorter, as a receiver delivers
// them; jitter moves each entry by up to a quarter of the protocol's unit
// either way, scatter by up to 50 µs (what a real receiver shows).
Code through(const Code &sent, Channel channel, uint32_t unit_us,
             std::mt19937 *random) {
  Code out = sent;
  int jitter = static_cast<int>(unit_us / 4);
  if (channel == Channel::DistortedAndScattered) {
    jitter = 50;
    channel = Channel::DistortedAndJittered;
  }
  std::uniform_int_distribution<int> spread(-jitter, jitter);
  for (size_t i = 0; i < out.durations_us.size(); ++i) {
    int64_t d = out.durations_us[i];
    if (channel == Channel::Distorted ||
        channel == Channel::DistortedAndJittered)
      d += i % 2 == 0 ? 100 : -100;
    if (channel == Channel::Jittered ||
        channel == Channel::DistortedAndJittered)
      d += spread(*random);
    out.durations_us[i] = static_cast<uint32_t>(d);
  }
  return out;
}

// 0, the mask and a few seeded random values for a protocol, through
// check_scancode() (which may rewrite them, as for sending).
std::vector<Scancode> scancodes_for(const Protocol &p, std::mt19937 *random) {
  std::vector<uint32_t> values = {0, p.scancode_mask};
  for (int i = 0; i < 6; ++i) values.push_back((*random)() & p.scancode_mask);
  if (p.id == ProtocolId::Rc6Mce) {
    // Other customer codes are rc6_6a_32.
    static const uint32_t kCustomers[] = {0x800F, 0x8034, 0x8046};
    for (uint32_t &v : values)
      v = kCustomers[(*random)() % 3] << 16 | (v & 0x7FFF);
  }
  std::vector<Scancode> out;
  for (uint32_t value : values) {
    for (bool toggle : {false, true}) {
      if (toggle && !p.has_toggle) continue;
      Scancode code{&p, value, toggle};
      std::string warning, error;
      EXPECT_TRUE(check_scancode(&code, &warning, &error))
          << format_scancode(code) << ": " << error;
      out.push_back(code);
    }
  }
  return out;
}

void expect_decodes_to(const Code &code, const Scancode &sent,
                       unsigned repeats) {
  Decoded got;
  ASSERT_TRUE(decode(code, &got)) << format_scancode(sent) << " not decoded";
  EXPECT_EQ(got.code.protocol, sent.protocol) << format_decoded(got);
  EXPECT_EQ(got.code.value, sent.value) << format_decoded(got);
  if (sent.protocol->has_toggle) {
    EXPECT_EQ(got.code.toggle, sent.toggle) << format_decoded(got);
  }
  EXPECT_EQ(got.repeats, repeats) << format_decoded(got);
  EXPECT_EQ(got.begin, 0u);
  EXPECT_TRUE(got.linux_choice);
  // One message: nothing else is found in the code.
  EXPECT_EQ(decode_messages(code).size(), 1u);
}

TEST(Decode, EveryProtocolRoundTripsThroughEveryChannel) {
  std::mt19937 random(11);
  for (const Protocol &p : protocol_table()) {
    for (const Scancode &sent : scancodes_for(p, &random)) {
      for (Channel channel :
           {Channel::Clean, Channel::Distorted, Channel::Jittered,
            Channel::DistortedAndJittered, Channel::DistortedAndScattered}) {
        SCOPED_TRACE(format_scancode(sent) +
                     (sent.toggle ? " toggle 1, " : ", ") +
                     channel_name(channel));
        const Protocol &q = *sent.protocol;
        expect_decodes_to(through(encode(sent), channel, q.unit_us, &random),
                          sent, 0);
      }
    }
  }
}

// What a real receiver does to a frame, as one row of the distortion
// table: every entry off by up to `jitter` of its length either way, the
// remote's clock off by a factor between clock_low and clock_high, and
// marks up to `skew_us` longer than sent with spaces as much shorter (one
// skew over a frame, drawn between 0 and skew_us).
struct Distortion {
  const char *name;
  double jitter;
  double clock_low, clock_high;
  uint32_t skew_us;
};

const Distortion kDistortions[] = {
    {"jitter 10%", 0.10, 1.0, 1.0, 0},
    {"clock 5% slow", 0, 1.05, 1.05, 0},
    {"clock 5% fast", 0, 0.95, 0.95, 0},
    {"marks 150 us long", 0, 1.0, 1.0, 150},
    {"jitter and clock", 0.10, 0.95, 1.05, 0},
    {"jitter and long marks", 0.10, 1.0, 1.0, 150},
    {"clock and long marks", 0, 0.95, 1.05, 150},
    {"all three", 0.10, 0.95, 1.05, 150},
};

Code distorted(const Code &sent, const Distortion &how, std::mt19937 *random) {
  std::uniform_real_distribution<double> clock(how.clock_low, how.clock_high);
  std::uniform_real_distribution<double> jitter(-how.jitter, how.jitter);
  std::uniform_int_distribution<uint32_t> skew(0, how.skew_us);
  // The extremes are what a table must hold to: one frame in four at
  // each end of the clock and skew ranges.
  double c = clock(*random);
  uint32_t k = skew(*random);
  switch ((*random)() % 4) {
    case 0:
      c = how.clock_low;
      k = how.skew_us;
      break;
    case 1: c = how.clock_high; break;
    default: break;
  }
  Code out = sent;
  for (size_t i = 0; i < out.durations_us.size(); ++i) {
    double d = sent.durations_us[i] * c;
    d += i % 2 == 0 ? k : -static_cast<double>(k);
    d *= 1 + jitter(*random);
    out.durations_us[i] = static_cast<uint32_t>(std::max(1.0, std::round(d)));
  }
  return out;
}

// A seeded random scancode of the protocol, as send would send it.
Scancode random_scancode(const Protocol &p, std::mt19937 *random) {
  Scancode code{&p, static_cast<uint32_t>((*random)()) & p.scancode_mask,
                p.has_toggle && (*random)() % 2 == 1};
  if (p.id == ProtocolId::Rc6Mce) {
    static const uint32_t kCustomers[] = {0x800F, 0x8034, 0x8046};
    code.value = kCustomers[(*random)() % 3] << 16 | (code.value & 0x7FFF);
  }
  std::string warning, error;
  EXPECT_TRUE(check_scancode(&code, &warning, &error)) << error;
  return code;
}

// Frames of each protocol through each row of the table: how many decode
// to what was sent, to nothing, to another value of the protocol and to
// anything else.
struct Tally {
  unsigned right = 0, none = 0, other_value = 0, other_protocol = 0;
  std::string first_wrong;
};

Tally run_row(const Protocol &p, const Distortion &how, unsigned frames,
              std::mt19937 *random) {
  Tally t;
  for (unsigned f = 0; f < frames; ++f) {
    const Scancode sent = random_scancode(p, random);
    const Code code = distorted(encode(sent), how, random);
    const std::vector<Decoded> got = decode_messages(code);
    bool all_sent = !got.empty(), all_this_protocol = !got.empty();
    for (const Decoded &d : got) {
      all_this_protocol = all_this_protocol && d.code.protocol == sent.protocol;
      all_sent = all_sent && d.code.protocol == sent.protocol &&
                 d.code.value == sent.value &&
                 (!sent.protocol->has_toggle || d.code.toggle == sent.toggle);
    }
    if (got.empty()) {
      ++t.none;
      continue;
    }
    if (all_sent && got.size() == 1) {
      ++t.right;
      continue;
    }
    ++(all_this_protocol && got.size() == 1 ? t.other_value : t.other_protocol);
    if (t.first_wrong.empty()) {
      t.first_wrong = format_scancode(sent) + " read as";
      for (const Decoded &d : got) t.first_wrong += " " + format_decoded(d);
    }
  }
  return t;
}

// Rows of the table under which a protocol's own levels do not stay apart:
// the share of frames (in percent) that still decode, below what the
// measurement shows, and whether a frame may come out as another value of
// the protocol (never as another protocol's code).
struct Overlap {
  ProtocolId id;
  const char *row;
  unsigned right_percent;
  bool other_value;
};

const Overlap kOverlaps[] = {
    // rc5x_20's space after its 8th bit is 4 units with a half of either
    // bit beside it: 4, 5 or 6 halves long. 10 % jitter brings 5 and 6
    // halves together (5.5 and 5.4); with a clock off or the skew as well
    // they overlap: the frame is no match, or, read a half early to the
    // end, another value's frame (0x0f0000 as 0x0f3f3f).
    {ProtocolId::Rc5x20, "jitter and clock", 75, true},
    // With the skew, a 5-half space may come out nearer the 4-half one
    // of another value (rc5x_20:0x1f7f3f as 0x1f4000, 0.1 to 0.3 % of its
    // frames at 100 to 150 µs of skew).
    {ProtocolId::Rc5x20, "jitter and long marks", 90, true},
    {ProtocolId::Rc5x20, "all three", 75, true},
    // RC-MM's spaces of 611 and 778 µs for 10 and 11 stay apart under 10 %
    // jitter (672 and 700 µs at the most) or a clock 5 % off, not under
    // both: a 611 µs space 15.5 % long is a 778 µs one 9 % short, the frame
    // another value's within the tolerance.
    {ProtocolId::RcMm12, "jitter and clock", 55, true},
    {ProtocolId::RcMm12, "all three", 65, true},
    {ProtocolId::RcMm24, "jitter and clock", 45, true},
    {ProtocolId::RcMm24, "all three", 55, true},
    {ProtocolId::RcMm32, "jitter and clock", 45, true},
    {ProtocolId::RcMm32, "all three", 55, true},
};

const Overlap *overlap(const Protocol &p, const Distortion &how) {
  for (const Overlap &o : kOverlaps)
    if (o.id == p.id && std::string(o.row) == how.name) return &o;
  return nullptr;
}

// Frames per protocol and row: NOLU_DECODE_FRAMES when set (a longer
// measurement, which prints the table), fewer under an emulator.
unsigned frames_per_row() {
  if (const char *n = std::getenv("NOLU_DECODE_FRAMES"))
    return static_cast<unsigned>(std::strtoul(n, nullptr, 10));
  return support::emulator_words().empty() ? 80 : 20;
}

// Every protocol through every row: no frame decodes as another
// protocol's code; where the protocol's levels stay apart every frame
// decodes to what was sent; where they meet (kOverlaps) at least the share
// listed does, and another value of the protocol is allowed where listed.
TEST(Decode, DistortionTableRightWhereLevelsStayApartNeverAnotherProtocol) {
  std::mt19937 random(20261225);
  const unsigned frames = frames_per_row();
  const bool print = std::getenv("NOLU_DECODE_FRAMES") != nullptr;
  for (const Protocol &p : protocol_table()) {
    for (const Distortion &how : kDistortions) {
      SCOPED_TRACE(std::string(p.name) + ", " + how.name);
      const Tally t = run_row(p, how, frames, &random);
      const Overlap *o = overlap(p, how);
      EXPECT_EQ(t.other_protocol, 0u) << t.first_wrong;
      if (!o || !o->other_value) {
        EXPECT_EQ(t.other_value, 0u) << t.first_wrong;
      }
      if (o) {
        EXPECT_GE(t.right * 100, o->right_percent * frames)
            << t.none << " none, " << t.other_value << " another value";
      } else {
        EXPECT_EQ(t.right, frames)
            << t.none << " of " << frames << " decoded to nothing";
      }
      if (print)
        std::printf(
            "%-10s %-22s %5.1f %% right, %5.1f %% none, %5.1f %% "
            "another value %s\n",
            p.name, how.name, 100.0 * t.right / frames, 100.0 * t.none / frames,
            100.0 * t.other_value / frames, t.first_wrong.c_str());
    }
  }
}

// Codes that receivers' skew and jitter once turned into others:
// rc-mm-12:0xfff (read as 0xbef with jitter and long marks), and
// rc5x_20:0x1f7f3f (read as 0x1f4000; with jitter and a clock off its
// 5-half space after the 8th bit still meets the 4-half one of that value,
// see kOverlaps). Through jitter and the skew, many times over, each
// decodes to itself.
TEST(Decode, CodesOnceReadAsOthersDecodeToThemselves) {
  const struct {
    const char *code;
    const char *row;
  } kCases[] = {
      {"rc-mm-12:0xfff", "jitter and long marks"},
      {"rc-mm-12:0xfff", "marks 150 us long"},
      {"rc5x_20:0x1f7f3f", "jitter and long marks"},
      {"rc5x_20:0x1f7f3f", "jitter 10%"},
  };
  std::mt19937 random(19);
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::string(c.code) + ", " + c.row);
    Scancode sent;
    std::string error;
    ASSERT_TRUE(parse_scancode(c.code, &sent, &error)) << error;
    const Distortion *how = nullptr;
    for (const Distortion &d : kDistortions)
      if (std::string(d.name) == c.row) how = &d;
    ASSERT_NE(how, nullptr);
    unsigned right = 0;
    std::string wrong;
    for (int k = 0; k < 100; ++k) {
      Decoded got;
      if (!decode(distorted(encode(sent), *how, &random), &got)) continue;
      if (got.code.protocol == sent.protocol && got.code.value == sent.value)
        ++right;
      else if (wrong.empty())
        wrong = format_decoded(got);
    }
    EXPECT_EQ(right, 100u) << "first read as " << wrong;
  }
}

TEST(Decode, RepeatedCodesAreOneMessageWithRepeats) {
  std::mt19937 random(12);
  for (const Protocol &p : protocol_table()) {
    for (const Scancode &sent : scancodes_for(p, &random)) {
      for (unsigned repeats : {1u, 3u}) {
        for (Channel channel :
             {Channel::Clean, Channel::DistortedAndJittered}) {
          SCOPED_TRACE(format_scancode(sent) + " repeats " +
                       std::to_string(repeats) + ", " + channel_name(channel));
          Code code = through(encode_repeated(sent, repeats), channel,
                              sent.protocol->unit_us, &random);
          expect_decodes_to(code, sent, repeats);
        }
      }
    }
  }
}

// Ways a code may come from a receiver around one frame.
TEST(Decode, LeadingAndTrailingSpacesAndTimeouts) {
  Scancode sent{&protocol(ProtocolId::Rc5), 0x1E01, true};
  Code frame = encode(sent);
  const struct {
    const char *what;
    std::vector<uint32_t> before, after;
    bool starts_with_space;
    uint32_t timeout_us;
  } kCases[] = {
      {"as sent", {}, {}, false, 0},
      {"leading space", {20000}, {}, true, 0},
      {"trailing space", {}, {8890}, false, 0},
      {"timeout", {}, {}, false, 125000},
      {"trailing space and timeout", {}, {65000}, false, 125000},
      {"both spaces", {3000}, {30000}, true, 0},
      // A stray mark before the frame, and noise after it.
      {"noise around it", {150, 30000}, {30000, 200, 300, 150}, false, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Code code = frame;
    code.durations_us.insert(code.durations_us.begin(), c.before.begin(),
                             c.before.end());
    code.durations_us.insert(code.durations_us.end(), c.after.begin(),
                             c.after.end());
    code.timeout_us = c.timeout_us;
    Decoded got;
    ASSERT_TRUE(decode(code, &got, c.starts_with_space));
    EXPECT_EQ(format_decoded(got), "rc5:0x1e01 toggle 1");
    EXPECT_EQ(got.begin, c.before.size());
    EXPECT_EQ(got.end, c.before.size() + frame.durations_us.size());
  }
}

TEST(Decode, SeveralMessagesInOrder) {
  Scancode nec = {&protocol(ProtocolId::Nec), 0x0408, false};
  Scancode sony = {&protocol(ProtocolId::Sony12), 0x010015, false};
  Scancode rc6 = {&protocol(ProtocolId::Rc6Mce), 0x800F0410, true};
  Code code = encode_repeated(nec, 2);
  for (const Code &next : {encode_repeated(sony, 2), encode(rc6)}) {
    code.durations_us.push_back(125000);
    code.durations_us.insert(code.durations_us.end(), next.durations_us.begin(),
                             next.durations_us.end());
  }
  std::vector<Decoded> messages = decode_messages(code);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(format_decoded(messages[0]), "nec:0x0408 repeat 2");
  EXPECT_EQ(format_decoded(messages[1]), "sony12:0x010015 repeat 2");
  EXPECT_EQ(format_decoded(messages[2]), "rc6_mce:0x800f0410 toggle 1");
  EXPECT_LT(messages[0].end, messages[1].begin);
  EXPECT_LT(messages[1].end, messages[2].begin);
  EXPECT_EQ(messages[2].end, code.durations_us.size());
}

TEST(Decode, PressesWithAnotherToggleAreAnotherMessage) {
  Scancode first{&protocol(ProtocolId::Rc5), 0x1E01, false};
  Scancode second = first;
  second.toggle = true;
  Code code = encode_repeated(first, 1);
  code.durations_us.push_back(89997);
  Code next = encode(second);
  code.durations_us.insert(code.durations_us.end(), next.durations_us.begin(),
                           next.durations_us.end());
  std::vector<Decoded> messages = decode_messages(code);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(format_decoded(messages[0]), "rc5:0x1e01 toggle 0 repeat 1");
  EXPECT_EQ(format_decoded(messages[1]), "rc5:0x1e01 toggle 1");
}

TEST(Decode, NecVariantsOfTheHeaderAndRepeat) {
  Code code = encode(Scancode{&protocol(ProtocolId::Nec), 0x0408, false});
  // The Linux decoder also takes an 8-unit header mark, and after it a
  // repeat of 4504/4504, one bit and a mark.
  code.durations_us[0] = 4504;
  Decoded got;
  ASSERT_TRUE(decode(code, &got));
  EXPECT_EQ(format_decoded(got), "nec:0x0408");
  for (uint32_t d : {40000u, 4504u, 4504u, 563u, 1689u, 563u})
    code.durations_us.push_back(d);
  ASSERT_TRUE(decode(code, &got));
  EXPECT_EQ(format_decoded(got), "nec:0x0408 repeat 1");
}

// Protocols that share a frame: every one is found; the one the Linux
// decoder reports is marked.
TEST(Decode, SharedFramesNameTheLinuxChoice) {
  const struct {
    const char *sent;
    std::vector<std::string> all;  // in table order
    const char *linux_choice;
  } kCases[] = {
      {"nec:0x0408",
       {"nec:0x0408", "necx:0x04fb08", "nec32:0xfb04f708"},
       "nec:0x0408"},
      {"necx:0x040508", {"necx:0x040508", "nec32:0x0504f708"}, "necx:0x040508"},
      {"nec32:0x12345678", {"nec32:0x12345678"}, "nec32:0x12345678"},
      {"rc6_mce:0x800f0410",
       {"rc6_6a_32:0x800f8410", "rc6_mce:0x800f0410"},
       "rc6_mce:0x800f0410"},
      {"rc6_6a_32:0x12345678",
       {"rc6_6a_32:0x12345678"},
       "rc6_6a_32:0x12345678"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.sent);
    Scancode code;
    std::string error;
    ASSERT_TRUE(parse_scancode(c.sent, &code, &error));
    if (code.protocol->id == ProtocolId::Rc6Mce) code.toggle = true;
    std::vector<Decoded> all = decode_all(encode(code));
    std::vector<std::string> names;
    std::string chosen;
    for (const Decoded &d : all) {
      names.push_back(format_scancode(d.code));
      if (d.linux_choice) {
        EXPECT_EQ(chosen, "") << "two choices";
        chosen = format_scancode(d.code);
      }
    }
    EXPECT_EQ(names, c.all);
    EXPECT_EQ(chosen, c.linux_choice);
  }
}

std::vector<uint32_t> nec_frame() {
  return encode(Scancode{&protocol(ProtocolId::Nec), 0x0408, false})
      .durations_us;
}

TEST(Decode, DurationsThatAreNoProtocolDecodeToNothing) {
  std::vector<std::pair<const char *, std::vector<uint32_t>>> cases;
  cases.push_back({"nothing", {}});
  cases.push_back({"one mark", {9000}});
  cases.push_back({"even 300s", std::vector<uint32_t>(81, 300)});
  cases.push_back({"even 5000s", std::vector<uint32_t>(21, 5000)});
  std::vector<uint32_t> truncated = nec_frame();
  truncated.resize(truncated.size() - 4);  // 31 bits and no trailer
  truncated.push_back(563);
  cases.push_back({"nec, 31 bits", truncated});
  std::vector<uint32_t> bad_space = nec_frame();
  bad_space[21] = 1100;  // neither a 0 nor a 1
  cases.push_back({"nec, a space between 0 and 1", bad_space});
  std::vector<uint32_t> long_mark = nec_frame();
  long_mark[30] = 1000;  // a bit mark of almost two units
  cases.push_back({"nec, a long bit mark", long_mark});
  std::vector<uint32_t> sony13 =
      encode(Scancode{&protocol(ProtocolId::Sony12), 0x010015, false})
          .durations_us;
  sony13.push_back(600);
  sony13.push_back(1200);
  cases.push_back({"sony, 13 bits", sony13});
  std::vector<uint32_t> rc5_13 =
      encode(Scancode{&protocol(ProtocolId::Rc5), 0x1E01, false}).durations_us;
  rc5_13.resize(rc5_13.size() - 2);
  cases.push_back({"rc5, 13 bits", rc5_13});
  std::vector<uint32_t> sharp_unchecked =
      encode(Scancode{&protocol(ProtocolId::Sharp), 0x1234, false})
          .durations_us;
  ASSERT_EQ(sharp_unchecked[43], 1680u);
  sharp_unchecked[43] = 680;  // the second half's first command bit
  cases.push_back({"sharp, halves that disagree", sharp_unchecked});
  // A pulse-distance code with a 525/6045 header and 440 marks.
  std::vector<uint32_t> dish = {525, 6045};
  for (int i = 0; i < 16; ++i) {
    dish.push_back(440);
    dish.push_back(i % 3 ? 1645 : 2780);
  }
  dish.push_back(450);
  cases.push_back({"another pulse-distance protocol", dish});
  std::mt19937 random(13);
  std::uniform_int_distribution<uint32_t> any(100, 3000);
  for (int k = 0; k < 20; ++k) {
    std::vector<uint32_t> noise(99);
    for (uint32_t &d : noise) d = any(random);
    cases.push_back({"noise", noise});
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    Code code;
    code.durations_us = c.second;
    std::vector<Decoded> all = decode_all(code);
    EXPECT_TRUE(all.empty()) << format_decoded(all.front());
    Decoded unused;
    EXPECT_FALSE(decode(code, &unused));
  }
}

// Zero, tiny and huge entries, and frames cut anywhere: decoding finds
// nothing or messages that lie within the code, and never reads past it.
TEST(Decode, ArbitraryCodesGiveMessagesWithinThem) {
  std::mt19937 random(15);
  std::vector<uint32_t> frames;
  for (const Protocol &p : protocol_table()) {
    Code frame = encode(Scancode{&p, 0x1234 & p.scancode_mask, false});
    frames.insert(frames.end(), frame.durations_us.begin(),
                  frame.durations_us.end());
    frames.push_back(150000);
  }
  const uint32_t kOdd[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 563, 889, 444};
  size_t found = 0;
  for (int k = 0; k < 300; ++k) {
    Code code;
    size_t from = random() % frames.size();
    size_t length = random() % 200;
    for (size_t i = from; i < frames.size() && i < from + length; ++i)
      code.durations_us.push_back(frames[i]);
    for (uint32_t &d : code.durations_us)
      if (random() % 20 == 0) d = kOdd[random() % 7];
    bool leading = random() % 2;
    for (const Decoded &d : decode_all(code, leading)) {
      ++found;
      ASSERT_NE(d.code.protocol, nullptr);
      EXPECT_LE(d.begin + 1, d.frame_end);
      EXPECT_LE(d.frame_end, d.end);
      EXPECT_LE(d.end, code.durations_us.size() + 1);
      EXPECT_EQ(d.code.value & ~d.code.protocol->scancode_mask, 0u);
    }
  }
  // Cut frames still hold whole ones.
  EXPECT_GT(found, 0u);
}

TEST(Decode, DistortionBeyondTheRuleIsNotTakenForACode) {
  // Marks 200 µs longer than sent are beyond the allowance: RC-MM's 166 µs
  // marks (±83) no longer match.
  Scancode sent{&protocol(ProtocolId::RcMm12), 0x123, false};
  Code code = encode(sent);
  for (size_t i = 0; i < code.durations_us.size(); ++i)
    code.durations_us[i] += i % 2 == 0 ? 200 : -60;
  Decoded got;
  EXPECT_FALSE(decode(code, &got)) << format_decoded(got);
}

TEST(Decode, FormatNamesToggleAndRepeats) {
  const struct {
    Scancode code;
    unsigned repeats;
    const char *text;
  } kCases[] = {
      {{&protocol(ProtocolId::Nec), 0x0408, false}, 0, "nec:0x0408"},
      {{&protocol(ProtocolId::Nec), 0x0408, false}, 2, "nec:0x0408 repeat 2"},
      {{&protocol(ProtocolId::Rc5), 0x1E01, true}, 0, "rc5:0x1e01 toggle 1"},
      {{&protocol(ProtocolId::Rc6_0), 0x1E01, false},
       1,
       "rc6_0:0x1e01 toggle 0 repeat 1"},
      {{&protocol(ProtocolId::Rc6_6a20), 0x1E01, false},
       0,
       "rc6_6a_20:0x01e01"},
  };
  for (const auto &c : kCases) {
    Decoded d;
    d.code = c.code;
    d.repeats = c.repeats;
    EXPECT_EQ(format_decoded(d), c.text);
  }
}

TEST(Shape, ClustersMarksAndSpaces) {
  std::mt19937 random(14);
  Code sent;
  sent.carrier_hz = 38000;
  sent.durations_us = nec_frame();
  // Jitter of ±50 µs, the scatter of a real receiver.
  Code code = through(sent, Channel::DistortedAndJittered, 200, &random);
  code.timeout_us = 20000;
  CodeShape shape = code_shape(code);
  EXPECT_EQ(shape.entries, 67u);
  uint64_t sum = 0;
  for (uint32_t d : code.durations_us) sum += d;
  EXPECT_EQ(shape.total_us, sum);
  EXPECT_EQ(shape.carrier_hz, 38000u);
  EXPECT_EQ(shape.timeout_us, 20000u);
  // 33 bit and trailer marks and the header; 16 zeros, 16 ones, the header
  // space.
  ASSERT_EQ(shape.marks.size(), 2u);
  EXPECT_EQ(shape.marks[0].count, 33u);
  EXPECT_NEAR(shape.marks[0].typical_us, 663, 40);
  EXPECT_EQ(shape.marks[1].count, 1u);
  EXPECT_NEAR(shape.marks[1].typical_us, 9108, 150);
  ASSERT_EQ(shape.spaces.size(), 3u);
  EXPECT_EQ(shape.spaces[0].count, 16u);
  EXPECT_NEAR(shape.spaces[0].typical_us, 463, 40);
  EXPECT_EQ(shape.spaces[1].count, 16u);
  EXPECT_NEAR(shape.spaces[1].typical_us, 1589, 40);
  EXPECT_EQ(shape.spaces[2].count, 1u);
  for (const auto *clusters : {&shape.marks, &shape.spaces})
    for (const DurationCluster &c : *clusters) {
      EXPECT_LE(c.min_us, c.typical_us);
      EXPECT_GE(c.max_us, c.typical_us);
    }
  std::string text = format_shape(shape);
  EXPECT_NE(text.find("67 entries"), std::string::npos) << text;
  EXPECT_NE(text.find("carrier 38000 Hz"), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(shape.spaces[1].typical_us) + " us x16"),
            std::string::npos)
      << text;
}

TEST(Shape, EmptyCode) {
  CodeShape shape = code_shape(Code());
  EXPECT_EQ(shape.entries, 0u);
  EXPECT_TRUE(shape.marks.empty());
  std::string text = format_shape(shape);
  EXPECT_NE(text.find("0 entries"), std::string::npos) << text;
  EXPECT_NE(text.find("no carrier"), std::string::npos) << text;
}

}  // namespace
}  // namespace nolu_tool
