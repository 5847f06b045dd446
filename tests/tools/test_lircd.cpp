// LIRC remotes: lircd.conf files read and rendered by liblirc, compared
// with what LIRC's own irsimsend renders for a button; the buttons a code
// is; the written raw remote read back; every remote Debian ships read or
// refused with its file and line.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "code.h"
#include "lircd.h"
#include "protocols.h"
#include "scratch.h"
#include "stand_in.h"
#include "support/process.h"
#include "support/reports.h"

namespace {

using namespace tool_test;

// Root of the paths that remote_file() builds and of the walk over the shipped remotes. Nothing
// here need exist: tests that read from it skip when the file or the whole tree is missing.
const char kRemotes[] = "/usr/share/lirc/remotes";

// GTEST_SKIP returns from the function the macro stands in, so it belongs in a void function. Used
// in SetUp, it also keeps the test body from running. The do/while makes it one statement that
// takes a semicolon.
#define SKIP_WITHOUT_LIRC()                                               \
  do {                                                                    \
    if (!nolu_tool::lircd_supported())                                    \
      GTEST_SKIP() << "built without LIRC support: liblirc was not found " \
                      "for this build";                                   \
  } while (false)

std::string remote_file(const std::string &name) {
  return std::string(kRemotes) + "/" + name;
}

// Follows symbolic links and is true for directories too. A failing stat of whatever cause counts
// as "not there".
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Gives a test its own scratch directory, where its conf files are written and where irsimsend
// leaves its output. The tests in it are skipped when liblirc is not built in.
class LircdRemotes : public ::testing::Test, protected ScratchFiles {
 protected:
  // The LIRC check comes before the directory is made, so a skipped test creates nothing.
  void SetUp() override {
    SKIP_WITHOUT_LIRC();
    ASSERT_TRUE(make_dir("nolu-lircd"));
  }
  // GoogleTest calls this after a skipped or failed SetUp as well, so remove_dir() also runs when
  // make_dir() did not.
  void TearDown() override { remove_dir(); }

  // The remote file `file` loaded into *lircd; the test skipped when the
  // file is not installed.
  static void load_installed(const std::string &file,
                             nolu_tool::LircdFile *lircd) {
    // Both the skip and the failed assertion return from this helper, not from the test. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE and then ask IsSkipped(); without the
    // second check they would go on to remotes[0] of an empty file.
    if (!exists(file)) GTEST_SKIP() << file << " is not installed";
    std::string error;
    ASSERT_TRUE(nolu_tool::load_lircd(file, lircd, &error)) << error;
  }

