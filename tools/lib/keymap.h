// Keymaps in the TOML form ir-keytable reads (the files under
// /lib/udev/rc_keymaps/):
//
//   [[protocols]]
//   name = "tivo"
//   protocol = "nec"            # the decoder: nec, rc5, rc6, sony, ...
//   variant = "nec32"           # optional: the exact protocol
//   [protocols.scancodes]
//   0x3085f009 = "KEY_MEDIA"
//
// and raw keymaps, whose keys are durations:
//
//   [[protocols]]
//   protocol = "raw"
//   [[protocols.raw]]
//   keycode = "KEY_POWER"
//   raw = "+9000 -4500 +560"
//
// A table names its protocol by a decoder name ("nec", "rc-5", "rc-5-sz",
// "rc6", "sony", "jvc", "sanyo", "sharp", "rc-mm", "xbox-dvd") or by one of
// the protocol table's names, under ir-ctl's name rules. Without a variant
// each scancode is sent as the protocol of that decoder it fits (rc6: the
// MCE customer codes as rc6_mce, else the narrowest of rc6_0 ... rc6_6a_32;
// sony: sony12, sony15, sony20; nec: as check_scancode() places it). Other
// fields of a table (the parameters of ir-keytable's BPF decoders) are
// ignored.
//
// An entry the tool cannot use (a scancode its protocol cannot carry or
// that is no number, a key name that is no string, a raw entry without
// durations) is skipped: it is kept aside with its line and why, and
// comes with a warning; the key's other scancodes stay usable. A table of
// a protocol the tool cannot encode is kept aside whole. Asking for a key
// none of whose entries can be used is an error naming the file, the line
// and why, as is a key that is not in the keymap; a keymap none of whose
// entries can be used does not load. What makes the text no keymap (TOML
// it cannot read, a table that is no [[protocols]] table, raw entries in a
// table of scancodes) is an error naming the file and line.
//
// Built with NOLU_TOOL_WITHOUT_TOML (a tree without toml++), reading a
// keymap fails with an error that says "built without keymap support".
#ifndef NOLU_TOOLS_LIB_KEYMAP_H
#define NOLU_TOOLS_LIB_KEYMAP_H

#include <string>
#include <vector>

#include "code.h"
#include "decode.h"
#include "protocols.h"

namespace nolu_tool {

struct KeymapKey {
  std::string name;  // "KEY_POWER"
  // A scancode key: protocol and value, checked and ready to encode; a
  // raw key: the durations.
  bool raw = false;
  Scancode scancode;
  Code raw_code;
  // Set when check_scancode() rewrote the keymap's value.
  std::string warning;
  unsigned line = 0;  // where the key is in the file
};

// An entry of a table that the tool cannot use.
struct SkippedEntry {
  std::string name;   // the key it names, "" when it names none
  std::string entry;  // the scancode as written; "raw" for a raw entry
  std::string why;    // what is wrong with it
  // What the warning and errors say of it after "PATH:LINE: ": `why`,
  // after the key's name where the entry has one of its own.
  std::string message;
  unsigned line = 0;
};

struct KeymapTable {
  std::string name;      // the table's `name`, may be empty
  std::string protocol;  // as written
  std::string variant;   // as written, may be empty
  // The decoder family of this table's protocol ("nec", "rc5", ...);
  // empty for a raw table.
  std::string family;
  // The kernel decoder protocol whose codes this table's keys are: the
  // family, except "rc-5-sz" for rc5_sz, which the kernel decodes apart
  // from rc5 and rc5x_20. Empty for a raw table.
  std::string decoder;
  // Why the tool cannot send or decode this table's keys (a protocol it
  // does not know, such as the parameters of a BPF decoder, or none named);
  // empty when it can. A keymap loads when one of its tables can be used
  // and has a key that can (or no entry at all).
  std::string unsupported;
  std::vector<KeymapKey> keys;        // in file order, each usable
  std::vector<SkippedEntry> skipped;  // in file order
  unsigned line = 0;                  // of its [[protocols]] header
};

struct Keymap {
  std::string path;
  std::vector<KeymapTable> tables;
};

bool load_keymap(const std::string &path, Keymap *keymap, std::string *error);
// The same for a keymap's text; `path` names it in errors. Text the TOML
// reader (toml++) would abort on or misread is refused with its line.
bool parse_keymap(const std::string &text, const std::string &path,
                  Keymap *keymap, std::string *error);
// Reads every table and entry of a keymap, usable or not: false only when
// the text is no keymap (the file cannot be read, TOML that cannot be
// read, a table of the wrong shape). keymap_usable() then says whether it
// loads.
bool read_keymap_entries(const std::string &path, Keymap *keymap,
                         std::string *error);
bool parse_keymap_entries(const std::string &text, const std::string &path,
                          Keymap *keymap, std::string *error);
// Whether anything of a keymap read can be sent or decoded; *error says
// why not (the tables' protocols, the entries skipped).
bool keymap_usable(const Keymap &keymap, std::string *error);
// A warning for each entry skipped, in file order:
// "PATH:LINE: warning: KEY_POWER: rc5:0xeb01 is outside ...; entry skipped".
std::vector<std::string> keymap_warnings(const Keymap &keymap);

// The first usable key of that name in file order (exact, else ignoring
// case); nullptr and *error when the keymap has none: the entries of that
// name that cannot be used and why, or the keys it has.
const KeymapKey *find_key(const Keymap &keymap, const std::string &name,
                          std::string *error);
// What sending the key transmits: the scancode's frame followed by
// `repeats` repeats (see encode_repeated()), or the raw durations.
Code key_code(const KeymapKey &key, unsigned repeats);

// The key a decoded message belongs to: the same scancode in a table whose
// keys the Linux decoder that reports the message would look up (the same
// `decoder`: an rc5 frame is no key of an rc-5-sz table, a necx frame may
// be one of a nec table). nullptr when none.
const KeymapKey *key_for_message(const Keymap &keymap, const Decoded &message);
// The key a code belongs to: by its decoded messages, else by comparing it
// with the raw keys. A raw key matches when the code starts with as many
// durations as the key has, each within a quarter of the key's (at least
// 100 µs) after the receiver distortion the decoders allow, and the code
// ends there or goes on with a space longer than any of the key's.
const KeymapKey *key_for_code(const Keymap &keymap, const Code &code);
// The raw key a code matches, as key_for_code() compares them; nullptr
// when none.
const KeymapKey *raw_key_for_code(const Keymap &keymap, const Code &code);

}  // namespace nolu_tool

#endif
