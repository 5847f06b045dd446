// nolu-ir run as a user runs it, against the chip stand-in preloaded into
// it and set up from the environment, on SPI, on I2C and in SB mode. After
// every run the stand-in's exit report tells whether a node was left open
// and in what state the chip was left.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "code.h"
#include "lead_out.h"
#include "scratch.h"
#include "stand_in.h"
#include "support/nec_frame.h"
#include "support/process.h"
#include "support/reports.h"
#include "svg_document.h"
#include "textforms.h"

namespace {

using namespace tool_test;

// Runs of the tool under the stand-in set up for a bus.
class Tool : public NoluIrTest {
 protected:
  Tool() : NoluIrTest("nolu-ir-test") {}

  // The stand-in's environment, the exit report on standard error, the
  // remote's code `remote` at the receiver if one is given, `config` as the
  // configuration file if one is given, else the bus's own.
  std::vector<std::string> env(const std::string &remote = "",
                               const std::string &config = "") const {
    std::vector<std::string> e =
        stand_in_environment(bus_, config.empty() ? config_ : config, "stderr");
    // A run without a remote gets no NOLU_SIM_REMOTE at all, so nothing arrives at the receiver
    // and learn has to time out or be stopped.
    if (!remote.empty()) e.push_back("NOLU_SIM_REMOTE=" + remote);
    return e;
  }

  // Runs the tool against the module built for the tests, with env() filled in when the launch
  // brings no environment. A test that needs one more variable must start from env() and add to
  // it: an environment holding only that variable is not empty, so the defaults would not be
  // added. The launch is taken by value, so filling it in does not change the caller's copy.
  Result tool(std::vector<std::string> args, Launch launch = {}) {
    if (launch.env.empty()) launch.env = env();
    return run_on_module(args, launch);
  }

  // The stand-in's report of where the chip was left: "nolu sim: PATH at
  // exit: open N, learning L, power P".
  void left(const Result &r, int *open, int *learning, int *power) {
    // The bus's node is part of the text searched for, so a report about another node does not
    // count as this chip's.
    const std::string head =
        std::string("nolu sim: ") + bus_.node + " at exit: ";
    // An ASSERT here leaves only this helper, not the test that called it. The caller runs on with
    // whatever values it had put into the three integers, so it must preset them to values that
    // fail its own checks.
    const size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r;
    ASSERT_EQ(sscanf(r.err.c_str() + at + head.size(),
                     "open %d, learning %d, power %d", open, learning, power),
              3)
        << r;
  }