  // irsimsend -c COUNT -k BUTTON FILE: the marks and spaces it writes to
  // simsend.out, its last space apart.
  bool irsimsend(const std::string &file, const std::string &button,
                 unsigned count, nolu_tool::Code *code, std::string *why) {
    const std::string program = find_program("irsimsend");
    // The tests assert the result of irsimsend(), so a machine with liblirc but without this
    // program fails with the reason given here; it does not skip.
    if (program.empty()) {
      *why = "irsimsend is not installed";
      return false;
    }
    // The environment is just these two variables. The cache directory and the working directory
    // both point into the scratch directory, so simsend.out is written where it is read below and
    // goes away with the test.
    Launch launch({"PATH=/usr/bin:/bin", "XDG_CACHE_HOME=" + path("")});
    launch.cwd = path("");
    const Result r = run_program(
        {program, "-c", std::to_string(count), "-k", button, file}, launch);
    if (r.code != 0) {
      *why = "irsimsend failed: " + r.out + r.err;
      return false;
    }
    // The output is pairs of a word and a number, such as "pulse 9000" then "space 4500". Reading
    // stops at the end of the text or at the first pair whose second part is no number.
    std::istringstream in(read_file(path("simsend.out")));
    *code = nolu_tool::Code();
    std::string word;
    uint32_t value = 0;
    while (in >> word >> value) {
      const bool mark = word == "pulse";
      // A Code holds no kinds, only positions: even entries are marks, odd ones spaces. With 0
      // entries so far the next must be a pulse, with 1 a space. Two spaces in a row would shift
      // all later entries to the wrong kind, so they are refused here.
      if (mark != (code->durations_us.size() % 2 == 0)) {
        *why = "simsend.out does not alternate at " + word;
        return false;
      }
      code->durations_us.push_back(value);
    }
    // The gap after the last frame goes out of the entries, so that the rest ends on a mark as the
    // tool's own codes do and the gap can be compared as timeout_us.
    nolu_tool::take_trailing_space(code);
    // Output without a single entry is a failure, so a comparison cannot pass on two empty codes.
    return !code->durations_us.empty();
  }
};

// ---- rendered as LIRC renders them -----------------------------------------

struct Rendering {
  const char *file;  // under /usr/share/lirc/remotes, or a file of its own
  const char *button;
  unsigned repeats;  // --repeat N beyond the press
  // Serves as the name of the test instance, so it must be unique within its suite and hold only
  // letters, digits and underscores.
  const char *what;
};

// GoogleTest finds this by the argument's type and uses it to print the parameter. Without it the
// struct would be shown as raw bytes, here pointers that say nothing.
void PrintTo(const Rendering &r, std::ostream *os) { *os << r.what; }

// LircdRemotes already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class LircdRendering : public LircdRemotes,
                       public ::testing::WithParamInterface<Rendering> {};

// The first remote of the file (the one irsimsend sends), its button sent
// as a press and N repeats, is what irsimsend renders for 1 + min_repeat +
// N sends: entry for entry, with the gap after the last as the silence.
TEST_P(LircdRendering, ButtonIsWhatIrsimsendRenders) {
  const Rendering &t = GetParam();
  const std::string file = remote_file(t.file);
  nolu_tool::LircdFile lircd;
  ASSERT_NO_FATAL_FAILURE(load_installed(file, &lircd));
  // ASSERT_NO_FATAL_FAILURE stops for a failure but not for a skip, which has to be asked for
  // separately.
  if (IsSkipped()) return;
  std::string error;
  const nolu_tool::LircdRemote *remote = nullptr;
  // The lookup is given the first remote's name, as irsimsend sends from that one. It also sets
  // remote, whose min_repeat and carrier are needed below.
  const nolu_tool::LircdButton *button = nolu_tool::find_lircd_button(
      lircd, lircd.remotes[0].name, t.button, &remote, &error);
  ASSERT_NE(button, nullptr) << error;
  const nolu_tool::Code ours = nolu_tool::lircd_button_code(*button, t.repeats);

  nolu_tool::Code theirs;
  std::string why;
  // irsimsend counts all sends, lircd_button_code() only the repeats beyond the press, and a press
  // already includes the remote's min_repeat. With a min_repeat of 1 and 2 repeats asked for,
  // irsimsend is told 1 + 1 + 2 = 4.
  ASSERT_TRUE(irsimsend(file, t.button, 1 + remote->min_repeat + t.repeats,
                        &theirs, &why))
      << why;
  EXPECT_EQ(ours.durations_us, theirs.durations_us);
  EXPECT_EQ(ours.timeout_us, theirs.timeout_us);
  // simsend.out gives no carrier, so this one is checked against the remote's own value.
  EXPECT_EQ(ours.carrier_hz, remote->carrier_hz);
}

// Rows that share a file and a button differ in the repeats, which tests the first frame apart
// from what follows it. A row whose file is not installed skips; one whose button is not in the
// file fails.
INSTANTIATE_TEST_SUITE_P(
    Remotes, LircdRendering,
    ::testing::Values(
        Rendering{"leadtek/lircd.conf.RM-0010", "KEY_POWER", 0, "nec"},
        Rendering{"leadtek/lircd.conf.RM-0010", "KEY_POWER", 2,
                  "nec_repeat_frames"},
        Rendering{"hauppauge/lircd.conf.hauppauge", "KEY_TV", 0,
                  "rc5_toggle_set"},
        Rendering{"hauppauge/lircd.conf.hauppauge", "KEY_TV", 2,
                  "rc5_repeats_toggle_held"},
        Rendering{"streamzap/lircd.conf.streamzap", "KEY_0", 1, "rc5"},
        Rendering{"mceusb/lircd.conf.mceusb", "KEY_POWER", 0,
                  "rc6_min_repeat"},
        Rendering{"acer/lircd.conf.Aspire_6530G", "KEY_POWER", 1, "rc6"},
        Rendering{"pixelview/lircd.conf.remotemaster", "KEY_1", 0,
                  "space_enc_no_header"},
        Rendering{"animax/lircd.conf.animax", "CD_DOWN", 0, "reverse"},
        Rendering{"generic/MOTOROLA.conf", "START/STOP", 0, "shift_enc"}),
    [](const ::testing::TestParamInfo<Rendering> &info) {
      return std::string(info.param.what);
    });

// ---- choosing a remote -------------------------------------------------------

// Two remotes that share a button name, one with a button of its own.
const char kTwoRemotes[] =
    "begin remote\n"
    "  name  tv\n"
    "  bits  16\n"
    "  flags SPACE_ENC|CONST_LENGTH\n"
    "  header 9000 4500\n"
    "  one 563 1687\n"
    "  zero 563 562\n"
    "  ptrail 563\n"
    "  pre_data_bits 16\n"
    "  pre_data 0x20DF\n"
    "  gap 108000\n"
    "  begin codes\n"
    "    KEY_POWER 0x10EF\n"
    "    KEY_MUTE  0x906F\n"
    "  end codes\n"
    "end remote\n"
    "\n"
    "begin remote\n"
    "  name  amp\n"
    "  bits  12\n"
    "  flags SPACE_ENC|CONST_LENGTH\n"
    "  header 2400 600\n"
    "  one 1200 600\n"
    "  zero 600 600\n"
    "  gap 45000\n"
    "  frequency 40000\n"
    "  begin codes\n"
    "    KEY_POWER 0xA90\n"
    "  end codes\n"
    "end remote\n";

TEST_F(LircdRemotes, RemotesKeepTheirLinesCarriersAndButtons) {
  nolu_tool::LircdFile file;
  std::string error;
  // The text is parsed from memory. "two.conf" is no file on disk but the name that error messages
  // use.
  ASSERT_TRUE(nolu_tool::parse_lircd(kTwoRemotes, "two.conf", &file, &error))
      << error;
  ASSERT_EQ(file.remotes.size(), 2u);
  EXPECT_EQ(file.remotes[0].name, "tv");
  EXPECT_EQ(file.remotes[0].line, 1u);
  EXPECT_EQ(file.remotes[0].carrier_hz, 38000u);  // LIRC's default
  EXPECT_EQ(file.remotes[1].name, "amp");
  // The line is that of "begin remote", counted from 1. The first block takes 16 lines and an
  // empty one follows, so the second begins at 18; a change to kTwoRemotes above that point
  // changes this number.
  EXPECT_EQ(file.remotes[1].line, 18u);
  EXPECT_EQ(file.remotes[1].carrier_hz, 40000u);
  ASSERT_EQ(file.remotes[0].buttons.size(), 2u);
  EXPECT_EQ(file.remotes[0].buttons[1].name, "KEY_MUTE");
  // NEC-like: header, 32 bits, trailing mark.
  EXPECT_EQ(file.remotes[0].buttons[0].frame.durations_us.size(), 67u);
  // The 67 entries are 2 for the header, 2 for each of the 16 pre_data and 16 code bits (64), and
  // 1 for ptrail. The gap is not among them.
  EXPECT_EQ(file.remotes[0].buttons[0].frame.durations_us[0], 9000u);
}

struct Choice {
  // An empty string stands for no --remote: the button is then looked for in all remotes and must
  // be in just one.
  const char *remote;
  const char *button;
  const char *chosen;  // the remote found, or nullptr
  // Null in the rows that expect a remote, so it may be read only when chosen is null.
  const char *error;   // part of the error otherwise
};

void PrintTo(const Choice &c, std::ostream *os) {
  *os << "--remote '" << c.remote << "' " << c.button;
}

// Uses the fixture for its LIRC check; the rows themselves need no installed remote, as they work
// on kTwoRemotes.
class LircdChoice : public LircdRemotes, public ::testing::WithParamInterface<Choice> {};

TEST_P(LircdChoice, RemoteIsChosenOrTheChoiceIsExplained) {
  const Choice &c = GetParam();
  nolu_tool::LircdFile file;
  std::string error;
  ASSERT_TRUE(nolu_tool::parse_lircd(kTwoRemotes, "two.conf", &file, &error))
      << error;
  const nolu_tool::LircdRemote *remote = nullptr;
  const nolu_tool::LircdButton *button =
      nolu_tool::find_lircd_button(file, c.remote, c.button, &remote, &error);
  // A row sets either chosen or error. The branch keeps the null one from being compared.
  if (c.chosen) {
    ASSERT_NE(button, nullptr) << error;
    EXPECT_EQ(remote->name, c.chosen);
  } else {
    EXPECT_EQ(button, nullptr);
    EXPECT_TRUE(has(error, c.error)) << error;
  }
}

// KEY_MUTE is in tv alone and needs no remote named, while KEY_POWER is in both and does. The row
// with AMP and key_power shows that upper and lower case make no difference to either name.
INSTANTIATE_TEST_SUITE_P(
    Choices, LircdChoice,
    ::testing::Values(
        Choice{"", "KEY_MUTE", "tv", nullptr},
        Choice{"tv", "KEY_POWER", "tv", nullptr},
        Choice{"amp", "KEY_POWER", "amp", nullptr},
        Choice{"AMP", "key_power", "amp", nullptr},
        Choice{"", "KEY_POWER", nullptr,
               "button \"KEY_POWER\" is in 2 remotes of two.conf (tv, amp): "
               "choose one with --remote NAME"},
        Choice{"radio", "KEY_POWER", nullptr,
               "two.conf has no remote \"radio\"; its remotes: tv, amp"},
        Choice{"amp", "KEY_MUTE", nullptr,
               "remote amp of two.conf has no button \"KEY_MUTE\""},
        Choice{"", "KEY_EJECT", nullptr,
               "no remote of two.conf has a button \"KEY_EJECT\"; its "
               "remotes: tv, amp"}));

// ---- decoding: the buttons a code is -----------------------------------------

TEST_F(LircdRemotes, CodeNamesItsRemoteAndButton) {
  nolu_tool::LircdFile file;
  std::string error;
  ASSERT_TRUE(nolu_tool::parse_lircd(kTwoRemotes, "two.conf", &file, &error))
      << error;
  for (const nolu_tool::LircdRemote &remote : file.remotes)
    for (const nolu_tool::LircdButton &button : remote.buttons) {
      // Three frames are rendered, the press and 2 repeats, and the whole is matched against both
      // remotes.
      const std::vector<nolu_tool::LircdMatch> m =
          nolu_tool::lircd_matches(file, nolu_tool::lircd_button_code(button, 2));
      // Exactly one match is wanted: KEY_POWER exists in both remotes, and the timing must tell
      // them apart where the name cannot.
      ASSERT_EQ(m.size(), 1u) << remote.name << " " << button.name;
      // Matches point into the LircdFile they were searched in, so the file must outlive them and
      // stay unchanged while they are used.
      EXPECT_EQ(m[0].remote, &remote);
      EXPECT_EQ(m[0].button, &button);
      // The count covers the frames after the first, a remote's min_repeat included. Neither
      // remote here sets one, so it equals the 2 asked for.
      EXPECT_EQ(m[0].repeats, 2u) << remote.name << " " << button.name;
    }
}

// Within LIRC's tolerance (eps 30 %, aeps 100 us) a code still matches;
// beyond it, it is no button.
TEST_F(LircdRemotes, ToleranceIsLircs) {
  nolu_tool::LircdFile file;
  std::string error;
  ASSERT_TRUE(nolu_tool::parse_lircd(kTwoRemotes, "two.conf", &file, &error))
      << error;
  const nolu_tool::LircdButton &mute = file.remotes[0].buttons[1];
  nolu_tool::Code near = mute.frame, far = mute.frame;
  for (size_t i = 0; i < near.durations_us.size(); ++i) {
    // Multiplying before dividing keeps the precision: 563 becomes 703, which is 140 us off and
    // within 30 % (168 us). At 140 % it becomes 788, 225 us off, past both the 30 % and the 100
    // us.
    near.durations_us[i] = near.durations_us[i] * 125 / 100;  // 25 % long
    far.durations_us[i] = far.durations_us[i] * 140 / 100;    // 40 % long
  }
  // Without a trailing silence the result rests on the entries alone.
  near.timeout_us = far.timeout_us = 0;
  std::vector<nolu_tool::LircdMatch> m = nolu_tool::lircd_matches(file, near);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].button->name, "KEY_MUTE");
  EXPECT_TRUE(nolu_tool::lircd_matches(file, far).empty());
  // A frame followed too soon by more marks is not the button.
  nolu_tool::Code crowded = mute.frame;
  // The frame ends on a mark, so these are a space of 1000 us and another mark. KEY_MUTE's frame
  // lasts 68063 us, and under CONST_LENGTH the gap of 108000 counts from frame start to frame
  // start, so about 39937 us of silence should follow, not 1000.
  crowded.durations_us.insert(crowded.durations_us.end(), {1000, 560});
  EXPECT_TRUE(nolu_tool::lircd_matches(file, crowded).empty());
}

