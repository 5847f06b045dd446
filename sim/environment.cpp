// Set-up from the environment, for runs where no test drives the stand-in
// (a program started with the stand-in preloaded), and the report it
// writes. The environment it reads, every variable optional:
//
//   NOLU_SIM_CONFIG=FILE   serve FILE as the configuration file, read afresh
//                          at every open (unset: there is none, and opening
//                          it fails with ENOENT; so does a FILE that is not
//                          there at the open, and one that cannot be read
//                          fails the open with the errno of its reading).
//                          A FILE of more than 1 MiB stops the program at
//                          that open, as a wrong value below does at load
//   NOLU_SIM_NODES=LIST    device nodes, comma-separated: spi:PATH,
//                          spi-sb:PATH (a chip strapped for SB mode) or
//                          i2c:PATH, each PATH once
//   NOLU_SIM_CHIP_KHZ=N    the chips' clock in kHz, 1 to 65535 (12000)
//   NOLU_SIM_CHIP_ABSENT=1 the nodes are there but no chip is on their bus:
//                          SPI reads every byte 0xFF, I2C acknowledges
//                          nothing (0 is the same as unset)
//   NOLU_SIM_REMOTE=HZ:D1,D2,...
//                          a remote sends this code whenever learning
//                          starts: the carrier in Hz, then durations in
//                          microseconds, all whole numbers above 0
//   NOLU_SIM_REMOTE_FILE=FILE
//                          the codes a remote sends, one a line in
//                          NOLU_SIM_REMOTE's form, as many entries as a
//                          line holds, at most 1 MiB in all: in each
//                          process each chip's learning starts receive the
//                          next code in turn, the first again after the
//                          last (so one line is the same as
//                          NOLU_SIM_REMOTE). Read at load; a line that is
//                          no code stops the program with FILE:LINE and
//                          what is wrong. Not with NOLU_SIM_REMOTE.
//   NOLU_SIM_ECHO=FILE     the transmitter held against the receiver: each
//                          emission is written to FILE as HZ:D1,D2,... (the
//                          carrier and the durations in microseconds, one
//                          line, replaced whole), and each learning start
//                          receives the code in FILE, so that a learning
//                          process receives what an earlier one sent; no
//                          FILE yet: learning receives nothing. FILE's
//                          directory must exist. Not with NOLU_SIM_REMOTE
//                          or NOLU_SIM_REMOTE_FILE.
//   NOLU_SIM_DISTORT=US    the receiver delivers marks US microseconds
//                          longer and spaces as much shorter, as real IR
//                          receivers do (0 to 65535, default 0), for the
//                          codes of NOLU_SIM_REMOTE, NOLU_SIM_REMOTE_FILE
//                          and NOLU_SIM_ECHO; marks that then meet are
//                          received as one
//   NOLU_SIM_LOG=DEST      copy every log line to DEST
//   NOLU_SIM_TRACE=DEST    one line per call on a node to DEST, as it is
//                          made: opens, closes, ioctls and each bus frame
//                          (the format is at the top of sim/trace.cpp):
//                          "spi-read 5 CARRIER_DIVIDER 03 00 06 00 00 -> FF
//                          FF FF 3B 01"; lines that repeat are written once
//                          and counted
//   NOLU_SIM_TRACE_SINCE=NS
//                          each trace line starts with the seconds since
//                          CLOCK_MONOTONIC read NS nanoseconds (a whole
//                          number), as a wrapper read it at its start, so
//                          that the processes of a run share one clock
//   NOLU_SIM_REAL=1        pass-through: the node the configuration's
//                          DEVICE_NAME names is not modelled; every call on
//                          it (open, close, ioctl, write, read) goes to the
//                          kernel unchanged and is traced with its result
//                          and errno. Without NOLU_SIM_CONFIG the system's
//                          own configuration file is read. A node
//                          NOLU_SIM_NODES lists is still modelled, so that
//                          over a run of the stand-in this traces the
//                          modelled calls; 0 is the same as unset
//   NOLU_SIM_STATUS=FILE   FILE is created as the stand-in is set up, so
//                          that a wrapper can tell that it was loaded; a
//                          process whose trace cannot be written appends a
//                          line "trace failed: " and why
//   NOLU_SIM_REPORT=DEST   write the report below to DEST, as the run goes
//   NOLU_SIM_COUNT=1       add to the report what the program did in each
//                          transmit of the module and around it (below);
//                          0 is the same as unset
//
// DEST is "stderr" or a file, created when missing and appended to, so that
// the processes of one run add up in it. An empty variable counts as unset.
//
// The set-up happens when the stand-in is loaded, before the program's own
// code runs. A value that is none of the above stops the program there: the
// stand-in writes one line "nolu sim: " and what is wrong to standard error
// and exits with status 125, as env and timeout do when they themselves
// fail.
//
// Such a run keeps no record of the calls: what the report says is written
// as it happens, so that it holds everything up to the end of the process
// whatever ends it, and memory stays bounded however long the program runs.
// The report, each line written whole, PATH the node as listed:
//   nolu sim: PATH emitted at HZ Hz, N entries (us): D1 D2 ...
//   nolu sim: PATH emission K of process PID on the air for T us
//       (the two together as a transmission starts; an inconsistent one
//       ends the first in "; inconsistent: " and the reasons. K counts the
//       process's emissions from 1; T is the sum of the durations)
//   nolu sim: PATH emission K of process PID ended
//       (once its time has passed, written by the stand-in's next call or
//       at exit)
//   nolu sim: PATH emission K of process PID cut short: REASON
//       (REASON "stopped S us into its T us" when control was written 0
//       before its time had passed, "its process exited S us into its T
//       us" when the process exited first. An emission with neither of
//       these lines was cut short by a signal that ended the process (or
//       an exec that replaced its program), or its time passed after the
//       stand-in's last call. Its time counts as passed half a carrier
//       period per entry before T is over, as a driver that rounds each
//       duration to whole carrier periods may wait that much less)
//   nolu sim: PATH noted: TEXT
//       (as the chip notes something that a correct driver never does)
//   nolu sim: PATH at exit: open N, learning 0|1, power -1|0|1
//       (at exit, for each node in the order listed: descriptors of the
//       node still open, whether the chip was left learning, the last
//       power request, -1 for none)
// A child after fork() reports its own emissions and notes only, not its
// parent's.
//
// With NOLU_SIM_COUNT=1, one line for each stretch of the run, as it ends:
// before the first transmit, in each transmit (from the module's log
// line "Nolu Consumer IR Transmit\n" to the end of the sleep that follows
// it) and after each (to the next one or the exit):
//   nolu sim: count in transmit N: allocations A, open N (N on a node),
//       close N (N on a node), ioctl N, write N, read N, sleep N, log N,
//       config-open N, config-close N, fread N, fflush N; ioctl requests:
//       0xREQUEST ... (or none; past 4096 of them, "(and N more)")
//       ("before transmit 1", "after transmit N"; "without a transmit" for
//       the whole run when there was none; "in transmit N (no sleep ended
//       it)" for one that ended without a sleep, counted to the next one or
//       the exit). The calls are the recorded ones (write and read on a
//       node's descriptors only), and fread and fflush, since stdio's own
//       system calls are made inside libc. A is the heap allocations made
//       meanwhile outside the stand-in; under a sanitizer that owns the
//       allocator they are not counted, and the line says "allocations not
//       counted (a sanitizer owns the allocator)" in their place (built
//       against bionic, "allocations not counted (the C library's allocator
//       is not interposed)"). A child
//       after fork() counts its own calls from the fork on.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "state.h"
#include "trace.h"

