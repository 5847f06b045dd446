// nolu-sim run as a user runs it: the built nolu-ir under it on SPI, on
// I2C and in SB mode, sending and learning across processes, with the
// remote's code from files in every text form, the receiver's distortion,
// the bus trace, the report and the plot; the command's exit status passed
// through, what the command leaves running waited for, the run directory
// gone afterwards however the run ends, failed writes of nolu-sim's outputs
// said, paths that hold wherever the command goes, no module for a process
// that lost the stand-in, and bad options and codes refused before
// anything runs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "code.h"
#include "scratch.h"
#include "support/process.h"
#include "support/reports.h"
#include "svg_document.h"
#include "textforms.h"

namespace {

using namespace tool_test;

// nolu-sim with `args`, in this environment with TMPDIR set to `tmpdir`;
// `signal` sent to it after `signal_after_ms`.
Result nolu_sim(const std::vector<std::string> &args, const std::string &tmpdir,
                int signal = 0, int signal_after_ms = 0) {
  std::vector<std::string> argv = {NOLU_SIM_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  Launch launch(environment_without({"TMPDIR=", "NOLU_SIM_", "LD_PRELOAD="}));
  launch.env.push_back("TMPDIR=" + tmpdir);
  launch.signal = signal;
  launch.signal_after_ms = signal_after_ms;
  return run_program(argv, launch);
}

// A shell line run by sh in the environment nolu_sim() gives, with nolu-sim
// as $0, nolu-ir as $1 and `more` after them, for runs that need
// redirections, a pipe or another working directory.
Result nolu_sim_shell(const std::string &line, const std::string &tmpdir,
                      const std::vector<std::string> &more = {}, int signal = 0,
                      int signal_after_ms = 0) {
  std::vector<std::string> argv = {"sh", "-c", line, NOLU_SIM_TOOL,
                                   NOLU_IR_TOOL};
  argv.insert(argv.end(), more.begin(), more.end());
  Launch launch(environment_without({"TMPDIR=", "NOLU_SIM_", "LD_PRELOAD="}));
  launch.env.push_back("TMPDIR=" + tmpdir);
  launch.signal = signal;
  launch.signal_after_ms = signal_after_ms;
  return run_program(argv, launch);
}

nolu_tool::Code parse(const std::string &text) {
  std::vector<nolu_tool::Code> codes;
  std::string error;
  EXPECT_TRUE(nolu_tool::parse_text(text, "output", &codes, &error)) << error;
  return codes.empty() ? nolu_tool::Code{} : codes[0];
}

// The code on the last line of a text (what learn printed after what send
// printed).
nolu_tool::Code learned_code(const std::string &out) {
  const size_t end = out.find_last_not_of('\n');
  const size_t start = end == std::string::npos ? 0 : out.rfind('\n', end);
  return parse(out.substr(start == std::string::npos ? 0 : start + 1));
}

struct Bus {
  const char *name;
  std::vector<std::string> options;
  const char *trace_prefix;  // a frame's direction as the trace shows it
};

void PrintTo(const Bus &bus, std::ostream *os) { *os << bus.name; }

const Bus kSpi{"spi", {}, "spi-write "};
const Bus kI2c{"i2c", {"--bus", "i2c"}, "i2c-write 0x48 "};
const Bus kSpiSb{"spi_sb", {"--sb"}, "spi-write "};

class NoluSim : public ::testing::TestWithParam<Bus>, protected ScratchFiles {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_dir("nolu-sim-test"));
    tmp_ = dir_ + "/tmp";
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    const Result probe = nolu_sim({"--version"}, tmp_);
    if (!probe.started) GTEST_SKIP() << "this host cannot run the built tools";
  }
  void TearDown() override {
    // The runs left nothing in their TMPDIR.
    if (!tmp_.empty()) {
      EXPECT_EQ(entries(tmp_), "") << "left in TMPDIR";
    }
    rmdir(tmp_.c_str());
    remove_dir();
  }

  static std::string entries(const std::string &dir) {
    std::string names;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
          names += std::string(e->d_name) + " ";
      closedir(d);
    }
    return names;
  }

  // nolu-sim with the bus's options, then `options`, then the command.
  Result run(std::vector<std::string> options,
             const std::vector<std::string> &command, int signal = 0,
             int signal_after_ms = 0) {
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    return nolu_sim(args, tmp_, signal, signal_after_ms);
  }

  std::string tmp_;
};

// A shell line run by sh, with nolu-ir as $0 (no path is put into the
// line itself).
std::vector<std::string> shell(const std::string &line) {
  return {"sh", "-c", line, NOLU_IR_TOOL};
}