// ---- the written raw remote ----------------------------------------------------

TEST_F(LircdRemotes, WrittenRemoteLoadsBackAndIsWhatIrsimsendRenders) {
  nolu_tool::Code power;
  power.carrier_hz = 36000;
  power.durations_us = {2666, 889, 444, 444, 444, 889, 444, 444, 889, 444, 444};
  power.timeout_us = 90000;
  nolu_tool::Code mute;
  // A remote has one frequency for all its buttons, so both codes use the same carrier.
  mute.carrier_hz = 36000;
  // No silence is set for this code. It has 5 entries, an odd number, and so ends on a mark as a
  // raw code must.
  mute.durations_us = {9000, 4500, 560, 1690, 560};
  std::string text, error;
  ASSERT_TRUE(nolu_tool::format_lircd(
      "recorded", {{"KEY_POWER", power}, {"KEY_MUTE", mute}}, &text, &error))
      << error;
  const std::string path = file("recorded.conf", text);
  nolu_tool::LircdFile back;
  // The written text goes into the failure message, as the line number in a LIRC error means
  // little without it.
  ASSERT_TRUE(nolu_tool::load_lircd(path, &back, &error)) << error << text;
  ASSERT_EQ(back.remotes.size(), 1u);
  EXPECT_EQ(back.remotes[0].name, "recorded");
  EXPECT_EQ(back.remotes[0].carrier_hz, 36000u);
  ASSERT_EQ(back.remotes[0].buttons.size(), 2u);
  EXPECT_EQ(back.remotes[0].buttons[0].press.durations_us, power.durations_us);
  EXPECT_EQ(back.remotes[0].buttons[1].press.durations_us, mute.durations_us);
  // The longest silence is the gap: after a raw code LIRC waits for it.
  EXPECT_EQ(back.remotes[0].buttons[1].press.timeout_us, 90000u);
  nolu_tool::Code theirs;
  std::string why;
  // Two sends for irsimsend are the press and the one repeat asked of lircd_button_code() below.
  // KEY_MUTE is used because its gap came from the other button.
  ASSERT_TRUE(irsimsend(path, "KEY_MUTE", 2, &theirs, &why)) << why;
  EXPECT_EQ(nolu_tool::lircd_button_code(back.remotes[0].buttons[1], 1)
                .durations_us,
            theirs.durations_us);
  // Each written code decodes back to its own button.
  std::vector<nolu_tool::LircdMatch> m = nolu_tool::lircd_matches(back, power);
  // One match also means that KEY_MUTE, in the same remote, is not taken for this code.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].button->name, "KEY_POWER");
}

