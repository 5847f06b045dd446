#include "keymap.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "option_values.h"
#include "text_lines.h"

// A tree without toml++ (a stock Android tree) builds the tool without
// keymaps.
#ifndef NOLU_TOOL_WITHOUT_TOML
// The same code builds where exceptions are off (an Android tree).
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>
#endif

namespace nolu_tool {
namespace {

// The decoder protocol, as the Linux kernel names them, that reports a
// protocol's frames: rc5_sz has one of its own ("rc-5-sz"), the other
// variants share their family's ("rc-5" reports rc5 and rc5x_20 frames).
const char *decoder_of(const Protocol &p) {
  return p.id == ProtocolId::Rc5Sz ? "rc-5-sz" : p.family;
}

#ifndef NOLU_TOOL_WITHOUT_TOML

// A decoder family as ir-keytable names it: a kernel protocol name, under
// ir-ctl's name rules ("rc-5" = "rc5"). rc-5-sz and the exact protocol
// names are found in the protocol table instead.
const char *family_of_name(const std::string &name) {
  // The protocol table's families, each once.
  static const std::vector<const char *> kFamilies = [] {
    std::vector<const char *> out;
    for (const Protocol &p : protocol_table())
      if (std::none_of(out.begin(), out.end(), [&](const char *f) {
            return std::strcmp(f, p.family) == 0;
          }))
        out.push_back(p.family);
    return out;
  }();
  for (const char *family : kFamilies)
    if (protocol_names_match(name, family)) return family;
  return nullptr;
}

std::string where(const std::string &path, const toml::source_region &at) {
  return path + ":" + std::to_string(at.begin.line) + ": ";
}

std::string supported_protocols() {
  return "nec, rc5, rc-5-sz, rc6, sony, jvc, sanyo, sharp, rc-mm, xbox-dvd, "
         "raw, or one of " +
         protocol_names();
}

// Durations as in a raw keymap: integers alternating mark and space from a
// mark, signs optional, separated by blanks or commas.
bool parse_raw(const std::string &text, Code *code, std::string *error) {
  code->durations_us.clear();
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      ++i;
      continue;
    }
    bool mark_expected = code->durations_us.size() % 2 == 0;
    if (c == '+' || c == '-') {
      if ((c == '+') != mark_expected) {
        *error = std::string("a ") + (mark_expected ? "mark" : "space") +
                 " is expected at entry " +
                 std::to_string(code->durations_us.size() + 1) + ", not '" + c +
                 "'";
        return false;
      }
      ++i;
    }
    size_t start = i;
    uint64_t value = 0;
    while (i < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[i]))) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      if (value > 0xFFFFFF) break;
      ++i;
    }
    if (i == start || value == 0 || value > 0xFFFFFF) {
      *error = "entry " + std::to_string(code->durations_us.size() + 1) +
               " is not a duration from 1 to 16777215 us";
      return false;
    }
    code->durations_us.push_back(static_cast<uint32_t>(value));
  }
  if (code->durations_us.empty()) {
    *error = "no durations";
    return false;
  }
  if (code->durations_us.size() % 2 == 0) code->durations_us.pop_back();
  return true;
}

// An entry set aside: `name` the key it names ("" for none), `why` what is
// wrong with it.
void skip(KeymapTable *table, unsigned line, const std::string &name,
          const std::string &entry, const std::string &why) {
  SkippedEntry s;
  s.name = name;
  s.entry = entry;
  s.why = why;
  s.message = name.empty() ? why : name + ": " + why;
  s.line = line;
  table->skipped.push_back(std::move(s));
}