namespace nolusim {
namespace internal {
namespace {

constexpr int kSetupFailed = 125;

std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "";
}

std::vector<std::string> split(const std::string &text, char at) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t end; (end = text.find(at, from)) != std::string::npos;
       from = end + 1)
    parts.push_back(text.substr(from, end - from));
  parts.push_back(text.substr(from));
  return parts;
}

// "stderr" or a file to append to; nullptr for an unset variable.
FILE *destination(const char *variable, const char *what) {
  const std::string dest = env(variable);
  if (dest.empty()) return nullptr;
  if (dest == "stderr") return stderr;
  const int fd =
      open(dest.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  FILE *f = fd < 0 ? nullptr : fdopen(fd, "a");
  if (!f)
    refuse(std::string("cannot write ") + what + " to " + dest + " (" +
           variable + "): " + strerror(errno));
  return f;
}

// Two of the variables that say what learning receives.
void refuse_both(const char *one, const char *other) {
  refuse(std::string(one) + " and " + other +
         " both say what learning receives: set one of them");
}

}  // namespace

void refuse(const std::string &what) {
  say(what);
  _exit(kSetupFailed);
}

void setup_from_environment(State &state) {
  state.config_file = env("NOLU_SIM_CONFIG");

  unsigned long khz = 0;
  const std::string clock = env("NOLU_SIM_CHIP_KHZ");
  if (!clock.empty() && !whole(clock, 1, 0xFFFF, &khz))
    refuse("NOLU_SIM_CHIP_KHZ \"" + clock +
           "\" is not a clock in kHz from 1 to 65535");

  const std::string absent = env("NOLU_SIM_CHIP_ABSENT");
  if (!absent.empty() && absent != "0" && absent != "1")
    refuse("NOLU_SIM_CHIP_ABSENT \"" + absent +
           "\" is not 1 (no chip on the bus) or 0 (a chip)");

  unsigned long distort_us = 0;
  const std::string distort_text = env("NOLU_SIM_DISTORT");
  if (!distort_text.empty() &&
      !(distort_text == "0" || whole(distort_text, 1, 0xFFFF, &distort_us)))
    refuse("NOLU_SIM_DISTORT \"" + distort_text +
           "\" is not a mark lengthening in microseconds from 0 to 65535");

  const std::string remote = env("NOLU_SIM_REMOTE");
  const std::string remote_file = env("NOLU_SIM_REMOTE_FILE");
  const std::string echo = env("NOLU_SIM_ECHO");
  if (!remote.empty() && !echo.empty())
    refuse_both("NOLU_SIM_REMOTE", "NOLU_SIM_ECHO");
  if (!remote.empty() && !remote_file.empty())
    refuse_both("NOLU_SIM_REMOTE", "NOLU_SIM_REMOTE_FILE");
  if (!remote_file.empty() && !echo.empty())
    refuse_both("NOLU_SIM_REMOTE_FILE", "NOLU_SIM_ECHO");

  // What a remote sends, as the receiver delivers it.
  std::vector<RemoteCode> codes;
  if (!remote.empty()) {
    RemoteCode code;
    if (!parse_code(remote, 1, &code.carrier_hz, &code.durations_us))
      refuse("NOLU_SIM_REMOTE \"" + remote +
             "\" is not HZ:D1,D2,... (a carrier in Hz, then durations in "
             "microseconds, all whole numbers above 0)");
    codes.push_back(std::move(code));
  }
  if (!remote_file.empty()) {
    std::string problem;
    if (!read_remote_codes(remote_file, &codes, &problem)) refuse(problem);
  }
  for (RemoteCode &code : codes)
    code.durations_us =
        distort(code.durations_us, static_cast<uint32_t>(distort_us));

  if (!echo.empty()) {
    const size_t slash = echo.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : echo.substr(0, slash);
    if (access(dir.c_str(), W_OK | X_OK) != 0)
      refuse("cannot write the echo file " + echo +
             " (NOLU_SIM_ECHO): " + strerror(errno));
  }

  const std::string nodes = env("NOLU_SIM_NODES");
  if (!nodes.empty()) {
    for (const std::string &item : split(nodes, ',')) {
      const size_t colon = item.find(':');
      const std::string kind = item.substr(0, colon);
      if (colon == std::string::npos || colon + 1 == item.size() ||
          (kind != "spi" && kind != "spi-sb" && kind != "i2c"))
        refuse("NOLU_SIM_NODES entry \"" + item +
               "\" is not spi:PATH, spi-sb:PATH or i2c:PATH");
      const std::string path = item.substr(colon + 1);
      for (const auto &n : state.nodes)
        if (n->path == path)
          refuse("NOLU_SIM_NODES lists " + path + " more than once");
      Chip &c = new_node(state, path, kind == "i2c" ? Bus::I2c : Bus::Spi);
      const Node *node = state.nodes.back().get();
      c.sb_mode = kind == "spi-sb";
      c.present = absent != "1";
      if (khz) c.system_freq_khz = static_cast<uint16_t>(khz);
      // Nothing is kept that only a test would read.
      c.keep_last_emission_only = true;
      c.on_emission = [node, echo](Chip &, const Emission &e) {
        report_emission(*node, e);
        if (!echo.empty()) write_echo(echo, e);
      };
      c.on_stop = [node](Chip &) { report_stop(*node); };
      c.on_note = [node](Chip &, const std::string &note) {
        report_note(*node, note);
      };
      if (!codes.empty()) play_remote(c, codes);
      if (!echo.empty()) {
        const auto mark_us = static_cast<uint32_t>(distort_us);
        c.on_learning_start = [echo, mark_us](Chip &chip) {
          receive_echo(chip, echo, mark_us);
        };
      }
    }
  }

  const std::string real = env("NOLU_SIM_REAL");
  if (!real.empty() && real != "0" && real != "1")
    refuse("NOLU_SIM_REAL \"" + real +
           "\" is not 1 (pass the node through) or 0 (do not)");
  Tracing &tracing = tracing_state();
  tracing.real = real == "1";

  const std::string since = env("NOLU_SIM_TRACE_SINCE");
  if (!since.empty()) {
    unsigned long long ns = 0;
    char *end = nullptr;
    errno = 0;
    if (since.find_first_not_of("0123456789") == std::string::npos)
      ns = strtoull(since.c_str(), &end, 10);
    if (!end || *end || errno)
      refuse("NOLU_SIM_TRACE_SINCE \"" + since +
             "\" is not a CLOCK_MONOTONIC time in nanoseconds");
    tracing.stamps = true;
    tracing.since_ns = ns;
  }

  const std::string status = env("NOLU_SIM_STATUS");
  if (!status.empty()) {
    tracing.status_fd = open(status.c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (tracing.status_fd < 0)
      refuse("cannot make the status file " + status +
             " (NOLU_SIM_STATUS): " + strerror(errno));
  }

  state.log_to = destination("NOLU_SIM_LOG", "the log");
  state.trace_to = destination("NOLU_SIM_TRACE", "the bus trace");
  tracing.name = env("NOLU_SIM_TRACE");
  state.report_to = destination("NOLU_SIM_REPORT", "the report");
  state.report_name = env("NOLU_SIM_REPORT");

  const std::string count = env("NOLU_SIM_COUNT");
  if (!count.empty() && count != "0" && count != "1")
    refuse("NOLU_SIM_COUNT \"" + count + "\" is not 1 (count) or 0 (do not)");
  if (count == "1") start_counting();
}

namespace {

// Set up as the library loads, so that a wrong setting stops the program
// before its own code runs.
__attribute__((constructor)) void set_up_at_load() {
  Guard g;
  st();
}

__attribute__((destructor)) void report_at_exit() {
  Guard g;
  trace_flush();
  report_exit();
}

}  // namespace
}  // namespace internal
}  // namespace nolusim