// Builds a scancode without going through a text parser. The value is not checked against the
// protocol's range here, so callers must pass one that fits.
nolu_tool::Scancode scancode(const char *protocol, uint32_t value) {
  nolu_tool::Scancode code;
  code.protocol = nolu_tool::find_protocol(protocol);
  code.value = value;
  return code;
}

// NEC-family codes become a protocol remote whose buttons LIRC renders as
// the tool's own encoder sends those scancodes, repeats included.
TEST_F(LircdRemotes, NecCodesAreWrittenAsAProtocolRemote) {
  // One code for each of the three NEC forms. All must fit a single remote, since they are written
  // together.
  const std::vector<nolu_tool::Scancode> sent = {
      scancode("nec", 0x0408), scancode("necx", 0x123456),
      scancode("nec32", 0x3085f009)};
  std::vector<nolu_tool::NamedCode> codes;
  for (size_t i = 0; i < sent.size(); ++i) {
    // An unknown protocol name would show here, before encode() is given a null protocol.
    ASSERT_NE(sent[i].protocol, nullptr);
    // The names follow the index, KEY_0 to KEY_2. The irsimsend call at the end relies on this
    // when it pairs "KEY_2" with sent[2].
    codes.push_back({"KEY_" + std::to_string(i), nolu_tool::encode(sent[i])});
  }
  std::string text, error;
  ASSERT_TRUE(nolu_tool::format_lircd_protocol("nec_remote", codes, &text, &error))
      << error;
  // A raw remote would load as well, so the flags are what shows that the codes were written as
  // bits with a timing. CONST_LENGTH makes the gap a period from frame start to frame start,
  // whatever the frame's own length.
  EXPECT_TRUE(has(text, "flags SPACE_ENC|CONST_LENGTH")) << text;
  const std::string path = file("nec.conf", text);
  nolu_tool::LircdFile back;
  ASSERT_TRUE(nolu_tool::load_lircd(path, &back, &error)) << error << text;
  ASSERT_EQ(back.remotes.size(), 1u);
  // The buttons must come back in the order written, as the loop below pairs them with sent by
  // index.
  ASSERT_EQ(back.remotes[0].buttons.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const nolu_tool::LircdButton &b = back.remotes[0].buttons[i];
    // Two repeats are compared, so the gaps between frames and the form of the repeat frames have
    // to agree too, not just the first frame.
    EXPECT_EQ(nolu_tool::lircd_button_code(b, 2).durations_us,
              nolu_tool::encode_repeated(sent[i], 2).durations_us)
        << b.name << "\n" << text;
    const std::vector<nolu_tool::LircdMatch> m =
        nolu_tool::lircd_matches(back, codes[i].code);
    // A single match shows that the three codes, alike in their timing, are told apart by their
    // bits.
    ASSERT_EQ(m.size(), 1u) << b.name;
    EXPECT_EQ(m[0].button, &b);
  }
  nolu_tool::Code theirs;
  std::string why;
  // The count of 2 includes the first send, hence the 1 repeat given to encode_repeated() below.
  ASSERT_TRUE(irsimsend(path, "KEY_2", 2, &theirs, &why)) << why;
  EXPECT_EQ(theirs.durations_us,
            nolu_tool::encode_repeated(sent[2], 1).durations_us);
}

