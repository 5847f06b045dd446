// nolu-ir run as a user runs it, against the chip stand-in preloaded into
// it and set up from the environment, on SPI, on I2C and in SB mode. After
// every run the stand-in's exit report tells whether a node was left open
// and in what state the chip was left.
#include <expat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "code.h"
#include "scratch.h"
#include "textforms.h"

namespace {

struct Result {
  bool exited = false;
  int code = -1;   // exit status when exited
  int signal = 0;  // the signal that ended it otherwise
  std::string out, err;
  double seconds = 0;
};

struct Launch {
  Launch(std::vector<std::string> e = {}) : env(std::move(e)) {}
  std::vector<std::string> env;
  std::string input;
  // Standard error on a terminal (a pseudo-terminal read by the test).
  bool stderr_terminal = false;
  // `signal` is sent once either output shows `signal_when`.
  int signal = 0;
  std::string signal_when;
};

// A program named without a directory (the emulator's "env"), looked up
// in this process's PATH, since the tool's environment has none.
std::string find_program(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;
  const char *path = getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// Runs the tool (fork and exec, no shell) with exactly `env` as its
// environment, feeding `input` and collecting both outputs.
Result run(const std::vector<std::string> &args, const Launch &launch) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  std::string terminal;
  if (launch.stderr_terminal) {
    err[0] = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(err[0], 0);
    EXPECT_EQ(grantpt(err[0]), 0);
    EXPECT_EQ(unlockpt(err[0]), 0);
    terminal = ptsname(err[0]);
    err[1] = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(err[1], 0);
  } else {
    EXPECT_EQ(pipe(err), 0);
  }
  std::vector<std::string> argv_s, env_s;
#ifdef NOLU_EMULATOR
  // A cross-built tool runs under the emulator; qemu-user's -E hands
  // LD_PRELOAD to the tool, not to the emulator.
  std::istringstream words(NOLU_EMULATOR);
  for (std::string w; words >> w;) argv_s.push_back(w);
  for (const std::string &e : launch.env) {
    if (e.rfind("LD_PRELOAD=", 0) == 0)
      argv_s.insert(argv_s.end(), {"-E", e});
    else
      env_s.push_back(e);
  }
#else
  env_s = launch.env;
#endif
  argv_s.push_back(NOLU_IR_TOOL);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  const std::string program = find_program(argv_s[0]);
  std::vector<char *> argv, envp;
  for (std::string &a : argv_s) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string &e : env_s) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!launch.input.empty() &&
      write(in[1], launch.input.data(), launch.input.size()) < 0)
    ADD_FAILURE() << "cannot feed the tool's input";
  close(in[1]);

  Result r;
  bool signalled = launch.signal == 0;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    if (!signalled && (r.out.find(launch.signal_when) != std::string::npos ||
                       r.err.find(launch.signal_when) != std::string::npos)) {
      kill(pid, launch.signal);
      signalled = true;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
      kill(pid, SIGKILL);  // a hang: end it and fail
      ADD_FAILURE() << "the tool did not finish within 60 s";
      break;
    }
    if (poll(fds, 2, 10) < 0) continue;
    for (pollfd &p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {  // end of a pipe; EIO once a terminal's last user is gone
        close(p.fd);
        p.fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  for (pollfd &p : fds)
    if (p.fd >= 0) close(p.fd);
  r.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  r.exited = WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // A terminal ends lines in "\r\n".
  if (launch.stderr_terminal)
    for (size_t at; (at = r.err.find("\r\n")) != std::string::npos;)
      r.err.erase(at, 1);
  return r;
}

std::ostream &operator<<(std::ostream &os, const Result &r) {
  return os << "exit " << r.code << " signal " << r.signal << "\n--- stdout\n"
            << r.out << "--- stderr\n"
            << r.err;
}

using tool_test::has;

// A line of the stand-in's exit report.
struct Emission {
  std::string node;
  uint32_t carrier_hz = 0;
  std::vector<uint32_t> durations_us;
  bool consistent = true;
};

std::vector<Emission> emissions(const std::string &err) {
  std::vector<Emission> out;
  std::istringstream lines(err);
  std::string line;
  const std::string head = "nolu sim: ";
  while (std::getline(lines, line)) {
    const size_t at = line.find(" emitted at ");
    if (line.rfind(head, 0) != 0 || at == std::string::npos) continue;
    Emission e;
    e.node = line.substr(head.size(), at - head.size());
    e.carrier_hz = static_cast<uint32_t>(
        strtoul(line.c_str() + at + strlen(" emitted at "), nullptr, 10));
    const size_t colon = line.find("(us):");
    std::string rest = line.substr(colon + 5);
    const size_t semi = rest.find(';');
    e.consistent = semi == std::string::npos;
    if (semi != std::string::npos) rest.resize(semi);
    std::istringstream values(rest);
    uint32_t v;
    while (values >> v) e.durations_us.push_back(v);
    out.push_back(e);
  }
  return out;
}

struct Bus {
  const char *name;
  const char *nodes;  // NOLU_SIM_NODES
  const char *node;
  const char *protocol;
  const char *enable_sb;
};

void PrintTo(const Bus &bus, std::ostream *os) { *os << bus.name; }

const Bus kSpi{"spi", "spi:/dev/spidev0.0", "/dev/spidev0.0", "1", "0"};
const Bus kI2c{"i2c", "i2c:/dev/i2c-1", "/dev/i2c-1", "2", "0"};
const Bus kSpiSb{"spi_sb", "spi-sb:/dev/spidev0.0", "/dev/spidev0.0", "1", "1"};

// A scratch directory with the configuration file for a bus, and runs of
// the tool under the stand-in set up for it.
class Tool : public ::testing::TestWithParam<Bus>,
             protected tool_test::ScratchFiles {
 protected:
  void SetUp() override {
#ifdef NOLU_SANITIZED
    GTEST_SKIP() << "the sanitizer's runtime, which must be preloaded before "
                    "a sanitized stand-in, was not found";
#endif
    char dir[] = "/tmp/nolu-ir-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    bus_ = GetParam();
    config_ =
        file("nolu_config",
             std::string("SYSTEM_CLK=12000000\nDEVICE_NAME=") + bus_.node +
                 "\nI2C_DEVICE_ADDRESS=48\nPROTOCOL=" + bus_.protocol +
                 "\nPOWER_MANAGEMENT=1\nPAYLOAD_LENGTH=4096\n"
                 "SELF_LEARNING=1\nENABLE_SB=" +
                 bus_.enable_sb + "\n");
  }
  void TearDown() override {
    remove_files();
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  std::vector<std::string> env(const std::string &remote = "") const {
    std::vector<std::string> e = {
#ifdef NOLU_SANITIZER_RUNTIME
        "LD_PRELOAD=" NOLU_SANITIZER_RUNTIME ":" NOLU_SIM_LIBRARY,
#else
        "LD_PRELOAD=" NOLU_SIM_LIBRARY,
#endif
        "NOLU_SIM_CONFIG=" + config_,
        std::string("NOLU_SIM_NODES=") + bus_.nodes, "NOLU_SIM_REPORT=stderr"};
    if (!remote.empty()) e.push_back("NOLU_SIM_REMOTE=" + remote);
    return e;
  }

  Result tool(std::vector<std::string> args, Launch launch = {}) {
    if (launch.env.empty()) launch.env = env();
    args.insert(args.begin() + 1, {"--hal", NOLU_MODULE_PATH});
    return run(args, launch);
  }

  // The stand-in's report of where the chip was left: "nolu sim: PATH at
  // exit: open N, learning L, power P".
  void left(const Result &r, int *open, int *learning, int *power) {
    const std::string head =
        std::string("nolu sim: ") + bus_.node + " at exit: ";
    const size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r;
    ASSERT_EQ(sscanf(r.err.c_str() + at + head.size(),
                     "open %d, learning %d, power %d", open, learning, power),
              3)
        << r;
  }

  // Nothing left open, the chip not learning and not left powered on.
  void expect_left_idle(const Result &r) {
    int open = -1, learning = -1, power = -2;
    left(r, &open, &learning, &power);
    EXPECT_EQ(open, 0) << r;
    EXPECT_EQ(learning, 0) << r;
    EXPECT_NE(power, 1) << r;
    EXPECT_FALSE(has(r.err, " noted: ")) << r;
  }

  Bus bus_;
  std::string config_;
};

// The stand-in emits ticks, which it reports converted back at the carrier
// the divider gives: within a carrier period of what was asked.
void expect_emitted(const Emission &e, uint32_t carrier_hz,
                    const std::vector<uint32_t> &durations_us) {
  EXPECT_TRUE(e.consistent);
  EXPECT_NEAR(e.carrier_hz, carrier_hz, carrier_hz / 100.0);
  ASSERT_EQ(e.durations_us.size(), durations_us.size());
  for (size_t i = 0; i < durations_us.size(); ++i)
    // Half a period from the tick rounding, and the divider's carrier
    // (12 MHz / 315 = 38095 Hz for 38000 Hz) stretching the ticks.
    EXPECT_NEAR(e.durations_us[i], durations_us[i],
                1e6 / carrier_hz + durations_us[i] * 0.005 + 1)
        << "entry " << i + 1;
}

// ---- send from every input form ------------------------------------------

struct SendCase {
  const char *name;
  std::vector<std::string> args;  // "@" stands for the input file
  std::string file;               // its text; "" for none
  bool on_stdin;
  uint32_t carrier_hz;
  std::vector<std::vector<uint32_t>> emitted;
};

const std::vector<SendCase> &send_cases() {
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
      {"repeated",
       {"send", "--repeat", "3", "--gap=500", "560", "560", "560"},
       "",
       false,
       38000,
       {{560, 560, 560}, {560, 560, 560}, {560, 560, 560}}},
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
    std::vector<std::string> args = c.args;
    Launch launch;
    if (c.on_stdin)
      launch.input = c.file;
    else if (!c.file.empty())
      for (std::string &a : args)
        if (a == "@") a = file(std::string(c.name) + ".txt", c.file);
    const Result r = tool(args, launch);
    ASSERT_EQ(r.code, 0) << r;
    const std::vector<Emission> e = emissions(r.err);
    ASSERT_EQ(e.size(), c.emitted.size()) << r;
    for (size_t i = 0; i < e.size(); ++i) {
      EXPECT_EQ(e[i].node, bus_.node);
      expect_emitted(e[i], c.carrier_hz, c.emitted[i]);
    }
    // What was sent and the module's answer, once per transmit.
    size_t answers = 0;
    for (size_t at = r.out.find("transmit returned 0: sent");
         at != std::string::npos;
         at = r.out.find("transmit returned 0: sent", at + 1))
      ++answers;
    EXPECT_EQ(answers, c.emitted.size()) << r;
    EXPECT_TRUE(has(r.out, std::to_string(c.emitted[0].size()) + " entries, "))
        << r;
    expect_left_idle(r);
  }
}

// ---- learn into every output form, and back through send ----------------

TEST_P(Tool, LearnsIntoEveryFormAndSendsItBack) {
  // The remote's code ends in a long space: the receiver's silence.
  const std::string remote = "38000:9000,4500,560,1690,560,20000";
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
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    if (std::string(form) == "compact") {
      EXPECT_EQ(text,
                "+9000 -4500 +560 -1690 +560 # carrier 38095Hz, timeout "
                "20000\n");
    }
    std::vector<nolu_tool::Code> codes;
    std::string error;
    nolu_tool::TextForm detected;
    ASSERT_TRUE(nolu_tool::parse_text(text, out, &codes, &error, &detected))
        << error;
    EXPECT_EQ(std::string(nolu_tool::form_name(detected)), form);
    ASSERT_EQ(codes.size(), 1u);
    const uint32_t slack = std::string(form) == "pronto"
                               ? nolu_tool::pronto_max_shift_us(38095)
                               : 0;
    EXPECT_NEAR(codes[0].carrier_hz, expected.carrier_hz,
                std::string(form) == "pronto" ? 100 : 0);
    ASSERT_EQ(codes[0].durations_us.size(), expected.durations_us.size());
    for (size_t i = 0; i < expected.durations_us.size(); ++i)
      EXPECT_NEAR(codes[0].durations_us[i], expected.durations_us[i], slack);
    EXPECT_NEAR(codes[0].timeout_us, expected.timeout_us, slack);

    // Sent back, the chip emits the learned marks and spaces; the silence at
    // the end is not sent.
    const Result sent = tool({"send", "-f", out});
    ASSERT_EQ(sent.code, 0) << sent;
    const std::vector<Emission> e = emissions(sent.err);
    ASSERT_EQ(e.size(), 1u) << sent;
    expect_emitted(e[0], codes[0].carrier_hz, codes[0].durations_us);
  }
  // Standard output when no -o is given.
  const Result r = tool({"learn"}, launch);
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out,
            "+9000 -4500 +560 -1690 +560 # carrier 38095Hz, timeout 20000\n");
  EXPECT_TRUE(has(r.err, "learned 5 entries at 38095 Hz")) << r;
}