void read_scancodes(const toml::table &scancodes, KeymapTable *table) {
  // A family name rather than an exact protocol.
  const bool by_family = family_of_name(table->protocol) != nullptr;
  for (const auto &[key, node] : scancodes) {
    std::string text(key.str());
    KeymapKey k;
    k.line = key.source().begin.line;
    std::optional<std::string> name = node.value<std::string>();
    if (!name || name->empty()) {
      skip(table, k.line, "", text,
           "the key for scancode " + text +
               " must be a key name in quotes, like \"KEY_POWER\"");
      continue;
    }
    k.name = *name;
    uint32_t value;
    std::string why;
    if (!parse_scancode_value(text, &value, &why)) {
      skip(table, k.line, k.name, text, why);
      continue;
    }
    k.scancode.value = value;
    if (!table->unsupported.empty()) {
      table->keys.push_back(std::move(k));
      continue;
    }
    if (!table->variant.empty())
      k.scancode.protocol = find_protocol(table->variant);
    else if (by_family)
      k.scancode.protocol = family_protocol(table->family, value);
    else
      k.scancode.protocol = find_protocol(table->protocol);
    if (!check_scancode(&k.scancode, &k.warning, &why)) {
      skip(table, k.line, k.name, text, why);
      continue;
    }
    // Without a variant the keymap named no exact protocol to rewrite.
    if (table->variant.empty() && by_family) k.warning.clear();
    table->keys.push_back(std::move(k));
  }
}

void read_raw(const toml::array &raw, KeymapTable *table) {
  for (const toml::node &node : raw) {
    const unsigned line = node.source().begin.line;
    const toml::table *entry = node.as_table();
    if (!entry) {
      skip(table, line, "", "raw",
           "each [[protocols.raw]] entry must be a table");
      continue;
    }
    std::optional<std::string> keycode =
        (*entry)["keycode"].value<std::string>();
    std::optional<std::string> durations = (*entry)["raw"].value<std::string>();
    if (!keycode || keycode->empty() || !durations) {
      skip(table, line, keycode.value_or(std::string()), "raw",
           "a [[protocols.raw]] entry needs keycode = \"KEY_...\" and "
           "raw = \"+9000 -4500 ...\"");
      continue;
    }
    KeymapKey k;
    k.name = *keycode;
    k.raw = true;
    k.line = line;
    std::string why;
    if (!parse_raw(*durations, &k.raw_code, &why)) {
      skip(table, line, k.name, "raw", "raw: " + why);
      continue;
    }
    table->keys.push_back(std::move(k));
  }
}

// ---- what toml++ 3.3 mishandles ------------------------------------------
//
// The text is scanned before toml++ reads it, for what would make the
// parser abort or reach undefined behaviour:
// - Asked whether a character outside ASCII is a blank, it reaches an
//   unreachable branch for most of them (U+00A1 to U+0499 among others).
//   It asks of every character outside strings and comments, of those it
//   reads ahead of a number or date (up to where the value ends, quotes
//   and all), and in a multi-line basic string ("""...""") of the
//   character after a backslash and of those after a line-ending
//   backslash. TOML takes such characters only in strings and comments:
//   outside them, and before the end of a number or date, one is refused;
//   in a multi-line basic string each goes to the parser as its \u
//   escape, which TOML reads as the same character; directly after a
//   backslash it is no escape sequence and is refused.
// - A table header whose name starts with a character no key starts with
//   ("[?", "[[" and a line end), an array with a '}' where a value belongs
//   ("[}"), and a date that the parser takes to go on with a time that is
//   not there ("1979-05-27T:", "1979-05-27 1") fail an assertion (without
//   NDEBUG: an abort; with it, an assumption broken).
// Everything else goes to the parser unchanged, so that it reports what
// else is wrong; line ends stay where they are.

bool bare_key_character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The length of the UTF-8 sequence at text[i] and its code point; 0 when
// the bytes there are no UTF-8 (overlong, a surrogate, beyond U+10FFFF,
// cut short).
size_t utf8_at(const std::string &text, size_t i, uint32_t *code_point) {
  const auto byte = [&](size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  const unsigned char lead = byte(0);
  size_t length;
  uint32_t cp, low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  *code_point = cp;
  return length;
}

std::string hex_code_point(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "%08X" : "%04X",
                static_cast<unsigned>(cp));
  return buf;
}

