// nolu-sim: runs a command with the IR chip stood in, in the manner of
// fakeroot: the chip stand-in preloaded into the command and all it starts,
// the module's configuration written from the options into a private run
// directory, and what the chip did shown at the end.
#include <stdio.h>

#include <string>

#include "child.h"
#include "option_values.h"
#include "options.h"
#include "report.h"
#include "rundir.h"
#include "setup.h"

extern char **environ;

namespace {

int fail(const std::string &message) {
  fprintf(stderr, "nolu-sim: %s\n", message.c_str());
  return nolu_sim::kExitUsage;
}

bool read_whole(const std::string &path, std::string *text) {
  FILE *f = fopen(path.c_str(), "re");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  fclose(f);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace nolu_sim;
  Settings settings;
  std::string error;
  switch (parse_options(argc, argv, &settings, &error)) {
    case Parsed::Help: fputs(kUsage, stdout); return 0;
    case Parsed::Version: printf("nolu-sim %s\n", NOLU_SIM_VERSION); return 0;
    case Parsed::Error:
      fprintf(stderr, "nolu-sim: %s\nTry 'nolu-sim --help'.\n", error.c_str());
      return kExitUsage;
    case Parsed::Run: break;
  }
  std::string library;
  if (!find_sim_library(settings, &library, &error)) return fail(error);

  catch_signals();
  RunDir dir;
  if (!dir.create(&error) ||
      !dir.write(kConfigName, config_text(settings), &error))
    return fail(error);

  int status =
      run_command(settings.command,
                  child_environment(settings, dir, library, environ), &error);
  if (!error.empty()) fprintf(stderr, "nolu-sim: %s\n", error.c_str());

  if (settings.report || !settings.plot.empty()) {
    std::string text;
    read_whole(dir.file(kReportName), &text);
    const RunReport report = read_report(text, settings.node);
    if (settings.report)
      fputs(format_report(report, settings.node,
                          settings.i2c  ? "I2C"
                          : settings.sb ? "SPI, SB mode"
                                        : "SPI")
                .c_str(),
            stderr);
    if (!settings.plot.empty()) {
      if (report.emissions.empty()) {
        fprintf(stderr,
                "nolu-sim: nothing was emitted: no plot written to %s\n",
                settings.plot.c_str());
      } else if (std::string why; !nolu_tool::write_file(
                     settings.plot, plot_emissions(report, settings.node),
                     &why)) {
        fprintf(stderr, "nolu-sim: %s\n", why.c_str());
      }
    }
  }
  if (!dir.remove(&error)) fprintf(stderr, "nolu-sim: %s\n", error.c_str());
  return status;
}