// ---- send and learn across two processes ---------------------------------

TEST_P(NoluSim, EchoLearnsWhatAnEarlierProcessSent) {
  const Result r = run(
      {"--echo", "--report"},
      shell("\"$0\" send 9000 4500 560 1690 560 && \"$0\" learn --timeout 5"));
  ASSERT_EQ(r.code, 0) << r;
  const std::vector<Emitted> e = nolu_sim_emissions(r.err);
  ASSERT_EQ(e.size(), 1u) << r;
  EXPECT_TRUE(e[0].consistent) << r;
  EXPECT_EQ(e[0].durations_us.size(), 5u) << r;
  // Learned as the chip emitted it, at the carrier the divider gives.
  const nolu_tool::Code learned = learned_code(r.out);
  EXPECT_EQ(learned.durations_us, e[0].durations_us) << r;
  EXPECT_EQ(learned.carrier_hz, e[0].carrier_hz) << r;
  for (size_t i = 0; i < 5; ++i)
    EXPECT_NEAR(e[0].durations_us[i],
                std::vector<uint32_t>({9000, 4500, 560, 1690, 560})[i], 30);

  // Another run starts with nothing emitted: each run's chip is its own.
  const Result alone =
      run({"--echo"}, {NOLU_IR_TOOL, "learn", "--timeout", "0.2"});
  EXPECT_EQ(alone.code, 3) << alone;
}

// ---- the remote's code from a file in every text form --------------------

