/*
 * Turns learned remote codes into the text of a TOML keymap. recorded_key() decodes a code and
 * stores the outcome in the RecordedKey; comparing presses, describing them and choosing the table
 * all start from that stored outcome. keymap_text() asks keymap_protocol() whether one scancode
 * table can hold the whole list, and a null answer writes every key, decoded ones included, as raw
 * durations. It does not check key names itself, so check_key_name() has to pass them first.
 */
#include "keymap_writer.h"

#include <cstdio>
#include <set>
#include <utility>

#include "decode.h"
#include "keymap.h"

namespace nolu_tool {

namespace {

// The decoder name a keymap gives a protocol's table: its family's, but
// rc5_sz has a decoder of its own.
const char *table_protocol(const Protocol &p) {
  return p.id == ProtocolId::Rc5Sz ? "rc-5-sz" : p.family;
}

// A TOML basic string: quotes, backslashes and control characters
// escaped.
std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
    // control characters below 0x20; as unsigned it is copied unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04X", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The scancode as the keymap's table key: the hex digits of
// format_scancode(), "0x0408".
std::string scancode_key(const Scancode &code) {
  const std::string text = format_scancode(code);
  return text.substr(text.find(':') + 1);
}

// "+9000 -4500 +560".
std::string raw_text(const std::vector<uint32_t> &durations_us) {
  std::string out;
  for (size_t i = 0; i < durations_us.size(); ++i) {
    if (i) out += ' ';
    // Marks sit at even indexes and spaces at odd ones, so the sign comes from the position alone.
    out += (i % 2 ? '-' : '+') + std::to_string(durations_us[i]);
  }
  return out;
}

// Whether `code` matches `key` as a raw keymap's key.
bool raw_match(const Code &key, const Code &code) {
  // A throwaway keymap with one raw key lets raw_key_for_code() do the comparison, so presses are
  // matched with the same tolerances as a loaded keymap.
  Keymap keymap;
  keymap.tables.emplace_back();
  keymap.tables.back().protocol = "raw";
  KeymapKey k;
  k.raw = true;
  k.raw_code = key;
  keymap.tables.back().keys.push_back(std::move(k));
  return raw_key_for_code(keymap, code) != nullptr;
}

}  // namespace

RecordedKey recorded_key(const std::string &name, const Code &code) {
  RecordedKey key;
  key.name = name;
  key.code = code;
  const std::vector<Decoded> messages = decode_messages(code);
  if (!messages.empty()) {
    key.decoded = true;
    // Only the first message counts; repeats or further messages in the code do not change the
    // key.
    key.scancode = messages.front().code;
  }
  return key;
}

bool same_press(const RecordedKey &a, const RecordedKey &b) {
  if (a.decoded != b.decoded) return false;
  if (a.decoded)
    return a.scancode.protocol == b.scancode.protocol &&
           a.scancode.value == b.scancode.value;
  // The key must be the shorter side, since a code has to hold at least as many durations as the
  // key; trying both orders makes the result independent of which press was longer.
  return raw_match(a.code, b.code) || raw_match(b.code, a.code);
}

std::string describe_press(const RecordedKey &key) {
  if (key.decoded) return format_scancode(key.scancode);
  std::string text = std::to_string(key.code.durations_us.size()) + " entries";
  text += key.code.carrier_hz
              ? " at " + std::to_string(key.code.carrier_hz) + " Hz"
              : std::string(" with no carrier measured");
  return text + ", no protocol matches";
}

bool check_key_name(const std::string &name, std::string *error) {
  if (name.empty()) {
    *error = "a key name is empty: give names such as KEY_POWER";
    return false;
  }
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      *error = "the key name \"" + name +
               "\" holds a blank or a control character: a keymap's key "
               "names have none (KEY_POWER)";
      return false;
    }
  }
  return true;
}

const Protocol *keymap_protocol(const std::vector<RecordedKey> &keys) {
  if (keys.empty() || !keys.front().decoded) return nullptr;
  const Protocol *protocol = keys.front().scancode.protocol;
  std::set<uint32_t> values;
  for (const RecordedKey &k : keys) {
    if (!k.decoded || k.scancode.protocol != protocol) return nullptr;
    // insert() reports false for a value already seen. TOML forbids a repeated key in a table, so
    // two names on one scancode need the raw form.
    if (!values.insert(k.scancode.value).second) return nullptr;
  }
  return protocol;
}

std::string keymap_text(const std::string &name,
                        const std::vector<RecordedKey> &keys) {
  std::string out = "[[protocols]]\nname = " + quoted(name) + "\n";
  if (const Protocol *p = keymap_protocol(keys)) {
    out += std::string("protocol = ") + quoted(table_protocol(*p)) + "\n";
    out += std::string("variant = ") + quoted(p->name) + "\n";
    out += "[protocols.scancodes]\n";
    for (const RecordedKey &k : keys)
      out += scancode_key(k.scancode) + " = " + quoted(k.name) + "\n";
    return out;
  }
  out += "protocol = \"raw\"\n";
  for (const RecordedKey &k : keys) {
    out += "[[protocols.raw]]\nkeycode = " + quoted(k.name) + "\n";
    // Only the durations are written; the carrier and the trailing silence stay behind in the
    // RecordedKey.
    out += "raw = " + quoted(raw_text(k.code.durations_us)) + "\n";
  }
  return out;
}

}  // namespace nolu_tool
