// nolu-ir record run as a user runs it, under nolu-sim: a scripted remote
// (--learn-from given per press) plays one code per learning start, two
// presses per key. What record writes is loaded back by send --keymap, and
// each key sent from it, held against the receiver (NOLU_SIM_ECHO), is
// learned back as that key. A stop signal and runs that learn nothing
// preload the stand-in directly: nolu-sim passes SIGPIPE to no command,
// and those runs look at the stand-in's trace and report of a chip never
// powered.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "code.h"
#include "lircd.h"
#include "protocols.h"
#include "scratch.h"
#include "stand_in.h"
#include "support/nec_frame.h"
#include "support/process.h"

namespace {

using namespace tool_test;

// A code as the stand-in's remote sends it, "HZ:D1,D2,...", with the
// silence after it that the receiver records.
std::string remote_code(uint32_t hz, const std::vector<uint32_t> &durations) {
  std::string text = std::to_string(hz) + ":";
  for (uint32_t d : durations) text += std::to_string(d) + ",";
  return text + "40000";
}

// An NEC frame as a remote sends it: nec:0xAACC.
std::string nec(uint8_t address, uint8_t command) {
  const std::vector<int> frame = nec_test::nec_frame(address, command);
  return remote_code(38000, std::vector<uint32_t>(frame.begin(), frame.end()));
}

// A frame of another protocol, "rc5:0x1e01", as the tool's encoder makes it.
std::string frame_of(const std::string &request) {
  nolu_tool::Scancode code;
  std::string error, warning;
  EXPECT_TRUE(nolu_tool::parse_scancode(request, &code, &error)) << error;
  EXPECT_TRUE(nolu_tool::check_scancode(&code, &warning, &error)) << error;
  const nolu_tool::Code c = nolu_tool::encode(code);
  return remote_code(c.carrier_hz, c.durations_us);
}

// A code no protocol matches.
const std::string kOdd = "38000:1000,1000,3000,3000,1000,2000,1000,40000";
const std::string kOther = "38000:2000,2000,2000,4000,2000,40000";

// Runs of nolu-ir record under the stand-in, the chip on SPI.
class NoluIrRecord : public ::testing::Test, protected ScratchFiles {
 protected:
  void SetUp() override {
    NOLU_SKIP_WITHOUT_PRELOAD();
    ASSERT_TRUE(make_dir("nolu-ir-record"));
    config_ = file("nolu_config", configuration(kSpi));
  }
  void TearDown() override { remove_dir(); }

  // The stand-in's environment, its report on standard error, `more` after.
  std::vector<std::string> env(const std::vector<std::string> &more = {}) {
    std::vector<std::string> e = stand_in_environment(kSpi, config_, "stderr");
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }

  // `nolu-ir COMMAND --hal MODULE ARGS...` for `args` COMMAND ARGS...
  Result run_on_module(std::vector<std::string> args, const Launch &launch) {
    args.insert(args.begin() + 1, {"--hal", NOLU_MODULE_PATH});
    return run_nolu_ir(args, launch);
  }

  // record ARGS, quick to give up, with a remote that plays `codes` in
  // turn, one per learning start, preloaded directly.
  Result record_preloaded(const std::vector<std::string> &codes,
                          const std::vector<std::string> &args,
                          Launch launch = {}) {
    std::string lines;
    for (const std::string &c : codes) lines += c + "\n";
    const std::vector<std::string> more = launch.env;
    launch.env = env({"NOLU_SIM_REMOTE_FILE=" + file("remote", lines)});
    launch.env.insert(launch.env.end(), more.begin(), more.end());
    std::vector<std::string> all = {"record", "--timeout", "2"};
    all.insert(all.end(), args.begin(), args.end());
    return run_on_module(all, launch);
  }