  // Nothing left open, the chip not learning and not left powered on.
  void expect_left_idle(const Result &r) {
    // Presets that no idle chip reports: if left() finds no report, open and learning stay -1 and
    // the checks below fail as well. Power starts at -2 because -1 is a value the report itself
    // uses, for a chip whose power was never asked for.
    int open = -1, learning = -1, power = -2;
    left(r, &open, &learning, &power);
    EXPECT_EQ(open, 0) << r;
    EXPECT_EQ(learning, 0) << r;
    // Both 0 (switched off again) and -1 (never asked for) pass, because commands that fail early
    // never touch the power. Tests that care which of the two it was compare the report's text
    // themselves.
    EXPECT_NE(power, 1) << r;
    EXPECT_FALSE(has(r.err, " noted: ")) << r;
  }
};

// ---- send from every input form ------------------------------------------

struct SendCase {
  const char *name;
  std::vector<std::string> args;  // "@" stands for the input file
  std::string file;               // its text; "" for none
  // When set, `file` is fed to standard input and the arguments name "-"; otherwise the text is
  // written to a file whose path replaces "@".
  bool on_stdin;
  // The carrier the chip must be seen to emit: the code's own, the one given by option, or 38000
  // where neither names one.
  uint32_t carrier_hz;
  // One inner list for each expected transmit, in microseconds without signs, starting with a mark
  // and then alternating. A silence at the end of the input is left out, since it is not sent.
  std::vector<std::vector<uint32_t>> emitted;
};

// The table is built once and shared by the runs on every bus. Two lines that each end on a mark
// are expected as two transmits, while values that go on alternating across a line break, or
// across a recorded space, are expected as one.
const std::vector<SendCase> &send_cases() {
  // The Pronto numbers follow from the frequency word: 006D is 109, and 109 times 0.241246 us is a
  // period of 26.296 us, or 38029 Hz. 0156 is 342 periods, 8993 us; 00AB is 171, 4497 us; 0015 is
  // 21, 552 us. The last word, 0040, is the silence after the last mark and is not emitted.
  static const std::vector<SendCase> cases = {
      {"arguments",
       {"send", "9000", "-4500", "560,1690", "+560"},
       "",
       false,
       38000,
       {{9000, 4500, 560, 1690, 560}}},
      {"compact_file",
       {"send", "-f", "@"},
       "# power\n+9000 -4500 +560 -1690 +560\n",
       false,
       38000,
       {{9000, 4500, 560, 1690, 560}}},
      {"compact_with_carrier_comment",
       {"send", "-f", "@"},
       "+9000 -4500 +560 # carrier 36000Hz, timeout 20000\n",
       false,
       36000,
       {{9000, 4500, 560}}},
      {"lines_file",
       {"send", "-f", "@"},
       "carrier 40000\npulse 9000\nspace 4500\npulse 560\ntimeout 30000\n",
       false,
       40000,
       {{9000, 4500, 560}}},
      {"pronto_file",
       {"send", "-f", "@"},
       "0000 006D 0002 0000 0156 00AB 0015 0040\n",
       false,
       38029,
       {{8993, 4497, 552}}},
      {"json_file",
       {"send", "-f", "@"},
       "{\"carrier_hz\": 56000, \"durations_us\": [9000, 4500, 560]}\n",
       false,
       56000,
       {{9000, 4500, 560}}},
      {"stdin",
       {"send", "-f", "-"},
       "9000 4500 560\n",
       true,
       38000,
       {{9000, 4500, 560}}},
      {"carrier_option_over_the_codes_own",
       {"send", "--carrier", "36000", "-f", "@"},
       "{\"carrier_hz\": 56000, \"durations_us\": [560, 560, 560]}",
       false,
       36000,
       {{560, 560, 560}}},
      {"two_codes_with_a_gap",
       {"send", "--gap", "1000", "-f", "@"},
       "+9000 -4500 +560\n+889 -889 +1778\n",
       false,
       38000,
       {{9000, 4500, 560}, {889, 889, 1778}}},
      // Files as ir-ctl sends them: one transmit, line breaks meaningless,
      // the spaces recorded between receptions kept (not --gap).
      {"compact_one_value_per_line",
       {"send", "-f", "@"},
       "+9000\n-4500\n+560\n",
       false,
       38000,
       {{9000, 4500, 560}}},
      {"compact_two_receptions_with_the_recorded_space",
       {"send", "--gap", "1000", "-f", "@"},
       "+9000 -4500 +560 -20000\n+9000 -4500 +560 -20000\n",
       false,
       38000,
       {{9000, 4500, 560, 20000, 9000, 4500, 560}}},
      {"lines_two_receptions_with_the_recorded_timeout",
       {"send", "--gap", "1000", "-f", "@"},
       "carrier 36000\npulse 889\nspace 889\npulse 1778\ntimeout 20000\n"
       "pulse 889\nspace 889\npulse 1778\ntimeout 20000\n",
       false,
       36000,
       {{889, 889, 1778, 20000, 889, 889, 1778}}},
      {"repeated",
       {"send", "--repeat", "3", "--gap=500", "560", "560", "560"},
       "",
       false,
       38000,
       {{560, 560, 560}, {560, 560, 560}, {560, 560, 560}}},
      // A byte-order mark, as some editors write, before every form.
      {"compact_after_a_byte_order_mark",
       {"send", "-f", "@"},
       "\xEF\xBB\xBF"
       "+9000 -4500 +560\n",
       false,
       38000,
       {{9000, 4500, 560}}},
      {"lines_after_a_byte_order_mark",
       {"send", "-f", "@"},
       "\xEF\xBB\xBF"
       "carrier 40000\npulse 9000\nspace 4500\npulse 560\n",
       false,
       40000,
       {{9000, 4500, 560}}},
      {"pronto_after_a_byte_order_mark",
       {"send", "-f", "-"},
       "\xEF\xBB\xBF"
       "0000 006D 0002 0000 0156 00AB 0015 0040\n",
       true,
       38029,
       {{8993, 4497, 552}}},
      {"json_after_a_byte_order_mark",
       {"send", "-f", "@"},
       "\xEF\xBB\xBF"
       "{\"carrier_hz\": 56000, \"durations_us\": [9000, 4500, "
       "560]}\n",
       false,
       56000,
       {{9000, 4500, 560}}},
      {"outside_the_range_with_any_carrier",
       {"send", "--any-carrier", "-c", "25000", "9000", "4500", "560"},
       "",
       false,
       25000,
       {{9000, 4500, 560}}},
  };
  return cases;
}

TEST_P(Tool, SendsFromEveryInputForm) {
  for (const SendCase &c : send_cases()) {
    SCOPED_TRACE(c.name);
    // The table is shared and constant, so "@" is replaced in a copy. A case with neither a file
    // nor standard input keeps its arguments as they are.
    std::vector<std::string> args = c.args;
    Launch launch;
    if (c.on_stdin)
      launch.input = c.file;
    else if (!c.file.empty())
      for (std::string &a : args)
        if (a == "@") a = file(std::string(c.name) + ".txt", c.file);
    const Result r = tool(args, launch);
    // A failing ASSERT ends the whole test, so the cases after it are not run; the trace above
    // names the case that stopped it.
    ASSERT_EQ(r.code, 0) << r;
    const std::vector<Emitted> e = stand_in_emissions(r.err);
    // The sizes must agree before the loop below, which uses one index for both lists.
    ASSERT_EQ(e.size(), c.emitted.size()) << r;
    for (size_t i = 0; i < e.size(); ++i) {
      EXPECT_EQ(e[i].node, bus_.node);
      EXPECT_TRUE(e[i].consistent);
      expect_emitted(e[i], c.carrier_hz, c.emitted[i]);
    }
    // What was sent and the module's answer, once per transmit.
    EXPECT_EQ(count(r.out, "transmit returned 0: sent"), c.emitted.size()) << r;
    // Only the first transmit's entry count is looked for: {9000, 4500, 560, 1690, 560} must be
    // reported as "5 entries, ".
    EXPECT_TRUE(has(r.out, std::to_string(c.emitted[0].size()) + " entries, "))
        << r;
    expect_left_idle(r);
  }
}

// ---- learn into every output form, and back through send ----------------

TEST_P(Tool, LearnsIntoEveryFormAndSendsItBack) {
  // The remote's code ends in a long space: the receiver's silence.
  const std::string remote = "38000:9000,4500,560,1690,560,20000";
  // This launch, with the remote in its environment, serves every learn run below. The send runs
  // take the default environment instead and see no remote.
  Launch launch;
  launch.env = env(remote);
  // The divider of 12 MHz for 38 kHz is 315: the chip measures 38095 Hz.
  const nolu_tool::Code expected{38095, {9000, 4500, 560, 1690, 560}, 20000};
  for (const char *form : {"compact", "lines", "pronto", "json"}) {
    SCOPED_TRACE(form);
    const std::string out = path(std::string("learned.") + form);
    const Result r = tool({"learn", "--format", form, "-o", out}, launch);
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_TRUE(r.out.empty()) << r;
    expect_left_idle(r);
    const std::string text = read_file(out);
    // Only the compact form is compared letter by letter. The other forms are checked by what they
    // mean once read back, so their layout may change without breaking this test.
    if (std::string(form) == "compact") {
      EXPECT_EQ(text,
                "+9000 -4500 +560 -1690 +560 # carrier 38095Hz, timeout "
                "20000\n");
    }
    std::vector<nolu_tool::Code> codes;
    std::string error;
    nolu_tool::TextForm detected;
    // The parser is not told which form to expect. It must recognise the form from the text alone,
    // and the name it reports must be the one learn was asked for.
    ASSERT_TRUE(nolu_tool::parse_text(text, out, &codes, &error, &detected))
        << error;
    EXPECT_EQ(std::string(nolu_tool::form_name(detected)), form);
    ASSERT_EQ(codes.size(), 1u);
    // Pronto counts times in whole carrier periods, 26.25 us each at 38095 Hz, so a value read
    // back may be shifted by rounding. The other forms hold microseconds and must give back the
    // exact numbers.
    const uint32_t slack = std::string(form) == "pronto"
                               ? nolu_tool::pronto_max_shift_us(38095)
                               : 0;
    // Pronto's frequency word is a whole number too: 38095 Hz needs 108.8, which is written as 109
    // and read back as 38029 Hz. That is 66 Hz away, within the 100 allowed; the other forms must
    // return the carrier unchanged.
    EXPECT_NEAR(codes[0].carrier_hz, expected.carrier_hz,
                std::string(form) == "pronto" ? 100 : 0);
    // This must hold before the loop, which indexes the parsed durations by the expected count.
    ASSERT_EQ(codes[0].durations_us.size(), expected.durations_us.size());
    for (size_t i = 0; i < expected.durations_us.size(); ++i)
      EXPECT_NEAR(codes[0].durations_us[i], expected.durations_us[i], slack);
    EXPECT_NEAR(codes[0].timeout_us, expected.timeout_us, slack);

    // Sent back, the chip emits the learned marks and spaces; the silence at
    // the end is not sent.
    const Result sent = tool({"send", "-f", out});
    ASSERT_EQ(sent.code, 0) << sent;
    const std::vector<Emitted> e = stand_in_emissions(sent.err);
    ASSERT_EQ(e.size(), 1u) << sent;
    EXPECT_TRUE(e[0].consistent);
    // The emission is compared with what was parsed from the file, not with what the remote sent.
    // Pronto's rounding is then on both sides, and the send itself has to be true to the file.
    expect_emitted(e[0], codes[0].carrier_hz, codes[0].durations_us);
  }
  // Standard output when no -o is given.
  const Result r = tool({"learn"}, launch);
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "+9000 -4500 +560 -1690 +560 # carrier 38095Hz, timeout 20000\n");
  // The remote gave six values but five entries are reported: the closing 20000 us is kept as the
  // timeout, not as an entry.
  EXPECT_TRUE(has(r.err, "learned 5 entries at 38095 Hz")) << r;
}

TEST_P(Tool, LearnTimesOutAndLeavesTheChipIdle) {
  // No remote is set up, so the receiver stays silent and the wait can only end by its timeout.
  const Result r = tool({"learn", "--timeout", "0.3", "--poll", "5"});
  // Exit code 3 is for a wait that brought no code. It differs from 1, which a failing module
  // gives, and from 2, which bad arguments and files give, so a script can tell them apart.
  EXPECT_EQ(r.code, 3) << r;
  EXPECT_TRUE(r.out.empty()) << r;
  EXPECT_TRUE(has(r.err,
                  "nolu-ir learn: nothing learned within 0.3 s; the chip "
                  "was stopped, powered off and closed\n"))
      << r;
  // The message alone would also pass if learn gave up at once; the measured time shows that it
  // really waited.
  EXPECT_GE(r.seconds, 0.3);
  expect_left_idle(r);
  // Not on a terminal: no progress drawn.
  EXPECT_FALSE(has(r.err, "\r")) << r;
}

