// Codes given by name: PROTOCOL:SCANCODE arguments, "scancode" lines of the
// line form and keys of an ir-keytable keymap, encoded into the durations
// send transmits; and the decoding of learned or given codes back into
// those names.
#ifndef NOLU_TOOLS_NOLU_IR_SCANCODES_H
#define NOLU_TOOLS_NOLU_IR_SCANCODES_H

#include <string>
#include <vector>

#include "cli.h"
#include "code.h"
#include "keymap.h"

namespace nolu_ir {

// Exit status of decode (and learn --decode) when the code is none of the
// table's protocols, or, with a keymap, no key of it.
constexpr int kExitNoMatch = 4;

// What send was asked for.
struct SendInput {
  std::string file;    // -f FILE, "" for none
  std::string keymap;  // --keymap FILE, "" for none
  std::vector<std::string> arguments;
  long repeat = -1;  // --repeat N, -1 when not given
};

// Reads and encodes the codes of a send. Scancodes and keys become one
// transmit each: the frame and `repeat` of the protocol's repeats (its
// default when not given). When any code is given by name, *by_name is set
// and each code given as durations is repeated `repeat` times in *codes
// (the caller then sends every code once); otherwise *codes holds the codes
// as read. Returns false after saying what was wrong (exit 2).
bool send_codes(const Command &command, const SendInput &input,
                std::vector<nolu_tool::Code> *codes, bool *by_name);

// True when an argument names a scancode rather than durations.
bool is_scancode_argument(const std::string &argument);

// The keymap a decode names, read before any code is: false after saying
// what was wrong (exit 2). No path, no keymap: true, *keymap left empty.
bool read_decode_keymap(const Command &command, const std::string &path,
                        nolu_tool::Keymap *keymap);

// Writes into *out, for each code, the protocol messages it holds in the
// syntax send takes ("nec:0x0408", then toggle and repeats), with the key
// of the keymap at `keymap_path` when one is given; for a code no protocol
// matches, that it matches none and its shape. Returns the exit status: 0
// or kExitNoMatch.
int decoded_text(const std::vector<nolu_tool::Code> &codes,
                 const nolu_tool::Keymap &keymap,
                 const std::string &keymap_path, std::string *out);

}  // namespace nolu_ir

#endif
