// Set-up from the environment, for runs where no test drives the stand-in
// (a program started with the stand-in preloaded), and the report it writes
// at exit. The environment it reads, every variable optional:
//
//   NOLU_SIM_CONFIG=FILE   serve FILE as the configuration file, read afresh
//                          at every open (unset: there is none, and opening
//                          it fails with ENOENT; so does a FILE that is not
//                          there at the open)
//   NOLU_SIM_NODES=LIST    device nodes, comma-separated: spi:PATH,
//                          spi-sb:PATH (a chip strapped for SB mode) or
//                          i2c:PATH, each PATH once
//   NOLU_SIM_CHIP_KHZ=N    the chips' clock in kHz, 1 to 65535 (12000)
//   NOLU_SIM_REMOTE=HZ:D1,D2,...
//                          a remote sends this code whenever learning
//                          starts: the carrier in Hz, then durations in
//                          microseconds, all whole numbers above 0
//   NOLU_SIM_ECHO=FILE     the transmitter held against the receiver: each
//                          emission is written to FILE as HZ:D1,D2,... (the
//                          carrier and the durations in microseconds, one
//                          line, replaced whole), and each learning start
//                          receives the code in FILE, so that a learning
//                          process receives what an earlier one sent; no
//                          FILE yet: learning receives nothing. FILE's
//                          directory must exist. Not with NOLU_SIM_REMOTE.
//   NOLU_SIM_DISTORT=US    the receiver delivers marks US microseconds
//                          longer and spaces as much shorter, as real IR
//                          receivers do (0 to 65535, default 0), for the
//                          codes of NOLU_SIM_REMOTE and NOLU_SIM_ECHO; marks
//                          that then meet are received as one
//   NOLU_SIM_LOG=DEST      copy every log line to DEST
//   NOLU_SIM_TRACE=DEST    one line per bus frame to DEST, as it crosses the
//                          bus (the format is at the top of sim/trace.cpp):
//                          "spi-read 5 CARRIER_DIVIDER 03 00 06 00 00 -> FF
//                          FF FF 3B 01"
//   NOLU_SIM_REPORT=DEST   at exit, write the report below to DEST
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
// The report, for each node in the order listed, one line each:
//   nolu sim: PATH emitted at HZ Hz, N entries (us): D1 D2 ...
//       (one per transmission start; an inconsistent one ends in
//       "; inconsistent: " and the reasons)
//   nolu sim: PATH noted: TEXT
//       (one per thing the chip saw that a correct driver never does)
//   nolu sim: PATH at exit: open N, learning 0|1, power -1|0|1
//       (descriptors of the node still open, whether the chip was left
//       learning, the last power request, -1 for none)
// and with NOLU_SIM_COUNT=1, after those, one line for each stretch of the
// run: before the first transmit, in each transmit (from the module's log
// line "Nolu Consumer IR Transmit\n" to the end of the sleep that follows
// it) and after each (to the next one or the exit):
//   nolu sim: count in transmit N: allocations A, open N (N on a node),
//       close N (N on a node), ioctl N, write N, read N, sleep N, log N,
//       config-open N, config-close N, fread N, fflush N; ioctl requests:
//       0xREQUEST ... (or none)
//       ("before transmit 1", "after transmit N"; "without a transmit" for
//       the whole run when there was none; "in transmit N (no sleep ended
//       it)" for one that ended without a sleep, counted to the next one or
//       the exit). The calls are the recorded ones (write and read on a
//       node's descriptors only), and fread and fflush, since stdio's own
//       system calls are made inside libc. A is the heap allocations made
//       meanwhile outside the stand-in; under a sanitizer that owns the
//       allocator they are not counted, and the line says "allocations not
//       counted (a sanitizer owns the allocator)" in their place.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "state.h"

namespace nolusim {
namespace internal {
namespace {

constexpr int kSetupFailed = 125;

[[noreturn]] void refuse(const std::string &what) {
  fprintf(stderr, "nolu sim: %s\n", what.c_str());
  _exit(kSetupFailed);
}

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

}  // namespace

void setup_from_environment(State &state) {
  state.config_file = env("NOLU_SIM_CONFIG");

  unsigned long khz = 0;
  const std::string clock = env("NOLU_SIM_CHIP_KHZ");
  if (!clock.empty() && !whole(clock, 1, 0xFFFF, &khz))
    refuse("NOLU_SIM_CHIP_KHZ \"" + clock +
           "\" is not a clock in kHz from 1 to 65535");

  unsigned long distort_us = 0;
  const std::string distort_text = env("NOLU_SIM_DISTORT");
  if (!distort_text.empty() &&
      !(distort_text == "0" || whole(distort_text, 1, 0xFFFF, &distort_us)))
    refuse("NOLU_SIM_DISTORT \"" + distort_text +
           "\" is not a mark lengthening in microseconds from 0 to 65535");

  const std::string remote = env("NOLU_SIM_REMOTE");
  uint32_t remote_hz = 0;
  std::vector<uint32_t> remote_us;
  if (!remote.empty()) {
    if (!parse_code(remote, 1, &remote_hz, &remote_us))
      refuse("NOLU_SIM_REMOTE \"" + remote +
             "\" is not HZ:D1,D2,... (a carrier in Hz, then durations in "
             "microseconds, all whole numbers above 0)");
    remote_us = distort(remote_us, static_cast<uint32_t>(distort_us));
  }

  const std::string echo = env("NOLU_SIM_ECHO");
  if (!echo.empty()) {
    if (!remote.empty())
      refuse(
          "NOLU_SIM_REMOTE and NOLU_SIM_ECHO both say what learning "
          "receives: set one of them");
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
      c.sb_mode = kind == "spi-sb";
      if (khz) c.system_freq_khz = static_cast<uint16_t>(khz);
      c.remote_on_learn = !remote.empty();
      c.remote_carrier_hz = remote_hz;
      c.remote_durations_us = remote_us;
      if (!echo.empty())
        echo_through(c, echo, static_cast<uint32_t>(distort_us));
    }
  }

  state.log_to = destination("NOLU_SIM_LOG", "the log");
  state.trace_to = destination("NOLU_SIM_TRACE", "the bus trace");
  state.report_to = destination("NOLU_SIM_REPORT", "the report");

  const std::string count = env("NOLU_SIM_COUNT");
  if (!count.empty() && count != "0" && count != "1")
    refuse("NOLU_SIM_COUNT \"" + count + "\" is not 1 (count) or 0 (do not)");
  if (count == "1") start_counting(state);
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
  State &state = st();
  FILE *out = state.report_to;
  if (!out) return;
  for (const auto &n : state.nodes) {
    const Chip &c = *n->chip;
    for (const Emission &e : c.emissions) {
      fprintf(out, "nolu sim: %s emitted at %u Hz, %zu entries (us):",
              n->path.c_str(), e.carrier_hz, e.durations_us.size());
      for (uint32_t d : e.durations_us) fprintf(out, " %u", d);
      fprintf(out, "%s%s\n",
              e.consistent ? "" : "; inconsistent: ", e.problem.c_str());
    }
    for (const std::string &note : c.notes)
      fprintf(out, "nolu sim: %s noted: %s\n", n->path.c_str(), note.c_str());
    int open = 0;
    for (const auto &entry : state.open)
      if (entry.second.node == n.get()) ++open;
    fprintf(out, "nolu sim: %s at exit: open %d, learning %d, power %d\n",
            n->path.c_str(), open, c.learning() ? 1 : 0, c.power);
  }
  if (g_counting) report_counts(out);
  fflush(out);
}

}  // namespace
}  // namespace internal
}  // namespace nolusim
