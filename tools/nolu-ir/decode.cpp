// nolu-ir decode: names the protocol code a code of durations is, as send
// takes it back, and with a keymap the key it belongs to.
#include "decode.h"

#include <getopt.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "code.h"
#include "commands.h"
#include "keymap.h"
#include "lircd.h"
#include "textforms.h"

namespace nolu_ir {

namespace {

// Names the message, keymap key or LIRC button behind codes given as durations. parse_decode fills
// a DecodeRequest, and run_decode loads the keymap and the LIRC file before it reads the codes.
// decoded_text then appends the lines of each code to one string, and that string is written in
// one go once every code has been worked through. The exit status comes from decoded_text unless
// the write fails. read_decode_keymap, read_lircd and decoded_text are outside the anonymous
// namespace because learn --decode uses them too.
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
    "JSON), found out by itself; its scancode lines are the frames send\n"
    "sends for them.\n"
    "\n"
    "Tolerance: each duration within the protocol's Linux decoder margin\n"
    "(half a unit for most), after a constant receiver distortion of marks\n"
    "up to 150 us longer and spaces as much shorter.\n"
    "\n"
    "  -f, --file FILE      read the codes from FILE\n"
    "  -k, --keymap FILE    name the key of this ir-keytable keymap (TOML)\n"
    "                       each message belongs to (\"key KEY_POWER\")\n"
    "  -l, --lircd FILE     name the remote and button of this LIRC remote\n"
    "                       file (lircd.conf) each code is (\"lircd remote\n"
    "                       tv button KEY_POWER\"), within the remote's own\n"
    "                       tolerance (eps, aeps; 30 %, 100 us by default)\n"
    "  -h, --help           this help\n"
    "\n"
    "Exit status: 0 every code decoded (and, with --keymap, found in it),\n"
    "2 bad usage, bad input or standard output that cannot be written, 4 a\n"
    "code that no protocol matches (or, with --keymap, that no key of the\n"
    "keymap has).\n";

// The codes of the file or the arguments; a file's scancode lines become
// their frames as send makes them, and what it reads past is in *warnings.
bool read_codes(const DecodeRequest &request,
                std::vector<nolu_tool::Code> *codes,
                std::vector<std::string> *warnings, std::string *error) {
  if (!request.file.empty()) {
    std::string text;
    nolu_tool::ReadOptions options;
    options.scancode_frame = nolu_tool::protocol_frames(-1);
    // The && keeps a failed read from being parsed, so *error then holds the reason from the read.
    return nolu_tool::read_file(request.file, &text, error, true) &&
           nolu_tool::parse_text(text, source_name(request.file), codes, error,
                                 nullptr, warnings, options);
  }
  nolu_tool::Code code;
  if (!nolu_tool::parse_arguments(request.arguments, &code, error))
    return false;
  codes->push_back(code);
  return true;
}

// One code's lines into *out. False when one of its messages is no key of
// the keymap, nor the code a raw key of it, or when no protocol (nor a raw
// key of the keymap) matches it.
bool decode_one(const nolu_tool::Code &code, const nolu_tool::Keymap &keymap,
                const std::string &keymap_path, std::string *out) {
  const std::vector<nolu_tool::Decoded> messages =
      nolu_tool::decode_messages(code);
  // Stays true unless a message finds neither a scancode key nor a raw key. Without a keymap
  // nothing clears it, so one message is enough for a match.
  bool matched = true;
  // A raw keymap's key matches by durations also a code a protocol names.
  const nolu_tool::KeymapKey *raw_key = nullptr;
  for (const nolu_tool::Decoded &m : messages) {
    std::string line = nolu_tool::format_decoded(m);
    if (!keymap_path.empty()) {
      const nolu_tool::KeymapKey *key = nolu_tool::key_for_message(keymap, m);
      // The raw lookup takes the whole code, not the message, so a hit holds for the later
      // messages as well and is kept. It is tried only once a message has no key of its own.
      if (!key && !raw_key) raw_key = nolu_tool::raw_key_for_code(keymap, code);
      // A key found by scancode goes before a raw key, even when an earlier message of the same
      // code has already set raw_key.
      if (key) {
        line += " key " + key->name;
      } else if (raw_key) {
        line += " raw key " + raw_key->name;
      } else {
        line += " (no key of " + keymap_path + ")";
        // One message without a key fails the whole code, but the loop goes on so that every
        // message still gets its line.
        matched = false;
      }
    }
    *out += line + "\n";
  }
  if (!messages.empty()) return matched;
  // A raw keymap matches durations, not protocols.
  if (!keymap_path.empty()) raw_key = nolu_tool::raw_key_for_code(keymap, code);
  // Reached only when no protocol matched. A raw key is a full match here, so the shape is not
  // printed and the code does not count as unmatched.
  if (raw_key) {
    *out += "raw key " + raw_key->name + "\n";
    return true;
  }
  *out +=
      "no protocol matches this code" +
      (keymap_path.empty() ? std::string() : ", nor a key of " + keymap_path) +
      "; its shape:\n";
  *out += nolu_tool::format_shape(nolu_tool::code_shape(code));
  return false;
}

}  // namespace

int parse_decode(const Command &command, int argc, char **argv,
                 DecodeRequest *request) {
  static const option options[] = {{"file", required_argument, nullptr, 'f'},
                                   {"keymap", required_argument, nullptr, 'k'},
                                   {"lircd", required_argument, nullptr, 'l'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  // In getopt's syntax the leading '+' stops at the first operand, which is why the usage text
  // asks for options first. The ':' after it makes a missing argument come back as ':' instead of
  // a message from getopt itself.
  const int status =
      read_options(command, argc, argv, "+:f:k:l:h", options, kUsage,
                   [request](int answer, const char *value) {
                     // Each option only stores its value, so one given twice keeps the last.
                     if (answer == 'f') request->file = value;
                     if (answer == 'k') request->keymap = value;
                     if (answer == 'l') request->lircd = value;
                     return kRun;
                   });
  if (status != kRun) return status;
  // Standard input can be read through only once, so the second reader would find it at its end.
  // This is checked after all options, so their order does not matter.
  if (request->lircd == "-" && request->file == "-")
    return usage_error(command,
                       "--lircd - and -f - would both read standard "
                       "input: give one of them a file");
  if (!take_code_arguments(command, argc, argv, request->file,
                           &request->arguments))
    return kExitUsage;
  return kRun;
}

// Inputs are checked from the keymap to the LIRC file to the codes, and the first that fails ends
// the run with kExitUsage before any result is printed.
int run_decode(const Command &command, const DecodeRequest &request) {
  nolu_tool::Keymap keys;
  if (!read_decode_keymap(command, request.keymap, &keys)) return kExitUsage;
  nolu_tool::LircdFile lircd;
  if (!read_lircd(command, request.lircd, &lircd)) return kExitUsage;
  std::vector<nolu_tool::Code> codes;
  std::vector<std::string> warnings;
  std::string error;
  const bool read = read_codes(request, &codes, &warnings, &error);
  // Said before the result of the read is looked at, so warnings gathered ahead of a parse error
  // are shown too, followed by the error.
  for (const std::string &warning : warnings) complain(command, warning);
  if (!read) {
    complain(command, error);
    return kExitUsage;
  }
  std::string text;
  // The null pointer tells decoded_text that no --lircd was given. A pointer to the empty
  // LircdFile would make it look for buttons and report every code as unmatched.
  const int status = decoded_text(codes, keys, request.keymap, &text,
                                  request.lircd.empty() ? nullptr : &lircd);
  // A failed write hides a no-match status: kExitOutput is returned whatever the codes were.
  if (!nolu_tool::write_standard_output(text, &error)) {
    complain(command, error);
    return kExitOutput;
  }
  return status;
}

// An empty path means that no keymap was asked for. That is a success and leaves *keymap as the
// caller made it. Warnings about a loaded keymap are said but do not fail the call.
bool read_decode_keymap(const Command &command, const std::string &path,
                        nolu_tool::Keymap *keymap) {
  std::string error;
  if (path.empty()) return true;
  if (!nolu_tool::load_keymap(path, keymap, &error)) {
    complain(command, error);
    return false;
  }
  for (const std::string &warning : nolu_tool::keymap_warnings(*keymap))
    complain(command, warning);
  return true;
}

// Support for LIRC is tested only after the empty path has returned, so a build without it still
// decodes when --lircd is not given.
bool read_lircd(const Command &command, const std::string &path,
                nolu_tool::LircdFile *file) {
  if (path.empty()) return true;
  if (!nolu_tool::lircd_supported()) {
    complain(command, "--lircd " + path + ": " + nolu_tool::kLircUnsupported);
    return false;
  }
  std::string error;
  if (nolu_tool::load_lircd(path, file, &error)) return true;
  complain(command, error);
  return false;
}

// The LIRC buttons a code is, a line each, into *out; false when none.
static bool lircd_lines(const nolu_tool::Code &code,
                        const nolu_tool::LircdFile &file, std::string *out) {
  const std::vector<nolu_tool::LircdMatch> matches =
      nolu_tool::lircd_matches(file, code);
  // Several buttons can match one code, and each gets its line. The repeat count is left out when
  // it is 0.
  for (const nolu_tool::LircdMatch &m : matches)
    *out += "lircd remote " + m.remote->name + " button " + m.button->name +
            (m.repeats ? " repeat " + std::to_string(m.repeats) : "") + "\n";
  if (matches.empty()) *out += "no button of " + file.path + " is this code\n";
  return !matches.empty();
}

// Appends to *out and never clears it. One unmatched code makes the whole result kExitNoMatch, and
// later matches do not undo that; an empty list gives kExitOk.
int decoded_text(const std::vector<nolu_tool::Code> &codes,
                 const nolu_tool::Keymap &keymap,
                 const std::string &keymap_path, std::string *out,
                 const nolu_tool::LircdFile *lircd) {
  int status = kExitOk;
  for (size_t c = 0; c < codes.size(); ++c) {
    // Numbered from 1, and only when there are several codes, so a single code prints just its own
    // lines.
    if (codes.size() > 1) *out += "code " + std::to_string(c + 1) + ":\n";
    // Run even when LIRC remotes decide the match, because it also writes the protocol lines. With
    // --lircd and no keymap its answer is not used: a code that no protocol matches still counts
    // when it is a button.
    const bool decoded = decode_one(codes[c], keymap, keymap_path, out);
    // With LIRC remotes a code is matched when it is one of their
    // buttons (and, with a keymap too, a key of it).
    const bool matched =
        lircd ? lircd_lines(codes[c], *lircd, out) &&
                    (keymap_path.empty() || decoded)
              : decoded;
    if (!matched) status = kExitNoMatch;
  }
  return status;
}

}  // namespace nolu_ir