// The character at text[i] for a message: "'é' (U+00E9)", or the byte
// when it is no UTF-8.
std::string describe_character(const std::string &text, size_t i) {
  uint32_t cp;
  const size_t length = utf8_at(text, i, &cp);
  if (length == 0) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "the byte 0x%02X, which is no UTF-8,",
                  static_cast<unsigned>(static_cast<unsigned char>(text[i])));
    return buf;
  }
  std::string out = "U+" + hex_code_point(cp);
  // C1 control characters are not shown.
  if (cp >= 0xA0) out = "'" + text.substr(i, length) + "' (" + out + ")";
  return out;
}

// Whether toml++ reads the table header at text[i] ('[') without tripping:
// after "[" or "[[" and any blanks its name must start with a character a
// key starts with, or the header must end (']', end of text).
bool header_name_can_start(const std::string &text, size_t i) {
  size_t j = i + 1;
  const auto blanks = [&] {
    const size_t from = j;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    return j > from;
  };
  const bool blank = blanks();
  if (j < text.size() && text[j] == '[') {
    if (blank) return true;  // "[ [", which the parser refuses itself
    ++j;
    blanks();
  }
  if (j >= text.size()) return true;
  const unsigned char c = static_cast<unsigned char>(text[j]);
  return c == ']' || c == '"' || c == '\'' || bare_key_character(c);
}

// Whether c ends a value, to the parser: a blank, a line end, ']', '}',
// ',' or '#'.
bool value_end_character(char c) {
  return c != '\0' && std::strchr(" \t\n\v\f\r]},#", c) != nullptr;
}

// Whether a value at text[i] is taken by the parser for a date that goes
// on with a time, and there is no time: YYYY-MM-DD, 'T' or 't', and no
// digit; or ten characters the parser's read-ahead takes for a date (the
// fifth and the eighth '-'; it skips '_'), a blank, one digit and the
// value's end.
bool date_without_time(const std::string &text, size_t i) {
  const auto digit = [&](size_t k) {
    return k < text.size() && text[k] >= '0' && text[k] <= '9';
  };
  if (!digit(i)) return false;
  static const char kDate[] = "dddd-dd-dd";
  size_t k = 0;
  while (k < 10 && (kDate[k] == 'd' ? digit(i + k) : text[i + k] == '-')) ++k;
  if (k == 10 && i + 11 < text.size() &&
      (text[i + 10] == 'T' || text[i + 10] == 't') && !digit(i + 11))
    return true;
  std::string read;
  size_t j = i;
  for (; j < text.size() && j - i < 256 && read.size() <= 10 &&
         !value_end_character(text[j]);
       ++j)
    if (text[j] != '_') read += text[j];
  return read.size() == 10 && read[4] == '-' && read[7] == '-' &&
         j + 2 < text.size() && text[j] == ' ' && digit(j + 1) &&
         value_end_character(text[j + 2]);
}

// Whether text[i] may start a value: it follows what a value follows.
bool starts_value(const std::string &text, size_t i) {
  return i == 0 || (text[i - 1] != '\0' &&
                    std::strchr(" \t\n\r=[{,", text[i - 1]) != nullptr);
}

struct TomlScan {
  explicit TomlScan(const std::string &text) : in(text) {}
  const std::string &in;
  std::string out;  // what the parser is given
  size_t i = 0;
  unsigned line = 1;
  std::string why;  // what was refused, at `line`

  bool refuse(const std::string &reason) {
    why = reason;
    return false;
  }

  // Where the parser, reading a number or date from in[from], would meet a
  // character outside ASCII (npos: nowhere). It reads ahead of a value
  // that starts with a digit or a sign, up to 128 characters, to where
  // the value ends, over quotes and, in a date and time, a blank. The
  // places are kept, so that the scan looks at each byte once.
  size_t non_ascii_in_value(size_t from) {
    if (value_end_ < from || value_end_ == std::string::npos) {
      value_end_ = in.find_first_of("\t\r\n,]}#", from);
      if (value_end_ == std::string::npos) value_end_ = in.size();
    }
    if (non_ascii_ == std::string::npos || non_ascii_ < from) {
      non_ascii_ = from;
      while (non_ascii_ < in.size() &&
             static_cast<unsigned char>(in[non_ascii_]) < 0x80)
        ++non_ascii_;
    }
    return non_ascii_ < value_end_ && non_ascii_ - from < 256
               ? non_ascii_
               : std::string::npos;
  }
  size_t value_end_ = std::string::npos;
  size_t non_ascii_ = std::string::npos;

