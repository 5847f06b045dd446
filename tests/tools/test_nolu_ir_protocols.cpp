// nolu-ir's codes by name, run as a user runs them: under nolu-sim, which
// preloads the chip stand-in, with the transmitter held against the
// receiver (--echo) and a receiver that lengthens marks (--distort), so
// that what send emits through the module is what learn receives.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "code.h"
#include "decode.h"
#include "protocols.h"
#include "scratch.h"
#include "stand_in.h"
#include "support/nec_frame.h"
#include "support/process.h"
#include "support/reports.h"
#include "textforms.h"

namespace {

using namespace tool_test;

class NoluIrProtocols : public ::testing::Test, protected ScratchFiles {
 protected:
  void SetUp() override {
    NOLU_SKIP_WITHOUT_PRELOAD();
    NOLU_SKIP_SIM_SCRIPTS();
    ASSERT_TRUE(make_dir("nolu-ir-protocols"));
  }
  void TearDown() override { remove_dir(); }
};

// The NEC frame of address 0x04, command 0x08 as the kernel's encoder
// makes it.
std::vector<uint32_t> nec_0408_frame() {
  return nec_test::nec_encoder_frame(0x04, 0x08);
}

// The durations the tool's encoder gives for the scancode `text`.
void encode_scancode(const char *text, std::vector<uint32_t> *durations) {
  nolu_tool::Scancode code;
  std::string error;
  ASSERT_TRUE(nolu_tool::parse_scancode(text, &code, &error));
  *durations = nolu_tool::encode(code).durations_us;
}

TEST_F(NoluIrProtocols, NecScancodeSendsTheReferenceFrame) {
  const Result r = run_sim_script({"--report"}, "nolu-ir send nec:0x0408");
  ASSERT_TRUE(ended(r, 0, r.out, "67 entries, 68123 us at 38000 Hz"));
  const std::vector<Emitted> e = nolu_sim_emissions(r.err);
  ASSERT_EQ(e.size(), 1u) << r;
  expect_emitted(e[0], 38000, nec_0408_frame());
}

// ---- every protocol of the table, sent and learned back ------------------

struct RoundTrip {
  std::string protocol;  // as the table names it
  std::string bus;
};

void PrintTo(const RoundTrip &t, std::ostream *os) {
  *os << t.protocol << " on " << t.bus;
}

class NoluIrProtocolRoundTrips
    : public NoluIrProtocols,
      public ::testing::WithParamInterface<RoundTrip> {};

// A scancode that uses every field of the protocol: a bit pattern cut to
// its mask (with the toggle bit of rc6_mce clear and an MCE customer code).
uint32_t scancode_for(const nolu_tool::Protocol &p) {
  if (p.id == nolu_tool::ProtocolId::Rc6Mce) return 0x800f0416;
  uint32_t v = 0xA5C3E659u & p.scancode_mask;
  if (p.id == nolu_tool::ProtocolId::Rc6_6a32) v &= 0x7FFFFFFF;  // not MCE
  return v;
}

TEST_P(NoluIrProtocolRoundTrips, LearnDecodePrintsWhatSendSent) {
  const nolu_tool::Protocol *p = nolu_tool::find_protocol(GetParam().protocol);
  ASSERT_NE(p, nullptr);
  nolu_tool::Scancode code;
  code.protocol = p;
  code.value = scancode_for(*p);
  std::string warning, error;
  ASSERT_TRUE(nolu_tool::check_scancode(&code, &warning, &error)) << error;
  // rc-mm-32's toggle bit lies inside its mask: the value is sent with the
  // toggle set and the bit cleared, which send says.
  const std::string request = nolu_tool::format_scancode(
      nolu_tool::Scancode{p, scancode_for(*p), false});
  const std::string sent = nolu_tool::format_scancode(code);
  const Result r = run_sim_script(
      {"--bus", GetParam().bus, "--echo", "--distort", "100"},
      "nolu-ir send " + request + " && nolu-ir learn --decode --timeout 5");
  ASSERT_EQ(r.code, 0) << r;
  if (!warning.empty()) {
    EXPECT_TRUE(has(r.err, warning)) << r;
  }
  // The learned code is the frame and the repeats send adds by default.
  std::string expected = sent;
  if (p->has_toggle) expected += code.toggle ? " toggle 1" : " toggle 0";
  if (p->default_repeats)
    expected += " repeat " + std::to_string(p->default_repeats);
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), expected + "\n") << r;
}

std::vector<RoundTrip> round_trips() {
  std::vector<RoundTrip> all;
  for (const nolu_tool::Protocol &p : nolu_tool::protocol_table())
    for (const char *bus : {"spi", "i2c"}) all.push_back({p.name, bus});
  return all;
}