// A plain TEST without the fixture: it does not skip, so it runs in a build without LIRC support
// too.
TEST(LircdWriter, CodesOfOtherProtocolsAreNoNecRemote) {
  std::vector<nolu_tool::NamedCode> codes = {
      {"KEY_A", nolu_tool::encode(scancode("nec", 0x0408))},
      {"KEY_B", nolu_tool::encode(scancode("rc5", 0x1e01))}};
  // Makes sure the rc5 code was really encoded, so that the refusal below is about its protocol
  // and not about an empty code.
  ASSERT_NE(codes[1].code.durations_us.size(), 0u);
  // The marker text shows that a refusal leaves the caller's string as it was.
  std::string text = "untouched", error;
  EXPECT_FALSE(nolu_tool::format_lircd_protocol("r", codes, &text, &error));
  EXPECT_TRUE(has(error, "the code of KEY_B is no frame of the NEC family "
                         "(nec, necx, nec32): it is rc5:0x1e01"))
      << error;
  EXPECT_EQ(text, "untouched");
  // These three entries decode as no protocol, so there is no scancode to name and only the common
  // start of the message is checked.
  codes[1].code.durations_us = {9000, 4500, 560};
  EXPECT_FALSE(nolu_tool::format_lircd_protocol("r", codes, &text, &error));
  EXPECT_TRUE(has(error, "the code of KEY_B is no frame of the NEC family"))
      << error;
}

struct BadWrite {
  const char *remote;
  const char *button;
  // Marks and spaces in turn, starting with a mark, so an even number of entries ends on a space.
  std::vector<uint32_t> durations;
  const char *error;
};

void PrintTo(const BadWrite &b, std::ostream *os) { *os << b.error; }

class LircdBadWrite : public ::testing::TestWithParam<BadWrite> {};

TEST_P(LircdBadWrite, WhatLircCannotReadBackIsRefused) {
  const BadWrite &b = GetParam();
  nolu_tool::Code code;
  code.durations_us = b.durations;
  std::string text, error;
  EXPECT_FALSE(
      nolu_tool::format_lircd(b.remote, {{b.button, code}}, &text, &error));
  EXPECT_TRUE(has(error, b.error)) << error;
  // Nothing half written is left in the output when a code or a name is refused.
  EXPECT_TRUE(text.empty());
}

// The names are refused because lircd.conf is split into words at spaces and tabs, and # begins a
// comment, so such a name would not read back as itself. {500, 500} has an even number of entries
// and ends on a space; the 0 is refused even in the middle of a code.
INSTANTIATE_TEST_SUITE_P(
    Refusals, LircdBadWrite,
    ::testing::Values(
        BadWrite{"my remote", "KEY_A", {500}, "the remote's name \"my remote\""},
        BadWrite{"", "KEY_A", {500}, "the remote's name \"\""},
        BadWrite{"r", "#KEY", {500}, "the button name \"#KEY\""},
        BadWrite{"r", "KEY\tA", {500}, "must be one word"},
        BadWrite{"r", "KEY_A", {500, 500}, "ends on a space"},
        BadWrite{"r", "KEY_A", {}, "is empty"},
        BadWrite{"r", "KEY_A", {500, 0, 500}, "an entry of 0 us"}));