TEST_P(Tool, LearnStoppedBySignalCleansUpFirst) {
  // Every signal that ends a terminal session or a pipeline.
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    // On a terminal the wait is shown, redrawn in place; the signal comes
    // while it is shown.
    Launch launch;
    // The progress line is drawn only on a terminal, and the signal below is timed by that line,
    // so without this setting there would be no text to wait for.
    launch.stderr_terminal = true;
    launch.signal = sig;
    launch.signal_when = "s left (Ctrl-C stops) ";
    // The timeout of 30 s is far above the 10 s allowed further down, so a run that ignored the
    // signal and merely timed out could not pass for one that stopped promptly.
    const Result r = tool({"learn", "--timeout", "30"}, launch);
    EXPECT_TRUE(has(r.err,
                    "\rlearning: waiting for a code at the receiver, "
                    "30.0 s left (Ctrl-C stops) "))
        << r;
    // The carriage return goes back to the start of the progress line and the escape sequence
    // erases it to its end, so that the message replaces the progress text instead of being mixed
    // with its remains.
    EXPECT_TRUE(has(r.err, "\r\033[Knolu-ir learn: stopped by a signal")) << r;
    // The tool must end by exiting, not be killed by the signal, or it would have had no chance to
    // stop the chip. Its code follows the shell's convention of 128 plus the signal: 130 for
    // SIGINT (2), 143 for SIGTERM (15).
    EXPECT_TRUE(r.exited) << r;
    EXPECT_EQ(r.code, 128 + sig) << r;
    EXPECT_LT(r.seconds, 10);
    EXPECT_TRUE(has(r.err,
                    "stopped by a signal; the chip was stopped, powered "
                    "off and closed"))
        << r;
    EXPECT_TRUE(r.out.empty()) << r;
    expect_left_idle(r);
  }
}

TEST_P(Tool, SendExplainsAPayloadLengthNoLongerThanTheFrameHeader) {
  // A transfer carries the frame header (3 bytes on SPI, 2 on I2C) and a
  // part of the code: a PAYLOAD_LENGTH of the header's size leaves no room.
  const int header = std::string(bus_.protocol) == "2" ? 2 : 3;
  // The values just below, at and just above the limit. On SPI 2 and 3 must fail and 4 must work;
  // on I2C 1 and 2 must fail and 3 must work, with a single byte of the code in each transfer.
  for (int payload : {header - 1, header, header + 1}) {
    SCOPED_TRACE("PAYLOAD_LENGTH " + std::to_string(payload));
    std::string config = configuration(bus_);
    const std::string key = "PAYLOAD_LENGTH=";
    // Points just past the "=". The configuration made for the bus has to contain this key, since
    // the result of the search is used as it is.
    const size_t at = config.find(key) + key.size();
    // Only the value is replaced, up to the end of its line, so every other setting stays as the
    // bus needs it.
    config.replace(at, config.find('\n', at) - at, std::to_string(payload));
    Launch launch;
    launch.env =
        env("", file("nolu_config_" + std::to_string(payload), config));
    const Result r = tool({"send", "9000", "4500", "560"}, launch);
    if (payload > header) {
      EXPECT_TRUE(ended(r, 0, r.out, "transmit returned 0: sent"));
      EXPECT_EQ(stand_in_emissions(r.err).size(), 1u) << r;
    } else {
      EXPECT_TRUE(ended(r, 1, r.err,
                        "transmit returned -7: the chip could not be "
                        "driven: the SB control write, the upload or the "
                        "start failed, the carrier cannot be programmed at "
                        "the chip clock, or PAYLOAD_LENGTH is at or below "
                        "the frame header (3 bytes on SPI, 2 on I2C), so "
                        "that a transfer has no room for the code\n"));
      // A refused length must not let part of a code out: the chip emits nothing, and as the check
      // below shows it is also left idle after the failure.
      EXPECT_TRUE(stand_in_emissions(r.err).empty()) << r;
    }
    expect_left_idle(r);
  }
}

// Runs each TEST_P of Tool once for every bus listed here. The bus's name becomes the end of the
// test's name, so it must be unique and may hold only letters, digits and underscores, as
// GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Buses, Tool, ::testing::Values(kSpi, kI2c, kSpiSb),
                         [](const ::testing::TestParamInfo<Bus> &info) {
                           return std::string(info.param.name);
                         });

// ---- on SPI: refusals, module failures, power, plots, info, help ---------

class ToolOnSpi : public Tool {};

// A text with a NUL byte between `before` and `after`.
std::string with_nul(const std::string &before, const std::string &after) {
  // The NUL is added as a single character. Written inside a string literal it would end the text
  // there when the literal is turned into a std::string, and `after` would be lost.
  return before + '\0' + after;
}

// One bad command line and how it must be turned down. A new case needs a name of its own, because
// the name also makes the name of its input file.
struct Refusal {
  const char *name;
  std::vector<std::string> args;  // "@" stands for the input file
  std::string file;
  int exit;
  // Searched for anywhere in standard error. Messages about a file can therefore start at ":2:",
  // leaving out the scratch directory's path, which differs between runs.
  std::string message;
};