  // A string from its opening quote at in[i] to after its closing one (or
  // to where the parser stops reading it).
  bool string() {
    const char quote = in[i];
    const bool basic = quote == '"';
    const bool multi_line = in.compare(i, 3, std::string(3, quote)) == 0;
    const size_t opening = multi_line ? 3 : 1;
    out.append(in, i, opening);
    i += opening;
    while (i < in.size()) {
      const unsigned char c = static_cast<unsigned char>(in[i]);
      if (c == static_cast<unsigned char>(quote)) {
        // The parser takes up to five quotes at once: two may belong to a
        // multi-line string's text before its closing three.
        size_t run = 1;
        while (multi_line && run < 5 && i + run < in.size() &&
               in[i + run] == quote)
          ++run;
        out.append(in, i, run);
        i += run;
        if (!multi_line || run >= 3) return true;
        continue;
      }
      if (c == '\n') {
        if (!multi_line) return true;  // the parser stops there
        ++line;
      } else if (c == '\\' && basic) {
        out += '\\';
        if (++i >= in.size()) return true;
        const unsigned char escaped = static_cast<unsigned char>(in[i]);
        if (escaped >= 0x80 && multi_line)
          return refuse(describe_character(in, i) +
                        " after a backslash: that is no escape sequence");
        if (escaped == '\n') ++line;
        out += static_cast<char>(escaped);
        ++i;
        continue;
      } else if (c >= 0x80 && basic && multi_line) {
        uint32_t cp;
        const size_t length = utf8_at(in, i, &cp);
        if (length == 0)
          return refuse(describe_character(in, i) + " in a string");
        out += cp > 0xFFFF ? "\\U" : "\\u";
        out += hex_code_point(cp);
        i += length;
        continue;
      }
      out += static_cast<char>(c);
      ++i;
    }
    return true;
  }

  bool run() {
    out.reserve(in.size());
    if (in.compare(0, 3, "\xEF\xBB\xBF") == 0) {  // a byte-order mark
      out.append(in, 0, 3);
      i = 3;
    }
    // Where on a line of the document the scan is: the blanks before an
    // expression, a table header, a key, or after a key's '=' (with the
    // arrays and inline tables that are `open`, innermost last, whose lines
    // go on with the value: '[' an array, '{' an inline table at a key, '='
    // one in a value).
    enum { kLineStart, kHeader, kKey, kValue } at = kLineStart;
    std::string open;
    while (i < in.size()) {
      const unsigned char c = static_cast<unsigned char>(in[i]);
      if (c == '\n') {
        ++line;
        if (open.empty()) at = kLineStart;
      } else if (c >= 0x80) {
        return refuse(describe_character(in, i) +
                      " outside a quoted string or a comment, where TOML "
                      "takes only ASCII; put text in quotes");
      } else if (c == '#') {
        size_t end = in.find('\n', i);
        if (end == std::string::npos) end = in.size();
        out.append(in, i, end - i);
        i = end;
        continue;
      } else if (c == '"' || c == '\'') {
        if (!string()) return false;
        if (at == kLineStart) at = kKey;
        continue;
      } else if (at == kLineStart && c == '[') {
        if (!header_name_can_start(in, i))
          return refuse(
              "a table header is [NAME] or [[NAME]], NAME a bare key "
              "(letters, digits, '_', '-') or a quoted one");
        at = kHeader;
      } else if (at == kLineStart && c != ' ' && c != '\t') {
        at = c == '=' ? kValue : kKey;
      } else if (at == kKey && c == '=') {
        at = kValue;
      } else if (at == kValue && (c == '[' || c == '{')) {
        open += static_cast<char>(c);
      } else if (at == kValue && (c == ']' || c == '}') && !open.empty()) {
        if (c == '}' && open.back() == '[')
          return refuse("'}' inside an array, which ']' closes");
        open.pop_back();
      } else if (at == kValue && !open.empty() && open.back() != '[' &&
                 (c == '=' || c == ',')) {
        open.back() = c == '=' ? '=' : '{';
      } else if (at == kValue && (open.empty() || open.back() != '{') &&
                 ((c >= '0' && c <= '9') || c == '+' || c == '-')) {
        const size_t other = non_ascii_in_value(i);
        if (other != std::string::npos)
          return refuse(describe_character(in, other) +
                        " in a number or date, which are ASCII; a value "
                        "ends at a blank, ',', ']', '}' or '#'");
        if (starts_value(in, i) && date_without_time(in, i))
          return refuse(
              "a date and 'T' or a blank go on with a time (HH:MM:SS)");
      }
      out += static_cast<char>(c);
      ++i;
    }
    return true;
  }
};