// The codes are the same too: the repeated name alone is enough for a refusal, as a lookup by name
// could not tell the two apart.
TEST(LircdWriter, TwiceTheSameButtonIsRefused) {
  nolu_tool::Code code;
  code.durations_us = {500};
  std::string text, error;
  EXPECT_FALSE(nolu_tool::format_lircd("r", {{"KEY_A", code}, {"KEY_A", code}},
                                       &text, &error));
  EXPECT_TRUE(has(error, "the button KEY_A is given twice")) << error;
}

// ---- refusals ------------------------------------------------------------------

struct Refusal {
  const char *text;
  const char *error;
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.error; }

// Takes the LIRC check from the fixture, since the reasons expected come from liblirc's own
// parser.
class LircdRefusal : public LircdRemotes, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LircdRefusal, FileIsRefusedWithItsLineAndReason) {
  nolu_tool::LircdFile file;
  std::string error;
  EXPECT_FALSE(nolu_tool::parse_lircd(GetParam().text, "bad.conf", &file, &error));
  EXPECT_TRUE(has(error, GetParam().error)) << error;
  // liblirc's log stays its own: no timestamps, no log banner.
  EXPECT_FALSE(has(error, "nolu-lircd")) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LircdRefusal,
    ::testing::Values(
        Refusal{"begin remote\n name x\n bits 8\n flags SPACE_ENC\n"
                " one 500 1500\n zero 500 500\n bogus 12\n begin codes\n"
                " A 0x1\n end codes\nend remote\n",
                "bad.conf:7: LIRC cannot read it: unknown definiton or too "
                "few arguments: \"bogus 12\""},
        Refusal{"begin remote\n name y\n flags RAW_CODES\n gap 1000\n"
                " begin raw_codes\n name A\n 100 200\n end raw_codes\n"
                "end remote\n",
                "bad.conf:8: LIRC cannot read it: bad signal length"},
        Refusal{"", "bad.conf: LIRC finds no remote in it"},
        Refusal{"garbage\n", "bad.conf:1: LIRC cannot read it"},
        Refusal{"begin remote\n name codes_only\n bits 16\n"
                " begin codes\n  KEY_A 0x1\n end codes\nend remote\n",
                "bad.conf:1: remote codes_only: it holds codes without "
                "timing"},
        Refusal{"begin remote\n name empty\n bits 16\n flags SPACE_ENC\n"
                " one 500 1500\n zero 500 500\n begin codes\n end codes\n"
                "end remote\n",
                "bad.conf:1: remote empty: it has no buttons"}));

// ---- every remote Debian ships -----------------------------------------------

void files_under(const std::string &dir, std::vector<std::string> *out) {
  DIR *d = opendir(dir.c_str());
  // A directory that is missing or cannot be opened adds nothing, which lets the caller skip when
  // no remotes are installed.
  if (d == nullptr) return;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    // Following these two entries would make the recursion go round in the same directory or climb
    // out of it.
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    // Links are followed, so a linked file is read like any other and a dangling link is passed
    // over.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      files_under(path, out);
    // lircmd.conf.* and lircrc.* are the mouse daemon's and the clients'
    // files, README the package's: no remotes.
    else if (name.rfind("lircmd", 0) != 0 && name.rfind("lircrc", 0) != 0 &&
             name != "README")
      out->push_back(path);
  }
  closedir(d);
}

TEST_F(LircdRemotes, EveryShippedRemoteIsReadOrRefusedWithItsLine) {
  std::vector<std::string> files;
  files_under(kRemotes, &files);
  for (const char *example :
       {"/etc/lirc/lircd.conf", "/etc/lirc/lircd.conf.d/devinput.lircd.conf",
        "/usr/share/lirc/contrib/lircd.conf"})
    if (exists(example)) files.push_back(example);
  // Without this an empty list would pass with nothing tested.
  if (files.empty()) GTEST_SKIP() << "no LIRC remotes are installed";
  // The time is recorded as a test property for the report; no limit is set on it.
  const auto start = std::chrono::steady_clock::now();
  size_t usable_files = 0, usable_remotes = 0, refused_remotes = 0;
  for (const std::string &path : files) {
    nolu_tool::LircdFile file;
    std::string error;
    if (!nolu_tool::load_lircd(path, &file, &error)) {
      // Refused whole: the file, a line where LIRC or a remote gave one, a
      // reason.
      EXPECT_EQ(error.rfind(path + ":", 0), 0u) << error;
      // A bare place such as ":12: " takes 5 characters after the path, so more than 8 means that
      // a reason follows it.
      EXPECT_GT(error.size(), path.size() + 8) << error;
      continue;
    }
    ++usable_files;
    for (const nolu_tool::LircdRemote &r : file.remotes) {
      EXPECT_GT(r.line, 0u) << path << " " << r.name;
      // One refused remote does not make the file fail to load: its reason is kept in refused, and
      // the other remotes of the file are still tested.
      if (!r.refused.empty()) {
        ++refused_remotes;
        continue;
      }
      ++usable_remotes;
      // A button with a reason in unusable is passed over, and its remote still counts as usable.
      for (const nolu_tool::LircdButton &b : r.buttons)
        if (b.unusable.empty()) {
          // Every usable button is a code the platform can send, and it
          // decodes back to a button of its remote with that code.
          ASSERT_FALSE(b.press.durations_us.empty()) << path << " " << b.name;
          // An odd number of entries begins and ends on a mark; the silence after the last mark is
          // kept apart in timeout_us.
          ASSERT_EQ(b.press.durations_us.size() % 2, 1u) << path << " " << b.name;
          for (uint32_t v : b.press.durations_us) ASSERT_GT(v, 0u);
          bool found = false;
          for (const nolu_tool::LircdMatch &m :
               nolu_tool::lircd_matches(file, b.press))
            found = found || (m.button == &b && m.repeats == r.min_repeat);
          EXPECT_TRUE(found) << path << " " << r.name << " " << b.name;
        }
    }
  }
  const double seconds = std::chrono::duration<double>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  RecordProperty("seconds", std::to_string(seconds));
  // Debian's lirc-compat-remotes: the timed remotes read, the code tables
  // of receivers that decode by themselves refused.
  if (exists(remote_file("hauppauge/lircd.conf.hauppauge"))) {
    // Lower bounds, not exact counts, so that a package with more remotes still passes. They are
    // checked only where one known file of the package is installed, as a machine with just a few
    // conf files could not reach them.
    EXPECT_GE(usable_files, 30u);
    EXPECT_GE(usable_remotes, 40u);
    EXPECT_GE(refused_remotes, 1u);
  }
}