TEST_P(ToolOnSpi, RefusesBadInputWithItsExitCodeAndSendsNothing) {
  // Some of the numbers: 1000000 + 1000000 + 1000 is 2001000 us, just over the limit of 2000000.
  // The Pronto header announcing 2 pairs asks for 4 + 2 * 2 = 8 words, and the text has 4 + 2 = 6.
  // A line number in a message is that of the faulty value, as with -4500 on the second line of
  // the JSON text.
  const std::vector<Refusal> refusals = {
      {"entry_zero",
       {"send", "9000", "0", "560"},
       "",
       2,
       "nolu-ir send: entry 2 (counted from 1) is 0 us; every entry must be "
       "more than 0; nothing sent\n"},
      {"entry_zero_in_a_file",
       {"send", "-f", "@"},
       "+560\n+9000 -0 +560\n",
       2,
       "nolu-ir send: code 2: entry 2 (counted from 1) is 0 us; every entry "
       "must be more than 0; nothing sent\n"},
      {"entry_negative",
       {"send", "-f", "@"},
       "{\"durations_us\": [9000,\n -4500, 560]}",
       2,
       ":2: entry 2 of durations_us is -4500: it must be more than 0\n"},
      {"first_entry_a_space",
       {"send", "--", "-9000", "4500"},
       "",
       2,
       "nolu-ir send: argument 1: -9000 is a space where a mark is expected"},
      {"total_over_two_seconds",
       {"send", "1000000", "1000000", "1000"},
       "",
       2,
       "nolu-ir send: the code lasts 2001000 us; the platform sends at most "
       "2000000 us in one transmit; nothing sent\n"},
      {"carrier_out_of_range",
       {"send", "--carrier", "25000", "560"},
       "",
       2,
       "nolu-ir send: carrier 25000 Hz is outside the module's range "
       "30000-56000 Hz; nothing sent (--any-carrier sends it anyway)\n"},
      {"carrier_of_the_code_out_of_range",
       {"send", "-f", "@"},
       "carrier 60000\npulse 560\n",
       2,
       "carrier 60000 Hz is outside the module's range"},
      {"pronto_other_preamble",
       {"send", "-f", "@"},
       "0100 006D 0001 0000 0015 0015\n",
       2,
       ":1: Pronto preamble 0100 is not 0000: only the raw learned form can be "
       "read\n"},
      {"pronto_count_mismatch",
       {"send", "-f", "@"},
       "0000 006D 0002 0000\n0015 0015\n",
       2,
       ":1: the header announces 2 once and 0 repeat burst pairs (8 words in "
       "all), but the code has 6 words\n"},
      {"pronto_zero_frequency",
       {"send", "-f", "@"},
       "0000 0000 0001 0000 0015 0015\n",
       2,
       ":1: the frequency word is 0000: a Pronto code needs a carrier\n"},
      {"mixed_up_signs",
       {"send", "-f", "@"},
       "+9000 -4500 +560\n+9000 +4500 +560\n",
       2,
       ":2: +4500 is a mark where a space is expected"},
      {"unknown_option",
       {"send", "--bogus", "560"},
       "",
       2,
       "nolu-ir send: unknown option --bogus\nTry 'nolu-ir send --help'.\n"},
      {"option_after_durations",
       {"send", "560", "--carrier", "36000"},
       "",
       2,
       "argument 2 \"--carrier\" is not a duration: options go before the "
       "durations"},
      {"no_code", {"send"}, "", 2, "nolu-ir send: no code given"},
      {"keymap_without_a_key",
       {"send", "--keymap", "@"},
       "[[protocols]]\nprotocol = \"nec\"\n[protocols.scancodes]\n"
       "0x0408 = \"KEY_POWER\"\n",
       2,
       "nolu-ir send: a key name is missing: --keymap FILE sends one key, as "
       "in \"--keymap tv.toml KEY_POWER\" ('nolu-ir keys FILE' lists them)\n"
       "Try 'nolu-ir send --help'.\n"},
      {"both_inputs",
       {"send", "-f", "@", "560"},
       "560\n",
       2,
       "give durations or -f FILE, not both"},
      {"missing_file",
       {"send", "-f", "/nonexistent/codes.txt"},
       "",
       2,
       "nolu-ir send: cannot read /nonexistent/codes.txt: No such file or "
       "directory\n"},
      {"endless_input",
       {"send", "-f", "/dev/zero"},
       "",
       2,
       "nolu-ir send: /dev/zero is larger than 16 MiB: that is no file of "
       "codes\n"},
      {"bad_repeat",
       {"send", "--repeat", "0", "560"},
       "",
       2,
       "nolu-ir send: --repeat wants a count of 1 or more"},
      {"learn_unknown_option",
       {"learn", "-x"},
       "",
       2,
       "nolu-ir learn: unknown option -x\n"},
      {"learn_bad_format",
       {"learn", "--format", "raw"},
       "",
       2,
       "--format is compact, lines, pronto or json, not \"raw\""},
      {"learn_bad_timeout",
       {"learn", "--timeout", "soon"},
       "",
       2,
       "--timeout wants seconds"},
      {"missing_option_value",
       {"learn", "--poll"},
       "",
       2,
       "nolu-ir learn: option --poll needs a value\n"},
      {"unknown_command",
       {"blink"},
       "",
       2,
       "nolu-ir: unknown command \"blink\"\n"},
      {"ambiguous_option",
       {"learn", "--p", "5"},
       "",
       2,
       "nolu-ir learn: option --p is ambiguous: it may be --poll or --plot\n"
       "Try 'nolu-ir learn --help'.\n"},
      {"ambiguous_option_with_a_value",
       {"send", "--h=x", "560"},
       "",
       2,
       "nolu-ir send: option --h is ambiguous: it may be --hal or --help\n"},
      // A NUL byte is shown, and so is what follows it.
      {"nul_byte_in_a_duration",
       {"send", "-f", "@"},
       with_nul("+9000 -45", "00 +560\n"),
       2,
       ":1: \"45\\x0000\" is not a whole number\n"},
      {"nul_byte_as_a_json_value",
       {"send", "-f", "@"},
       with_nul("{\"durations_us\": [", " 1]}"),
       2,
       ":1: unexpected '\\x00' in the JSON text\n"},
  };
  for (const Refusal &c : refusals) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    for (std::string &a : args)
      if (a == "@") a = file(std::string(c.name) + ".txt", c.file);
    const Result r = tool(args);
    EXPECT_EQ(r.code, c.exit) << r;
    EXPECT_TRUE(has(r.err, c.message)) << "wanted: " << c.message << "\n" << r;
    // This matters most for input with several codes: in entry_zero_in_a_file the first code is
    // good and only the second is refused, yet not even the first may be sent. All codes have to
    // be checked before the first transmit.
    EXPECT_TRUE(stand_in_emissions(r.err).empty()) << r;
    expect_left_idle(r);
  }
}

TEST_P(ToolOnSpi, ModuleFailuresNameTheFunctionAndWhatItsCodeMeans) {
  Launch launch;
  launch.env = env("", dir_ + "/absent");
  Result r = tool({"send", "560"}, launch);
  EXPECT_TRUE(
      ended(r, 1, r.err,
            "nolu-ir send: 1 entries, 560 us at 38000 Hz: transmit "
            "returned -1: configuration /system/etc/nolu_config: No such "
            "file or directory; to do: install the configuration file"));
  // Longer than the chip's buffer: the module refuses it.
  std::vector<std::string> long_code = {"send"};
  // 2101 entries of 100 us last 210100 us, far below the tool's limit of two seconds. The code
  // therefore passes the tool's own checks, and it is the module that refuses it for having more
  // than 2048 entries.
  for (int i = 0; i < 2101; ++i) long_code.push_back("100");
  r = tool(long_code);
  EXPECT_TRUE(ended(r, 1, r.err,
                    "2101 entries, 210100 us at 38000 Hz: transmit "
                    "returned -2: the pattern is too long: at most 2048 "
                    "entries\n"));
  EXPECT_TRUE(stand_in_emissions(r.err).empty()) << r;

  // A carrier the chip cannot take, and one whose divider it cannot hold.
  r = tool({"send", "--any-carrier", "-c", "70000", "9000", "4500", "560"});
  EXPECT_TRUE(ended(r, 1, r.err,
                    "3 entries, 14060 us at 70000 Hz: transmit returned "
                    "-22: refused, nothing sent"));
  // At 150 Hz the divider would be 12000000 / 150 = 80000. At 184 Hz, the lowest carrier that info
  // reports for this clock, it is 65217. --any-carrier lifts only the tool's own range check, so
  // the request reaches the module and fails there.
  r = tool({"send", "--any-carrier", "-c", "150", "20000", "20000", "20000"});
  EXPECT_TRUE(ended(r, 1, r.err,
                    "3 entries, 60000 us at 150 Hz: transmit returned -7: "
                    "the chip could not be driven"));
  EXPECT_TRUE(stand_in_emissions(r.err).empty()) << r;

  // `launch` still carries the missing configuration, so learning fails in its first call to the
  // module. The long wait for a code must not begin.
  r = tool({"learn", "--timeout", "1"}, launch);
  EXPECT_TRUE(ended(r, 1, r.err,
                    "nolu-ir learn: DeviceInit returned -1: configuration "
                    "/system/etc/nolu_config: No such file or directory; to "
                    "do: install the configuration file"));
  expect_left_idle(r);
  // For info a missing configuration is a finding to report and not a failure: it exits with 0 and
  // calls unknown what it cannot tell without the file.
  r = tool({"info"}, launch);
  EXPECT_TRUE(ended(r, 0, r.out,
                    "configuration file  /system/etc/nolu_config\n  missing "
                    "or unreadable (No such file or directory)"));
  EXPECT_TRUE(has(r.out, "self-learning       unknown")) << r;
  EXPECT_TRUE(has(r.out,
                  "carriers            unknown without the "
                  "configuration file\n"))
      << r;

  // Started directly rather than through tool(), because this run has to give its own --hal path
  // instead of that of the module under test.
  r = run_nolu_ir({"--hal", "/nonexistent/consumerir.default.so", "info"},
                  {env()});
  EXPECT_TRUE(ended(r, 1, r.err,
                    "nolu-ir info: cannot load "
                    "/nonexistent/consumerir.default.so"));
}

