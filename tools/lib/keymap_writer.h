// A remote's keys as learned, one code each, and the ir-keytable keymap
// (TOML, as keymap.h reads it) they are written as:
//
//   a protocol keymap when every key decodes to one protocol of the table,
//     [[protocols]]
//     name = "NAME"
//     protocol = "nec"        # the decoder that reports it
//     variant = "necx"        # the exact protocol
//     [protocols.scancodes]
//     0x123408 = "KEY_POWER"
//
//   a raw keymap otherwise (keys of several protocols, or a key no
//   protocol matches), each key the durations learned for it:
//     [[protocols]]
//     name = "NAME"
//     protocol = "raw"
//     [[protocols.raw]]
//     keycode = "KEY_POWER"
//     raw = "+9000 -4500 +560"
//
// Every key of it loads back with load_keymap(), and sending a key sends
// what decodes back to that key (key_for_code()).
#ifndef NOLU_TOOLS_LIB_KEYMAP_WRITER_H
#define NOLU_TOOLS_LIB_KEYMAP_WRITER_H

#include <string>
#include <vector>

#include "code.h"
#include "protocols.h"

namespace nolu_tool {

struct RecordedKey {
  std::string name;  // "KEY_POWER"
  // As learned: carrier and durations, the trailing silence apart.
  Code code;
  // The first message the code holds, as the Linux decoders report it;
  // decoded is false when no protocol matches the code.
  bool decoded = false;
  Scancode scancode;
};

// The key `name` with the code learned for it, decoded.
RecordedKey recorded_key(const std::string &name, const Code &code);

// Whether two presses are the same code: the same protocol and scancode
// (the toggle bit aside) when both decode; when neither does, durations
// that match as a raw keymap's key matches a code (keymap.h), one press
// being the start of the other. Never when only one decodes.
bool same_press(const RecordedKey &a, const RecordedKey &b);

// "nec:0x0408" for a decoded key; for another, its entry count and
// carrier ("67 entries at 38000 Hz, no protocol matches").
std::string describe_press(const RecordedKey &key);

// A key name a keymap can hold: not empty, no blank and no control
// character (as ir-keytable takes names). False, and *error saying why,
// otherwise.
bool check_key_name(const std::string &name, std::string *error);

// The protocol every key decodes to, nullptr when they do not all decode
// to one, or two keys share a scancode: then the keymap is a raw one.
const Protocol *keymap_protocol(const std::vector<RecordedKey> &keys);

// The keymap of `keys` (at least one, in order, names as check_key_name()
// takes them), its table named `name`.
std::string keymap_text(const std::string &name,
                        const std::vector<RecordedKey> &keys);

}  // namespace nolu_tool

#endif