TEST_P(Tool, LearnTimesOutAndLeavesTheChipIdle) {
  const Result r = tool({"learn", "--timeout", "0.3", "--poll", "5"});
  EXPECT_EQ(r.code, 3) << r;
  EXPECT_TRUE(r.out.empty()) << r;
  EXPECT_TRUE(has(r.err,
                  "nolu-ir learn: nothing learned within 0.3 s; the chip "
                  "was stopped, powered off and closed\n"))
      << r;
  EXPECT_GE(r.seconds, 0.3);
  expect_left_idle(r);
  // Not on a terminal: no progress drawn.
  EXPECT_FALSE(has(r.err, "\r")) << r;
}

TEST_P(Tool, LearnStoppedBySignalCleansUpFirst) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    // On a terminal the wait is shown, redrawn in place; the signal comes
    // while it is shown.
    Launch launch;
    launch.stderr_terminal = true;
    launch.signal = sig;
    launch.signal_when = "s left (Ctrl-C stops) ";
    const Result r = tool({"learn", "--timeout", "30"}, launch);
    EXPECT_TRUE(has(r.err,
                    "\rlearning: waiting for a code at the receiver, "
                    "30.0 s left (Ctrl-C stops) "))
        << r;
    EXPECT_TRUE(has(r.err, "\r\033[Knolu-ir learn: stopped by a signal")) << r;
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

