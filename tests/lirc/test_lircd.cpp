// LIRC's own programs on the chip, through the plugin nolu.so and the
// module, with the chip stood in: lircd started under nolu-sim on a socket
// in the test's own directory (its options, log, pid file and remotes
// there too, never the system's), irsend sending buttons of remotes of
// several protocols, irw naming the buttons the stand-in's remote plays,
// a transmit the module refuses coming back to irsend as an error, and
// lircd ended with SIGTERM leaving the chip idle and closed; on SPI and
// on I2C.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/reports.h"
#include "support/temp_dir.h"

#ifdef NOLU_IRSIMSEND
#define NOLU_IRSIMSEND_PATH NOLU_IRSIMSEND
#else
#define NOLU_IRSIMSEND_PATH ""
#endif
#ifdef NOLU_MODE2
#define NOLU_MODE2_PATH NOLU_MODE2
#else
#define NOLU_MODE2_PATH ""
#endif
#ifdef NOLU_LIRC_PLUGIN_DIR
#define NOLU_PLUGIN_DIR_PATH NOLU_LIRC_PLUGIN_DIR
#else
#define NOLU_PLUGIN_DIR_PATH ""
#endif

namespace {

using support::Emitted;
using support::Launch;
using support::Result;

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

struct Bus {
  const char *name;
  std::vector<std::string> options;  // nolu-sim's
  // Trace lines: the receiver armed, the chip idle, the node closed.
  const char *armed, *idle, *closed;
  // The node and PROTOCOL of a configuration file for the chip.
  const char *node, *protocol;
  // The trace's first upload frame of a 16-byte payload.
  const char *first_chunk;
};

void PrintTo(const Bus &bus, std::ostream *os) { *os << bus.name; }

const Bus kSpi{"spi", {"--bus", "spi"}, "spi-write 4 CONTROL 02 00 00 02\n",
               "spi-write 4 CONTROL 02 00 00 00\n", "close /dev/spidev0.0\n",
               "/dev/spidev0.0", "1", "spi-write 16 DATA+0 "};
const Bus kI2c{"i2c", {"--bus", "i2c"}, "i2c-write 0x48 3 CONTROL 00 00 02\n",
               "i2c-write 0x48 3 CONTROL 00 00 00\n", "close /dev/i2c-1\n",
               "/dev/i2c-1", "2", "i2c-write 0x48 16 DATA+0 "};

// One remote of the test's lircd.conf and the button a test sends.
struct Remote {
  const char *name;
  const char *button;
  unsigned carrier_hz;  // as lircd sends it
  const char *text;     // the remote's lircd.conf block
  // Transmits a SEND_ONCE makes: lircd sends a remote's min_repeat
  // repeats as transmits of their own.
  size_t transmits = 1;
};

const Remote kNec{"TESTNEC", "KEY_POWER", 38000, R"(begin remote
  name  TESTNEC
  bits           16
  flags SPACE_ENC|CONST_LENGTH
  eps            30
  aeps          100
  header       9000  4500
  one           560  1690
  zero          560   560
  ptrail        560
  pre_data_bits   16
  pre_data       0x20DF
  gap          108000
  toggle_bit_mask 0x0
  frequency    38000
  begin codes
    KEY_POWER                0x10EF
    KEY_MUTE                 0x906F
  end codes
end remote
)"};

const Remote kRc5{"TESTRC5", "KEY_VOLUMEUP", 36000, R"(begin remote
  name  TESTRC5
  bits           13
  flags RC5|CONST_LENGTH
  eps            30
  aeps          100
  one           889   889
  zero          889   889
  plead         889
  gap          113792
  toggle_bit_mask 0x800
  frequency    36000
  begin codes
    KEY_VOLUMEUP             0x1010
    KEY_VOLUMEDOWN           0x1011
  end codes
end remote
)"};

// Sent three times a press (min_repeat), 40 kHz.
const Remote kSony{"TESTSONY", "KEY_CHANNELUP", 40000, R"(begin remote
  name  TESTSONY
  bits           12
  flags SPACE_ENC|CONST_LENGTH
  eps            30
  aeps          100
  header       2400   600
  one          1200   600
  zero          600   600
  gap           45000
  min_repeat      2
  toggle_bit_mask 0x0
  frequency    40000
  begin codes
    KEY_CHANNELUP            0x090
  end codes
end remote
)",
                     3};

