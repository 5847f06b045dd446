/*
 * Turns the command line into a Settings in two stages. The getopt loop only collects values, and
 * the checks on the command and the two file paths follow once every option has been read. A
 * failed check fills *error and returns Parsed::Error, possibly with Settings partly filled. Main
 * goes on to find the library and run the command only on Parsed::Run.
 */
#include "options.h"

#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "option_values.h"

namespace nolu_trace {

const char kUsage[] =
    "Usage: nolu-trace [OPTIONS] -- COMMAND [ARGUMENTS]\n"
    "Runs COMMAND with the IR chip real and traces every call the module\n"
    "makes on its device node (the node the configuration's DEVICE_NAME\n"
    "names): the open and close, the line settings and power requests, each\n"
    "SPI message and I2C write and read, with its result and errno and the\n"
    "chip's registers by name. The calls go to the kernel unchanged. The\n"
    "lines are those of nolu-sim --trace, so that a trace from a board and\n"
    "one with the chip stood in compare line by line; lines that repeat\n"
    "(learning's status polls) are written once and counted.\n"
    "\n"
    "      --config FILE        the module reads FILE in place of\n"
    "                           /system/etc/nolu_config (default: that file)\n"
    "      --output FILE        write the trace to FILE (emptied first)\n"
    "                           instead of standard error\n"
    "      --timestamps         start each line with the seconds since\n"
    "                           nolu-trace started\n"
    "      --sim-library PATH   the trace library (default: the one built\n"
    "                           beside nolu-trace)\n"
    "  -h, --help               this help\n"
    "  -V, --version            the version\n"
    "\n"
    "The library is preloaded into COMMAND and every process it starts. A\n"
    "program it cannot reach (statically linked, or set-user-ID) is refused\n"
    "before it runs; a process that loses the preload gets no module from\n"
    "the loader, so that it never reads the system's configuration in place\n"
    "of FILE. Under nolu-sim the nodes it models stay modelled and their\n"
    "calls are traced.\n"
    "\n"
    "Exit status: the command's (128+N when signal N ended it); 2 for bad\n"
    "usage (nothing is run), or when the command succeeded but nothing could\n"
    "be traced or the trace could not be written; 126/127 when COMMAND\n"
    "cannot be run.\n";

namespace {

// Numbering from 256 keeps these values clear of the characters getopt_long can return, such as
// 'h', 'V', '?' and ':'.
enum Option { kConfig = 256, kOutput, kTimestamps, kSimLibrary };

const option kOptions[] = {
    {"config", required_argument, nullptr, kConfig},
    {"output", required_argument, nullptr, kOutput},
    {"timestamps", no_argument, nullptr, kTimestamps},
    {"sim-library", required_argument, nullptr, kSimLibrary},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0}};

// The path made absolute against the working directory.
bool absolute(const std::string &path, std::string *out, std::string *error) {
  // Nothing is looked up on disk here, since the trace file need not exist yet. With /tmp as the
  // working directory, "out/t.log" becomes "/tmp/out/t.log".
  if (!path.empty() && path[0] == '/') {
    *out = path;
    return true;
  }
  char *cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) {
    *error = "cannot tell where " + path + " is: " + strerror(errno);
    return false;
  }
  *out = std::string(cwd) + "/" + path;
  free(cwd);
  return true;
}

// The configuration file: a file this process can read, by its real path.
bool check_config(const std::string &given, std::string *path,
                  std::string *error) {
  // realpath fails when a component is missing, so a mistyped name is refused here. The string it
  // returns is malloc'd and has to be freed.
  char *real = realpath(given.c_str(), nullptr);
  if (real == nullptr) {
    *error = "cannot read the configuration " + given + ": " + strerror(errno);
    return false;
  }
  *path = real;
  free(real);
  struct stat st;
  if (stat(path->c_str(), &st) != 0 || access(path->c_str(), R_OK) != 0) {
    *error = "cannot read the configuration " + given + ": " + strerror(errno);
    return false;
  }
  // A directory can pass the R_OK test above. No call has failed at this point, so errno says
  // nothing and EISDIR is named directly.
  if (S_ISDIR(st.st_mode)) {
    *error = "cannot read the configuration " + given + ": " + strerror(EISDIR);
    return false;
  }
  return true;
}

}  // namespace

Parsed parse_options(int argc, char **argv, Settings *s, std::string *error) {
  nolu_tool::reset_getopt();
  // The flags tell an option given as "" from one left out. Without them, --config "" would
  // quietly run with the system's configuration.
  std::string config, output;
  bool config_given = false, output_given = false;
  int c;
  // The leading '+' stops at the first non-option, so in "nolu-trace --timestamps ls -h" the -h
  // stays with ls. The ':' makes a missing argument return ':' and keeps getopt from printing its
  // own message.
  while ((c = getopt_long(argc, argv, "+:hV", kOptions, nullptr)) != -1) {
    switch (c) {
      case kConfig:
        config = optarg;
        config_given = true;
        break;
      case kOutput:
        output = optarg;
        output_given = true;
        break;
      case kTimestamps: s->timestamps = true; break;
      case kSimLibrary: s->sim_library = optarg; break;
      // Help, version and bad options all end the parse here, so --help works without a command.
      default: return nolu_sim::other_option(c, argv, kOptions, error);
    }
  }
  // For "nolu-trace --timestamps -- ls -l" optind is 3, past the "--", and the command is {"ls",
  // "-l"}. Main reads command[0], which the check below guarantees.
  for (int i = optind; i < argc; ++i) s->command.push_back(argv[i]);
  if (s->command.empty()) {
    *error = "no command given: nolu-trace [OPTIONS] -- COMMAND [ARGUMENTS]";
    return Parsed::Error;
  }
  if ((config_given && config.empty()) || (output_given && output.empty())) {
    *error = std::string(config_given && config.empty() ? "--config"
                                                        : "--output") +
             " wants a file, not \"\"";
    return Parsed::Error;
  }
  // Checked after the loop, so when --config is repeated only the last value counts.
  if (config_given && !check_config(config, &s->config, error))
    return Parsed::Error;
  if (output_given && !absolute(output, &s->output, error))
    return Parsed::Error;
  return Parsed::Run;
}

}  // namespace nolu_trace