INSTANTIATE_TEST_SUITE_P(Buses, Tool, ::testing::Values(kSpi, kI2c, kSpiSb),
                         [](const ::testing::TestParamInfo<Bus> &info) {
                           return std::string(info.param.name);
                         });

// ---- on SPI: refusals, module failures, power, plots, info, help ---------

class ToolOnSpi : public Tool {};

struct Refusal {
  const char *name;
  std::vector<std::string> args;  // "@" stands for the input file
  std::string file;
  int exit;
  std::string message;
};

TEST_P(ToolOnSpi, RefusesBadInputWithItsExitCodeAndSendsNothing) {
  const std::vector<Refusal> refusals = {
      {"entry_zero",
       {"send", "9000", "0", "560"},
       "",
       2,
       "nolu-ir send: entry 2 is 0 us; every entry must be more than 0; "
       "nothing sent\n"},
      {"entry_zero_in_a_file",
       {"send", "-f", "@"},
       "+560 -560\n+9000 -0 +560\n",
       2,
       "nolu-ir send: code 2: entry 2 is 0 us; every entry must be more than "
       "0; nothing sent\n"},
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
  };
  for (const Refusal &c : refusals) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    for (std::string &a : args)
      if (a == "@") a = file(std::string(c.name) + ".txt", c.file);
    const Result r = tool(args);
    EXPECT_EQ(r.code, c.exit) << r;
    EXPECT_TRUE(has(r.err, c.message)) << "wanted: " << c.message << "\n" << r;
    EXPECT_TRUE(emissions(r.err).empty()) << r;
    expect_left_idle(r);
  }
}