// Raw durations and no carrier: LIRC's default, 38 kHz.
const Remote kRaw{"TESTRAW", "KEY_OK", 38000, R"(begin remote
  name  TESTRAW
  flags RAW_CODES
  eps            30
  aeps          100
  gap          100000
  begin raw_codes
    name KEY_OK
      3000 1000 500 1500 500 1500 500 700 1200
  end raw_codes
end remote
)"};

// A carrier the chip cannot program: 16 bits of Hz at most.
const Remote kTooFast{"TESTFAST", "KEY_STOP", 70000, R"(begin remote
  name  TESTFAST
  flags RAW_CODES
  eps            30
  aeps          100
  gap          100000
  frequency    70000
  begin raw_codes
    name KEY_STOP
      900 900 900
  end raw_codes
end remote
)"};

const std::vector<Remote> kSent = {kNec, kRc5, kSony, kRaw};

// The part of the shell script that starts lircd on the test's directory
// ($dir) and waits for its socket, and the part that ends it with SIGTERM
// and says how it ended ("lircd ended N", N as the shell gives it: 143
// for SIGTERM). LIRCD, PLUGINDIR, MODULE, OPTIONS (more of lircd's
// options) and LIRCD_ENV (variables for lircd alone) come from the
// environment.
const char kStartLircd[] = R"(set -u
rm -f "$dir/lircd.socket"
env $LIRCD_ENV "$LIRCD" --options-file="$dir/lirc_options.conf" --nodaemon --driver=nolu \
  --plugindir="$PLUGINDIR" --output="$dir/lircd.socket" \
  --pidfile="$dir/lircd.pid" --logfile="$dir/lircd.log" \
  --device="$MODULE" $OPTIONS "$dir/lircd.conf" &
lircd=$!
i=0
while [ ! -S "$dir/lircd.socket" ]; do
  i=$((i + 1))
  if [ $i -gt 300 ] || ! kill -0 $lircd 2>/dev/null; then
    echo "lircd made no socket"; kill -TERM $lircd; wait $lircd; exit 90
  fi
  sleep 0.01
done
)";
const char kStopLircd[] = R"(kill -TERM $lircd
wait $lircd
echo "lircd ended $?"
)";

class Lircd : public ::testing::TestWithParam<Bus> {
 protected:
  void SetUp() override {
#ifdef NOLU_EMULATOR
    GTEST_SKIP() << "lircd and LIRC's clients are this host's programs, and "
                    "a cross build's plugin cannot be loaded into them";
#endif
#ifdef NOLU_SANITIZED
    GTEST_SKIP() << "the sanitizer's runtime, which must be preloaded "
                    "into lircd before a sanitized plugin, was not found";
#endif
#ifndef NOLU_LIRC_PLUGIN_DIR
    GTEST_SKIP() << "built without LIRC support: liblirc-dev was not found, "
                    "so there is no plugin nolu.so to load into lircd";
#endif
#if !defined(NOLU_LIRCD) || !defined(NOLU_IRSEND) || !defined(NOLU_IRW) || \
    !defined(NOLU_IRSIMSEND) || !defined(NOLU_MODE2)
    GTEST_SKIP() << "LIRC's programs lircd, irsend, irw, irsimsend and mode2 "
                    "are not all installed (Debian package lirc)";
#endif
    ASSERT_TRUE(dir_.make("nolu-lircd"));
    // lircd reads these options and none of the system's.
    dir_.file("lirc_options.conf", "[lircd]\nnodaemon = True\n");
    std::string conf;
    for (const Remote &r : kSent) conf += r.text;
    conf += kTooFast.text;
    dir_.file("lircd.conf", conf);
  }

  // The environment of a nolu-sim run: this one without the stand-in's
  // settings, the programs' paths added.
  Launch launch(const std::string &options,
                const std::string &lircd_env = "") const {
    Launch l(support::environment_without(
        {"TMPDIR=", "NOLU_SIM_", "LD_PRELOAD=", "LIRC", "HOME=",
         "XDG_CACHE_HOME="}));
#if defined(NOLU_LIRC_PLUGIN_DIR) && defined(NOLU_LIRCD) && \
    defined(NOLU_IRSEND) && defined(NOLU_IRW) && defined(NOLU_IRSIMSEND)
    l.env.insert(l.env.end(),
                 {"TMPDIR=" + dir_.path(), "dir=" + dir_.path(),
                  "HOME=" + dir_.path(), "XDG_CACHE_HOME=" + dir_.path(),
                  "LIRCD=" NOLU_LIRCD, "IRSEND=" NOLU_IRSEND,
                  "IRW=" NOLU_IRW, "PLUGINDIR=" NOLU_LIRC_PLUGIN_DIR,
                  "MODULE=" NOLU_MODULE_PATH, "OPTIONS=" + options,
                  "LIRCD_ENV=" + lircd_env});
#else
    (void)options;
    (void)lircd_env;
#endif
    l.time_limit_ms = 20000;
    return l;
  }