// ---- nolu-ir with --lircd, the chip stand-in's emissions ---------------------

#if defined(NOLU_IR_TOOL) && defined(NOLU_SIM_TOOL)

class LircdEndToEnd : public LircdRemotes {
 protected:
  void SetUp() override {
    NOLU_SKIP_WITHOUT_PRELOAD();
    NOLU_SKIP_SIM_SCRIPTS();
    // Called last, because a skip inside it returns only from the base SetUp and would not stop
    // statements placed after it.
    LircdRemotes::SetUp();
  }
};

class LircdSend : public LircdEndToEnd,
                  public ::testing::WithParamInterface<Rendering> {};

// What the chip emits for a button is what irsimsend renders for it, the
// gaps between its frames included, at the remote's carrier.
TEST_P(LircdSend, ChipEmitsWhatIrsimsendRenders) {
  const Rendering &t = GetParam();
  const std::string file = remote_file(t.file);
  nolu_tool::LircdFile lircd;
  ASSERT_NO_FATAL_FAILURE(load_installed(file, &lircd));
  if (IsSkipped()) return;
  // The first remote again, the one irsimsend renders. The tool is given its name, so a button
  // that other remotes of the file share is no problem.
  const nolu_tool::LircdRemote &remote = lircd.remotes[0];
  // The command is a shell line and the names go into it unquoted, so rows must use files, remotes
  // and buttons without spaces or shell characters.
  const Result r = run_sim_script(
      {"--report"}, "nolu-ir send --lircd " + file + " --remote " +
                        remote.name + " --repeat " + std::to_string(t.repeats) +
                        " " + t.button);
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(has(r.err, std::string(t.button) + " is a button of remote " +
                             remote.name + " in " + file))
      << r;
  nolu_tool::Code theirs;
  std::string why;
  ASSERT_TRUE(
      irsimsend(file, t.button, 1 + remote.min_repeat + t.repeats, &theirs, &why))
      << why;
  const std::vector<Emitted> e = nolu_sim_emissions(r.err);
  // The press and its repeats have to go out as one transmission with the gaps inside it, not as
  // one for each frame.
  ASSERT_EQ(e.size(), 1u) << r;
  // irsimsend() has taken the last gap out of these entries, so only the gaps between frames are
  // compared.
  expect_emitted(e[0], remote.carrier_hz, theirs.durations_us);
  // liblirc's log is no part of the tool's output.
  EXPECT_FALSE(has(r.out + r.err, "nolu-lircd")) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Remotes, LircdSend,
    ::testing::Values(
        Rendering{"leadtek/lircd.conf.RM-0010", "KEY_POWER", 1,
                  "nec_repeat_frame"},
        Rendering{"hauppauge/lircd.conf.hauppauge", "KEY_TV", 2,
                  "rc5_repeats"},
        Rendering{"mceusb/lircd.conf.mceusb", "KEY_POWER", 0,
                  "rc6_min_repeat"}),
    [](const ::testing::TestParamInfo<Rendering> &info) {
      return std::string(info.param.what);
    });

TEST_F(LircdEndToEnd, LearnDecodeNamesRemoteAndButton) {
  const std::string conf = file("two.conf", kTwoRemotes);
  // Both commands run in one script, so that learn can receive what send emitted just before; with
  // && it does not run at all when the send failed.
  const Result r = run_sim_script(
      {"--echo"}, "nolu-ir send --lircd " + conf +
                      " --remote amp KEY_POWER && nolu-ir learn --decode "
                      "--lircd " +
                      conf + " --timeout 5");
  ASSERT_EQ(r.code, 0) << r;
  // The line break is part of the match: a code without repeats has nothing after the button's
  // name, where one with a repeat would say "repeat 1".
  EXPECT_TRUE(has(r.out, "lircd remote amp button KEY_POWER\n")) << r;
  // tv has a KEY_POWER as well, and it must not be named for amp's code.
  EXPECT_FALSE(has(r.out, "remote tv")) << r;
}