#endif  // NOLU_TOOL_WITHOUT_TOML

}  // namespace

#ifdef NOLU_TOOL_WITHOUT_TOML

bool parse_keymap_entries(const std::string &, const std::string &path,
                          Keymap *, std::string *error) {
  *error = path +
           ": this tool was built without keymap support (no TOML reader "
           "in its build); send the key's scancode instead "
           "(PROTOCOL:SCANCODE, as the keymap lists it)";
  return false;
}

#else

bool parse_keymap_entries(const std::string &text, const std::string &path,
                          Keymap *keymap, std::string *error) {
  TomlScan scan(text);
  if (!scan.run()) {
    *error = path + ":" + std::to_string(scan.line) + ": " + scan.why;
    return false;
  }
  toml::parse_result parsed = toml::parse(scan.out, path);
  if (!parsed) {
    const toml::parse_error &e = parsed.error();
    *error = where(path, e.source()) + std::string(e.description());
    return false;
  }
  const toml::table &root = parsed.table();
  const toml::array *protocols = root["protocols"].as_array();
  if (!protocols || protocols->empty()) {
    *error = path +
             ": no [[protocols]] table; an ir-keytable keymap has one or more";
    return false;
  }
  Keymap out;
  out.path = path;
  for (const toml::node &node : *protocols) {
    std::string place = where(path, node.source());
    const toml::table *t = node.as_table();
    if (!t) {
      *error = place + "protocols must be tables ([[protocols]])";
      return false;
    }
    KeymapTable table;
    table.line = node.source().begin.line;
    table.name = (*t)["name"].value_or(std::string());
    std::optional<std::string> proto = (*t)["protocol"].value<std::string>();
    table.protocol = proto.value_or(std::string());
    table.variant = (*t)["variant"].value_or(std::string());
    bool is_raw = lower(table.protocol) == "raw";
    if (!proto) {
      table.unsupported = "[[protocols]] table" +
                          (table.name.empty() ? "" : " '" + table.name + "'") +
                          " at line " + std::to_string(table.line) +
                          " has no protocol = \"...\"";
    } else if (!is_raw) {
      const char *family = family_of_name(table.protocol);
      const Protocol *named = family ? nullptr : find_protocol(table.protocol);
      const Protocol *variant =
          table.variant.empty() ? nullptr : find_protocol(table.variant);
      if (!family && !named) {
        table.unsupported = "protocol '" + table.protocol +
                            "' is not one this tool can send or decode; it "
                            "knows " +
                            supported_protocols();
      } else if (!table.variant.empty() && !variant) {
        table.unsupported = "variant '" + table.variant +
                            "' is not a protocol this tool knows; it knows " +
                            protocol_names();
      } else if (variant && family && variant->family != std::string(family)) {
        table.unsupported = "variant '" + table.variant +
                            "' is not a variant of protocol '" +
                            table.protocol + "'";
      } else {
        const Protocol *exact = variant ? variant : named;
        table.family = exact ? exact->family : family;
        table.decoder = exact ? decoder_of(*exact) : family;
      }
    }
    if (auto scancodes = (*t)["scancodes"]) {
      const toml::table *codes = scancodes.as_table();
      if (!codes || is_raw) {
        *error = place + (is_raw ? "a raw table has [[protocols.raw]] "
                                   "entries, not scancodes"
                                 : "scancodes must be a table "
                                   "([protocols.scancodes])");
        return false;
      }
      read_scancodes(*codes, &table);
    }
    if (auto raw = (*t)["raw"]) {
      const toml::array *entries = raw.as_array();
      if (!entries || !is_raw) {
        *error = place + (is_raw ? "raw entries must be [[protocols.raw]] "
                                   "tables"
                                 : "[[protocols.raw]] entries need protocol "
                                   "= \"raw\"");
        return false;
      }
      read_raw(*entries, &table);
    }
    // TOML tables are not kept in file order; keys are.
    std::stable_sort(
        table.keys.begin(), table.keys.end(),
        [](const KeymapKey &a, const KeymapKey &b) { return a.line < b.line; });
    std::stable_sort(table.skipped.begin(), table.skipped.end(),
                     [](const SkippedEntry &a, const SkippedEntry &b) {
                       return a.line < b.line;
                     });
    out.tables.push_back(std::move(table));
  }
  *keymap = std::move(out);
  return true;
}