// ---- outputs that cannot be written ---------------------------------------

// The NEC frame of address 0x04, command 0x08 as the kernel's encoder
// makes it.
std::vector<uint32_t> nec_0408_frame() {
  return nec_test::nec_encoder_frame(0x04, 0x08);
}

// Durations joined by commas.
std::string joined(const std::vector<uint32_t> &d) {
  std::string s;
  // The comma goes before every value but the first, so {9000, 4500} gives "9000,4500" and an
  // empty list gives an empty string. This is the list that follows the carrier and colon in
  // NOLU_SIM_REMOTE.
  for (uint32_t v : d) s += (s.empty() ? "" : ",") + std::to_string(v);
  return s;
}

struct OutputCase {
  const char *name;
  std::vector<std::string> args;  // "@" stands for a file of a NEC code
  bool stdout_full;               // standard output is /dev/full
  bool on_module;                 // run with --hal (every command but decode)
  std::string message;            // on standard error
  std::string kept_on_stdout;     // what still reaches standard output
  std::string kept_on_stderr;     // what goes to standard error instead
};

TEST_P(ToolOnSpi, AnOutputThatCannotBeWrittenFailsAndKeepsTheCode) {
  // The remote sends the NEC frame; the chip measures 38095 Hz.
  const nolu_tool::Code code{38095, nec_0408_frame(), 0};
  const std::string learned = nolu_tool::format_compact(code);
  std::string pronto, error;
  // learn adds an off time after the last mark before it writes Pronto. The expected text needs
  // the same step, or its last word would differ.
  ASSERT_TRUE(nolu_tool::format_pronto(nolu_tool::with_pronto_lead_out(code),
                                       &pronto, &error));
  // /dev/full can be opened like any file and fails only when written to. The errors below thus
  // come after the code has been learned or sent, when it would be lost if the tool just gave up.
  const std::string full = "No space left on device";
  // The pattern in the learn cases: if standard output fails the code goes to standard error, if
  // the -o file fails it goes to standard output, and if only the plot fails it still goes to
  // standard output as usual. For send the message keeps the transmit's result, which could not be
  // printed either.
  const std::vector<OutputCase> cases = {
      {"learn_to_standard_output",
       {"learn"},
       true,
       true,
       "nolu-ir learn: cannot write standard output: " + full +
           "; the learned code follows on standard error\n",
       "",
       learned},
      {"learn_pronto_to_standard_output",
       {"learn", "-F", "pronto"},
       true,
       true,
       "nolu-ir learn: cannot write standard output: " + full +
           "; the learned code follows on standard error\n",
       "",
       pronto},
      {"learn_to_a_file",
       {"learn", "-o", "/dev/full"},
       false,
       true,
       "nolu-ir learn: cannot write /dev/full: " + full +
           "; the learned code follows on standard output\n",
       learned,
       ""},
      {"learn_decoded_to_a_file",
       {"learn", "--decode", "-o", "/dev/full"},
       false,
       true,
       "nolu-ir learn: cannot write /dev/full: " + full +
           "; the learned code follows on standard output\n",
       "nec:0x0408\n",
       ""},
      {"learn_plot",
       {"learn", "--plot", "/dev/full"},
       false,
       true,
       "nolu-ir learn: cannot write /dev/full: " + full + "\n",
       learned,
       ""},
      {"decode_to_standard_output",
       {"decode", "-f", "@"},
       true,
       false,
       "nolu-ir decode: cannot write standard output: " + full + "\n",
       "",
       ""},
      {"send_to_standard_output",
       {"send", "9000", "4500", "560"},
       true,
       true,
       "nolu-ir send: cannot write standard output: " + full +
           "; 3 entries, 14060 us at 38000 Hz: transmit returned 0: sent\n",
       "",
       ""},
      {"send_plot",
       {"send", "--plot", "/dev/full", "9000", "4500", "560"},
       false,
       true,
       "nolu-ir send: cannot write /dev/full: " + full + "\n",
       "",
       ""},
      {"info_to_standard_output",
       {"info"},
       true,
       true,
       "nolu-ir info: cannot write standard output: " + full + "\n",
       "",
       ""},
  };
  const std::string nec = file("nec.txt", learned);
  for (const OutputCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    for (std::string &a : args)
      if (a == "@") a = nec;
    Launch launch;
    // Every case gets the remote, so that each learn receives the same frame; the commands that do
    // not learn have no use for it.
    launch.env = env("38000:" + joined(code.durations_us));
    if (c.stdout_full) launch.output_path = "/dev/full";
    const Result r =
        c.on_module ? tool(args, launch) : run_nolu_ir(args, launch);
    EXPECT_TRUE(ended(r, 2, r.err, c.message));
    // Compared as a whole, so nothing besides the rescued code may appear on standard output.
    EXPECT_EQ(r.out, c.kept_on_stdout) << r;
    // The two texts are searched for as one, so the code must come directly after the message that
    // announces it.
    EXPECT_TRUE(has(r.err, c.message + c.kept_on_stderr)) << r;
    if (c.on_module) expect_left_idle(r);
  }
}

TEST_P(ToolOnSpi, LearnRefusesAnOutputItCannotWriteBeforeLearning) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"learn", "-o", "/nonexistent/x"},
       "nolu-ir learn: cannot write /nonexistent/x: No such file or "
       "directory; nothing learned\n"},
      {{"learn", "--plot", "/nonexistent/p.svg"},
       "nolu-ir learn: cannot write /nonexistent/p.svg: No such file or "
       "directory; nothing learned\n"},
      {{"learn", "--decode", "-o", dir_},
       "nolu-ir learn: cannot write " + dir_ +
           ": Is a directory; nothing learned\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[2]);
    Launch launch;
    // A code is waiting at the receiver, so a tool that started learning before it tried its
    // outputs would succeed in learning, and the checks below would show it.
    launch.env = env("38000:9000,4500,560,1690,560,20000");
    launch.env.push_back("NOLU_SIM_TRACE=stderr");
    const Result r = tool(c.args, launch);
    EXPECT_TRUE(ended(r, 2, r.err, c.message));
    EXPECT_TRUE(r.out.empty()) << r;
    EXPECT_FALSE(has(r.err, "learned 5 entries")) << r;
    // The chip was never reached: no frame crossed the bus, no power.
    EXPECT_FALSE(has(r.err, "spi-")) << r;
    // Power -1 means that the module was never asked to power the chip. A 0 here would show that
    // it had been switched on and off again.
    EXPECT_TRUE(has(r.err, "at exit: open 0, learning 0, power -1\n")) << r;
  }
}

TEST_P(ToolOnSpi, LearnLeavesItsOutputsAloneWhenNothingWasLearned) {
  // Opened before learning, an output is not emptied, nor left behind when
  // learn made it, unless a code comes.
  const std::string kept = file("kept.txt", "an earlier code\n");
  const std::string made = path("made.svg");
  // One run covers both cases: `kept` exists beforehand and must keep its text, while `made` does
  // not exist and must not exist afterwards. With no remote, the short wait is sure to end without
  // a code.
  const Result r = tool(
      {"learn", "--timeout", "0.1", "--poll", "5", "-o", kept, "--plot", made});
  EXPECT_TRUE(ended(r, 3, r.err, "nothing learned within 0.1 s"));
  EXPECT_EQ(read_file(kept), "an earlier code\n");
  EXPECT_NE(access(made.c_str(), F_OK), 0) << made << " was left behind";
  expect_left_idle(r);
}

