// nolu-sim: runs a command with the IR chip stood in, in the manner of
// fakeroot: the chip stand-in preloaded into the command and all it starts,
// the module's configuration written from the options into a private run
// directory, and what the chip did shown at the end.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "child.h"
#include "option_values.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "rundir.h"
#include "setup.h"

extern char **environ;

namespace {

// nolu-sim's own outputs: standard output (help, version), standard error
// (its messages and the report) and the plot.
nolu_sim::Outputs g_out("nolu-sim");

void put(FILE *f, const std::string &text) { g_out.put(f, text); }

void say(const std::string &message) { g_out.say(message); }

int fail(const std::string &message) {
  say(message);
  return nolu_sim::kExitUsage;
}

// The exit status: the command's, or kExitUsage when it succeeded but an
// output of nolu-sim failed.
int finish(int status) { return g_out.finish(status, nolu_sim::kExitUsage); }

// The report the stand-in's processes wrote; empty when none wrote one
// (no process of the run loaded the stand-in).
bool read_report_file(const std::string &path, std::string *text,
                      std::string *error) {
  FILE *f = fopen(path.c_str(), "re");
  if (!f) {
    if (errno == ENOENT) return true;
    *error = "cannot read the report " + path + ": " + strerror(errno);
    return false;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  const bool failed = ferror(f) != 0;
  const int err = errno;
  fclose(f);
  if (failed) *error = "cannot read the report " + path + ": " + strerror(err);
  return !failed;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace nolu_sim;
  Settings settings;
  std::string error;
  // A write to a pipe with no reader fails instead of ending nolu-sim.
  ignore_sigpipe();
  switch (parse_options(argc, argv, &settings, &error)) {
    case Parsed::Help: put(stdout, kUsage); return finish(0);
    case Parsed::Version:
      put(stdout, std::string("nolu-sim ") + NOLU_SIM_VERSION + "\n");
      return finish(0);
    case Parsed::Error:
      put(stderr, "nolu-sim: " + error + "\nTry 'nolu-sim --help'.\n");
      return finish(kExitUsage);
    case Parsed::Run: break;
  }
  std::string library;
  if (!find_sim_library(settings, &library, &error)) return finish(fail(error));

  catch_signals();
  RunDir dir;
  if (!dir.create(&error) ||
      !dir.write(kConfigName, config_text(settings), &error) ||
      (settings.remote &&
       !dir.write(kRemoteName, remote_text(settings), &error)))
    return finish(fail(error));

  int status =
      run_command(settings.command,
                  child_environment(settings, dir, library, environ), &error);
  if (!error.empty()) say(error);

  if (settings.report || !settings.plot.empty()) {
    std::string text;
    if (!read_report_file(dir.file(kReportName), &text, &error)) {
      say(error);
      if (status == 0) status = kExitUsage;
    }
    const RunReport report = read_report(text, settings.node);
    if (settings.report)
      put(stderr, format_report(report, settings.node,
                                settings.i2c  ? "I2C"
                                : settings.sb ? "SPI, SB mode"
                                              : "SPI"));
    if (!settings.plot.empty()) {
      if (report.emissions.empty()) {
        say("nothing was emitted: no plot written to " + settings.plot);
      } else if (std::string why; !nolu_tool::write_file(
                     settings.plot, plot_emissions(report, settings.node),
                     &why)) {
        say(why);
        g_out.failed();
      }
    }
  }
  if (!dir.remove(&error)) say(error);
  return finish(status);
}