  // The same under nolu-sim, a --learn-from file per press. The stand-in's
  // report of the chip at exit goes to standard error.
  Result record(const std::vector<std::string> &codes,
                const std::vector<std::string> &args) {
    // The chip's power switched by the module, as configuration(kSpi) has it.
    std::vector<std::string> all = {NOLU_SIM_TOOL, "--power-management"};
    for (size_t i = 0; i < codes.size(); ++i)
      all.insert(all.end(), {"--learn-from",
                             file("press" + std::to_string(i + 1) + ".txt",
                                  compact(codes[i]))});
    all.insert(all.end(), {"--", "env", "NOLU_SIM_REPORT=stderr", NOLU_IR_TOOL,
                           "record", "--hal", NOLU_MODULE_PATH, "--timeout",
                           "2"});
    all.insert(all.end(), args.begin(), args.end());
    return run_program(all, Launch(environment_without({"NOLU_SIM_"})));
  }

  // Whether nolu-sim runs here (not under an emulator).
  static bool nolu_sim_starts() {
    return run_program({NOLU_SIM_TOOL, "--version"}, Launch()).started;
  }

  // A remote's code "HZ:D1,...,SILENCE" as a file of the compact form.
  static std::string compact(const std::string &code) {
    const size_t colon = code.find(':');
    std::string text;
    size_t i = 0, from = colon + 1;
    for (;; ++i) {
      const size_t comma = code.find(',', from);
      const std::string d = code.substr(from, comma - from);
      if (comma == std::string::npos) {
        text += "# carrier " + code.substr(0, colon) + "Hz, timeout " + d;
        break;
      }
      text += std::string(i % 2 ? "-" : "+") + d + " ";
      from = comma + 1;
    }
    return text + "\n";
  }

  // The key sent from the keymap with the transmitter held against the
  // receiver, then learned back and named by the keymap: learn's output.
  std::string sent_and_learned(const std::string &keymap,
                               const std::string &key) {
    Launch launch;
    launch.env = env({"NOLU_SIM_ECHO=" + path("echo")});
    const Result sent = run_on_module({"send", "--keymap", keymap, key}, launch);
    EXPECT_EQ(sent.code, 0) << sent;
    const Result learned = run_on_module(
        {"learn", "--timeout", "2", "--decode", "--keymap", keymap}, launch);
    EXPECT_EQ(learned.code, 0) << learned;
    return learned.out;
  }

  // Nothing left open, the chip not learning and not left powered on.
  static void expect_left_idle(const Result &r) {
    EXPECT_TRUE(has(r.err, "/dev/spidev0.0 at exit: open 0, learning 0, "
                           "power 0\n"))
        << r;
    EXPECT_FALSE(has(r.err, " noted: ")) << r;
  }

  // Record's summary, each @ in `summary` standing for `at`, and the chip
  // left idle.
  static void expect_summary(const Result &r, std::string summary,
                             const std::string &at) {
    for (size_t i; (i = summary.find('@')) != std::string::npos;)
      summary.replace(i, 1, at);
    EXPECT_TRUE(has(r.err, "nolu-ir record: " + summary)) << r;
    expect_left_idle(r);
  }