  // nolu-sim --report on the test's bus running sh with `script` between
  // the start and the stop of lircd; `before` goes before nolu-sim's `--`.
  Result under_lircd(const std::string &clients,
                     const std::vector<std::string> &before = {},
                     const std::string &options = "",
                     const std::string &lircd_env = "") {
    std::vector<std::string> args = {NOLU_SIM_TOOL, "--report"};
    args.insert(args.end(), GetParam().options.begin(),
                GetParam().options.end());
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), {"--", "/bin/sh", "-c",
                             std::string(kStartLircd) + clients + kStopLircd});
    return support::run_program(args, launch(options, lircd_env));
  }

  // lircd's log of the run.
  std::string log() const {
    std::ifstream in(dir_.path("lircd.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // LIRC's programs run in the test's directory, their logs there too.
  Launch in_dir() const {
    Launch l(support::environment_without(
        {"LIRC", "HOME=", "XDG_CACHE_HOME="}));
    l.env.push_back("HOME=" + dir_.path());
    l.env.push_back("XDG_CACHE_HOME=" + dir_.path());
    l.cwd = dir_.path();
    return l;
  }

  // irsimsend's rendering of the button, as the durations it writes, the
  // gap after the code last.
  std::vector<uint32_t> simulated(const Remote &remote) {
    dir_.file(std::string("remote-") + remote.name + ".conf", remote.text);
    const Result r = support::run_program(
        {NOLU_IRSIMSEND_PATH, "-k", remote.button,
         dir_.path(std::string("remote-") + remote.name + ".conf")},
        in_dir());
    EXPECT_TRUE(r.exited && r.code == 0) << r;
    std::ifstream in(dir_.path("simsend.out"));
    std::vector<uint32_t> us;
    std::string kind;
    for (uint32_t value; in >> kind >> value;) {
      EXPECT_EQ(kind, us.size() % 2 == 0 ? "pulse" : "space");
      us.push_back(value);
    }
    return us;
  }

  // The stand-in's remote file playing `remotes`' buttons in turn, each
  // as irsimsend renders it, with its gap.
  std::string remote_file(const std::vector<Remote> &remotes) {
    std::string codes;
    for (const Remote &r : remotes) {
      std::string line = std::to_string(r.carrier_hz) + ":";
      bool first = true;
      for (uint32_t d : simulated(r)) {
        line += (first ? "" : ",") + std::to_string(d);
        first = false;
      }
      codes += line + "\n";
    }
    return dir_.file("remote.txt", codes);
  }

  // The NEC button's line of the remote file, read back.
  std::string read_remote() {
    std::ifstream in(remote_file({kNec}));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // What irsimsend renders for the button, in microseconds from the first
  // pulse to the last (the gap after it is no part of a transmit).
  std::vector<uint32_t> rendered(const Remote &remote) {
    std::vector<uint32_t> us = simulated(remote);
    if (us.size() % 2 == 0 && !us.empty()) us.pop_back();
    return us;
  }

  // What the chip emits when the module is asked to send `us` at
  // `carrier_hz` by nolu-ir, on the same bus.
  Emitted sent_by_nolu_ir(const std::vector<uint32_t> &us,
                          unsigned carrier_hz) {
    std::vector<std::string> args = {NOLU_SIM_TOOL, "--report"};
    args.insert(args.end(), GetParam().options.begin(),
                GetParam().options.end());
    args.insert(args.end(), {"--", NOLU_IR_TOOL, "--hal", NOLU_MODULE_PATH,
                             "send", "--carrier",
                             std::to_string(carrier_hz)});
    for (uint32_t d : us) args.push_back(std::to_string(d));
    const Result r = support::run_program(args, launch(""));
    EXPECT_TRUE(r.exited && r.code == 0) << r;
    const std::vector<Emitted> e = support::nolu_sim_emissions(r.err);
    EXPECT_EQ(e.size(), 1u) << r;
    return e.empty() ? Emitted{} : e[0];
  }

  // lircd ended by the test's SIGTERM, through its own handler, and the
  // chip left idle: no process ended with the node open or learning.
  void expect_clean_end(const Result &r) {
    EXPECT_TRUE(has(r.out, "lircd ended 143")) << r;
    EXPECT_TRUE(has(log(), "caught signal")) << log();
    EXPECT_TRUE(has(r.err, "nolu-sim report: ")) << r;
    EXPECT_FALSE(has(r.err, "ended with the node still open")) << r;
    EXPECT_FALSE(has(r.err, "ended with the chip still learning")) << r;
  }

  support::TempDir dir_;
};

// Each button goes out as irsimsend renders it, at its remote's carrier
// (LIRC's 38 kHz for the remote without one): the chip emits exactly what
// the module emits for those durations sent by nolu-ir.
TEST_P(Lircd, IrsendEmitsWhatIrsimsendRendersOnTheRemotesCarrier) {
  std::string clients;
  for (const Remote &r : kSent)
    clients += std::string("\"$IRSEND\" --device=\"$dir/lircd.socket\" "
                           "SEND_ONCE ") +
               r.name + " " + r.button + "; echo \"irsend " + r.name +
               " $?\"\n";
  const Result run = under_lircd(clients);
  ASSERT_TRUE(run.exited) << run;
  for (const Remote &r : kSent)
    EXPECT_TRUE(has(run.out, std::string("irsend ") + r.name + " 0"))
        << r.name << "\n" << run << log();
  expect_clean_end(run);
  const std::vector<Emitted> emitted = support::nolu_sim_emissions(run.err);
  size_t transmits = 0;
  for (const Remote &r : kSent) transmits += r.transmits;
  ASSERT_EQ(emitted.size(), transmits) << run;
  size_t at = 0;
  for (const Remote &r : kSent) {
    SCOPED_TRACE(r.name);
    const std::vector<uint32_t> us = rendered(r);
    ASSERT_GT(us.size(), 2u);
    const Emitted expected = sent_by_nolu_ir(us, r.carrier_hz);
    for (size_t n = 0; n < r.transmits; ++n, ++at) {
      SCOPED_TRACE("transmit " + std::to_string(n + 1));
      EXPECT_TRUE(emitted[at].consistent);
      EXPECT_EQ(emitted[at].carrier_hz, expected.carrier_hz);
      EXPECT_NEAR(emitted[at].carrier_hz, r.carrier_hz, r.carrier_hz / 100.0);
      EXPECT_EQ(emitted[at].durations_us.size(), us.size());
      EXPECT_EQ(emitted[at].durations_us, expected.durations_us);
    }
  }
}

// The module refuses a carrier the chip cannot program: irsend is told
// the transmission failed, lircd's log says what the module answered, and
// nothing is emitted; the next button still goes out.
TEST_P(Lircd, RefusedTransmitIsAnErrorForIrsend) {
  const Result run = under_lircd(
      "\"$IRSEND\" --device=\"$dir/lircd.socket\" SEND_ONCE TESTFAST "
      "KEY_STOP; echo \"irsend TESTFAST $?\"\n"
      "\"$IRSEND\" --device=\"$dir/lircd.socket\" SEND_ONCE TESTRAW "
      "KEY_OK; echo \"irsend TESTRAW $?\"\n");
  ASSERT_TRUE(run.exited) << run;
  EXPECT_TRUE(has(run.out, "irsend TESTFAST 1")) << run;
  EXPECT_TRUE(has(run.out, "transmission failed")) << run;
  EXPECT_TRUE(has(run.err, "Error running command")) << run;
  EXPECT_TRUE(has(log(), "nolu: sending TESTFAST KEY_STOP (3 entries at "
                         "70000 Hz): transmit returned -22: refused"))
      << log();
  EXPECT_TRUE(has(run.out, "irsend TESTRAW 0")) << run;
  expect_clean_end(run);
  const std::vector<Emitted> emitted = support::nolu_sim_emissions(run.err);
  ASSERT_EQ(emitted.size(), 1u) << run;
  EXPECT_EQ(emitted[0].durations_us.size(), 9u);
}

// The stand-in's remote plays an NEC and an RC5 button in turn, one a
// learning session: irw names each with its remote.
TEST_P(Lircd, IrwNamesTheButtonsTheRemotePlays) {
  const std::string remote = remote_file({kNec, kRc5});
  const Result run = under_lircd(
      "\"$IRW\" \"$dir/lircd.socket\" > \"$dir/irw.out\" &\n"
      "irw=$!\n"
      "i=0\n"
      "while [ $i -lt 200 ] && ! { grep -q TESTNEC \"$dir/irw.out\" && "
      "grep -q TESTRC5 \"$dir/irw.out\"; }; do\n"
      "  i=$((i + 1)); sleep 0.01\n"
      "done\n"
      "kill -TERM $irw; wait $irw\n"
      "cat \"$dir/irw.out\"\n",
      {}, "", "NOLU_SIM_REMOTE_FILE=" + remote);
  ASSERT_TRUE(run.exited) << run;
  EXPECT_TRUE(has(run.out, " KEY_POWER TESTNEC\n")) << run << log();
  EXPECT_TRUE(has(run.out, " KEY_VOLUMEUP TESTRC5\n")) << run << log();
  EXPECT_FALSE(has(run.out, "KEY_MUTE")) << run;
  EXPECT_FALSE(has(run.out, "KEY_VOLUMEDOWN")) << run;
  expect_clean_end(run);
}

// SIGTERM while irw is connected and a learning session waits for a code:
// lircd closes the driver, which ends the session, and the chip is left
// idle and closed.
TEST_P(Lircd, SigtermDuringALearningSessionLeavesTheChipIdleAndClosed) {
  const Result run = under_lircd(
      "\"$IRW\" \"$dir/lircd.socket\" > \"$dir/irw.out\" &\n"
      "irw=$!\n"
      "sleep 0.2\n",
      {"--trace"});
  ASSERT_TRUE(run.exited) << run;
  // The session was under way, then the receiver disarmed and the node
  // closed.
  const Bus &bus = GetParam();
  const size_t armed = run.err.rfind(bus.armed);
  ASSERT_NE(armed, std::string::npos) << run;
  const size_t idle = run.err.rfind(bus.idle);
  ASSERT_NE(idle, std::string::npos) << run;
  EXPECT_GT(idle, armed) << run;
  EXPECT_GT(run.err.rfind(bus.closed), idle) << run;
  expect_clean_end(run);
}

// The module's configuration from another file (config:FILE), as
// nolu-ir --config serves it: its payload length is the one used.
TEST_P(Lircd, ConfigOptionServesTheModuleAnotherConfiguration) {
  const Bus &bus = GetParam();
  const std::string config = dir_.file(
      "try_config", std::string("SYSTEM_CLK=12000000\nDEVICE_NAME=") +
                        bus.node + "\nI2C_DEVICE_ADDRESS=48\nPROTOCOL=" +
                        bus.protocol +
                        "\nPOWER_MANAGEMENT=0\nPAYLOAD_LENGTH=16\n"
                        "SELF_LEARNING=1\nENABLE_SB=0\n");
  const Result run = under_lircd(
      "\"$IRSEND\" --device=\"$dir/lircd.socket\" SEND_ONCE TESTRAW "
      "KEY_OK; echo \"irsend TESTRAW $?\"\n",
      {"--trace"}, "--driver-options=config:" + config);
  ASSERT_TRUE(run.exited) << run;
  EXPECT_TRUE(has(run.out, "irsend TESTRAW 0")) << run << log();
  EXPECT_TRUE(has(log(), "nolu: configuration served from " + config))
      << log();
  EXPECT_TRUE(has(run.err, bus.first_chunk)) << run;
  EXPECT_EQ(support::nolu_sim_emissions(run.err).size(), 1u) << run;
  expect_clean_end(run);
}

// A driver option that cannot be followed is said in lircd's log, and the
// driver then refuses to start, so that nothing is sent with settings
// other than those asked for; a configuration naming a node that is not
// there fails the transmit with the node's errno.
TEST_P(Lircd, RefusedOptionsAndConfigurationsFailIrsendWithTheReason) {
  const Bus &bus = GetParam();
  const std::string absent = dir_.file(
      "absent_config", std::string("SYSTEM_CLK=12000000\nDEVICE_NAME=") +
                           "/dev/nolu-no-such-node\nI2C_DEVICE_ADDRESS=48\n"
                           "PROTOCOL=" + bus.protocol +
                           "\nPOWER_MANAGEMENT=0\nPAYLOAD_LENGTH=4096\n"
                           "SELF_LEARNING=1\nENABLE_SB=0\n");
  const struct {
    std::string options, said;
  } cases[] = {
      {"--driver-options=colour:red",
       "nolu: not initialised: unknown driver option \"colour\""},
      {"--driver-options=config:" + dir_.path("missing"),
       "nolu: not initialised: cannot read the configuration " +
           dir_.path("missing") + ": No such file or directory"},
      {"--driver-options=module:" + dir_.path("none.so"),
       "nolu: cannot load " + dir_.path("none.so")},
      // lircd cuts a value at 63 characters: a path that long is refused.
      {"--driver-options=module:" + dir_.path(std::string(100, 'm') + ".so"),
       "nolu: not initialised: the value of driver option module fills "
       "lircd's 63 characters and may have been cut"},
      {"--driver-options=config:" + absent,
       "nolu: sending TESTRAW KEY_OK (9 entries at 38000 Hz): transmit "
       "returned -1: open /dev/nolu-no-such-node: No such file or "
       "directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    const Result run = under_lircd(
        "\"$IRSEND\" --device=\"$dir/lircd.socket\" SEND_ONCE TESTRAW "
        "KEY_OK; echo \"irsend TESTRAW $?\"\n",
        {}, c.options);
    ASSERT_TRUE(run.exited) << run;
    EXPECT_TRUE(has(run.out, "irsend TESTRAW 1")) << run << log();
    EXPECT_TRUE(has(log(), c.said)) << log();
    EXPECT_TRUE(support::nolu_sim_emissions(run.err).empty()) << run;
    expect_clean_end(run);
  }
}

// A session without a code ends after a second and the next starts: a
// remote that begins sending only after the first session started (the
// stand-in's echo file written then) is received all the same.
TEST_P(Lircd, ARemoteThatStartsLaterIsReceivedByALaterSession) {
  const std::string code = dir_.file("later.txt", read_remote());
  const Result run = under_lircd(
      "\"$IRW\" \"$dir/lircd.socket\" > \"$dir/irw.out\" &\n"
      "irw=$!\n"
      "sleep 0.2\n"
      "cp \"$dir/later.txt\" \"$dir/echo\"\n"
      "i=0\n"
      "while [ $i -lt 300 ] && ! grep -q TESTNEC \"$dir/irw.out\"; do\n"
      "  i=$((i + 1)); sleep 0.01\n"
      "done\n"
      "kill -TERM $irw; wait $irw\n"
      "cat \"$dir/irw.out\"\n",
      {}, "", "NOLU_SIM_ECHO=" + dir_.path("echo"));
  ASSERT_TRUE(run.exited) << run;
  EXPECT_TRUE(has(run.out, " KEY_POWER TESTNEC\n")) << run << log();
  expect_clean_end(run);
}

// mode2, LIRC's view of a driver's stream, loading the plugin itself: the
// learned code entry by entry, pulse first, as the remote played it, and
// it waits for the next code rather than taking a wait without a limit
// for a timeout.
TEST_P(Lircd, Mode2ShowsALearnedCodeEntryByEntry) {
  const std::string remote = remote_file({kNec});
  std::string code;
  const std::vector<uint32_t> us = rendered(kNec);
  for (size_t i = 0; i < us.size(); ++i)
    code += (i % 2 == 0 ? "pulse " : "space ") + std::to_string(us[i]) + "\n";
  std::vector<std::string> args = {NOLU_SIM_TOOL};
  args.insert(args.end(), GetParam().options.begin(),
              GetParam().options.end());
  args.insert(args.end(),
              {"--", "env", "NOLU_SIM_REMOTE_FILE=" + remote, NOLU_MODE2_PATH,
               "--driver=nolu", "--plugindir=" + std::string(NOLU_PLUGIN_DIR_PATH),
               "--device=" NOLU_MODULE_PATH});
  Launch l = launch("");
  // A session learns the remote's code at once: many codes in that time.
  l.signal = SIGTERM;
  l.signal_after_ms = 600;
  l.time_limit_ms = 10000;
  const Result run = support::run_program(args, l);
  EXPECT_TRUE(run.signalled) << run;
  EXPECT_FALSE(has(run.out + run.err, "readdata() failed")) << run;
  // A code, then the space before the next: at least the gap the remote
  // left after it.
  const size_t at = run.out.find(code + "space ");
  ASSERT_NE(at, std::string::npos) << run;
  const unsigned long gap =
      strtoul(run.out.c_str() + at + code.size() + 6, nullptr, 10);
  EXPECT_GE(gap, simulated(kNec).back()) << run;
  EXPECT_TRUE(has(run.out.substr(at + code.size()), "\n" + code)) << run;
}

INSTANTIATE_TEST_SUITE_P(Buses, Lircd, ::testing::Values(kSpi, kI2c),
                         [](const auto &info) { return info.param.name; });

}  // namespace