TEST_P(NoluSim, LearnsTheRemotesCodeFromEveryTextForm) {
  std::string pronto, error;
  ASSERT_TRUE(nolu_tool::format_pronto(
      {38000, {9000, 4500, 560, 1690, 560}, 20000}, &pronto, &error))
      << error;
  const struct {
    const char *form;
    std::string text;
  } cases[] = {
      {"compact",
       "+9000 -4500 +560 -1690 +560 # carrier 36000Hz, timeout 20000\n"},
      {"lines",
       "carrier 40000\npulse 9000\nspace 4500\npulse 560\nspace 1690\npulse "
       "560\ntimeout 20000\n"},
      {"pronto", pronto},
      {"json",
       "{\"carrier_hz\": 56000, \"durations_us\": [9000, 4500, 560, 1690, "
       "560], \"timeout_us\": 20000}\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.form);
    const std::string code = file(std::string("remote.") + c.form, c.text);
    const nolu_tool::Code sent = parse(c.text);
    for (uint32_t distort : {0u, 100u}) {
      SCOPED_TRACE("distortion " + std::to_string(distort));
      std::vector<std::string> options = {"--learn-from", code};
      if (distort) options.insert(options.end(), {"--distort", "100"});
      const Result r = run(options, {NOLU_IR_TOOL, "learn", "--timeout", "5"});
      ASSERT_EQ(r.code, 0) << r;
      const nolu_tool::Code learned = learned_code(r.out);
      // The chip measures the carrier as its clock over a whole divider.
      EXPECT_NEAR(learned.carrier_hz, sent.carrier_hz, sent.carrier_hz / 100.0)
          << r;
      ASSERT_EQ(learned.durations_us.size(), sent.durations_us.size()) << r;
      for (size_t i = 0; i < sent.durations_us.size(); ++i)
        EXPECT_EQ(learned.durations_us[i], i % 2
                                               ? sent.durations_us[i] - distort
                                               : sent.durations_us[i] + distort)
            << "entry " << i + 1 << "\n"
            << r;
      EXPECT_EQ(learned.timeout_us, sent.timeout_us - distort) << r;
    }
  }
}

// The longest code the module learns, 2048 entries with the trailing
// silence, is received whole, each entry where it belongs.
TEST_P(NoluSim, LearnsTheLongestCodeWhole) {
  nolu_tool::Code sent{38000, {}, 20000};
  for (uint32_t i = 0; i < 2047; ++i) sent.durations_us.push_back(300 + i % 97);
  const std::string code = file("long.txt", nolu_tool::format_compact(sent));
  const Result r =
      run({"--learn-from", code}, {NOLU_IR_TOOL, "learn", "--timeout", "5"});
  ASSERT_EQ(r.code, 0) << r;
  const nolu_tool::Code learned = learned_code(r.out);
  EXPECT_EQ(learned.durations_us, sent.durations_us) << r;
  EXPECT_EQ(learned.timeout_us, sent.timeout_us) << r;
}

// The echo with distortion: what is learned is the emission, marks longer
// by the given amount and spaces as much shorter.
TEST_P(NoluSim, DistortShiftsTheEchoedCode) {
  const Result r =
      run({"--echo", "--distort", "80", "--report"},
          shell("\"$0\" send 9000 4500 560 1690 560 560 560 && \"$0\" learn "
                "--timeout 5"));
  ASSERT_EQ(r.code, 0) << r;
  const std::vector<Emitted> e = nolu_sim_emissions(r.err);
  ASSERT_EQ(e.size(), 1u) << r;
  const nolu_tool::Code learned = learned_code(r.out);
  ASSERT_EQ(learned.durations_us.size(), e[0].durations_us.size()) << r;
  for (size_t i = 0; i < learned.durations_us.size(); ++i)
    EXPECT_EQ(learned.durations_us[i],
              e[0].durations_us[i] + (i % 2 ? -80 : 80))
        << "entry " << i + 1;
}

// ---- trace, report, plot -------------------------------------------------

TEST_P(NoluSim, TraceShowsTheFramesOfASendByRegister) {
  const Result r = run({"--trace"}, {NOLU_IR_TOOL, "send", "--carrier", "40000",
                                     "575", "1700", "575"});
  ASSERT_EQ(r.code, 0) << r;
  // 40 kHz at 12 MHz: divider 300 (0x012C), 575 us = 23 ticks, 1700 us =
  // 68 ticks.
  const bool spi = std::string(GetParam().name) != "i2c";
  const std::string p = GetParam().trace_prefix;
  const std::string head = spi ? "02 " : "";
  for (const std::string &line :
       {p + (spi ? "9" : "8") + " DATA+0 " + head + "08 00 17 00 44 00 17 00\n",
        p + (spi ? "5" : "4") + " TX_LENGTH " + head + "00 02 06 00\n",
        p + (spi ? "5" : "4") + " CARRIER_DIVIDER " + head + "00 06 2C 01\n",
        p + (spi ? "4" : "3") + " CONTROL " + head + "00 00 00\n",
        p + (spi ? "4" : "3") + " CONTROL " + head + "00 00 01\n"})
    EXPECT_TRUE(has(r.err, line)) << "missing: " << line << r;
  // The start comes after the upload, the length and the divider.
  EXPECT_LT(r.err.find(" DATA+0 "), r.err.find(" CONTROL "));
  EXPECT_LT(r.err.rfind(" CARRIER_DIVIDER "), r.err.rfind(" CONTROL "));
}

TEST_P(NoluSim, ReportAddsUpTheEmissionsOfAllProcesses) {
  const Result r =
      run({"--report"},
          shell("\"$0\" send -c 40000 9000 4500 575 1700 575 && \"$0\" send -c "
                "40000 --repeat 2 --gap 1000 575 575 575"));
  ASSERT_EQ(r.code, 0) << r;
  // At 40 kHz every duration here is a whole number of carrier cycles:
  // the chip emits exactly what was asked.
  EXPECT_TRUE(has(r.err,
                  "  1. carrier 40000 Hz, 5 entries, 16350 us in all, start "
                  "consistent\n     us: 9000 4500 575 1700 575\n"))
      << r;
  const std::vector<Emitted> e = nolu_sim_emissions(r.err);
  ASSERT_EQ(e.size(), 3u) << r;
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(e[i].carrier_hz, 40000u);
    EXPECT_EQ(e[i].durations_us, std::vector<uint32_t>({575, 575, 575}));
    EXPECT_TRUE(e[i].consistent);
  }
  EXPECT_TRUE(has(r.err, "), 3 emissions\n")) << r;
  EXPECT_FALSE(has(r.err, "noted:")) << r;
  EXPECT_FALSE(has(r.err, "still")) << r;
}

// -1 when the file is not well-formed XML.
int svg_marks(const std::string &path) {
  const Document doc = tool_test::parse(read_file(path));
  return doc.well_formed
             ? static_cast<int>(with_class(doc, "rect", "mark").size())
             : -1;
}