TEST_F(LircdEndToEnd, DecodeNamesRemoteAndButtonOrNone) {
  const std::string conf = file("two.conf", kTwoRemotes);
  nolu_tool::LircdFile lircd;
  std::string error;
  ASSERT_TRUE(nolu_tool::load_lircd(conf, &lircd, &error)) << error;
  std::string durations;
  // Each value brings its own leading space, so the string can be put right after the file name.
  for (uint32_t v :
       nolu_tool::lircd_button_code(lircd.remotes[0].buttons[1], 1).durations_us)
    durations += " " + std::to_string(v);
  Result r = run_sim_script({}, "nolu-ir decode --lircd " + conf + durations);
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(has(r.out, "lircd remote tv button KEY_MUTE repeat 1\n")) << r;
  // These are the header and first mark of a tv frame without any bits, which is not enough to be
  // a button.
  r = run_sim_script({}, "nolu-ir decode --lircd " + conf + " 9000 4500 560");
  // Finding no button has an exit code of its own, 4, apart from the 2 that refused arguments
  // give.
  EXPECT_EQ(r.code, 4) << r;
  EXPECT_TRUE(has(r.out, "no button of " + conf + " is this code")) << r;
}

TEST_F(LircdEndToEnd, DecodeReadsStandardInputOnce) {
  // Both options ask for standard input, which can be read only once. It comes from /dev/null, so
  // a tool that did read it would reach its end at once and not wait.
  const Result r =
      run_sim_script({}, "nolu-ir decode --lircd - -f - </dev/null");
  EXPECT_EQ(r.code, 2) << r;
  EXPECT_TRUE(has(r.err, "--lircd - and -f - would both read standard input"))
      << r;
}

TEST_F(LircdEndToEnd, LearnTakesLircdOnlyWithDecode) {
  const std::string conf = file("two.conf", kTwoRemotes);
  // Names are looked up for decoded codes only, so the option without --decode is an error in the
  // arguments, exit code 2, and not silently ignored.
  const Result r = run_sim_script({}, "nolu-ir learn --lircd " + conf);
  EXPECT_EQ(r.code, 2) << r;
  EXPECT_TRUE(has(r.err, "--lircd names buttons of decoded codes: give "
                         "--decode with it"))
      << r;
}

struct Refused {
  const char *arguments;
  // "<conf>" stands for the path of the conf file, which is known only when the test runs.
  const char *error;
};

void PrintTo(const Refused &r, std::ostream *os) { *os << r.arguments; }

class LircdSendRefused : public LircdEndToEnd,
                         public ::testing::WithParamInterface<Refused> {};

// A button that is not there, or not only there, sends nothing.
TEST_P(LircdSendRefused, NothingIsSent) {
  const std::string conf = file("two.conf", kTwoRemotes);
  const Result r = run_sim_script({"--report"}, "nolu-ir send --lircd " + conf +
                                                    " " + GetParam().arguments);
  EXPECT_EQ(r.code, 2) << r;
  std::string expected = GetParam().error;
  // Replaces "<conf>" (6 characters) until none is left. This ends because the path put in does
  // not contain "<conf>" itself.
  for (size_t at; (at = expected.find("<conf>")) != std::string::npos;)
    expected.replace(at, 6, conf);
  EXPECT_TRUE(has(r.err, expected)) << r;
  // The exit code alone would not show that the chip stayed quiet, so the report is checked for
  // emissions too.
  EXPECT_TRUE(nolu_sim_emissions(r.err).empty()) << r;
}

// The arguments are split by the shell, so "--remote radio KEY_POWER" is three words and the empty
// string gives no button at all. In the last row it is the combination of options that is refused;
// the test creates no codes.txt.
INSTANTIATE_TEST_SUITE_P(
    Choices, LircdSendRefused,
    ::testing::Values(
        Refused{"KEY_POWER",
                "button \"KEY_POWER\" is in 2 remotes of <conf> (tv, amp): "
                "choose one with --remote NAME; nothing sent"},
        Refused{"--remote radio KEY_POWER",
                "<conf> has no remote \"radio\"; its remotes: tv, amp; nothing "
                "sent"},
        Refused{"--remote amp KEY_MUTE",
                "remote amp of <conf> has no button \"KEY_MUTE\""},
        Refused{"", "--lircd FILE takes one button name"},
        Refused{"-f codes.txt KEY_POWER", "give it without --keymap or -f"}));

#endif  // NOLU_IR_TOOL && NOLU_SIM_TOOL

#ifdef NOLU_IR_TOOL
// A build without liblirc says so when a LIRC remote is asked for.
TEST(LircdUnsupported, OptionSaysBuiltWithoutLircSupport) {
  // The reverse of SKIP_WITHOUT_LIRC: this test runs just where the fixture's tests skip.
  if (nolu_tool::lircd_supported())
    GTEST_SKIP() << "this build has LIRC support";
  // Both commands that take the option here are tried. The test creates no tv.conf, as the message
  // expected is about the build and not about the file.
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{
           {"send", "--lircd", "tv.conf", "KEY_POWER"},
           {"decode", "--lircd", "tv.conf", "9000", "4500", "560"}}) {
    Launch launch({"PATH=/usr/bin:/bin"});
    launch.on_target = true;
    std::vector<std::string> all = {NOLU_IR_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    const Result r = run_program(all, launch);
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_TRUE(has(r.err, "--lircd tv.conf: built without LIRC support")) << r;
  }
}
#endif

}  // namespace