TEST_P(ToolOnSpi, ModuleFailuresNameTheFunctionAndWhatItsCodeMeans) {
  Launch launch;
  launch.env = env();
  launch.env[1] = "NOLU_SIM_CONFIG=" + dir_ + "/absent";
  Result r = tool({"send", "560"}, launch);
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(has(r.err,
                  "nolu-ir send: 1 entries, 560 us at 38000 Hz: transmit "
                  "returned -1: the connection could not be opened: the "
                  "configuration file \"/system/etc/nolu_config\" is missing"))
      << r;
  // Longer than the chip's buffer: the module refuses it.
  std::vector<std::string> long_code = {"send"};
  for (int i = 0; i < 2101; ++i) long_code.push_back("100");
  r = tool(long_code);
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(has(r.err,
                  "2101 entries, 210100 us at 38000 Hz: transmit "
                  "returned -2: the pattern is too long: at most 2048 "
                  "entries\n"))
      << r;
  EXPECT_TRUE(emissions(r.err).empty()) << r;

  // A carrier the chip cannot take, and one whose divider it cannot hold.
  r = tool({"send", "--any-carrier", "-c", "70000", "9000", "4500", "560"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(has(r.err,
                  "3 entries, 14060 us at 70000 Hz: transmit returned "
                  "-22: refused, nothing sent"))
      << r;
  r = tool({"send", "--any-carrier", "-c", "150", "20000", "20000", "20000"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(has(r.err,
                  "3 entries, 60000 us at 150 Hz: transmit returned -7: "
                  "the chip could not be driven"))
      << r;
  EXPECT_TRUE(emissions(r.err).empty()) << r;

  r = tool({"learn", "--timeout", "1"}, launch);
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(has(r.err,
                  "nolu-ir learn: DeviceInit returned -1: the "
                  "configuration file \"/system/etc/nolu_config\" is "
                  "missing"))
      << r;
  expect_left_idle(r);
  r = tool({"info"}, launch);
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_TRUE(has(r.out,
                  "configuration file  /system/etc/nolu_config\n  missing "
                  "or unreadable (No such file or directory)"))
      << r;
  EXPECT_TRUE(has(r.out, "self-learning       unknown")) << r;
  EXPECT_TRUE(has(r.out,
                  "carriers            unknown without the "
                  "configuration file\n"))
      << r;

  r = run({"--hal", "/nonexistent/consumerir.default.so", "info"}, {env()});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(has(r.err,
                  "nolu-ir info: cannot load "
                  "/nonexistent/consumerir.default.so"))
      << r;
}

TEST_P(ToolOnSpi, LearnPowersTheChipAndPowersItOffAgain) {
  Launch launch;
  launch.env = env("38000:560,560,560");
  const Result r = tool({"learn"}, launch);
  ASSERT_EQ(r.code, 0) << r;
  // SPI with power management: PowerOn was asked, and PowerOff last.
  EXPECT_TRUE(has(r.err,
                  "nolu sim: /dev/spidev0.0 at exit: open 0, learning "
                  "0, power 0\n"))
      << r;
}

TEST_P(ToolOnSpi, SendStoppedBySignalEndsBetweenTransmits) {
  Launch launch(env());
  launch.signal = SIGINT;
  launch.signal_when = "send 2 of 100: ";
  const Result r =
      tool({"send", "--repeat", "100", "--gap", "50000", "9000", "4500", "560"},
           launch);
  EXPECT_TRUE(r.exited) << r;
  EXPECT_EQ(r.code, 130) << r;
  EXPECT_TRUE(has(r.err, "nolu-ir send: stopped by a signal\n")) << r;
  // Every transmit that began finished, and no later one began.
  const size_t sent = emissions(r.err).size();
  EXPECT_GE(sent, 1u) << r;
  EXPECT_LT(sent, 100u) << r;
  size_t answers = 0;
  for (size_t at = r.out.find("transmit returned 0"); at != std::string::npos;
       at = r.out.find("transmit returned 0", at + 1))
    ++answers;
  EXPECT_EQ(answers, sent) << r;
  expect_left_idle(r);
}

// ---- plots ---------------------------------------------------------------

struct Marks {
  bool well_formed = false;
  int marks = 0;
};

void on_start(void *data, const char *name, const char **attributes) {
  auto *m = static_cast<Marks *>(data);
  if (strcmp(name, "http://www.w3.org/2000/svg|rect") != 0) return;
  for (int i = 0; attributes[i]; i += 2)
    if (strcmp(attributes[i], "class") == 0 &&
        strcmp(attributes[i + 1], "mark") == 0)
      ++m->marks;
}

Marks svg_marks(const std::string &file) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  Marks m;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
  XML_SetUserData(parser, &m);
  XML_SetStartElementHandler(parser, on_start);
  m.well_formed = !text.empty() &&
                  XML_Parse(parser, text.data(), static_cast<int>(text.size()),
                            1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return m;
}

TEST_P(ToolOnSpi, PlotsAreWellFormedSvgWithOneMarkPerMark) {
  const std::string sent = path("sent.svg");
  Result r = tool({"send", "--plot", sent, "9000", "4500", "560", "1690", "560",
                   "560", "560"});
  ASSERT_EQ(r.code, 0) << r;
  Marks m = svg_marks(sent);
  EXPECT_TRUE(m.well_formed);
  EXPECT_EQ(m.marks, 4);

  const std::string learned = path("learned.svg");
  Launch launch;
  launch.env = env("38000:9000,4500,560,1690,560,20000");
  r = tool({"learn", "--plot", learned}, launch);
  ASSERT_EQ(r.code, 0) << r;
  m = svg_marks(learned);
  EXPECT_TRUE(m.well_formed);
  EXPECT_EQ(m.marks, 3);
}

// ---- info, help, version, the default module -----------------------------

TEST_P(ToolOnSpi, InfoShowsTheModuleItsSettingsAndTheLimits) {
  const Result r = tool({"info"});
  ASSERT_EQ(r.code, 0) << r;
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
  launch.env = env();
  launch.env[1] =
      "NOLU_SIM_CONFIG=" +
      file("reordered", "DEVICE_NAME=/dev/spidev0.0\nSYSTEM_CLK=12000000\n");
  const Result r = tool({"info"}, launch);
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(has(r.out, "  SYSTEM_CLK           12000000 Hz\n")) << r;
  EXPECT_TRUE(has(r.out,
                  "  DEVICE_NAME          not found: the module opens "
                  "the path \"DEVICE_NAME\"\n"))
      << r;
  EXPECT_TRUE(
      has(r.out, "  PROTOCOL             not found: the bus stays SPI\n"))
      << r;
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
    const Result r = run(c.args, {env()});
    EXPECT_EQ(r.code, c.exit) << r;
    EXPECT_TRUE(has(r.out, c.out)) << r;
  }
  // Without --hal on a host the module built beside the tool is found.
  const Result r = run({"info"}, {env()});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(has(r.out, "module              " NOLU_MODULE_PATH "\n")) << r;
}

INSTANTIATE_TEST_SUITE_P(Spi, ToolOnSpi, ::testing::Values(kSpi),
                         [](const ::testing::TestParamInfo<Bus> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