#endif  // NOLU_TOOL_WITHOUT_TOML

bool keymap_usable(const Keymap &keymap, std::string *error) {
  std::string reasons;
  const SkippedEntry *first = nullptr;
  size_t skipped = 0;
  bool supported = false;
  for (const KeymapTable &table : keymap.tables) {
    if (table.unsupported.empty()) {
      if (!table.keys.empty()) return true;
      supported = true;
      if (!first && !table.skipped.empty()) first = &table.skipped[0];
      skipped += table.skipped.size();
    } else if (reasons.find(table.unsupported) == std::string::npos) {
      reasons += (reasons.empty() ? "" : "; ") + table.unsupported;
    }
  }
  // A table that can be used and has no entries: a keymap without keys.
  if (supported && !first) return true;
  if (!supported) {
    *error = keymap.path +
             ": nothing in this keymap can be sent or decoded: " + reasons;
    return false;
  }
  *error = keymap.path + ":" + std::to_string(first->line) + ": " +
           first->message +
           (skipped == 1 ? "; the keymap has no other entry this tool can use"
                         : "; none of the keymap's " + std::to_string(skipped) +
                               " entries can be used");
  return false;
}

std::vector<std::string> keymap_warnings(const Keymap &keymap) {
  std::vector<std::string> out;
  for (const KeymapTable &table : keymap.tables)
    for (const SkippedEntry &s : table.skipped)
      out.push_back(keymap.path + ":" + std::to_string(s.line) +
                    ": warning: " + s.message + "; entry skipped");
  return out;
}

bool parse_keymap(const std::string &text, const std::string &path,
                  Keymap *keymap, std::string *error) {
  Keymap out;
  if (!parse_keymap_entries(text, path, &out, error) ||
      !keymap_usable(out, error))
    return false;
  *keymap = std::move(out);
  return true;
}

bool read_keymap_entries(const std::string &path, Keymap *keymap,
                         std::string *error) {
  std::string text;
  if (!read_file(path, &text, error)) return false;
  return parse_keymap_entries(text, path, keymap, error);
}

bool load_keymap(const std::string &path, Keymap *keymap, std::string *error) {
  std::string text;
  if (!read_file(path, &text, error)) return false;
  return parse_keymap(text, path, keymap, error);
}

