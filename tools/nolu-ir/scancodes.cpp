/*
 * Turns what the user names (a keymap's key, a file or the arguments) into codes of durations, and
 * turns codes back into names. send_codes takes the first source that is given and appends to the
 * caller's list; by_name tells the caller whether repeats are already worked into that list. A
 * scancode is parsed, checked and then encoded with its repeats into one code, while durations are
 * copied once per repeat. decoded_text goes the other way, trying protocol messages first, then a
 * raw key of the keymap, and last a description of the shape. Errors go out through complain where
 * they are found, so callers only look at the result.
 */
#include "scancodes.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "decode.h"
#include "keymap.h"
#include "protocols.h"
#include "text_lines.h"
#include "textforms.h"

namespace nolu_ir {

namespace {

// The words of a line before any comment.
std::vector<std::string> words_of(const std::string &line) {
  std::string content, comment;
  nolu_tool::split_comment(line, &content, &comment);
  return nolu_tool::tokens(content, false);
}

// A scancode checked as ir-ctl checks it; a rewrite is told on stderr.
bool checked_scancode(const Command &command, const std::string &where,
                      const std::string &text, nolu_tool::Scancode *code) {
  // The check runs only on a scancode that parsed. A warning is told but does not stop the send,
  // and *code then holds what the check left in it.
  std::string error, warning;
  if (!nolu_tool::parse_scancode(text, code, &error) ||
      !nolu_tool::check_scancode(code, &warning, &error)) {
    complain(command, where + error + "; nothing sent");
    return false;
  }
  if (!warning.empty()) complain(command, where + "warning: " + warning);
  return true;
}

// A negative repeat means none was given and takes the protocol's default. 0 is kept as it is and
// asks for the frame without repeats.
unsigned repeats_for(const nolu_tool::Protocol &p, long repeat) {
  return repeat >= 0 ? static_cast<unsigned>(repeat) : p.default_repeats;
}

// Values below 1 still give one copy, so -1, 0 and 1 all add the code once and 3 adds it three
// times.
void add_repeated(const nolu_tool::Code &code, long repeat,
                  std::vector<nolu_tool::Code> *codes) {
  for (long k = 0; k < (repeat < 1 ? 1 : repeat); ++k) codes->push_back(code);
}

// A file of the line form with "scancode PROTOCOL:SCANCODE" lines among its
// pulses and spaces: each code and each scancode in the file's order.
bool lines_with_scancodes(const Command &command, const std::string &text,
                          const std::string &source, long repeat,
                          std::vector<nolu_tool::Code> *codes) {
  std::string error;
  // Both callbacks append to the same list as the reader meets their lines, which keeps durations
  // and scancodes in the file's order.
  const bool ok = nolu_tool::parse_lines_with_scancodes(
      text, source,
      [&](const nolu_tool::Code &code) {
        add_repeated(code, repeat, codes);
        return true;
      },
      [&](const nolu_tool::ScancodeLine &line) {
        const std::string where =
            source + ":" + std::to_string(line.line) + ": ";
        // words counts the word "scancode" itself, so exactly one PROTOCOL:SCANCODE may follow it.
        if (line.words.size() != 2) {
          complain(command,
                   where +
                       "a scancode line is \"scancode PROTOCOL:SCANCODE\", "
                       "as in \"scancode nec:0x0408\"; nothing sent");
          return false;
        }
        nolu_tool::Scancode code;
        if (!checked_scancode(command, where, line.words[1], &code))
          return false;
        // Repeats become part of this single code, unlike those of durations, which become further
        // codes in the list.
        codes->push_back(nolu_tool::encode_repeated(
            code, repeats_for(*code.protocol, repeat)));
        return true;
      },
      &error);
  // A callback that returned false has already told its fault, so only a text set by the reader
  // itself is printed here.
  if (!ok && !error.empty()) complain(command, error);
  return ok;
}

// Decides which reader a file gets. Only the first word of a line counts, in upper or lower case,
// and comments are cut off first.
bool has_scancode_line(const std::string &text) {
  for (const std::string &line : nolu_tool::split_lines(text)) {
    const std::vector<std::string> words = words_of(line);
    if (!words.empty() && nolu_tool::lower(words[0]) == "scancode") return true;
  }
  return false;
}

}  // namespace

// A colon anywhere is enough, since a duration is written without one. Whether the scancode is
// valid is found out later, by checked_scancode.
bool is_scancode_argument(const std::string &argument) {
  return argument.find(':') != std::string::npos;
}

// The keymap goes before the file and the file before the arguments. On false, *codes may already
// hold codes: a bad third scancode leaves the first two in it, so the list is for use only on
// true.
bool send_codes(const Command &command, const SendInput &input,
                std::vector<nolu_tool::Code> *codes, bool *by_name) {
  *by_name = false;
  std::string error;
  if (!input.keymap.empty()) {
    *by_name = true;
    nolu_tool::Keymap keymap;
    if (!nolu_tool::load_keymap(input.keymap, &keymap, &error)) {
      complain(command, error);
      return false;
    }
    // With a keymap set, the caller must have put the key's name in arguments[0].
    const nolu_tool::KeymapKey *key =
        nolu_tool::find_key(keymap, input.arguments[0], &error);
    if (key == nullptr) {
      complain(command, error);
      return false;
    }
    if (!key->warning.empty())
      complain(command, input.keymap + ":" + std::to_string(key->line) +
                            ": warning: " + key->warning);
    // A raw key has no protocol and so no default repeats; its code is copied whole. A scancode
    // key gets its repeats inside one code.
    if (key->raw) {
      add_repeated(nolu_tool::key_code(*key, 0), input.repeat, codes);
    } else {
      codes->push_back(nolu_tool::key_code(
          *key, repeats_for(*key->scancode.protocol, input.repeat)));
      fprintf(stderr, "%s: %s is %s in %s\n", command.name.c_str(),
              key->name.c_str(),
              nolu_tool::format_scancode(key->scancode).c_str(),
              input.keymap.c_str());
    }
    return true;
  }
  if (!input.file.empty()) {
    std::string text;
    if (!nolu_tool::read_file(input.file, &text, &error, true)) {
      complain(command, error);
      return false;
    }
    const std::string source = input.file == "-" ? "stdin" : input.file;
    if (has_scancode_line(text)) {
      *by_name = true;
      return lines_with_scancodes(command, text, source, input.repeat, codes);
    }
    if (!nolu_tool::parse_text(text, source, codes, &error)) {
      complain(command, error);
      return false;
    }
    return true;
  }
  // One argument with a colon makes the whole list scancodes. In "nec:0x0408 9000" the second
  // argument is then refused instead of being read as a duration.
  bool names = false;
  for (const std::string &a : input.arguments)
    names = names || is_scancode_argument(a);
  if (!names) {
    nolu_tool::Code code;
    if (!nolu_tool::parse_arguments(input.arguments, &code, &error)) {
      complain(command, error);
      return false;
    }
    codes->push_back(code);
    return true;
  }
  // Scancodes: one per argument, each sent as one transmit.
  *by_name = true;
  for (size_t i = 0; i < input.arguments.size(); ++i) {
    const std::string where = "argument " + std::to_string(i + 1) + ": ";
    if (!is_scancode_argument(input.arguments[i])) {
      complain(command, where + "\"" + input.arguments[i] +
                            "\" is not PROTOCOL:SCANCODE; durations and "
                            "scancodes cannot be mixed in the arguments "
                            "(a file can hold both)");
      return false;
    }
    nolu_tool::Scancode code;
    if (!checked_scancode(command, where, input.arguments[i], &code))
      return false;
    codes->push_back(nolu_tool::encode_repeated(
        code, repeats_for(*code.protocol, input.repeat)));
  }
  return true;
}

bool read_decode_keymap(const Command &command, const std::string &path,
                        nolu_tool::Keymap *keymap) {
  std::string error;
  // An empty path returns before load_keymap is called, so *keymap is not touched.
  if (path.empty() || nolu_tool::load_keymap(path, keymap, &error)) return true;
  complain(command, error);
  return false;
}

// Appends to *out without clearing it. The status covers all codes: once one has no match it stays
// kExitNoMatch, even when later codes do match.
int decoded_text(const std::vector<nolu_tool::Code> &codes,
                 const nolu_tool::Keymap &keymap,
                 const std::string &keymap_path, std::string *out) {
  int status = kExitOk;
  for (size_t c = 0; c < codes.size(); ++c) {
    if (codes.size() > 1) *out += "code " + std::to_string(c + 1) + ":\n";
    const std::vector<nolu_tool::Decoded> messages =
        nolu_tool::decode_messages(codes[c]);
    for (const nolu_tool::Decoded &m : messages) {
      std::string line = nolu_tool::format_decoded(m);
      if (!keymap_path.empty()) {
        const nolu_tool::KeymapKey *key = nolu_tool::key_for_message(keymap, m);
        if (key) {
          line += " key " + key->name;
        } else {
          line += " (no key of " + keymap_path + ")";
          status = kExitNoMatch;
        }
      }
      *out += line + "\n";
    }
    // A code with protocol messages is done here, even if none of them is a key of the keymap;
    // only codes without messages go on to the raw keys.
    if (!messages.empty()) continue;
    // A raw keymap matches durations, not protocols.
    const nolu_tool::KeymapKey *raw_key =
        keymap_path.empty() ? nullptr
                            : nolu_tool::raw_key_for_code(keymap, codes[c]);
    // A raw key counts as a match, so the status is left as it is.
    if (raw_key) {
      *out += "raw key " + raw_key->name + "\n";
      continue;
    }
    *out += "no protocol matches this code" +
            (keymap_path.empty() ? std::string()
                                 : ", nor a key of " + keymap_path) +
            "; its shape:\n";
    *out += nolu_tool::format_shape(nolu_tool::code_shape(codes[c]));
    status = kExitNoMatch;
  }
  return status;
}

}  // namespace nolu_ir