TEST_P(ToolOnSpi, StandardInputIsCalledSoInItsErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string input_path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"send", "-f", "-"},
       dir_,
       "nolu-ir send: cannot read standard input: Is a directory\n"},
      {{"decode", "-f", "-"},
       dir_,
       "nolu-ir decode: cannot read standard input: Is a directory\n"},
      {{"send", "-f", "-"},
       "/dev/zero",
       "nolu-ir send: standard input is larger than 16 MiB: that is no file "
       "of codes\n"},
  };
  // A directory can be opened for reading but not read, so the error appears only at the first
  // read. /dev/zero never ends, so the tool has to stop at its size limit instead of reading to
  // the end of the input.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " < " + c.input_path);
    Launch launch(env());
    launch.input_path = c.input_path;
    const Result r = c.args[0] == "decode" ? run_nolu_ir(c.args, launch)
                                           : tool(c.args, launch);
    EXPECT_TRUE(ended(r, 2, r.err, c.message));
    EXPECT_TRUE(stand_in_emissions(r.err).empty()) << r;
  }
}

// Files whose size needs 64 bits, on 32-bit targets too: one to read is
// refused by its size as any large file is, and one learned into is emptied
// first and holds the code alone.
TEST_P(ToolOnSpi, FilesOfThreeGibibytesAreReadAndReplacedAsAnyOther) {
  const std::string path = dir_ + "/large";
  // Extending an empty file by its length alone writes no data, so on a file system with sparse
  // files the 3 GiB take hardly any room or time. It returns false where that is not possible, and
  // the test is then skipped.
  const auto make_large = [&path]() {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
#ifdef __GLIBC__
    // 3 << 30 is 3221225472, more than the 2147483647 that a signed 32-bit offset can hold. The
    // shift is done in the 64-bit type for that reason, and glibc's explicit 64-bit call is used
    // whatever the default width of off_t.
    const int sized = ftruncate64(fd, off64_t{3} << 30);
#else
    const int sized = ftruncate(fd, off_t{3} << 30);
#endif
    close(fd);
    return sized == 0;
  };
  if (!make_large()) GTEST_SKIP() << "no sparse file of 3 GiB here: " << strerror(errno);
  for (const char *command : {"send", "decode"}) {
    SCOPED_TRACE(command);
    const std::vector<std::string> args = {command, "-f", path};
    const Result r = std::string(command) == "decode" ? run_nolu_ir(args, Launch(env()))
                                                      : tool(args, Launch(env()));
    EXPECT_TRUE(ended(r, 2, r.err,
                      "nolu-ir " + std::string(command) + ": " + path +
                          " is larger than 16 MiB: that is no file of codes\n"));
    EXPECT_TRUE(stand_in_emissions(r.err).empty()) << r;
  }
  // Learned once to standard output to obtain the expected text. The second run hears the same
  // remote, so the file must hold exactly these bytes.
  const Result shown = tool({"learn"}, Launch(env("38000:560,560,560")));
  ASSERT_EQ(shown.code, 0) << shown;
  ASSERT_FALSE(shown.out.empty()) << shown;
  const Result learned =
      tool({"learn", "-o", path}, Launch(env("38000:560,560,560")));
  EXPECT_EQ(learned.code, 0) << learned;
#ifdef __GLIBC__
  struct stat64 st;
  ASSERT_EQ(stat64(path.c_str(), &st), 0) << strerror(errno);
#else
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << strerror(errno);
#endif
  // The size is checked before the content is read. If the file had not been emptied it would
  // still be 3 GiB long, and the ASSERT stops the test before read_file() would load all of it.
  ASSERT_EQ(static_cast<uint64_t>(st.st_size), shown.out.size()) << learned;
  EXPECT_EQ(read_file(path), shown.out) << learned;
  unlink(path.c_str());
}

TEST_P(ToolOnSpi, LearnPowersTheChipAndPowersItOffAgain) {
  Launch launch;
  // The exact "power 0" is needed here, because expect_left_idle() would also accept -1, the
  // report of a chip that was never powered at all.
  launch.env = env("38000:560,560,560");
  const Result r = tool({"learn"}, launch);
  ASSERT_EQ(r.code, 0) << r;
  // SPI with power management: PowerOn was asked, and PowerOff last.
  EXPECT_TRUE(has(r.err,
                  "nolu sim: /dev/spidev0.0 at exit: open 0, learning "
                  "0, power 0\n"))
      << r;
}

// ---- Pronto's lead-out ---------------------------------------------------

struct LeadOutCase {
  const char *name;
  // Marks stand at the first, third and every other odd place, so an even number of values means
  // that the last one is a silence.
  std::vector<uint32_t> sent;  // by the remote, a trailing silence last
  uint32_t lead_out_us;        // the last off time of the Pronto code
};

uint32_t sum(const std::vector<uint32_t> &d) {
  uint32_t total = 0;
  for (uint32_t v : d) total += v;
  return total;
}

