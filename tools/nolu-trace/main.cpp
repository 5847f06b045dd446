// nolu-trace: runs a command with the IR chip real and traces every call
// the module makes on its device node, as strace does for the calls and a
// logic analyser for the frames: the chip stand-in's library preloaded in
// pass-through, the configuration served from --config FILE where one is
// given, and the trace written to standard error or --output FILE.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "../nolu-sim/child.h"
#include "../nolu-sim/output.h"
#include "../nolu-sim/rundir.h"
#include "../nolu-sim/setup.h"
#include "command.h"
#include "options.h"

extern char **environ;

namespace {

// nolu-trace's own outputs: standard output (help, version) and standard
// error (its messages; the trace where no --output is given).
nolu_sim::Outputs g_out("nolu-trace");

void put(FILE *f, const std::string &text) { g_out.put(f, text); }

void say(const std::string &message) { g_out.say(message); }

int finish(int status) { return g_out.finish(status, nolu_trace::kExitUsage); }

int fail(const std::string &message) {
  say(message);
  return finish(nolu_trace::kExitUsage);
}

// Empties the trace file, or makes it: a failure here is one before
// anything runs.
bool start_output(const std::string &path, std::string *error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0644);
  if (fd < 0 || close(fd) != 0) {
    *error = "cannot write the trace to " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// What the processes of the run left in the status file: whether any
// loaded the library (the file is there), and the failures they told of.
struct Status {
  bool loaded = false;
  std::string failures;
};

Status read_status(const std::string &path) {
  Status s;
  FILE *f = fopen(path.c_str(), "re");
  if (f == nullptr) return s;
  s.loaded = true;
  char line[1024];
  // Each process tells of its failure once; a few are enough to say why.
  for (int n = 0; n < 8 && fgets(line, sizeof line, f) != nullptr; ++n)
    s.failures += line;
  fclose(f);
  return s;
}

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

int main(int argc, char **argv) {
  using namespace nolu_trace;
  const uint64_t start = now_ns();
  Settings settings;
  std::string error;
  // A write to a pipe with no reader fails instead of ending nolu-trace.
  nolu_sim::ignore_sigpipe();
  switch (parse_options(argc, argv, &settings, &error)) {
    case Parsed::Help: put(stdout, kUsage); return finish(0);
    case Parsed::Version:
      put(stdout, std::string("nolu-trace ") + NOLU_TRACE_VERSION + "\n");
      return finish(0);
    case Parsed::Error:
      put(stderr, "nolu-trace: " + error + "\nTry 'nolu-trace --help'.\n");
      return finish(kExitUsage);
    case Parsed::Run: break;
  }
  // The library is found as nolu-sim finds its stand-in: the same one.
  nolu_sim::Settings library_settings;
  library_settings.sim_library = settings.sim_library;
  std::string library;
  if (!nolu_sim::find_sim_library(library_settings, &library, &error))
    return fail(error);
  const std::string why = unreachable(settings.command[0]);
  if (!why.empty())
    return fail(why + ", so nothing of it would be traced and its module "
                      "would read the system's configuration: nothing was run");
  if (!settings.output.empty() && !start_output(settings.output, &error))
    return fail(error);

  nolu_sim::catch_signals();
  nolu_sim::RunDir dir;
  if (!dir.create(&error)) return fail(error);
  const std::string status_file = dir.file("status");
  int status = nolu_sim::run_command(
      settings.command,
      command_environment(settings, library, status_file, start, environ),
      &error);
  if (!error.empty()) say(error);

  const Status told = read_status(status_file);
  if (!told.loaded && status != 126 && status != 127) {
    say("the trace library " + library + " was not loaded into " +
        settings.command[0] +
        " nor anything it ran (a program that clears LD_PRELOAD, or starts a "
        "statically linked or set-user-ID one): nothing was traced");
    if (status == 0) status = kExitUsage;
  }
  if (!told.failures.empty()) {
    // "trace failed: WHY" from each process whose trace write failed.
    for (size_t at = 0; at < told.failures.size();) {
      size_t end = told.failures.find('\n', at);
      if (end == std::string::npos) end = told.failures.size();
      std::string line = told.failures.substr(at, end - at);
      at = end + 1;
      const std::string head = "trace failed: ";
      if (line.rfind(head, 0) == 0) line.erase(0, head.size());
      say("the trace is incomplete: " + line);
    }
    if (status == 0) status = kExitUsage;
  }
  if (!dir.remove(&error)) say(error);
  return finish(status);
}
