// nolu-ir: sends and learns IR codes through the consumer-IR module, and
// shows what the module and its configuration say.
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "cli.h"
#include "bringup.h"
#include "commands.h"
#include "config_option.h"
#include "nolu_ir.h"

namespace {

// NOLU_IR_CONFIG_PATH is joined in by literal concatenation, so it has to be a macro for a string
// literal. Keep the exit statuses listed at the end in step with what the commands return. A stop
// by signal adds its number to 128, so SIGINT, signal 2, gives 130.
const char kUsage[] =
    "Usage: nolu-ir [--hal PATH] COMMAND [OPTIONS] [ARGUMENTS]\n"
    "Sends and learns IR codes through the consumer-IR module "
    "consumerir.default.so.\n"
    "\n"
    "Commands:\n"
    "  info    the module, its configuration and the limits of a code\n"
    "  send    transmit a code through the platform's transmitter path\n"
    "  learn   learn a code from a remote held at the receiver\n"
    "  record  learn a remote's keys in turn into an ir-keytable keymap\n"
    "  decode  name the protocol code (nec:0x0408) or keymap key of a code\n"
    "  keys    list a keymap's keys and the codes they send\n"
    "  probe   check that the chip is there and wired as configured\n"
    "  regs    show the chip's registers (and data buffer), reading only\n"
    "\n"
    "Options:\n"
    "      --hal PATH  the module to load (default: where the platform looks,\n"
    "                  then the module built beside this tool)\n"
    "      --config FILE\n"
    "                  the module reads FILE in place of its configuration\n"
    "                  file " NOLU_IR_CONFIG_PATH ", whatever the command\n"
    "  -h, --help      this help; 'nolu-ir COMMAND --help' for a command\n"
    "  -V, --version   the version\n"
    "\n"
    "Exit status: 0 done, 1 the module could not be loaded or reported a\n"
    "failure, 2 bad usage, bad input or an output that cannot be written,\n"
    "3 learn timed out, 4 decode (or learn --decode) found no protocol or\n"
    "key that matches, 128+N stopped by signal N (SIGHUP 129, SIGINT 130,\n"
    "SIGQUIT 131, SIGPIPE 141, SIGTERM 143) after the cleanup.\n";

// A command's line read into its request, then the request carried out.
template <typename Request>
int parse_and_run(int (*parse)(const nolu_ir::Command &, int, char **,
                               Request *),
                  int (*run)(const nolu_ir::Command &, const Request &),
                  const nolu_ir::Command &command, int argc, char **argv) {
  Request request;
  // A parser answers kRun when the request is ready to carry out. Anything else is already the
  // exit status, and run is not called.
  const int parsed = parse(command, argc, argv, &request);
  return parsed == nolu_ir::kRun ? run(command, request) : parsed;
}

// The command line run; *who is the command, for a message about standard
// output afterwards.
int run(int argc, char **argv, std::string *who) {
  using namespace nolu_ir;
  Command program{"nolu-ir", ""};
  std::string config;
  // Kept apart from config so that an empty name, as in --config "", still reaches serve_config
  // instead of passing for no option at all.
  bool config_given = false;
  // H and C are absent from the short option string, so --hal and --config exist only in their
  // long form.
  static const option options[] = {{"hal", required_argument, nullptr, 'H'},
                                   {"config", required_argument, nullptr, 'C'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {nullptr, 0, nullptr, 0}};
  // The leading + stops getopt at the first word that is not an option, which leaves what follows
  // COMMAND to that command's own parser. The : has a missing argument reported apart from an
  // unknown option. If --hal or --config is repeated, the last value stands.
  const int status = read_options(program, argc, argv, "+:hV", options, kUsage,
                                  [&](int answer, const char *value) {
                                    if (answer == 'H') program.hal = value;
                                    if (answer == 'C') {
                                      config = value;
                                      config_given = true;
                                    }
                                    // --version answers kExitOk instead of kRun, so it needs no
                                    // command after it.
                                    if (answer != 'V') return kRun;
                                    printf("nolu-ir %s\n", NOLU_IR_VERSION);
                                    return static_cast<int>(kExitOk);
                                  });
  if (status != kRun) return status;
  if (optind >= argc) return usage_error(program, "a command is missing");
  // The module, whatever the command, reads FILE from here on.
  if (config_given) {
    // Anything but kRun is the exit status, and no command starts.
    const int served = serve_config(program, config);
    if (served != kRun) return served;
  }
  const std::string name = argv[optind];
  Command command{"nolu-ir " + name, program.hal};
  *who = command.name;
  // The command's name takes the place of argv[0] for its parser. With "nolu-ir --hal x.so send
  // CODE", argc is 5 and optind 3, so sub_argc is 2 and sub_argv holds "send" and CODE.
  char **sub_argv = argv + optind;
  const int sub_argc = argc - optind;
  if (name == "info")
    return parse_and_run(parse_info, run_info, command, sub_argc, sub_argv);
  if (name == "send")
    return parse_and_run(parse_send, run_send, command, sub_argc, sub_argv);
  if (name == "learn")
    return parse_and_run(parse_learn, run_learn, command, sub_argc, sub_argv);
  if (name == "record")
    return parse_and_run(parse_record, run_record, command, sub_argc,
                         sub_argv);
  if (name == "probe")
    return parse_and_run(parse_probe, run_probe, command, sub_argc, sub_argv);
  if (name == "regs")
    return parse_and_run(parse_regs, run_regs, command, sub_argc, sub_argv);
  if (name == "decode")
    return parse_and_run(parse_decode, run_decode, command, sub_argc, sub_argv);
  if (name == "keys")
    return parse_and_run(parse_keys, run_keys, command, sub_argc, sub_argv);
  if (name == "help") {
    fputs(kUsage, stdout);
    return kExitOk;
  }
  *who = program.name;
  // An unknown word is no command, so both this message and a later one about standard output go
  // under the plain tool name.
  return usage_error(program, "unknown command \"" + name + "\"");
}

}  // namespace

// The name starts as the bare tool's because run can return before it has a command, and the
// closing message still needs one.
int main(int argc, char **argv) {
  std::string who = "nolu-ir";
  const int status = run(argc, argv, &who);
  // What a command printed is lost unless standard output takes it.
  std::string error;
  if (nolu_tool::close_standard_output(&error)) return status;
  fprintf(stderr, "%s: %s\n", who.c_str(), error.c_str());
  // Only a status that reports no failure of its own, done or no match, gives way to kExitOutput.
  // A decode that ends with 4 on a full disk exits with 2, while a module failure stays 1.
  return status == nolu_ir::kExitOk || status == nolu_ir::kExitNoMatch
             ? nolu_ir::kExitOutput
             : status;
}
