// nolu-trace run as a user runs it. Stacked over nolu-sim on SPI, on I2C
// and in SB mode, where the pass-through forwards to the modelled chip, the
// trace of a transmit and of a learning session is the stand-in's own
// trace, learning's polls collapsed in both. On this host's nodes that are
// no chip, with the configuration given by --config, each call that fails
// is traced with the kernel's errno (and so are the tool's own checks of
// the node that follow). Programs the preload cannot reach are
// refused before they run, a process that loses the preload gets no
// module, a trace that cannot be written is said, and the exit status is
// the command's. nolu-ir --config FILE runs the module on FILE by the same
// pass-through, alone, under nolu-sim and under nolu-trace.
#include <ctype.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"
#include "support/config_text.h"
#include "support/process.h"

namespace {

using namespace tool_test;

// Whether a line is a trace line (not the tools' own messages).
bool is_trace_line(const std::string &l) {
  for (const char *head : {"open ", "close ", "ioctl ", "spi-", "i2c-", "… ×"})
    if (l.rfind(head, 0) == 0) return true;
  return false;
}

// The lines of a text that are trace lines.
std::string trace_lines(const std::string &text) {
  std::string out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (is_trace_line(l)) out += l + "\n";
  return out;
}

// A count line: "… ×N over T ms" or "… ×N over T.T s", then what follows
// (the lines it counts); false for any other line.
struct Count {
  long times = 0;
  double seconds = 0;
  std::string rest;
};
bool read_count(const std::string &line, Count *c) {
  const std::string head = "… ×";
  if (line.rfind(head, 0) != 0) return false;
  size_t at = head.size();
  size_t end = at;
  while (end < line.size() && isdigit(static_cast<unsigned char>(line[end])))
    ++end;
  if (end == at || line.compare(end, 6, " over ") != 0) return false;
  c->times = std::stol(line.substr(at, end - at));
  at = end + 6;
  end = at;
  while (end < line.size() &&
         (isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.'))
    ++end;
  if (end == at) return false;
  const double n = std::stod(line.substr(at, end - at));
  if (line.compare(end, 3, " ms") == 0) {
    c->seconds = n / 1000;
    end += 3;
  } else if (line.compare(end, 2, " s") == 0) {
    c->seconds = n;
    end += 2;
  } else {
    return false;
  }
  c->rest = line.substr(end);
  return true;
}

// That the trace begins with `lines`: the module's calls, which a tool's
// own checks of the node after a failure may follow.
::testing::AssertionResult begins_with(const std::string &trace,
                                       const std::string &lines) {
  if (trace.compare(0, lines.size(), lines) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the trace\n"
                                       << trace << "does not begin with\n"
                                       << lines;
}

// The trace with each count's number and span, which the clock decides,
// as "N" and "T".
std::string counts_as_n(const std::string &trace) {
  std::string out;
  std::istringstream in(trace);
  for (std::string l; std::getline(in, l);) {
    Count c;
    out += (read_count(l, &c) ? "… ×N over T" + c.rest : l) + "\n";
  }
  return out;
}

class NoluTrace : public ::testing::Test, protected ScratchFiles {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_dir("nolu-trace-test"));
    // Open to a child run as another uid.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    tmp_ = dir_ + "/tmp";
    ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    const Result probe = run({NOLU_TRACE_TOOL, "--version"});
    if (!probe.started) GTEST_SKIP() << "this host cannot run the built tools";
  }
  void TearDown() override {
    // The runs left nothing in their TMPDIR.
    if (!tmp_.empty()) {
      EXPECT_EQ(rmdir(tmp_.c_str()), 0) << "left in TMPDIR";
    }
    remove_dir();
  }
  // `argv` in this environment, TMPDIR set to the test's own.
  Result run(const std::vector<std::string> &argv,
             const std::string &cwd = "") {
    Launch launch(environment_without({"TMPDIR=", "NOLU_SIM_", "LD_PRELOAD="}));
    launch.env.push_back("TMPDIR=" + tmp_);
    launch.cwd = cwd;
    return run_program(argv, launch);
  }
  // nolu-trace with `options`, then the command.
  Result trace(std::vector<std::string> options,
               const std::vector<std::string> &command,
               const std::string &cwd = "") {
    options.insert(options.begin(), NOLU_TRACE_TOOL);
    options.push_back("--");
    options.insert(options.end(), command.begin(), command.end());
    return run(options, cwd);
  }
  // The configuration for a node on PROTOCOL 1 (SPI) or 2 (I2C).
  std::string config(const std::string &node, const char *protocol) {
    support::ConfigText text;
    text.device_name = node;
    text.protocol = protocol;
    return file("nolu_config", text.text());
  }
  std::string tmp_;
};

// ---- over nolu-sim ---------------------------------------------------------

struct Bus {
  const char *name;
  std::vector<std::string> options;  // nolu-sim's
};
void PrintTo(const Bus &bus, std::ostream *os) { *os << bus.name; }

class NoluTraceOverNoluSim : public NoluTrace,
                             public ::testing::WithParamInterface<Bus> {
 protected:
  // nolu-sim on the bus with `options`, then the command.
  Result sim(std::vector<std::string> options,
             const std::vector<std::string> &command) {
    std::vector<std::string> argv = {NOLU_SIM_TOOL};
    argv.insert(argv.end(), GetParam().options.begin(),
                GetParam().options.end());
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return run(argv);
  }
  // The stand-in's own trace of the command, and nolu-trace's over it.
  void both(const std::vector<std::string> &sim_options,
            const std::vector<std::string> &command, int code,
            std::string *own, std::string *traced) {
    const Result alone = sim(concat(sim_options, {"--trace"}), command);
    ASSERT_EQ(alone.code, code) << alone;
    *own = trace_lines(alone.err);
    const std::string out = path("trace.txt");
    std::vector<std::string> stacked = {NOLU_TRACE_TOOL, "--output", out,
                                        "--"};
    stacked.insert(stacked.end(), command.begin(), command.end());
    const Result over = sim(sim_options, stacked);
    ASSERT_EQ(over.code, code) << over;
    // The trace went to the file alone.
    EXPECT_EQ(trace_lines(over.err), "") << over;
    *traced = read_file(out);
  }
  static std::vector<std::string> concat(std::vector<std::string> a,
                                         const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

TEST_P(NoluTraceOverNoluSim, TransmitIsTracedAsTheStandInTracesIt) {
  std::string own, traced;
  both({}, {NOLU_IR_TOOL, "send", "-c", "40000", "575", "1700", "575"}, 0,
       &own, &traced);
  EXPECT_EQ(traced, own);
  // The transmit's start is in it, after the upload.
  EXPECT_TRUE(has(traced, " CONTROL ")) << traced;
  EXPECT_LT(traced.find(" DATA+0 "), traced.rfind(" CONTROL ")) << traced;
  EXPECT_TRUE(has(traced, "close /dev/")) << traced;
}

TEST_P(NoluTraceOverNoluSim, LearningIsTracedAsTheStandInTracesIt) {
  const std::string code = file("remote.txt", "+9000 -4500 +560 -1690 +560\n");
  std::string own, traced;
  both({"--learn-from", code}, {NOLU_IR_TOOL, "learn", "--timeout", "5"}, 0,
       &own, &traced);
  EXPECT_EQ(traced, own);
  // The learned code's read-out.
  EXPECT_TRUE(has(traced, " RX_LENGTH ")) << traced;
  EXPECT_TRUE(has(traced, " DATA+0 ")) << traced;
}

TEST_P(NoluTraceOverNoluSim, LearningPollsCollapseIntoOneCount) {
  // Nothing to learn: the chip is polled every 20 ms for 0.2 s.
  std::string own, traced;
  both({}, {NOLU_IR_TOOL, "learn", "--timeout", "0.2", "--poll", "20"}, 3,
       &own, &traced);
  EXPECT_EQ(counts_as_n(traced), counts_as_n(own));
  Count c;
  std::istringstream lines(traced);
  bool counted = false;
  for (std::string l; !counted && std::getline(lines, l);)
    counted = read_count(l, &c);
  ASSERT_TRUE(counted) << traced;
  EXPECT_GE(c.times, 5) << traced;
  EXPECT_GE(c.seconds, 0.1) << traced;
  // One count: every poll but the first is in it.
  EXPECT_EQ(count(traced, "… ×"), 1u) << traced;
  EXPECT_EQ(count(traced, " STATUS "),
            std::string(GetParam().name) == "i2c" ? 2u : 1u)
      << traced;
}

TEST_P(NoluTraceOverNoluSim, TimestampsCountFromTheStart) {
  const std::string out = path("trace.txt");
  const Result r = sim({}, {NOLU_TRACE_TOOL, "--timestamps", "--output", out,
                            "--", NOLU_IR_TOOL, "send", "560", "560", "560"});
  ASSERT_EQ(r.code, 0) << r;
  const std::string t = read_file(out);
  std::istringstream lines(t);
  double last = 0;
  int n = 0;
  for (std::string l; std::getline(lines, l); ++n) {
    // Seconds, six digits of microseconds, a blank, then a trace line.
    const size_t dot = l.find('.');
    const size_t blank = l.find(' ');
    ASSERT_TRUE(dot != std::string::npos && dot > 0 && blank == dot + 7) << l;
    for (size_t i = 0; i < blank; ++i)
      ASSERT_TRUE(i == dot || isdigit(static_cast<unsigned char>(l[i]))) << l;
    ASSERT_TRUE(is_trace_line(l.substr(blank + 1))) << l;
    const double at = std::stod(l.substr(0, blank));
    EXPECT_GE(at, last) << t;
    EXPECT_LT(at, 10.0) << t;
    last = at;
  }
  EXPECT_GT(n, 2) << t;
}

INSTANTIATE_TEST_SUITE_P(Tool, NoluTraceOverNoluSim,
                         ::testing::Values(Bus{"spi", {}},
                                           Bus{"i2c", {"--bus", "i2c"}},
                                           Bus{"spi_sb", {"--sb"}}),
                         [](const ::testing::TestParamInfo<Bus> &i) {
                           return i.param.name;
                         });

// nolu-ir --config FILE under nolu-sim: the module reads FILE, not the
// configuration nolu-sim wrote: a payload of 16 bytes uploads a code of 11
// entries in chunks, where nolu-sim's 4096 take it in one frame.
TEST_P(NoluTraceOverNoluSim, ConfigGivenToNoluIrIsTheOneTheModuleReads) {
  const bool i2c = std::string(GetParam().name) == "i2c";
  const bool sb = std::string(GetParam().name) == "spi_sb";
  support::ConfigText text;
  text.device_name = i2c ? "/dev/i2c-1" : "/dev/spidev0.0";
  text.protocol = i2c ? "2" : "1";
  text.power_management = "0";
  text.payload_length = "16";
  text.enable_sb = sb ? "1" : "0";
  const std::string cfg = file("small_payload", text.text());
  const std::vector<std::string> code = {"send", "560", "560", "560", "560",
                                         "560", "560", "560", "560", "560",
                                         "560", "560"};
  std::vector<std::string> with = {NOLU_IR_TOOL, "--config", cfg};
  with.insert(with.end(), code.begin(), code.end());
  std::vector<std::string> without = {NOLU_IR_TOOL};
  without.insert(without.end(), code.begin(), code.end());
  const Result given = sim({"--trace", "--report"}, with);
  ASSERT_EQ(given.code, 0) << given;
  const Result own = sim({"--trace", "--report"}, without);
  ASSERT_EQ(own.code, 0) << own;
  // 22 bytes of ticks: in chunks of 16 less the header, or in one.
  EXPECT_GE(count(given.err, " DATA+"), 2u) << given;
  EXPECT_EQ(count(own.err, " DATA+"), 1u) << own;
  // The chip emitted the same code either way.
  EXPECT_TRUE(has(given.err, "1. carrier 38095 Hz, 11 entries")) << given;
  EXPECT_TRUE(has(own.err, "1. carrier 38095 Hz, 11 entries")) << own;
  // info shows the file served, and its settings.
  const Result info = sim({}, {NOLU_IR_TOOL, "--config", cfg, "info"});
  EXPECT_EQ(info.code, 0) << info;
  EXPECT_TRUE(has(info.out, "  served from " + cfg + " (--config)\n")) << info;
  EXPECT_TRUE(has(info.out, "  PAYLOAD_LENGTH       16 bytes per transfer\n"))
      << info;
}

// ---- on this host's nodes, which are no chip -------------------------------

TEST_F(NoluTrace, NodeThatIsNotThereIsTracedWithEnoent) {
  const std::string node = dir_ + "/spidev9.9";
  const Result r = trace({"--config", config(node, "1")},
                         {NOLU_IR_TOOL, "send", "560", "560", "560"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(begins_with(
      trace_lines(r.err),
      "open " + node +
          " O_RDWR|O_CLOEXEC = -1 ENOENT (No such file or directory)\n"))
      << r;
}

TEST_F(NoluTrace, NodeThisUidMayNotOpenIsTracedWithEacces) {
  // As root, nolu-trace runs as nobody (setpriv) and the node is root's
  // alone; otherwise the node is nobody's to open.
  const bool root = geteuid() == 0;
  const std::string node = file("spidev1.0", "");
  ASSERT_EQ(chmod(node.c_str(), root ? 0600 : 0000), 0);
  const std::string cfg = config(node, "1");
  std::vector<std::string> argv;
  if (root) {
    const std::string setpriv = find_program("setpriv");
    if (setpriv.find('/') == std::string::npos)
      GTEST_SKIP() << "setpriv (util-linux) is needed to run as another uid";
    // Its TMPDIR is /tmp, which nobody may write in.
    argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
            "env", "TMPDIR=/tmp"};
  }
  argv.insert(argv.end(), {NOLU_TRACE_TOOL, "--config", cfg, "--",
                           NOLU_IR_TOOL, "send", "560", "560", "560"});
  const Result r = run(argv);
  if (root && has(r.err, "Permission denied") &&
      !has(r.err, "open " + node))
    GTEST_SKIP() << "the built tools cannot be run as uid 65534: " << r.err;
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(begins_with(
      trace_lines(r.err),
      "open " + node + " O_RDWR|O_CLOEXEC = -1 EACCES (Permission denied)\n"))
      << r;
}

struct WrongNodeCase {
  const char *name;
  bool terminal;         // a pseudo-terminal's slave, else a regular file
  const char *protocol;  // 1 SPI, 2 I2C
  const char *refused;   // the request refused with ENOTTY
};
void PrintTo(const WrongNodeCase &c, std::ostream *os) { *os << c.name; }

class NoluTraceWrongNode : public NoluTrace,
                           public ::testing::WithParamInterface<WrongNodeCase> {
};

// A node that opens but is not the driver the calls need: the kernel
// refuses spidev's requests, and i2c-dev's I2C_SLAVE, with ENOTTY.
TEST_P(NoluTraceWrongNode, RequestOfTheWrongDriverIsTracedWithEnotty) {
  const WrongNodeCase &c = GetParam();
  std::string node;
  int master = -1;
  if (c.terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    node = ptsname(master);
  } else {
    node = file("node", "");
  }
  const Result r = trace({"--config", config(node, c.protocol)},
                         {NOLU_IR_TOOL, "send", "560", "560", "560"});
  if (master >= 0) close(master);
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(begins_with(trace_lines(r.err),
                          "open " + node + " O_RDWR|O_CLOEXEC\n" + "ioctl " +
                              c.refused +
                              " = -1 ENOTTY (Inappropriate ioctl for "
                              "device)\n" +
                              "close " + node + "\n"))
      << r;
}

INSTANTIATE_TEST_SUITE_P(
    Tool, NoluTraceWrongNode,
    ::testing::Values(
        WrongNodeCase{"SpiOnARegularFile", false, "1", "SPI_IOC_WR_MODE 0"},
        WrongNodeCase{"SpiOnAPseudoTerminal", true, "1", "SPI_IOC_WR_MODE 0"},
        WrongNodeCase{"I2cAddressOnARegularFile", false, "2",
                      "I2C_SLAVE 0x48"}),
    [](const ::testing::TestParamInfo<WrongNodeCase> &i) {
      return i.param.name;
    });

TEST_F(NoluTrace, PathsHoldWhereverTheCommandGoes) {
  // A configuration and an output named from the working directory, and a
  // command that changes it first.
  file("nolu_config", "SYSTEM_CLK=12000000\nDEVICE_NAME=" + dir_ +
                          "/missing\nPROTOCOL=1\n");
  const std::string out = path("out.txt");
  const Result r =
      trace({"--config", "nolu_config", "--output", "out.txt"},
            {"sh", "-c", "cd / && exec \"$0\" send 560", NOLU_IR_TOOL}, dir_);
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(begins_with(read_file(out),
                          "open " + dir_ +
                              "/missing O_RDWR|O_CLOEXEC = -1 ENOENT (No "
                              "such file or directory)\n"));
}

// ---- nolu-ir --config on this host ------------------------------------------

TEST_F(NoluTrace, ConfigGivenToNoluIrNamesTheNodeTheModuleOpens) {
  const std::string node = dir_ + "/spidev3.1";
  const std::string cfg = config(node, "1");
  const Result alone =
      run({NOLU_IR_TOOL, "--config", cfg, "send", "560", "560", "560"});
  EXPECT_EQ(alone.code, 1) << alone;
  EXPECT_TRUE(has(alone.err, node)) << alone;
  // Under nolu-trace the module's open of that node is traced.
  const Result traced = trace(
      {}, {NOLU_IR_TOOL, "--config", cfg, "send", "560", "560", "560"});
  EXPECT_EQ(traced.code, 1) << traced;
  EXPECT_TRUE(begins_with(
      trace_lines(traced.err),
      "open " + node +
          " O_RDWR|O_CLOEXEC = -1 ENOENT (No such file or directory)\n"))
      << traced;
  // info shows where it came from, and the settings in it.
  const Result info = run({NOLU_IR_TOOL, "--config", cfg, "info"});
  EXPECT_EQ(info.code, 0) << info;
  EXPECT_TRUE(has(info.out, "configuration file  /system/etc/nolu_config\n"
                            "  served from " +
                                cfg + " (--config)\n"))
      << info;
  EXPECT_TRUE(has(info.out, "  DEVICE_NAME          " + node + "\n")) << info;
}

TEST_F(NoluTrace, ConfigThatCannotBeServedRunsNothing) {
  struct Case {
    std::vector<std::string> env;
    std::string config;
    std::string message;
  };
  const std::string cfg = config(dir_ + "/spidev0.0", "1");
  const std::vector<Case> cases = {
      {{}, dir_ + "/none",
       "nolu-ir: cannot read the configuration " + dir_ +
           "/none: No such file or directory\n"},
      {{}, dir_,
       "nolu-ir: cannot read the configuration " + dir_ +
           ": Is a directory\n"},
      {{}, "", "nolu-ir: --config wants a file, not \"\"\n"},
      // As after a start again whose preload did not take.
      {{"NOLU_SIM_REAL=1", "NOLU_SIM_CONFIG=" + cfg}, cfg,
       "nolu-ir: --config " + cfg +
           ": the chip stand-in's library was not preloaded into this "
           "program (a set-user-ID program, or LD_PRELOAD removed), so the "
           "module would read /system/etc/nolu_config instead: nothing was "
           "done\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.insert(argv.end(), {NOLU_IR_TOOL, "--config", c.config, "send", "560"});
    const Result r = run(argv);
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_TRUE(has(r.err, c.message)) << r;
    EXPECT_FALSE(has(r.err, "transmit returned")) << r;
  }
}

// ---- what nolu-trace refuses, and what it says ------------------------------

TEST_F(NoluTrace, ProgramsThePreloadCannotReachAreNotRun) {
  struct Case {
    std::string program;
    std::string why;
  };
  std::vector<Case> cases;
  // ldconfig is statically linked on glibc systems.
  if (access("/sbin/ldconfig", X_OK) == 0)
    cases.push_back({"/sbin/ldconfig",
                     "/sbin/ldconfig is statically linked: LD_PRELOAD cannot "
                     "reach it"});
  if (geteuid() == 0) {
    // A copy of a dynamic program, set-user-ID to nobody.
    const std::string copy = path("setuid-true");
    {
      std::ifstream in("/bin/true", std::ios::binary);
      std::ofstream o(copy, std::ios::binary);
      o << in.rdbuf();
    }
    ASSERT_EQ(chown(copy.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    cases.push_back(
        {copy, copy + " is set-user-ID: the dynamic loader ignores LD_PRELOAD "
                      "for it"});
  }
  if (cases.empty()) GTEST_SKIP() << "no static or set-user-ID program here";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    const Result r = trace({}, {c.program, "-p"});
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_EQ(r.err, "nolu-trace: " + c.why +
                         ", so nothing of it would be traced and its module "
                         "would read the system's configuration: nothing was "
                         "run\n");
    EXPECT_EQ(r.out, "") << r;
  }
}

TEST_F(NoluTrace, RunWhereThePreloadNeverTookIsSaid) {
  // A script whose interpreter the preload cannot reach.
  if (access("/sbin/ldconfig", X_OK) != 0)
    GTEST_SKIP() << "no statically linked interpreter here";
  const std::string script = file("script", "#!/sbin/ldconfig -p\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  const Result r = trace({}, {script});
  EXPECT_TRUE(has(r.err, "nolu-trace: the trace library "));
  EXPECT_TRUE(has(r.err, " was not loaded into " + script +
                             " nor anything it ran (a program that clears "
                             "LD_PRELOAD, or starts a statically linked or "
                             "set-user-ID one): nothing was traced\n"))
      << r;
  EXPECT_NE(r.code, 0) << r;
}

TEST_F(NoluTrace, ProcessThatLostThePreloadGetsNoModule) {
  // The node is there for a module that ignored the given configuration;
  // the process that lost the preload would read the system's.
  const std::string node = file("node", "");
  const Result r =
      trace({"--config", config(node, "1")},
            {"env", "-u", "LD_PRELOAD", NOLU_IR_TOOL, "send", "560"});
  EXPECT_NE(r.code, 0) << r;
  EXPECT_TRUE(has(r.err,
                  "is not loaded in this process, although it runs under "
                  "nolu-trace (NOLU_SIM_EXPECTED): the module is not loaded, "
                  "so that it cannot reach a real chip; keep the LD_PRELOAD "
                  "nolu-trace sets (outside nolu-trace, unset "
                  "NOLU_SIM_EXPECTED)\n"))
      << r;
  EXPECT_FALSE(has(r.err, "nolu-sim")) << r;
  EXPECT_EQ(trace_lines(r.err), "") << r;
}

TEST_F(NoluTrace, ExitStatusIsTheCommands) {
  EXPECT_EQ(trace({}, {"sh", "-c", "exit 7"}).code, 7);
  const Result killed = trace({}, {"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(killed.code, 128 + SIGTERM) << killed;
  const Result out = trace({}, {"sh", "-c", "echo through"});
  EXPECT_EQ(out.code, 0) << out;
  EXPECT_EQ(out.out, "through\n");
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(trace({}, {dir_ + "/no-such-program"}).code, 127);
}

TEST_F(NoluTrace, TraceThatCannotBeWrittenIsSaid) {
  // Over nolu-sim the send succeeds; its first trace line finds the disk
  // full.
  const Result r =
      run({NOLU_SIM_TOOL, "--", NOLU_TRACE_TOOL, "--output", "/dev/full", "--",
           NOLU_IR_TOOL, "send", "560", "560", "560"});
  EXPECT_EQ(r.code, 2) << r;
  EXPECT_TRUE(has(r.err,
                  "nolu-trace: the trace is incomplete: cannot write the bus "
                  "trace to /dev/full (NOLU_SIM_TRACE): No space left on "
                  "device; the trace ends here\n"))
      << r;
}

TEST_F(NoluTrace, BadUsageRunsNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string marker = path("ran");
  const std::vector<std::string> command = {"--", "sh", "-c",
                                            "touch " + marker};
  const std::vector<Case> cases = {
      {{}, "nolu-trace: no command given: nolu-trace [OPTIONS] -- COMMAND "
           "[ARGUMENTS]\n"},
      {{"--config", dir_ + "/none"},
       "nolu-trace: cannot read the configuration " + dir_ +
           "/none: No such file or directory\n"},
      {{"--config", dir_},
       "nolu-trace: cannot read the configuration " + dir_ +
           ": Is a directory\n"},
      {{"--config", ""}, "nolu-trace: --config wants a file, not \"\"\n"},
      {{"--output", dir_ + "/no-dir/trace"},
       "nolu-trace: cannot write the trace to " + dir_ +
           "/no-dir/trace: No such file or directory\n"},
      {{"--sim-library", dir_ + "/nolu_config"},
       "nolu-trace: cannot use the chip stand-in " + dir_ +
           "/nolu_config: it is not a shared library\n"},
      {{"--bogus"}, "nolu-trace: unknown option --bogus\n"},
  };
  file("nolu_config", "DEVICE_NAME=/dev/null\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {NOLU_TRACE_TOOL};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    if (!c.args.empty()) argv.insert(argv.end(), command.begin(), command.end());
    const Result r = run(argv);
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_TRUE(has(r.err, c.message)) << r;
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the command ran";
  }
}

}  // namespace