TEST_P(NoluSim, PlotDrawsEachEmissionAsWellFormedSvg) {
  const std::string one = path("one.svg");
  Result r = run({"--plot", one},
                 {NOLU_IR_TOOL, "send", "9000", "4500", "560", "1690", "560"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(svg_marks(one), 3);
  const std::string two = path("two.svg");
  r = run({"--plot", two}, {NOLU_IR_TOOL, "send", "--repeat", "2", "--gap",
                            "1000", "560", "560", "560", "560", "560"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(svg_marks(two), 6);
  // Nothing emitted: said, and no picture.
  const std::string none = path("none.svg");
  r = run({"--plot", none}, {"true"});
  EXPECT_TRUE(ended(
      r, 0, r.err,
      "nolu-sim: nothing was emitted: no plot written to " + none + "\n"));
  EXPECT_NE(access(none.c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Buses, NoluSim, ::testing::Values(kSpi, kI2c, kSpiSb),
                         [](const ::testing::TestParamInfo<Bus> &info) {
                           return std::string(info.param.name);
                         });

// ---- the run itself: settings, exit status, cleanup, refusals -------------

class NoluSimRun : public NoluSim {};

TEST_P(NoluSimRun, WritesTheConfigurationInAPrivateDirectory) {
  const Result r =
      run({"--bus", "i2c", "--node", "/dev/i2c-7", "--payload", "32", "--clock",
           "24000000"},
          {"sh", "-c",
           "stat -c %a \"${NOLU_SIM_CONFIG%/*}\"; cat \"$NOLU_SIM_CONFIG\""});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "700\nSYSTEM_CLK=24000000\nDEVICE_NAME=/dev/i2c-7\n"
            "I2C_DEVICE_ADDRESS=48\nPROTOCOL=2\nPOWER_MANAGEMENT=0\n"
            "PAYLOAD_LENGTH=32\nSELF_LEARNING=1\nENABLE_SB=0\n");
  // The module reads it, and the chip it finds runs at that clock.
  const Result info = run({"--node", "/dev/spidev1.0", "--sb",
                           "--power-management", "--clock", "24000000"},
                          {NOLU_IR_TOOL, "info"});
  ASSERT_EQ(info.code, 0) << info;
  for (const char *line : {"  DEVICE_NAME          /dev/spidev1.0\n",
                           "  ENABLE_SB            1 (SB mode)\n",
                           "  POWER_MANAGEMENT     1 (on)\n",
                           "  SYSTEM_CLK           24000000 Hz\n"})
    EXPECT_TRUE(has(info.out, line)) << "missing: " << line << info;
  const Result sent = run(
      {"--node", "/dev/spidev1.0", "--sb", "--clock", "24000000", "--report"},
      {NOLU_IR_TOOL, "send", "-c", "40000", "575", "575", "575"});
  ASSERT_TRUE(
      ended(sent, 0, sent.err,
            "nolu-sim report: /dev/spidev1.0 (SPI, SB mode), 1 emission\n"
            "  1. carrier 40000 Hz, 3 entries, 1725 us in all, start "
            "consistent\n"));
}

TEST_P(NoluSimRun, PassesTheCommandsExitStatusThrough) {
  const struct {
    std::vector<std::string> command;
    int code;
  } cases[] = {
      {{"true"}, 0},
      {{"sh", "-c", "exit 7"}, 7},
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
      {{NOLU_IR_TOOL, "learn", "--timeout", "0.2"}, 3},
      {{NOLU_IR_TOOL, "send", "0"}, 2},
      {{"/nonexistent/command"}, 127},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command.back());
    const Result r = run({}, c.command);
    EXPECT_EQ(r.code, c.code) << r;
  }
}

// A stop signal sent to nolu-sim goes to the command, which cleans up; the
// run directory goes all the same.
TEST_P(NoluSimRun, PassesStopSignalsOnToTheCommand) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const Result r =
        run({}, {NOLU_IR_TOOL, "learn", "--timeout", "30"}, sig, 300);
    EXPECT_EQ(r.code, 128 + sig) << r;
    EXPECT_LT(r.seconds, 10);
    EXPECT_TRUE(has(r.err,
                    "nolu-ir learn: stopped by a signal; the chip was "
                    "stopped, powered off and closed"))
        << r;
  }
  // A shell that does not catch it ends by it (it goes to the command, not
  // to what the command started).
  const Result r = run({}, {"sh", "-c", "while :; do :; done"}, SIGTERM, 300);
  EXPECT_EQ(r.code, 128 + SIGTERM) << r;
  EXPECT_LT(r.seconds, 10);
}

TEST_P(NoluSimRun, TransmitTakesAsLongAsItsCode) {
  const Result r =
      run({}, {NOLU_IR_TOOL, "send", "200000", "100000", "200000"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_GE(r.seconds, 0.5) << r;
}

TEST_P(NoluSimRun, RefusesBadOptionsAndRunsNothing) {
  const std::string ran = path("ran");
  const std::string mixed = file("mixed.txt", "+9000 -4500\n+560 +560\n");
  const std::string two = file("two.txt", "+560 -560 +560\n+889 -889 +889\n");
  // Codes the stand-in's remote cannot send: an entry of 0 us in each form,
  // and one entry more than the module learns (the silence counted).
  const std::string zero_compact =
      file("zero.txt", "# the power key\n+9000 -0 +560\n");
  const std::string zero_lines =
      file("zero.lines", "carrier 38000\npulse 9000\nspace 4500\npulse 0\n");
  const std::string zero_space = file(
      "zero_space.lines", "carrier 38000\npulse 9000\nspace 0\npulse 560\n");
  const std::string zero_json =
      file("zero.json",
           "{\"carrier_hz\": 38000, \"durations_us\": [9000, 0, 560]}\n");
  const std::string zero_pronto =
      file("zero.pronto", "0000 006D 0002 0000 0157 0000 0015 0AAA\n");
  std::string entries_2050 = "# too long\n+560";
  for (int i = 1; i < 2049; ++i) entries_2050 += i % 2 ? " -560" : " +560";
  entries_2050 += " # carrier 38000Hz, timeout 20000\n";
  const std::string too_long = file("long.txt", entries_2050);
  const std::string not_a_library = file("libtext.so", "not a library\n");
  const struct {
    std::vector<std::string> args;  // a command follows unless it ends on
                                    // an option that needs a value
    std::string message;
  } cases[] = {
      {{"--bogus"},
       "nolu-sim: unknown option --bogus\nTry 'nolu-sim --help'.\n"},
      {{"--bus", "usb"}, "nolu-sim: --bus is spi or i2c, not \"usb\"\n"},
      {{"--bus"}, "nolu-sim: option --bus needs a value\n"},
      {{"--echo=yes"}, "nolu-sim: option --echo takes no value\n"},
      {{"--bus", "i2c", "--sb"},
       "nolu-sim: --sb is a strap of SPI chips: it does not go with --bus "
       "i2c\n"},
      {{"--payload", "0"},
       "nolu-sim: --payload wants bytes per transfer from 1 to 2147483647, not "
       "\"0\"\n"},
      {{"--clock", "12345678"},
       "nolu-sim: --clock wants the chip clock in Hz, a whole number of kHz "
       "from 1000 to 65535000, not \"12345678\"\n"},
      {{"--distort", "-5", "--echo"},
       "nolu-sim: --distort wants the microseconds a mark grows by, 0 to "
       "65535, not \"-5\"\n"},
      {{"--distort", "100"},
       "nolu-sim: --distort changes what learning receives: give "
       "--learn-from FILE or --echo with it\n"},
      {{"--node", "dev/spidev0.0"},
       "nolu-sim: --node \"dev/spidev0.0\" cannot be the chip's node: it is "
       "not an absolute path\n"},
      {{"--node", "/dev/spi,dev"},
       "nolu-sim: --node \"/dev/spi,dev\" cannot be the chip's node: the "
       "configuration file cannot hold ',', '=' or '#' in it\n"},
      {{"--echo", "--learn-from", mixed},
       "nolu-sim: --learn-from and --echo both say what learning receives: "
       "give one\n"},
      {{"--learn-from", mixed},
       "nolu-sim: " + mixed + ":2: +560 is a mark where a space is expected"},
      {{"--learn-from", two},
       "nolu-sim: " + two +
           " holds 2 codes; --learn-from takes a file with one\n"},
      {{"--learn-from", "/nonexistent/code.txt"},
       "nolu-sim: cannot read /nonexistent/code.txt: No such file or "
       "directory\n"},
      {{"--plot", "/nonexistent/plot.svg"},
       "nolu-sim: cannot write /nonexistent/plot.svg: No such file or "
       "directory\n"},
      {{"--sim-library", "/nonexistent/libnolu_sim.so"},
       "nolu-sim: cannot use the chip stand-in /nonexistent/libnolu_sim.so: No "
       "such file or directory\n"},
      {{"--learn-from", zero_compact},
       "nolu-sim: " + zero_compact +
           ":2: entry 2 of the code (counted from 1) is 0 us: a remote sends "
           "each mark and space for more than 0 us\n"},
      {{"--learn-from", zero_lines},
       "nolu-sim: " + zero_lines + ":4: entry 3 of the code (counted from 1)"},
      {{"--learn-from", zero_space},
       "nolu-sim: " + zero_space + ":3: entry 2 of the code (counted from 1)"},
      {{"--learn-from", zero_json},
       "nolu-sim: " + zero_json + ":1: entry 2 of the code (counted from 1)"},
      {{"--learn-from", zero_pronto},
       "nolu-sim: " + zero_pronto + ":1: entry 2 of the code (counted from 1)"},
      {{"--learn-from", too_long},
       "nolu-sim: " + too_long +
           ":2: the code goes on past 2048 entries (2050 with its trailing "
           "silence): learning receives at most 2048, the most the module "
           "learns\n"},
      {{"--sim-library", not_a_library},
       "nolu-sim: cannot use the chip stand-in " + not_a_library +
           ": it is not a shared library\n"},
      {{"--sim-library", dir_},
       "nolu-sim: cannot use the chip stand-in " + dir_ + ": Is a directory\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> args = c.args;
    if (c.args.size() > 1 || c.args[0] != "--bus")
      args.insert(args.end(), {"--", "touch", ran});
    const Result r = nolu_sim(args, tmp_);
    EXPECT_TRUE(ended(r, 2, r.err, c.message));
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << "the command ran";
    EXPECT_EQ(entries(tmp_), "") << "a run directory was made";
  }
  const Result r = nolu_sim({"--echo"}, tmp_);
  EXPECT_TRUE(ended(r, 2, r.err,
                    "nolu-sim: no command given: nolu-sim [OPTIONS] -- "
                    "COMMAND [ARGUMENTS]\n"));
}

// The remote's code goes to the stand-in in a file of the run directory,
// however long it is, not in the environment.
TEST_P(NoluSimRun, HandsTheRemotesCodeOverInAFileOfTheRunDirectory) {
  const std::string code =
      file("remote.txt", "+9000 -4500 +560 # carrier 36000Hz, timeout 20000\n");
  const Result r = run(
      {"--learn-from", code},
      {"sh", "-c",
       "echo \"${NOLU_SIM_REMOTE-unset}\"; case \"$NOLU_SIM_REMOTE_FILE\" in "
       "\"${NOLU_SIM_CONFIG%/*}\"/*) cat \"$NOLU_SIM_REMOTE_FILE\";; *) echo "
       "\"elsewhere: $NOLU_SIM_REMOTE_FILE\";; esac"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "unset\n36000:9000,4500,560,20000\n") << r;
}

// --learn-from given once per press: the codes are received in turn, one
// per learning start, here two presses for each key nolu-ir record asks
// for. Each file may be in another text form.
TEST_P(NoluSimRun, PlaysTheFilesOfSeveralLearnFromsInTurn) {
  const std::string power = file("power.txt", "+1000 -1000 +3000 -3000 +1000\n");
  const std::string power_lines =
      file("power.lines", "pulse 1000\nspace 1000\npulse 3000\nspace 3000\n"
                          "pulse 1000\n");
  const std::string mute = file("mute.txt", "+2000 -2000 +2000 -4000 +2000\n");
  const std::string keymap = path("tv.toml");
  const Result r = run({"--learn-from", power, "--learn-from", power_lines,
                        "--learn-from", mute, "--learn-from", mute},
                       {NOLU_IR_TOOL, "record", "--timeout", "2", "--pause",
                        "0", "--keymap", keymap, "KEY_POWER", "KEY_MUTE"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(has(r.err, "nolu-ir record: 2 of 2 keys written to " + keymap +
                             ", a raw keymap\n"))
      << r;
  EXPECT_FALSE(has(r.err, "asking again")) << r;
  EXPECT_TRUE(has(read_file(keymap),
                  "keycode = \"KEY_POWER\"\n"
                  "raw = \"+1000 -1000 +3000 -3000 +1000\"\n"
                  "[[protocols.raw]]\n"
                  "keycode = \"KEY_MUTE\"\n"
                  "raw = \"+2000 -2000 +2000 -4000 +2000\"\n"))
      << read_file(keymap);
}

// Every --learn-from file is read and checked before anything runs: a bad
// one after a good one is refused with its file and line.
TEST_P(NoluSimRun, RefusesABadLaterLearnFromBeforeAnythingRuns) {
  const std::string good = file("good.txt", "+9000 -4500 +560\n");
  const std::string zero = file("zero.txt", "+9000\n-0 +560\n");
  const std::string mixed = file("mixed.txt", "+9000 -4500\n+560 +560\n");
  const std::string two = file("two.txt", "+9000 -4500 +560\n+560 -560 +560\n");
  const std::string ran = path("ran");
  const struct {
    std::string bad;
    std::string message;
  } cases[] = {
      {zero, "nolu-sim: " + zero +
                 ":2: entry 2 of the code (counted from 1) is 0 us: a remote "
                 "sends each mark and space for more than 0 us\n"},
      {mixed, "nolu-sim: " + mixed +
                  ":2: +560 is a mark where a space is expected"},
      {two, "nolu-sim: " + two +
                " holds 2 codes; --learn-from takes a file with one\n"},
      {"/nonexistent/code.txt",
       "nolu-sim: cannot read /nonexistent/code.txt: No such file or "
       "directory\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bad);
    const Result r =
        run({"--learn-from", good, "--learn-from", c.bad, "--learn-from", good},
            {"touch", ran});
    EXPECT_TRUE(ended(r, 2, r.err, c.message));
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << "the command ran";
    EXPECT_EQ(entries(tmp_), "") << "a run directory was made";
  }
  // More text of codes than the stand-in reads from its remote file.
  nolu_tool::Code longest{38000, {}, 0};
  for (int i = 0; i < 2048; ++i) longest.durations_us.push_back(60000);
  const std::string code = file("long.txt", nolu_tool::format_compact(longest));
  std::vector<std::string> options;
  for (int i = 0; i < 90; ++i) options.insert(options.end(), {"--learn-from", code});
  const Result r = run(options, {"touch", ran});
  EXPECT_TRUE(ended(r, 2, r.err,
                    "nolu-sim: the codes of --learn-from " + code +
                        " and the files before it take more than 1 MiB as "
                        "the chip stand-in reads them: give fewer or shorter "
                        "codes\n"));
  EXPECT_NE(access(ran.c_str(), F_OK), 0) << "the command ran";
}

// Failed writes of nolu-sim's own outputs: said, naming the output, and
// status 2 unless the command's own status says it failed.
TEST_P(NoluSimRun, FailedWritesOfItsOutputsAreSaidAndFail) {
  const std::string full = "No space left on device";
  const struct {
    const char *what;
    std::string line;  // $0 is nolu-sim, $1 nolu-ir
    int code;
    std::string message;
  } cases[] = {
      {"plot", "\"$0\" --plot /dev/full -- \"$1\" send 560", 2,
       "nolu-sim: cannot write /dev/full: " + full + "\n"},
      {"plot, the command failed",
       "\"$0\" --plot /dev/full -- sh -c '\"$0\" send 560; exit 7' \"$1\"", 7,
       "nolu-sim: cannot write /dev/full: " + full + "\n"},
      {"report", "\"$0\" --report -- \"$1\" send 560 2>/dev/full", 2, ""},
      {"report, the command failed",
       "\"$0\" --report -- sh -c 'exit 7' 2>/dev/full", 7, ""},
      {"help", "\"$0\" --help >/dev/full", 2,
       "nolu-sim: cannot write standard output: " + full + "\n"},
      {"version", "\"$0\" --version >/dev/full", 2,
       "nolu-sim: cannot write standard output: " + full + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = nolu_sim_shell(c.line, tmp_);
    EXPECT_TRUE(ended(r, c.code, r.err, c.message));
    EXPECT_EQ(entries(tmp_), "") << "the run directory stayed";
  }
}

// A pipe whose reader is gone ends no run half-way: the run directory goes,
// and the status says the report was lost, or is the command's own when
// the command itself failed.
TEST_P(NoluSimRun, ABrokenPipeLeavesNoRunDirectory) {
  const std::string status = path("status");
  const struct {
    const char *what;
    std::string command;  // $0 is nolu-ir
    int code;
  } cases[] = {
      {"the command succeeds once the reader is gone",
       "trap '' PIPE; \"$0\" send 560 >/dev/null; while echo x; do :; done "
       "2>/dev/null",
       2},
      {"the command ends by SIGPIPE", "\"$0\" send 560 >/dev/null; yes",
       128 + SIGPIPE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = nolu_sim_shell(
        "{ \"$0\" --report -- sh -c \"$3\" \"$1\" 2>&1; echo $? >\"$2\"; } | "
        "head -c1 >/dev/null",
        tmp_, {status, c.command});
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(read_file(status), std::to_string(c.code) + "\n") << r;
    EXPECT_EQ(entries(tmp_), "") << "the run directory stayed";
  }
}

// What the command leaves running is waited for: its emissions are
// reported, its run directory is there to the end, and the status is the
// command's own.
TEST_P(NoluSimRun, WaitsForWhatTheCommandLeavesRunning) {
  const Result r =
      run({"--report"}, shell("(sleep .3; \"$0\" send 560 560 560) & exit 5"));
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_GE(r.seconds, 0.3) << r;
  EXPECT_TRUE(has(r.out, ": sent\n")) << r;
  EXPECT_FALSE(has(r.err, "nolu sim: ")) << r;
  EXPECT_TRUE(has(r.err, "nolu-sim report: /dev/spidev0.0 (SPI), 1 emission\n"))
      << r;
}

// A stop signal sent to nolu-sim while it waits for what the command left
// running goes to that.
TEST_P(NoluSimRun, PassesStopSignalsOnToWhatTheCommandLeftRunning) {
  const Result r = run({}, {"sh", "-c", "sleep 30 & exit 0"}, SIGTERM, 300);
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_LT(r.seconds, 10) << r;
}

// Paths nolu-sim hands on hold when the command changes directory: a
// relative TMPDIR (configuration, echo and report) and a relative
// --sim-library.
TEST_P(NoluSimRun, RelativePathsHoldAfterTheCommandChangesDirectory) {
  const std::string lib = NOLU_SIM_LIBRARY;
  const size_t slash = lib.rfind('/');
  const struct {
    const char *what;
    std::string line;  // $0 is nolu-sim, $1 nolu-ir, $2 and $3 follow
    std::vector<std::string> more;
  } cases[] = {
      {"TMPDIR",
       "cd \"$2\" && TMPDIR=tmp exec \"$0\" --echo --report -- sh -c 'cd / && "
       "\"$0\" send 560 560 560 && \"$0\" learn --timeout 5' \"$1\"",
       {dir_}},
      {"--sim-library",
       "cd \"$2\" && exec \"$0\" --sim-library \"$3\" --echo --report -- sh -c "
       "'cd / && \"$0\" send 560 560 560 && \"$0\" learn --timeout 5' \"$1\"",
       {lib.substr(0, slash), lib.substr(slash + 1)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = nolu_sim_shell(c.line, tmp_, c.more);
    EXPECT_TRUE(ended(r, 0, r.err,
                      "nolu-sim report: /dev/spidev0.0 (SPI), 1 emission\n"));
    EXPECT_TRUE(has(r.out, "+551 -551 +551")) << r;
    EXPECT_FALSE(has(r.err, "preload")) << r;
  }
}

// A process of the run that lost the stand-in does not load the module, so
// it never reaches the configuration or the node of a real chip.
TEST_P(NoluSimRun, AProcessThatLostTheStandInDoesNotLoadTheModule) {
  char *library = realpath(NOLU_SIM_LIBRARY, nullptr);
  ASSERT_NE(library, nullptr);
  const std::string stand_in = library;
  free(library);
  const std::vector<std::string> subcommands[] = {
      {"send", "560"}, {"learn", "--timeout", "0.2"}, {"info"}};
  for (const auto &subcommand : subcommands) {
    SCOPED_TRACE(subcommand[0]);
    std::vector<std::string> command = {"env", "-u", "LD_PRELOAD",
                                        NOLU_IR_TOOL};
    command.insert(command.end(), subcommand.begin(), subcommand.end());
    const Result r = run({"--report"}, command);
    EXPECT_TRUE(ended(r, 1, r.err,
                      "nolu-ir " + subcommand[0] + ": the chip stand-in " +
                          stand_in +
                          " is not loaded in this process, although it runs "
                          "under nolu-sim (NOLU_SIM_EXPECTED)"));
    EXPECT_FALSE(has(r.err, "/system/etc/nolu_config")) << r;
    EXPECT_FALSE(has(r.out, "/system/etc/nolu_config")) << r;
  }
}

TEST_P(NoluSimRun, HelpAndVersion) {
  Result r = nolu_sim({"--help"}, tmp_);
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_TRUE(
      has(r.out, "Usage: nolu-sim [OPTIONS] [--] COMMAND [ARGUMENTS]\n"));
  for (const char *option :
       {"--bus", "--node", "--sb", "--payload", "--clock", "--power-management",
        "--learn-from", "--echo", "--distort", "--trace", "--report", "--plot",
        "--log", "--sim-library", "--version"})
    EXPECT_TRUE(has(r.out, option)) << option;
  r = nolu_sim({"--version"}, tmp_);
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "nolu-sim " NOLU_VERSION "\n");
  // The module's log lines with --log.
  r = run({"--log"}, {NOLU_IR_TOOL, "send", "560"});
  EXPECT_TRUE(
      ended(r, 0, r.err, "D ConsumerIrHaltransmit for 560 uS at 38000 Hz"));
}

INSTANTIATE_TEST_SUITE_P(Spi, NoluSimRun, ::testing::Values(kSpi),
                         [](const ::testing::TestParamInfo<Bus> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