  std::string config_;
};

// ---- what the keys decode to makes the keymap -----------------------------

struct KeymapCase {
  const char *name;
  std::vector<std::string> keys;
  std::vector<std::string> codes;  // each key's code, pressed twice
  std::string keymap;              // what is written (its start for raw)
  std::string summary;             // record's last line; @ is the keymap
  std::vector<std::string> learned_back;  // each key, as learn names it
};

void PrintTo(const KeymapCase &c, std::ostream *os) { *os << c.name; }

const std::vector<KeymapCase> &keymap_cases() {
  static const std::vector<KeymapCase> cases = {
      {"nec_keys_make_a_nec_keymap",
       {"KEY_POWER", "KEY_MUTE", "KEY_VOLUMEUP"},
       {nec(0x04, 0x08), nec(0x04, 0x09), nec(0x04, 0x0a)},
       "[[protocols]]\n"
       "name = \"tv\"\n"
       "protocol = \"nec\"\n"
       "variant = \"nec\"\n"
       "[protocols.scancodes]\n"
       "0x0408 = \"KEY_POWER\"\n"
       "0x0409 = \"KEY_MUTE\"\n"
       "0x040a = \"KEY_VOLUMEUP\"\n",
       "3 of 3 keys written to @, a nec keymap\n",
       {"nec:0x0408 key KEY_POWER\n", "nec:0x0409 key KEY_MUTE\n",
        "nec:0x040a key KEY_VOLUMEUP\n"}},
      {"rc5_keys_make_an_rc5_keymap",
       {"KEY_MUTE", "KEY_PLAY"},
       {frame_of("rc5:0x1e0d"), frame_of("rc5:0x1e35")},
       "[[protocols]]\n"
       "name = \"tv\"\n"
       "protocol = \"rc5\"\n"
       "variant = \"rc5\"\n"
       "[protocols.scancodes]\n"
       "0x1e0d = \"KEY_MUTE\"\n"
       "0x1e35 = \"KEY_PLAY\"\n",
       "2 of 2 keys written to @, a rc5 keymap\n",
       {"rc5:0x1e0d toggle 0 key KEY_MUTE\n",
        "rc5:0x1e35 toggle 0 key KEY_PLAY\n"}},
      {"two_protocols_make_a_raw_keymap",
       {"KEY_POWER", "KEY_MUTE"},
       {nec(0x04, 0x08), frame_of("rc5:0x1e0d")},
       "[[protocols]]\n"
       "name = \"tv\"\n"
       "protocol = \"raw\"\n"
       "[[protocols.raw]]\n"
       "keycode = \"KEY_POWER\"\n"
       "raw = \"+9000 -4500 +560 -560 +560 -560 +560 -1690 +560 -560",
       "2 of 2 keys written to @, a raw keymap\n",
       {"nec:0x0408 raw key KEY_POWER\n",
        "rc5:0x1e0d toggle 0 raw key KEY_MUTE\n"}},
      {"a_code_no_protocol_matches_makes_a_raw_keymap",
       {"KEY_POWER", "KEY_MUTE", "KEY_STOP"},
       {nec(0x04, 0x08), kOdd, kOther},
       "[[protocols.raw]]\n"
       "keycode = \"KEY_MUTE\"\n"
       "raw = \"+1000 -1000 +3000 -3000 +1000 -2000 +1000\"\n"
       "[[protocols.raw]]\n"
       "keycode = \"KEY_STOP\"\n"
       "raw = \"+2000 -2000 +2000 -4000 +2000\"\n",
       "3 of 3 keys written to @, a raw keymap\n",
       {"nec:0x0408 raw key KEY_POWER\n", "raw key KEY_MUTE\n",
        "raw key KEY_STOP\n"}},
  };
  return cases;
}

class NoluIrRecordKeymap : public NoluIrRecord,
                     public ::testing::WithParamInterface<KeymapCase> {};

// Each key asked for in turn and confirmed; the keymap loads back, and
// every key sent from it is learned back as itself.
TEST_P(NoluIrRecordKeymap, WritesWhatLoadsBackAndDecodesToEachKey) {
  if (!nolu_sim_starts()) GTEST_SKIP() << "this host cannot run the built tools";
  const KeymapCase &c = GetParam();
  std::vector<std::string> presses;
  for (const std::string &code : c.codes) presses.insert(presses.end(), {code, code});
  const std::string keymap = path("tv.toml");
  std::vector<std::string> args = {"--pause", "0", "--keymap", keymap};
  args.insert(args.end(), c.keys.begin(), c.keys.end());
  const Result r = record(presses, args);
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(r.out.empty()) << r;
  for (size_t i = 0; i < c.keys.size(); ++i) {
    const std::string of = " (key " + std::to_string(i + 1) + " of " +
                           std::to_string(c.keys.size()) + ")\n";
    EXPECT_TRUE(has(r.err, "nolu-ir record: press " + c.keys[i] + of +
                               "nolu-ir record: press " + c.keys[i] +
                               " again to confirm it\n"
                               "nolu-ir record: " + c.keys[i] + " is "))
        << r;
  }
  expect_summary(r, c.summary, keymap);
  const std::string written = read_file(keymap);
  EXPECT_TRUE(has(written, c.keymap)) << written;
  for (size_t i = 0; i < c.keys.size(); ++i) {
    SCOPED_TRACE(c.keys[i]);
    EXPECT_EQ(sent_and_learned(keymap, c.keys[i]), c.learned_back[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Remotes, NoluIrRecordKeymap, ::testing::ValuesIn(keymap_cases()),
    [](const ::testing::TestParamInfo<KeymapCase> &i) {
      return std::string(i.param.name);
    });

// A name with quotes and a backslash is written so that the keymap reads
// back with it, and its key is sent.
TEST_F(NoluIrRecord, KeymapNameIsWrittenAsTheReaderTakesItBack) {
  if (!nolu_sim_starts()) GTEST_SKIP() << "this host cannot run the built tools";
  const std::string keymap = path("tv.toml");
  const Result r = record({nec(0x04, 0x08), nec(0x04, 0x08)},
                          {"--pause", "0", "--name", "Living \"room\" \\ tv",
                           "--keymap", keymap, "KEY_POWER"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(has(read_file(keymap),
                  "name = \"Living \\\"room\\\" \\\\ tv\"\n"))
      << read_file(keymap);
  Launch launch;
  launch.env = env();
  const Result sent =
      run_on_module({"send", "--keymap", keymap, "KEY_POWER"}, launch);
  EXPECT_TRUE(ended(sent, 0, sent.err, "KEY_POWER is nec:0x0408 in " + keymap));
}

// ---- a LIRC remote file -----------------------------------------------------

struct LircdCase {
  const char *name;
  std::vector<std::string> codes;  // KEY_POWER's and KEY_MUTE's
  std::string summary;             // the lines of the two outputs
  std::vector<std::string> written;  // parts of the lircd.conf
};

void PrintTo(const LircdCase &c, std::ostream *os) { *os << c.name; }

class NoluIrRecordLircd : public NoluIrRecord,
                          public ::testing::WithParamInterface<LircdCase> {};

const std::vector<LircdCase> &lircd_cases() {
  static const std::vector<LircdCase> cases = {
      {"nec_keys_make_a_nec_remote",
       {nec(0x04, 0x08), nec(0x04, 0x09)},
       "2 of 2 keys written to @.toml, a nec keymap\n"
       "nolu-ir record: 2 of 2 keys written to @.lircd.conf, a NEC LIRC "
       "remote\n",
       {"begin remote\n  name  tv\n  bits           32\n"
        "  flags SPACE_ENC|CONST_LENGTH\n",
        "  frequency  38095\n",
        "      begin codes\n"
        "          KEY_POWER  0x20DF10EF\n"
        "          KEY_MUTE  0x20DF906F\n"
        "      end codes\n"}},
      {"a_code_no_protocol_matches_makes_a_raw_remote",
       {nec(0x04, 0x08), kOdd},
       "2 of 2 keys written to @.toml, a raw keymap\n"
       "nolu-ir record: 2 of 2 keys written to @.lircd.conf, a raw LIRC "
       "remote\n",
       {"begin remote\n  name  tv\n  flags RAW_CODES\n",
        "  frequency    38095\n",
        "          name KEY_MUTE\n"
        "                1000    1000    3000    3000    1000    2000\n"
        "                1000\n"}},
  };
  return cases;
}

// The same keys into a lircd.conf beside the keymap; sent from it, each is
// learned back as its button.
TEST_P(NoluIrRecordLircd, WritesWhatLoadsBackAndDecodesToEachButton) {
  if (!nolu_sim_starts()) GTEST_SKIP() << "this host cannot run the built tools";
  const LircdCase &c = GetParam();
  const std::string conf = path("tv.lircd.conf"), keymap = path("tv.toml");
  const Result r = record({c.codes[0], c.codes[0], c.codes[1], c.codes[1]},
                          {"--pause", "0", "--lircd", conf, "--keymap", keymap,
                           "KEY_POWER", "KEY_MUTE"});
  ASSERT_EQ(r.code, 0) << r;
  expect_summary(r, c.summary, path("tv"));
  const std::string written = read_file(conf);
  for (const std::string &part : c.written)
    EXPECT_TRUE(has(written, part)) << written;
  if (!nolu_tool::lircd_supported())
    GTEST_SKIP() << "this build reads no lircd.conf (built without LIRC "
                    "support): what was written is not sent back";
  for (const char *button : {"KEY_POWER", "KEY_MUTE"}) {
    SCOPED_TRACE(button);
    Launch launch;
    launch.env = env({"NOLU_SIM_ECHO=" + path("echo")});
    const Result sent =
        run_on_module({"send", "--lircd", conf, button}, launch);
    EXPECT_EQ(sent.code, 0) << sent;
    const Result learned = run_on_module(
        {"learn", "--timeout", "2", "--decode", "--lircd", conf}, launch);
    EXPECT_EQ(learned.code, 0) << learned;
    EXPECT_TRUE(has(learned.out,
                    std::string("lircd remote tv button ") + button + "\n"))
        << learned;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Remotes, NoluIrRecordLircd, ::testing::ValuesIn(lircd_cases()),
    [](const ::testing::TestParamInfo<LircdCase> &i) {
      return std::string(i.param.name);
    });

// ---- presses that do not agree are asked for again -------------------------

struct AgainCase {
  const char *name;
  std::vector<std::string> keys;
  std::vector<std::string> presses;  // in the order the remote plays them
  std::vector<std::string> args;     // more options
  int status;
  std::string said;    // on standard error
  std::string keymap;  // in the keymap written
  std::string summary;
};

void PrintTo(const AgainCase &c, std::ostream *os) { *os << c.name; }

class NoluIrRecordAgain : public NoluIrRecord,
                          public ::testing::WithParamInterface<AgainCase> {};

const std::vector<AgainCase> &again_cases() {
  static const std::vector<AgainCase> cases = {
      {"second_press_another_code",
       {"KEY_POWER"},
       {nec(0x04, 0x08), nec(0x04, 0x09), nec(0x04, 0x08), nec(0x04, 0x08)},
       {},
       0,
       "nolu-ir record: KEY_POWER: the two presses differ (nec:0x0408, then "
       "nec:0x0409); asking again\n"
       "nolu-ir record: press KEY_POWER (key 1 of 1)\n",
       "0x0408 = \"KEY_POWER\"\n",
       "1 of 1 keys written to @, a nec keymap\n"},
      {"second_press_matches_no_protocol",
       {"KEY_POWER"},
       {nec(0x04, 0x08), kOdd, nec(0x04, 0x08), nec(0x04, 0x08)},
       {},
       0,
       "nolu-ir record: KEY_POWER: the two presses differ (nec:0x0408, then 7 "
       "entries at 38095 Hz, no protocol matches); asking again\n",
       "0x0408 = \"KEY_POWER\"\n",
       "1 of 1 keys written to @, a nec keymap\n"},
      {"raw_presses_of_other_durations",
       {"KEY_POWER"},
       {kOdd, kOther, kOdd, kOdd},
       {},
       0,
       "nolu-ir record: KEY_POWER: the two presses differ (7 entries at 38095 "
       "Hz, no protocol matches, then 5 entries at 38095 Hz, no protocol "
       "matches); asking again\n",
       "keycode = \"KEY_POWER\"\n"
       "raw = \"+1000 -1000 +3000 -3000 +1000 -2000 +1000\"\n",
       "1 of 1 keys written to @, a raw keymap\n"},
      {"code_of_a_key_recorded_before",
       {"KEY_POWER", "KEY_MUTE"},
       {nec(0x04, 0x08), nec(0x04, 0x08), nec(0x04, 0x08), nec(0x04, 0x08),
        nec(0x04, 0x09), nec(0x04, 0x09)},
       {},
       0,
       "nolu-ir record: KEY_MUTE: nec:0x0408 is the code of KEY_POWER, "
       "recorded before; asking again\n"
       "nolu-ir record: press KEY_MUTE (key 2 of 2)\n",
       "0x0408 = \"KEY_POWER\"\n0x0409 = \"KEY_MUTE\"\n",
       "2 of 2 keys written to @, a nec keymap\n"},
      {"left_out_after_its_tries",
       {"KEY_POWER", "KEY_MUTE"},
       {nec(0x04, 0x08), nec(0x04, 0x0a), nec(0x04, 0x08), nec(0x04, 0x0a),
        nec(0x04, 0x09), nec(0x04, 0x09)},
       {"--tries", "2"},
       4,
       "nolu-ir record: KEY_POWER: the two presses differ (nec:0x0408, then "
       "nec:0x040a); asking again\n"
       "nolu-ir record: press KEY_POWER (key 1 of 2)\n"
       "nolu-ir record: press KEY_POWER again to confirm it\n"
       "nolu-ir record: KEY_POWER: the two presses differ (nec:0x0408, then "
       "nec:0x040a); it is left out\n"
       "nolu-ir record: press KEY_MUTE (key 2 of 2)\n",
       "[protocols.scancodes]\n0x0409 = \"KEY_MUTE\"\n",
       "1 of 2 keys written to @, a nec keymap; missing: KEY_POWER\n"},
  };
  return cases;
}

TEST_P(NoluIrRecordAgain, SaysSoAndAsksAgain) {
  if (!nolu_sim_starts()) GTEST_SKIP() << "this host cannot run the built tools";
  const AgainCase &c = GetParam();
  const std::string keymap = path("tv.toml");
  std::vector<std::string> args = {"--pause", "0", "--keymap", keymap};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.insert(args.end(), c.keys.begin(), c.keys.end());
  const Result r = record(c.presses, args);
  EXPECT_TRUE(ended(r, c.status, r.err, c.said));
  expect_summary(r, c.summary, keymap);
  const std::string written = read_file(keymap);
  EXPECT_TRUE(has(written, c.keymap)) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Presses, NoluIrRecordAgain, ::testing::ValuesIn(again_cases()),
    [](const ::testing::TestParamInfo<AgainCase> &i) {
      return std::string(i.param.name);
    });

// ---- the output is checked before the first key ---------------------------

TEST_F(NoluIrRecord, RefusesAKeymapItCannotWriteBeforeTheFirstKey) {
  struct Case {
    std::string keymap;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/tv.toml",
       "nolu-ir record: cannot write /nonexistent/tv.toml: No such file or "
       "directory; nothing learned\n"},
      {dir_, "nolu-ir record: cannot write " + dir_ +
                 ": Is a directory; nothing learned\n"},
  };
  const std::string keymap = path("tv.toml");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keymap);
    Launch launch;
    launch.env = {"NOLU_SIM_TRACE=stderr"};
    // Refused alone, and as the second output: the first, made, is taken
    // away again.
    Result r = record_preloaded({nec(0x04, 0x08)},
                                {"--keymap", c.keymap, "KEY_POWER"}, launch);
    EXPECT_TRUE(ended(r, 2, r.err, c.message));
    r = record_preloaded({nec(0x04, 0x08)},
                         {"--keymap", keymap, "--lircd", c.keymap, "KEY_POWER"},
                         launch);
    EXPECT_TRUE(ended(r, 2, r.err, c.message));
    struct stat st;
    EXPECT_NE(stat(keymap.c_str(), &st), 0) << keymap << " was left behind";
    EXPECT_FALSE(has(r.err, "press KEY_POWER")) << r;
    // The chip was never reached: no frame crossed the bus, no power.
    EXPECT_FALSE(has(r.err, "spi-")) << r;
    EXPECT_TRUE(has(r.err, "at exit: open 0, learning 0, power -1\n")) << r;
  }
}

// ---- a stop keeps what was recorded ---------------------------------------

TEST_F(NoluIrRecord, StopSignalKeepsTheKeysRecordedSoFar) {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string keymap = path("tv.toml");
    // The signal comes, on a terminal, while KEY_STOP is asked for: its
    // presses never agree (0x040a, then 0x040b), or are the codes of the
    // keys before, for as many tries as the signal may take to come.
    Launch launch;
    launch.stderr_terminal = true;
    launch.signal = sig;
    launch.signal_when = "press KEY_STOP (key 3 of 4)";
    const Result r = record_preloaded({nec(0x04, 0x08), nec(0x04, 0x08), nec(0x04, 0x09),
                             nec(0x04, 0x09), nec(0x04, 0x0a), nec(0x04, 0x0b)},
                            {"--pause", "50", "--tries", "100", "--keymap",
                             keymap, "KEY_POWER", "KEY_MUTE", "KEY_STOP",
                             "KEY_PLAY"},
                            launch);
    EXPECT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 128 + sig) << r;
    EXPECT_LT(r.seconds, 10);
    EXPECT_TRUE(has(r.err,
                    "nolu-ir record: stopped by a signal; the chip was "
                    "stopped, powered off and closed\n"))
        << r;
    EXPECT_TRUE(has(r.err, "nolu-ir record: 2 of 4 keys written to " + keymap +
                               ", a nec keymap; missing: KEY_STOP, "
                               "KEY_PLAY\n"))
        << r;
    EXPECT_FALSE(has(r.err, "press KEY_PLAY")) << r;
    expect_left_idle(r);
    EXPECT_EQ(read_file(keymap),
              "[[protocols]]\n"
              "name = \"tv\"\n"
              "protocol = \"nec\"\n"
              "variant = \"nec\"\n"
              "[protocols.scancodes]\n"
              "0x0408 = \"KEY_POWER\"\n"
              "0x0409 = \"KEY_MUTE\"\n");
  }
}

TEST_F(NoluIrRecord, NoPressInTimeWritesNothing) {
  // No remote at the receiver: the first press never comes; the keymap
  // record made is taken away again.
  const std::string keymap = path("tv.toml");
  Launch launch;
  launch.env = env();
  const Result r = run_on_module({"record", "--timeout", "0.2", "--poll", "5",
                                  "--keymap", keymap, "KEY_POWER"},
                                 launch);
  EXPECT_TRUE(ended(r, 3, r.err,
                    "nolu-ir record: press KEY_POWER (key 1 of 1)\n"
                    "nolu-ir record: no press of KEY_POWER within 0.2 s\n"));
  EXPECT_TRUE(has(r.err, "nolu-ir record: no key recorded; nothing written to " +
                             keymap + "\n"))
      << r;
  expect_left_idle(r);
  struct stat st;
  EXPECT_NE(stat(keymap.c_str(), &st), 0) << keymap << " was left behind";
}

// ---- bad usage ------------------------------------------------------------

TEST_F(NoluIrRecord, RefusesBadUsageBeforeLearning) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string keymap = path("tv.toml");
  const std::vector<Case> cases = {
      {{"KEY_POWER"},
       "nolu-ir record: where to write the keys is missing: give --keymap "
       "OUT.toml or --lircd OUT.conf\n"},
      {{"--lircd", keymap, "KEY_POWER", "#KEY_MUTE"},
       "nolu-ir record: the button name \"#KEY_MUTE\" cannot be written in "
       "a lircd.conf: it must be one word of printable characters, not "
       "starting with '#'\n"},
      {{"--lircd", keymap, "--name", "my tv", "KEY_POWER"},
       "nolu-ir record: the remote's name \"my tv\" cannot be written in a "
       "lircd.conf: it must be one word of printable characters, not "
       "starting with '#'\n"},
      {{"--keymap", keymap},
       "nolu-ir record: no key given: name the keys to record (KEY_POWER "
       "KEY_MUTE ...)\n"},
      {{"--keymap", keymap, "KEY_POWER", "KEY_MUTE", "KEY_POWER"},
       "nolu-ir record: the key KEY_POWER is given twice\n"},
      {{"--keymap", keymap, "KEY POWER"},
       "nolu-ir record: the key name \"KEY POWER\" holds a blank or a "
       "control character: a keymap's key names have none (KEY_POWER)\n"},
      {{"--keymap", keymap, ""},
       "nolu-ir record: a key name is empty: give names such as KEY_POWER\n"},
      {{"--tries", "0", "--keymap", keymap, "KEY_POWER"},
       "nolu-ir record: --tries wants a count (1 to 100)"},
      {{"--pause", "soon", "--keymap", keymap, "KEY_POWER"},
       "nolu-ir record: --pause wants milliseconds (0 to 60000)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Launch launch;
    launch.env = env({"NOLU_SIM_TRACE=stderr"});
    std::vector<std::string> args = {"record"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run_on_module(args, launch);
    EXPECT_TRUE(ended(r, 2, r.err, c.message));
    EXPECT_TRUE(has(r.err, "Try 'nolu-ir record --help'.\n")) << r;
    EXPECT_FALSE(has(r.err, "spi-")) << r;
    struct stat st;
    EXPECT_NE(stat(keymap.c_str(), &st), 0) << keymap << " was made";
  }
}

}  // namespace
