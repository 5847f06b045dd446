// nolu-ir decode: names the protocol code a code of durations is, as send
// takes it back, and with a keymap the key it belongs to.
#include <getopt.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "code.h"
#include "commands.h"
#include "scancodes.h"
#include "textforms.h"

namespace nolu_ir {

namespace {

const char kUsage[] =
    "Usage: nolu-ir decode [OPTIONS] DURATION...   (options first)\n"
    "       nolu-ir decode [OPTIONS] -f FILE\n"
    "Names the remote-control protocol code in a code of durations, in the\n"
    "syntax send takes back: PROTOCOL:0xSCANCODE, then \"toggle 0|1\" for\n"
    "protocols with a toggle bit and \"repeat N\" when N repeats follow the\n"
    "frame, one line per message. Where several protocols fit a frame (nec,\n"
    "necx and nec32 share one) it prints the one the Linux decoder reports.\n"
    "A code no protocol matches is said to match none, and its shape is\n"
    "printed: entries, total, carrier and its mark and space lengths.\n"
    "\n"
    "DURATION values are microseconds as for send; FILE ('-' for standard\n"
    "input) holds codes in any of send's forms (compact, lines, Pronto hex,\n"
    "JSON), found out by itself.\n"
    "\n"
    "Tolerance: each duration within the protocol's Linux decoder margin\n"
    "(half a unit for most), after a constant receiver distortion of marks\n"
    "up to 100 us longer and spaces as much shorter.\n"
    "\n"
    "  -f, --file FILE      read the codes from FILE\n"
    "  -k, --keymap FILE    name the key of this ir-keytable keymap (TOML)\n"
    "                       each message belongs to (\"key KEY_POWER\")\n"
    "  -h, --help           this help\n"
    "\n"
    "Exit status: 0 every code decoded (and, with --keymap, found in it),\n"
    "2 bad usage, bad input or standard output that cannot be written, 4 a\n"
    "code that no protocol matches (or, with --keymap, that no key of the\n"
    "keymap has).\n";

}  // namespace

int run_decode(const Command &command, int argc, char **argv) {
  std::string file, keymap;
  std::vector<std::string> arguments;
  static const option options[] = {{"file", required_argument, nullptr, 'f'},
                                   {"keymap", required_argument, nullptr, 'k'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  nolu_tool::reset_getopt();
  int c;
  while ((c = getopt_long(argc, argv, "+:f:k:h", options, nullptr)) != -1) {
    switch (c) {
      case 'f': file = optarg; break;
      case 'k': keymap = optarg; break;
      case 'h': fputs(kUsage, stdout); return kExitOk;
      default:
        return usage_error(command,
                           nolu_tool::option_problem(c, argv, options));
    }
  }
  if (!take_code_arguments(command, argc, argv, file, &arguments))
    return kExitUsage;

  nolu_tool::Keymap keys;
  if (!read_decode_keymap(command, keymap, &keys)) return kExitUsage;
  std::vector<nolu_tool::Code> codes;
  std::string error;
  if (!file.empty()) {
    std::string text;
    if (!nolu_tool::read_file(file, &text, &error, true) ||
        !nolu_tool::parse_text(text, file == "-" ? "stdin" : file, &codes,
                               &error)) {
      complain(command, error);
      return kExitUsage;
    }
  } else {
    nolu_tool::Code code;
    if (!nolu_tool::parse_arguments(arguments, &code, &error)) {
      complain(command, error);
      return kExitUsage;
    }
    codes.push_back(code);
  }
  std::string text;
  const int status = decoded_text(codes, keys, keymap, &text);
  if (!nolu_tool::write_standard_output(text, &error)) {
    complain(command, error);
    return kExitOutput;
  }
  return status;
}

}  // namespace nolu_ir