// A learned code that ends on its last mark is written in Pronto with an
// off time after that mark, never 0000 (a 0 us entry read back): when it
// decodes, the rest of its protocol's period after its last frame (NEC: 108
// ms from the start of one frame to the next); otherwise 125 ms. A code
// with a trailing silence keeps its own.
TEST_P(ToolOnSpi, LearnWritesProntoWithALeadOutAfterTheLastMark) {
  const std::vector<uint32_t> nec = nec_0408_frame();
  std::vector<uint32_t> repeated = nec;
  // Fills the time from the end of the frame up to 108 ms after its start, which is where the
  // repeat frame has to begin for the two to be decoded together.
  repeated.push_back(108000 - sum(nec));
  const std::vector<uint32_t> repeat_frame = {9000, 2250, 563};
  repeated.insert(repeated.end(), repeat_frame.begin(), repeat_frame.end());
  // After the repeat the lead-out is counted from the start of the last frame: 9000 + 2250 + 563
  // is 11813, which leaves 108000 - 11813 = 96187 us.
  const std::vector<LeadOutCase> cases = {
      {"nec_frame", nec, 108000 - sum(nec)},
      {"nec_frame_and_a_repeat", repeated, 108000 - sum(repeat_frame)},
      {"no_protocol", {9000, 4500, 560, 560, 560}, 125000},
      {"with_its_own_silence", {9000, 4500, 560, 560, 560, 30000}, 30000},
  };
  for (const LeadOutCase &c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch;
    launch.env = env("38000:" + joined(c.sent));
    const Result r = tool({"learn", "-F", "pronto"}, launch);
    ASSERT_EQ(r.code, 0) << r;
    // Past the header every word is a time of more than 0 cycles.
    std::vector<std::string> words;
    // Splits at spaces and line ends. Separators in a row give no empty words, and a last word
    // without a separator after it is still taken before the loop ends.
    for (size_t at = 0; at < r.out.size();) {
      const size_t end = r.out.find_first_of(" \n", at);
      if (end > at) words.push_back(r.out.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    ASSERT_GT(words.size(), 4u) << r.out;
    // The first four words are the header, in which 0000 is normal: it is the preamble, and it is
    // also the count of a section with no pairs. The rule against zero holds only from the fifth
    // word on.
    for (size_t i = 4; i < words.size(); ++i)
      EXPECT_NE(words[i], "0000") << "word " << i + 1 << " of " << r.out;
    // Read back: the code as sent, within Pronto's rounding, and the
    // lead-out as its trailing silence.
    std::vector<nolu_tool::Code> back;
    std::string error;
    ASSERT_TRUE(nolu_tool::parse_text(r.out, "learned", &back, &error))
        << error;
    ASSERT_EQ(back.size(), 1u);
    // Kept signed, as are the values compared below: the difference of two uint32_t would wrap
    // round to a huge number whenever the value read back is the smaller one.
    const long shift = nolu_tool::pronto_max_shift_us(38095);
    // Drops a trailing silence from the count: 5 values give 5 - 0, and 6 values give 6 - 1, also
    // 5. The silence is compared with the timeout further down instead.
    const size_t marks_and_spaces = c.sent.size() - (c.sent.size() + 1) % 2;
    ASSERT_EQ(back[0].durations_us.size(), marks_and_spaces);
    for (size_t i = 0; i < marks_and_spaces; ++i)
      EXPECT_LE(std::labs(static_cast<long>(back[0].durations_us[i]) -
                          static_cast<long>(c.sent[i])),
                shift)
          << "entry " << i + 1;
    EXPECT_LE(std::labs(static_cast<long>(back[0].timeout_us) -
                        static_cast<long>(c.lead_out_us)),
              shift)
        << back[0].timeout_us;
  }
}

TEST_P(ToolOnSpi, SendStoppedBySignalEndsBetweenTransmits) {
  Launch launch(env());
  launch.signal = SIGINT;
  // The signal is sent once the second transmit is reported, so at least one is complete. The gap
  // of 50 ms between transmits leaves plenty of the hundred still to come when it arrives.
  launch.signal_when = "send 2 of 100: ";
  const Result r =
      tool({"send", "--repeat", "100", "--gap", "50000", "9000", "4500", "560"},
           launch);
  EXPECT_TRUE(r.exited) << r;
  EXPECT_TRUE(ended(r, 130, r.err, "nolu-ir send: stopped by a signal\n"));
  // Every transmit that began finished, and no later one began.
  const size_t sent = stand_in_emissions(r.err).size();
  EXPECT_GE(sent, 1u) << r;
  EXPECT_LT(sent, 100u) << r;
  // Both sides have to agree: a transmit reported without an emission, or an emission without a
  // report, would mean that the signal had cut one short.
  EXPECT_EQ(count(r.out, "transmit returned 0"), sent) << r;
  expect_left_idle(r);
}

// ---- plots ---------------------------------------------------------------

TEST_P(ToolOnSpi, PlotsAreWellFormedSvgWithOneMarkPerMark) {
  const std::string sent = path("sent.svg");
  Result r = tool({"send", "--plot", sent, "9000", "4500", "560", "1690", "560",
                   "560", "560"});
  ASSERT_EQ(r.code, 0) << r;
  Document plot = parse(read_file(sent));
  EXPECT_TRUE(plot.well_formed) << plot.error;
  // Of the seven values the first, third, fifth and seventh are marks, hence four. The learned
  // code below has marks at 9000, 560 and 560, hence three; its closing silence adds none.
  EXPECT_EQ(with_class(plot, "rect", "mark").size(), 4u);

  const std::string learned = path("learned.svg");
  Launch launch;
  launch.env = env("38000:9000,4500,560,1690,560,20000");
  r = tool({"learn", "--plot", learned}, launch);
  ASSERT_EQ(r.code, 0) << r;
  plot = parse(read_file(learned));
  EXPECT_TRUE(plot.well_formed) << plot.error;
  EXPECT_EQ(with_class(plot, "rect", "mark").size(), 3u);
}

// ---- info, help, version, the default module -----------------------------

TEST_P(ToolOnSpi, InfoShowsTheModuleItsSettingsAndTheLimits) {
  const Result r = tool({"info"});
  ASSERT_EQ(r.code, 0) << r;
  // Each text is searched for by itself, so their order is not tested, but the spacing between
  // label and value is. Widening a column in the output means changing these strings.
  for (const char *line :
       {"module              " NOLU_MODULE_PATH "\n",
        "  id                consumerir\n", "  name              Demo IR HAL\n",
        "  module API        1.0\n", "  HAL API           1.0\n",
        "carrier ranges      30000-56000 Hz\n",
        "self-learning       configured (SELF_LEARNING 1)\n",
        "  SYSTEM_CLK           12000000 Hz\n",
        "  DEVICE_NAME          /dev/spidev0.0\n",
        "  I2C_DEVICE_ADDRESS   0x48\n", "  PROTOCOL             1 (SPI)\n",
        "  POWER_MANAGEMENT     1 (on)\n",
        "  PAYLOAD_LENGTH       4096 bytes per transfer\n",
        "  ENABLE_SB            0 (off)\n",
        "  entries             at most 2048 per pattern\n",
        "  total               at most 2000000 us per transmit",
        "  carriers            184 to 65535 Hz at the 12000000 Hz chip clock"})
    EXPECT_TRUE(has(r.out, line)) << "missing: " << line << "\n" << r;
  // Reading the settings touches no hardware.
  EXPECT_TRUE(has(r.err,
                  "nolu sim: /dev/spidev0.0 at exit: open 0, learning "
                  "0, power -1\n"))
      << r;
}

TEST_P(ToolOnSpi, InfoShowsWhatTheModuleDoesNotFind) {
  // "DEVICE_NAME" before "SYSTEM_CLK": the module finds the clock only.
  Launch launch;
  launch.env = env(
      "",
      file("reordered", "DEVICE_NAME=/dev/spidev0.0\nSYSTEM_CLK=12000000\n"));
  const Result r = tool({"info"}, launch);
  ASSERT_TRUE(ended(r, 0, r.out, "  SYSTEM_CLK           12000000 Hz\n"));
  EXPECT_TRUE(has(r.out,
                  "  DEVICE_NAME          not found: the module opens no "
                  "node, and every connection fails (DeviceInit and "
                  "transmit return -1)\n"))
      << r;
  EXPECT_TRUE(
      has(r.out, "  PROTOCOL             not found: the bus stays SPI\n"))
      << r;

  // As it says: even with a file called "DEVICE_NAME" where the tool runs,
  // which the module could open, the transmit and learning fail at once.
  file("DEVICE_NAME", "");
  // The name is relative, so the tool has to run in the directory where that file was just made
  // for it to be found at all. `launch` also keeps the reordered configuration for the send and
  // learn runs below.
  launch.cwd = dir_;
  Result sent = tool({"send", "560"}, launch);
  EXPECT_TRUE(ended(sent, 1, sent.err, "transmit returned -1: "));
  EXPECT_TRUE(stand_in_emissions(sent.err).empty()) << sent;
  sent = tool({"learn", "--timeout", "1"}, launch);
  EXPECT_TRUE(ended(sent, 1, sent.err, "DeviceInit returned -1: "));
}

// nolu-ir keys: every entry in file order, what it sends, and why those
// that send nothing do not.
TEST_P(ToolOnSpi, KeysListsAKeymapAndMarksWhatCannotBeSent) {
  const std::string tv = file("tv.toml", R"(# a remote
[[protocols]]
name = "tv"
protocol = "rc5"
variant = "rc5"
[protocols.scancodes]
0xeb01 = "KEY_POWER"
0x0739 = "KEY_POWER"
0x0700 = "KEY_MUTE"
[[protocols]]
protocol = "raw"
[[protocols.raw]]
keycode = "KEY_OK"
raw = "+3000 -1000 +500"
[[protocols.raw]]
keycode = "KEY_BAD"
raw = "+500 +500"
[[protocols]]
protocol = "pulse_distance"
[protocols.scancodes]
0x1 = "KEY_X"
)");
  // keys reads no module: no --hal.
  const auto keys = [&](const std::vector<std::string> &args) {
    return run_nolu_ir(args, {env()});
  };
  Result r = keys({"keys", tv});
  EXPECT_EQ(r.code, 0) << r;
  // The unusable entries are part of the listing. As long as one entry can be used they are no
  // error, so the command must not complain about them on standard error.
  EXPECT_EQ(r.err.find("nolu-ir keys"), std::string::npos) << r;
  // The protocols the tool knows, which the last table's line lists, end
  // that line.
  const std::string listed =
      tv + ":2: table \"tv\", protocol \"rc5\", variant \"rc5\"\n"
           "     7  KEY_POWER                0xeb01               unusable: "
           "rc5:0xeb01 is outside rc5's scancode mask 0x1f7f\n"
           "     8  KEY_POWER                rc5:0x0739\n"
           "     9  KEY_MUTE                 rc5:0x0700\n" +
      tv + ":10: table, protocol \"raw\"\n"
           "    12  KEY_OK                   raw, 3 durations\n"
           "    15  KEY_BAD                  raw                  unusable: "
           "raw: a space is expected at entry 2, not '+'\n" +
      tv + ":18: table, protocol \"pulse_distance\": unusable: protocol "
           "'pulse_distance' is not one this tool can send or decode; it "
           "knows nec, ";
  const std::string last =
      "\n    21  KEY_X                    0x1                  unusable: "
      "its table's protocol\n"
      "3 entries usable, 3 unusable\n";
  EXPECT_EQ(r.out.substr(0, listed.size()), listed) << r;
  // Makes sure that the beginning and the end checked here do not overlap, and that the
  // subtraction below cannot go under zero.
  ASSERT_GT(r.out.size(), listed.size() + last.size()) << r;
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r;
  // The first line end after the fixed beginning must be the one that `last` starts with. Only the
  // rest of that one line, the list of protocols, may thus stand between the two parts, and it can
  // grow without changing this test.
  EXPECT_EQ(r.out.find('\n', listed.size()), r.out.size() - last.size())
      << r;

  // Nothing usable: listed, then refused as send refuses it.
  const std::string none =
      file("none.toml",
           "[[protocols]]\nprotocol = \"rc5\"\nvariant = \"rc5\"\n"
           "[protocols.scancodes]\n0xeb01 = \"KEY_POWER\"\n");
  r = keys({"keys", none});
  EXPECT_EQ(r.code, 2) << r;
  // The listing is still written in full before the refusal, so the user can see why each entry
  // was turned down.
  EXPECT_TRUE(has(r.out, "0 entries usable, 1 unusable\n")) << r;
  EXPECT_TRUE(has(r.err, "nolu-ir keys: " + none +
                             ":5: KEY_POWER: rc5:0xeb01 is outside rc5's "
                             "scancode mask 0x1f7f; the keymap has no other "
                             "entry this tool can use\n"))
      << r;

  // A key name with a line end in it stays on its line.
  r = keys({"keys", file("odd.toml",
                         "[[protocols]]\nprotocol = \"nec\"\n"
                         "[protocols.scancodes]\n0x0408 = \"KEY_\\nX\"\n")});
  // In the file the name is written with TOML's escape \n, so the key really contains a line feed.
  // It is shown as \x0a, which keeps the listing at one line for each entry.
  EXPECT_TRUE(ended(r, 0, r.out,
                    "\n     4  KEY_\\x0aX                nec:0x0408\n"))
      << r;

  // No keymap, one that is no TOML, usage.
  for (const auto &c : std::vector<std::pair<std::vector<std::string>,
                                             std::string>>{
           {{"keys"}, "nolu-ir keys: the keymap is missing"},
           {{"keys", tv, tv}, "nolu-ir keys: one keymap at a time"},
           {{"keys", file("bad.toml", "[[protocols]\n")},
            "bad.toml:1: "},
           {{"keys", "/nonexistent/tv.toml"},
            "nolu-ir keys: cannot read /nonexistent/tv.toml: No such file"}}) {
    r = keys(c.first);
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_TRUE(has(r.err, c.second)) << c.second << "\n" << r;
    // These refusals come before anything is listed, unlike a keymap that can be read but has
    // nothing usable in it.
    EXPECT_EQ(r.out, "") << r;
  }
  r = keys({"keys", "--help"});
  EXPECT_TRUE(ended(r, 0, r.out, "Usage: nolu-ir keys KEYMAP\n"));
}

TEST_P(ToolOnSpi, HelpVersionAndTheDefaultModule) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out;
  };
  for (const Case &c :
       std::vector<Case>{{{"--help"}, 0, "Usage: nolu-ir [--hal PATH] COMMAND"},
                         {{"help"}, 0, "Usage: nolu-ir [--hal PATH] COMMAND"},
                         {{"info", "--help"}, 0, "Usage: nolu-ir info"},
                         {{"send", "--help"}, 0, "Usage: nolu-ir send"},
                         {{"learn", "-h"}, 0, "Usage: nolu-ir learn"},
                         {{"--version"}, 0, "nolu-ir " NOLU_VERSION "\n"},
                         {{}, 2, ""}}) {
    // None of these runs is given --hal. A run with no command at all counts as wrong usage and
    // ends with 2, while help that was asked for ends with 0 on standard output.
    const Result r = run_nolu_ir(c.args, {env()});
    EXPECT_EQ(r.code, c.exit) << r;
    EXPECT_TRUE(has(r.out, c.out)) << r;
  }
  // Without --hal on a host the module built beside the tool is found.
  const Result r = run_nolu_ir({"info"}, {env()});
  ASSERT_TRUE(ended(r, 0, r.out, "module              " NOLU_MODULE_PATH "\n"));
}