std::string round_trip_name(const ::testing::TestParamInfo<RoundTrip> &info) {
  std::string name = info.param.protocol + "_" + info.param.bus;
  for (char &c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, NoluIrProtocolRoundTrips,
                         ::testing::ValuesIn(round_trips()), round_trip_name);

// ---- send's ways of naming codes ------------------------------------------

TEST_F(NoluIrProtocols, RepeatCarrierAndSeveralCodes) {
  // --repeat: NEC's repeat frames after the frame, learned back as repeats.
  Result r = run_sim_script({"--echo", "--distort", "100"},
                            "nolu-ir send --repeat 2 nec:0x0408 && "
                            "nolu-ir learn --decode --timeout 5");
  ASSERT_TRUE(ended(r, 0, r.out, "\nnec:0x0408 repeat 2\n"));
  // --repeat 0 sends a Sony code as one frame.
  r = run_sim_script({"--echo"},
                     "nolu-ir send --repeat 0 sony12:0x010001 && "
                     "nolu-ir learn --decode --timeout 5");
  ASSERT_TRUE(ended(r, 0, r.out, "\nsony12:0x010001\n"));
  // The protocol's carrier, unless --carrier; several codes, several
  // transmits.
  r = run_sim_script({"--report"},
                     "nolu-ir send rc5:0x1e01 nec:0x0408 && "
                     "nolu-ir send --carrier 40000 nec:0x0408");
  ASSERT_EQ(r.code, 0) << r;
  const std::vector<Emitted> e = nolu_sim_emissions(r.err);
  ASSERT_EQ(e.size(), 3u) << r;
  std::vector<uint32_t> rc5;
  ASSERT_NO_FATAL_FAILURE(encode_scancode("rc5:0x1e01", &rc5));
  expect_emitted(e[0], 36000, rc5);
  expect_emitted(e[1], 38000, nec_0408_frame());
  expect_emitted(e[2], 40000, nec_0408_frame());
}

TEST_F(NoluIrProtocols, ScancodeLinesInTheLineForm) {
  // One transmit, as ir-ctl sends the file: the space written before a
  // scancode line kept, --gap before one that follows a mark, the file's
  // first carrier for all of it.
  const std::string codes = file("codes.txt",
                                 "# a power key, the space recorded after "
                                 "it, a raw code, its timeout, rc5, then "
                                 "the power key after --gap\n"
                                 "scancode nec:0x0408\n"
                                 "space 20000\n"
                                 "pulse 9000\nspace 4500\npulse 560\n"
                                 "timeout 25000\n"
                                 "scancode rc-5:+7681\n"
                                 "scancode nec:0x0408\n");
  const Result r =
      run_sim_script({"--report"}, "nolu-ir send --gap 30000 -f " + codes);
  ASSERT_EQ(r.code, 0) << r;
  const std::vector<Emitted> e = nolu_sim_emissions(r.err);
  ASSERT_EQ(e.size(), 1u) << r;
  std::vector<uint32_t> rc5;
  ASSERT_NO_FATAL_FAILURE(encode_scancode("rc5:0x1e01", &rc5));
  std::vector<uint32_t> sent = nec_0408_frame();
  for (uint32_t d : {20000u, 9000u, 4500u, 560u, 25000u}) sent.push_back(d);
  for (uint32_t d : rc5) sent.push_back(d);
  sent.push_back(30000);
  for (uint32_t d : nec_0408_frame()) sent.push_back(d);
  expect_emitted(e[0], 38000, sent);
  EXPECT_TRUE(has(r.err, codes + ":8: warning: rc-5:+7681 is sent at the "
                                 "file's carrier, 38000 Hz (line 2)"))
      << r;
  // An error in a scancode line names the file and the line.
  const std::string bad = file("bad.txt", "pulse 9000\nscancode nec\n");
  const Result b = run_sim_script({"--report"}, "nolu-ir send -f " + bad);
  EXPECT_TRUE(ended(b, 2, b.err, bad + ":2: "));
  EXPECT_TRUE(nolu_sim_emissions(b.err).empty()) << b;
  // So does an error in a line after scancode lines.
  const std::string late = file("late.txt",
                                "pulse 1\nscancode nec:0x0408\ncarrier x\n"
                                "scancode nec:0x0408\npulse 5\n");
  const Result l = run_sim_script({"--report"}, "nolu-ir send -f " + late);
  EXPECT_TRUE(ended(l, 2, l.err, late + ":3: carrier \"x\""));
  EXPECT_TRUE(nolu_sim_emissions(l.err).empty()) << l;
}

// What a code emitted decodes to, one message a line.
std::string decoded(const Emitted &emitted) {
  nolu_tool::Code code;
  code.carrier_hz = emitted.carrier_hz;
  code.durations_us = emitted.durations_us;
  std::string out;
  for (const nolu_tool::Decoded &m : nolu_tool::decode_messages(code))
    out += nolu_tool::format_decoded(m) + "\n";
  return out;
}

std::vector<uint32_t> joined(std::vector<uint32_t> a,
                             const std::vector<uint32_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(NoluIrProtocols, ScancodeLineIsOneMessageAsIrCtlSendsIt) {
  // Each scancode line is what ir-ctl's encoder makes of one scancode: one
  // frame (Sony's too, sent three times from the command line), --gap
  // before the next; --repeat N adds N of the protocol's repeats to each.
  const std::string codes =
      file("keys.txt", "scancode sony12:0x010015\nscancode nec:0x0408\n");
  const Result r = run_sim_script(
      {"--report"},
      "nolu-ir send -f " + codes + " && nolu-ir send --repeat 1 -f " + codes);
  ASSERT_EQ(r.code, 0) << r;
  const std::vector<Emitted> e = nolu_sim_emissions(r.err);
  ASSERT_EQ(e.size(), 2u) << r;
  nolu_tool::Scancode sony, nec;
  std::string error;
  ASSERT_TRUE(nolu_tool::parse_scancode("sony12:0x010015", &sony, &error));
  ASSERT_TRUE(nolu_tool::parse_scancode("nec:0x0408", &nec, &error));
  // 25 entries of Sony, the 125 ms gap, 67 of NEC.
  expect_emitted(e[0], 40000,
                 joined(joined(nolu_tool::encode(sony).durations_us, {125000}),
                        nec_0408_frame()));
  EXPECT_EQ(decoded(e[0]), "sony12:0x010015\nnec:0x0408\n") << r;
  // With --repeat 1: Sony's frame again 45 ms after the first, NEC's
  // repeat frame 108 ms after its frame.
  expect_emitted(
      e[1], 40000,
      joined(joined(nolu_tool::encode_repeated(sony, 1).durations_us,
                    {125000}),
             nolu_tool::encode_repeated(nec, 1).durations_us));
  EXPECT_EQ(decoded(e[1]), "sony12:0x010015 repeat 1\nnec:0x0408 repeat 1\n")
      << r;
  // decode -f reads the file as send sends it.
  const Result d = run_with_tools({NOLU_IR_TOOL, "decode", "-f", codes});
  EXPECT_EQ(d.code, 0) << d;
  EXPECT_EQ(d.out, "sony12:0x010015\nnec:0x0408\n") << d;
}

TEST_F(NoluIrProtocols, ScancodeArgumentsReadAsIrCtlReadsThem) {
  // A blank after the colon and a '+' before the number, as ir-ctl -S
  // takes them.
  const Result r = run_sim_script(
      {"--report"}, "nolu-ir send 'rc5: 0x1e01' rc5:+7681 'rc5: +017001'");
  ASSERT_EQ(r.code, 0) << r;
  const std::vector<Emitted> e = nolu_sim_emissions(r.err);
  ASSERT_EQ(e.size(), 3u) << r;
  std::vector<uint32_t> rc5;
  ASSERT_NO_FATAL_FAILURE(encode_scancode("rc5:0x1e01", &rc5));
  for (const Emitted &emitted : e)
    expect_emitted(emitted, 36000, rc5);
}

TEST_F(NoluIrProtocols, RewrittenScancodeIsSaidAndSent) {
  // A 24-bit value asked for as nec is the necx frame, as ir-ctl sends it.
  const Result r = run_sim_script({"--echo", "--distort", "100"},
                                  "nolu-ir send nec:0x123456 && "
                                  "nolu-ir learn --decode --timeout 5");
  ASSERT_TRUE(ended(r, 0, r.err, "nec:0x123456 is sent as necx:0x123456"));
  EXPECT_TRUE(has(r.out, "\nnecx:0x123456\n")) << r;
}

// ---- decode ---------------------------------------------------------------

TEST_F(NoluIrProtocols, DecodeReadsEveryForm) {
  nolu_tool::Code nec;
  nec.carrier_hz = 38000;
  nec.durations_us = nec_0408_frame();
  std::string pronto, error;
  ASSERT_TRUE(nolu_tool::format_pronto(nec, &pronto, &error)) << error;
  const std::string compact = nolu_tool::format_compact(nec);
  const std::string lines = file("nec.lines", nolu_tool::format_lines(nec));
  const std::string json = file("nec.json", nolu_tool::format_json(nec));
  std::string arguments;
  for (uint32_t d : nec.durations_us) arguments += " " + std::to_string(d);
  struct Case {
    const char *name;
    std::string args;
    std::string input;
  };
  const Case cases[] = {
      {"arguments", arguments, ""},   {"compact on stdin", "-f -", compact},
      {"lines", "-f " + lines, ""},   {"pronto on stdin", "-f -", pronto},
      {"json", "--file " + json, ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {NOLU_IR_TOOL, "decode"};
    std::istringstream words(c.args);
    for (std::string w; words >> w;) args.push_back(w);
    const Result d = run_with_tools(args, c.input);
    EXPECT_EQ(d.code, 0) << c.name << "\n" << d;
    EXPECT_EQ(d.out, "nec:0x0408\n") << c.name << "\n" << d;
  }
}

TEST_F(NoluIrProtocols, DecodeTakesScancodeLinesAsSendDoes) {
  // Each line's one frame, as send sends it, --gap apart.
  const std::string codes = file("codes.txt",
                                 "scancode nec:0x0408\nscancode rc-5:+7681\n"
                                 "space 20000\nscancode sony12:0x010015\n"
                                 "scancode necx:0x04fb08\n");
  const Result r = run_with_tools({NOLU_IR_TOOL, "decode", "-f", codes});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "nec:0x0408\nrc5:0x1e01 toggle 0\nsony12:0x010015\n"
            "nec:0x0408\n")
      << r;
  EXPECT_TRUE(has(r.err, codes + ":5: warning: necx:0x04fb08 is sent as "
                                 "nec:0x0408"))
      << r;
  // A scancode line it cannot read names its file and line.
  const std::string bad = file("bad.txt", "pulse 560\nscancode rc5:0x10000\n");
  const Result b = run_with_tools({NOLU_IR_TOOL, "decode", "-f", bad});
  EXPECT_TRUE(ended(b, 2, b.err,
                    bad + ":2: rc5:0x10000 is outside rc5's scancode mask"));
  EXPECT_TRUE(b.out.empty()) << b;
}

TEST_F(NoluIrProtocols, DecodeOfNoProtocolPrintsTheShape) {
  const Result r = run_with_tools({NOLU_IR_TOOL, "decode", "3000", "1000",
                                   "700", "700", "700", "1400", "700"});
  EXPECT_TRUE(ended(r, 4, r.out, "no protocol matches"));
  EXPECT_TRUE(has(r.out, "7 entries, 8200 us")) << r;
  EXPECT_TRUE(has(r.out, "marks:")) << r;
  EXPECT_TRUE(has(r.out, "spaces:")) << r;
  // A code that decodes but is no key of the keymap.
  const std::string tv =
      file("tv.toml",
           "[[protocols]]\nprotocol = \"nec\"\n"
           "[protocols.scancodes]\n0x0409 = \"KEY_POWER\"\n");
  std::vector<std::string> args = {NOLU_IR_TOOL, "decode", "--keymap", tv};
  for (uint32_t d : nec_0408_frame()) args.push_back(std::to_string(d));
  const Result k = run_with_tools(args);
  EXPECT_EQ(k.code, 4) << k;
  EXPECT_EQ(k.out, "nec:0x0408 (no key of " + tv + ")\n") << k;
}

// ---- keys of the keymaps ir-keytable installs -----------------------------

struct KeymapCase {
  const char *file;  // under /lib/udev/rc_keymaps
  const char *key;
  const char *code;  // what decode prints before the key
};

void PrintTo(const KeymapCase &k, std::ostream *os) { *os << k.file; }

class NoluIrProtocolKeymaps : public NoluIrProtocols,
                              public ::testing::WithParamInterface<KeymapCase> {
};

TEST_P(NoluIrProtocolKeymaps, KeySentIsDecodedToTheSameKey) {
  const std::string keymap =
      std::string(NOLU_KEYMAP_DIR) + "/" + GetParam().file;
  if (access(keymap.c_str(), R_OK) != 0)
    GTEST_FAIL() << keymap << " is missing: install ir-keytable";
  const std::string learned = path("learned.txt");
  const Result r = run_sim_script(
      {"--echo", "--distort", "100"},
      "nolu-ir send --keymap " + keymap + " " + GetParam().key +
          " && nolu-ir learn --timeout 5 -o " + learned +
          " && nolu-ir decode --keymap " + keymap + " -f " + learned);
  ASSERT_TRUE(ended(
      r, 0, r.out,
      std::string("\n") + GetParam().code + " key " + GetParam().key + "\n"));
}

// One keymap per protocol family installed there.
INSTANTIATE_TEST_SUITE_P(
    Installed, NoluIrProtocolKeymaps,
    ::testing::Values(
        KeymapCase{"alink_dtu_m.toml", "KEY_VOLUMEUP", "nec:0x0800"},
        KeymapCase{"behold.toml", "KEY_TUNER", "necx:0x866b1c"},
        KeymapCase{"tivo.toml", "KEY_MEDIA", "nec32:0x3085f009"},
        KeymapCase{"asus_pc39.toml", "KEY_NUMERIC_1", "rc5:0x0816 toggle 0"},
        KeymapCase{"streamzap.toml", "KEY_NUMERIC_2", "rc5_sz:0x28c2 toggle 0"},
        KeymapCase{"rc6_mce.toml", "KEY_NUMERIC_0",
                   "rc6_mce:0x800f0400 toggle 0"},
        KeymapCase{"xbox_dvd.toml", "KEY_UP", "xbox-dvd:0xaa6"},
        // Keymaps with entries their protocol cannot carry, skipped.
        KeymapCase{"dib0700_rc5.toml", "KEY_MUTE", "rc5:0x0700 toggle 0"},
        KeymapCase{"imon_mce.toml", "KEY_UP", "rc6_6a_32:0x02000052"}),
    [](const ::testing::TestParamInfo<KeymapCase> &info) {
      std::string name = info.param.file;
      name.resize(name.find('.'));
      return name;
    });

// ---- refusals -------------------------------------------------------------

TEST_F(NoluIrProtocols, Refusals) {
  const std::string broken = file("broken.toml",
                                  "[[protocols]]\nprotocol = \"nec\"\n"
                                  "[protocols.scancodes]\n0x0408 = \n");
  const std::string unknown =
      file("unknown.toml",
           "[[protocols]]\nprotocol = \"nosuch\"\n"
           "[protocols.scancodes]\n0x0408 = \"KEY_POWER\"\n");
  const std::string tv =
      file("tv.toml",
           "[[protocols]]\nprotocol = \"nec\"\n"
           "[protocols.scancodes]\n0x0408 = \"KEY_POWER\"\n");
  struct Case {
    const char *name;
    std::string command;
    std::vector<std::string> message;  // parts of the error
  };
  const Case cases[] = {
      {"unknown protocol",
       "nolu-ir send foo:0x10",
       {"unknown protocol 'foo'", "rc6_mce", "nothing sent"}},
      {"out of mask",
       "nolu-ir send rc5:0x10000",
       {"rc5:0x10000 is outside rc5's scancode mask 0x1f7f", "nothing sent"}},
      {"not a number", "nolu-ir send nec:0x12g", {"is not a hex number"}},
      {"scancode among durations",
       "nolu-ir send 9000 nec:0x0408",
       {"argument 1: \"9000\" is not PROTOCOL:SCANCODE"}},
      {"unknown key",
       "nolu-ir send --keymap " + tv + " KEY_NOSUCH",
       {tv, "KEY_NOSUCH"}},
      {"malformed keymap",
       "nolu-ir send --keymap " + broken + " KEY_POWER",
       {broken}},
      {"unknown protocol in a keymap",
       "nolu-ir send --keymap " + unknown + " KEY_POWER",
       {unknown, "nosuch"}},
      {"malformed keymap for decode",
       "nolu-ir decode --keymap " + broken + " 9000 4500 560",
       {broken}},
      {"key with no entry that can be sent",
       "nolu-ir send --keymap " + std::string(NOLU_KEYMAP_DIR) +
           "/imon_mce.toml KEY_MUTE",
       {"imon_mce.toml:30: KEY_MUTE: rc6_mce:0x800ff40e: bit 15 of an "
        "rc6_mce scancode is the toggle bit",
        "; no other entry of KEY_MUTE can be sent\n"}},
      {"keymap without --decode",
       "nolu-ir learn --keymap " + tv,
       {"give --decode with it"}},
  };
  for (const Case &c : cases) {
    const Result r = run_sim_script({"--report"}, c.command);
    EXPECT_EQ(r.code, 2) << c.name << "\n" << r;
    for (const std::string &part : c.message)
      EXPECT_TRUE(has(r.err, part)) << c.name << ": " << part << "\n" << r;
    EXPECT_TRUE(nolu_sim_emissions(r.err).empty()) << c.name << "\n" << r;
  }
}

}  // namespace