const KeymapKey *find_key(const Keymap &keymap, const std::string &name,
                          std::string *error) {
  const KeymapTable *unsupported = nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    std::string wanted = pass ? lower(name) : name;
    for (const KeymapTable &t : keymap.tables)
      for (const KeymapKey &k : t.keys) {
        if ((pass ? lower(k.name) : k.name) != wanted) continue;
        if (t.unsupported.empty()) return &k;
        if (!unsupported) unsupported = &t;
      }
  }
  // None of the key's entries can be used: the first says why.
  for (int pass = 0; pass < 2; ++pass) {
    std::string wanted = pass ? lower(name) : name;
    const SkippedEntry *first = nullptr;
    size_t count = 0;
    for (const KeymapTable &t : keymap.tables)
      for (const SkippedEntry &s : t.skipped) {
        if (s.name.empty() || (pass ? lower(s.name) : s.name) != wanted)
          continue;
        if (!first) first = &s;
        ++count;
      }
    if (!first) continue;
    *error = keymap.path + ":" + std::to_string(first->line) + ": " +
             first->message + "; " +
             (count > 1 ? "none of " + first->name + "'s " +
                              std::to_string(count) + " entries"
                        : "no other entry of " + first->name) +
             " can be sent";
    if (unsupported)
      *error += ", nor its entry in a table this tool cannot send: " +
                unsupported->unsupported;
    return nullptr;
  }
  if (unsupported) {
    *error = keymap.path + ": " + name + " is in a table this tool cannot " +
             "send: " + unsupported->unsupported;
    return nullptr;
  }
  size_t count = 0;
  std::string some;
  for (const KeymapTable &t : keymap.tables)
    for (const KeymapKey &k : t.keys) {
      if (count < 6) some += (count ? ", " : "") + k.name;
      ++count;
    }
  *error = keymap.path + ": no key " + name + " in this keymap";
  if (count)
    *error += " (it has " + std::to_string(count) + " keys: " + some +
              (count > 6 ? ", ..." : "") + ")";
  else
    *error += " (it has no keys)";
  return nullptr;
}

Code key_code(const KeymapKey &key, unsigned repeats) {
  if (key.raw) return key.raw_code;
  return encode_repeated(key.scancode, repeats);
}

const KeymapKey *key_for_message(const Keymap &keymap, const Decoded &message) {
  for (const KeymapTable &t : keymap.tables) {
    if (!t.unsupported.empty() || t.decoder.empty() ||
        t.decoder != decoder_of(*message.code.protocol))
      continue;
    for (const KeymapKey &k : t.keys)
      if (k.scancode.value == message.code.value) return &k;
  }
  return nullptr;
}

namespace {

bool raw_matches(const Code &key, const Code &code) {
  const std::vector<uint32_t> &want = key.durations_us;
  const std::vector<uint32_t> &got = code.durations_us;
  if (got.size() < want.size()) return false;
  uint32_t longest_space = 0;
  for (size_t i = 1; i < want.size(); i += 2)
    longest_space = std::max(longest_space, want[i]);
  if (got.size() > want.size() && got[want.size()] <= longest_space)
    return false;
  for (int64_t delta = 0; delta <= kMaxDistortionUs;
       delta += kDistortionStepUs) {
    bool all = true;
    for (size_t i = 0; i < want.size() && all; ++i) {
      int64_t d = static_cast<int64_t>(got[i]) + (i % 2 ? delta : -delta);
      int64_t e = want[i];
      int64_t tolerance = std::max<int64_t>(e / 4, 100);
      all = d > e - tolerance && d < e + tolerance;
    }
    if (all) return true;
  }
  return false;
}

}  // namespace

const KeymapKey *key_for_code(const Keymap &keymap, const Code &code) {
  for (const Decoded &message : decode_messages(code))
    if (const KeymapKey *key = key_for_message(keymap, message)) return key;
  return raw_key_for_code(keymap, code);
}

const KeymapKey *raw_key_for_code(const Keymap &keymap, const Code &code) {
  for (const KeymapTable &t : keymap.tables)
    for (const KeymapKey &k : t.keys)
      if (k.raw && t.unsupported.empty() && raw_matches(k.raw_code, code))
        return &k;
  return nullptr;
}

}  // namespace nolu_tool