// ---- both tools: an abbreviation of several long options ------------------

TEST(BothTools, SayAnAbbreviationOfSeveralOptionsIsAmbiguous) {
  // A plain TEST, as the options are refused before any chip or bus matters. "--h" fits both --hal
  // and --help and is ambiguous; "--zz" fits nothing and is unknown, and its "=x" is left out of
  // the message.
  struct Case {
    std::vector<std::string> args;  // the program, then its arguments
    std::string message;
  };
  const std::vector<Case> cases = {
      {{NOLU_IR_TOOL, "--h"},
       "nolu-ir: option --h is ambiguous: it may be --hal or --help\n"},
      {{NOLU_IR_TOOL, "decode", "--zz=x"},
       "nolu-ir decode: unknown option --zz\n"},
      {{NOLU_SIM_TOOL, "--p", "--", "true"},
       "nolu-sim: option --p is ambiguous: it may be --payload, "
       "--power-management or --plot\n"},
      {{NOLU_SIM_TOOL, "--zz", "--", "true"},
       "nolu-sim: unknown option --zz\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    Launch launch;
    launch.on_target = true;
    const Result r = run_program(c.args, launch);
    // For nolu-sim the code 2 also shows that the command after "--" did not decide the result,
    // since `true` would have ended with 0.
    EXPECT_TRUE(ended(r, 2, r.err, c.message));
  }
}

// ToolOnSpi inherits the fixture's helpers from Tool but neither its tests nor its list of buses,
// so it needs values of its own. Its tests expect SPI's node and settings in the output, which is
// why it runs on that bus alone.
INSTANTIATE_TEST_SUITE_P(Spi, ToolOnSpi, ::testing::Values(kSpi),
                         [](const ::testing::TestParamInfo<Bus> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
