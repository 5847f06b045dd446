// nolu-ir keys: the keys of an ir-keytable keymap, each with the code send
// transmits for it, and the entries send and decode skip, with why.
#include <getopt.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "keymap.h"
#include "protocols.h"
#include "text_lines.h"

namespace nolu_ir {

namespace {

// Lists the entries of a keymap with what each one sends, or why it cannot be sent. run_keys reads
// the keymap, listing() builds the whole text table by table through table_heading, key_code_text
// and row, and the text is written in one go. Only after that is the keymap judged usable or not,
// so a keymap with nothing to send is still shown before the run fails.
const char kUsage[] =
    "Usage: nolu-ir keys KEYMAP\n"
    "Lists the keys of an ir-keytable keymap (TOML, as under\n"
    "/lib/udev/rc_keymaps/), table by table in file order: each entry's\n"
    "line, key name and what send --keymap transmits for it (PROTOCOL:\n"
    "SCANCODE, or the number of durations of a raw key). An entry that\n"
    "cannot be sent is marked \"unusable\" with why; send and decode skip\n"
    "it with a warning, and a key is sent by its first usable entry.\n"
    "\n"
    "  -h, --help      this help\n"
    "\n"
    "Exit status: 0 listed, 2 bad usage, a keymap that cannot be read or\n"
    "none of whose entries can be sent (listed first), or standard output\n"
    "that cannot be written.\n";

// One line of the listing: the entry's line, the key, what it sends or
// the entry as written, and a note; control characters of the keymap's
// text shown as \xNN, so that each entry stays one line.
std::string row(unsigned line, const std::string &key_name,
                const std::string &code_text, const std::string &note_text) {
  // Escaped before the padding is worked out, since an escape such as \x09 takes more columns than
  // the character it stands for.
  const std::string key = nolu_tool::printable(key_name);
  const std::string code = nolu_tool::printable(code_text);
  const std::string note = nolu_tool::printable(note_text);
  char number[16];
  snprintf(number, sizeof number, "%6u", line);
  std::string out = std::string(number) + "  " + key;
  // KEY_POWER has 9 characters and gets 15 blanks to fill 24. A longer name is not cut but pushes
  // the rest to the right; the test keeps the unsigned subtraction from wrapping round.
  out.append(key.size() < 24 ? 24 - key.size() : 0, ' ');
  out += " " + code;
  // The code is padded only when a note follows, so rows without one do not end in blanks.
  if (!note.empty()) {
    out.append(code.size() < 20 ? 20 - code.size() : 0, ' ');
    out += " " + note;
  }
  return out + "\n";
}

std::string table_heading(const std::string &path,
                          const nolu_tool::KeymapTable &t) {
  std::string out = path + ":" + std::to_string(t.line) + ": table";
  if (!t.name.empty()) out += " \"" + t.name + "\"";
  out += ", protocol \"" + t.protocol + "\"";
  if (!t.variant.empty()) out += ", variant \"" + t.variant + "\"";
  if (!t.unsupported.empty()) out += ": unusable: " + t.unsupported;
  // The newline is added after the escaping, which would otherwise turn it into visible text.
  return nolu_tool::printable(out) + "\n";
}

// Raw keys come first: they are described by their length whatever the table's protocol is. A
// scancode in an unsupported table is shown as a bare hexadecimal number, with no protocol name
// before it.
std::string key_code_text(const nolu_tool::KeymapTable &t,
                          const nolu_tool::KeymapKey &k) {
  if (k.raw)
    return "raw, " + std::to_string(k.raw_code.durations_us.size()) +
           " durations";
  if (!t.unsupported.empty()) {
    char text[16];
    snprintf(text, sizeof text, "0x%x",
             static_cast<unsigned>(k.scancode.value));
    return text;
  }
  return nolu_tool::format_scancode(k.scancode);
}

// The listing of every table, and the count of keys usable and entries
// not.
std::string listing(const nolu_tool::Keymap &keymap) {
  std::string out;
  size_t usable = 0, unusable = 0;
  for (const nolu_tool::KeymapTable &t : keymap.tables) {
    out += table_heading(keymap.path, t);
    // Keys and skipped entries merged in file order.
    struct Row {
      unsigned line;
      std::string text;
    };
    // Keys and skipped entries are kept in separate lists by the keymap, so each row carries its
    // line number for the sort below.
    std::vector<Row> rows;
    for (const nolu_tool::KeymapKey &k : t.keys) {
      // Usability is decided for the table as a whole: an unsupported protocol makes all its keys
      // count as unusable, and that reason is shown in place of a key's own warning.
      const bool ok = t.unsupported.empty();
      (ok ? usable : unusable) += 1;
      std::string note;
      if (!ok)
        note = "unusable: its table's protocol";
      else if (!k.warning.empty())
        note = "(" + k.warning + ")";
      rows.push_back({k.line, row(k.line, k.name, key_code_text(t, k), note)});
    }
    for (const nolu_tool::SkippedEntry &s : t.skipped) {
      ++unusable;
      rows.push_back({s.line, row(s.line, s.name.empty() ? "-" : s.name,
                                  s.entry, "unusable: " + s.why)});
    }
    // Stable, so entries with the same line number stay in the order they were added, keys before
    // skipped entries.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
      return a.line < b.line;
    });
    if (rows.empty()) out += "  (no keys)\n";
    for (const Row &r : rows) out += r.text;
  }
  out += std::to_string(usable) + (usable == 1 ? " entry" : " entries") +
         " usable, " + std::to_string(unusable) + " unusable\n";
  return out;
}

}  // namespace

int parse_keys(const Command &command, int argc, char **argv,
               KeysRequest *request) {
  static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  const int status = read_options(command, argc, argv, "+:h", options, kUsage,
                                  [](int, const char *) { return kRun; });
  if (status != kRun) return status;
  // getopt leaves optind at the first operand, so this asks for exactly one; argc == optind tells
  // a missing keymap from too many.
  if (argc - optind != 1)
    return usage_error(command, argc == optind
                                    ? "the keymap is missing: nolu-ir keys "
                                      "KEYMAP, as in \"keys tv.toml\""
                                    : "one keymap at a time: nolu-ir keys "
                                      "KEYMAP");
  request->keymap = argv[optind];
  return kRun;
}

// The statuses have an order: a listing that cannot be written gives kExitOutput, even when the
// keymap also has no usable entry.
int run_keys(const Command &command, const KeysRequest &request) {
  nolu_tool::Keymap keymap;
  std::string error;
  if (!nolu_tool::read_keymap_entries(request.keymap, &keymap, &error)) {
    complain(command, error);
    return kExitUsage;
  }
  if (!nolu_tool::write_standard_output(listing(keymap), &error)) {
    complain(command, error);
    return kExitOutput;
  }
  // Comes after the write on purpose: the listing shows why each entry is unusable, and the error
  // then sums it up.
  if (!nolu_tool::keymap_usable(keymap, &error)) {
    complain(command, error);
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace nolu_ir
