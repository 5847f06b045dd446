#include "textforms.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "json_form.h"
#include "protocols.h"
#include "text_lines.h"

namespace nolu_tool {

namespace {

std::string at(const std::string &source, int line) {
  return source + ":" + std::to_string(line);
}

bool fail(std::string *error, const std::string &where,
          const std::string &message) {
  *error = where + ": " + message;
  return false;
}

// A trailing space and a timeout given together are one trailing silence,
// which must stay within what the platform takes as the durations do.
bool silence_too_long(const Code &code, const std::string &where,
                      std::string *error) {
  if (code.timeout_us <= kMaxDurationUs) return false;
  fail(error, where,
       "the trailing silence adds up to more than " +
           std::to_string(kMaxDurationUs) + " us");
  return true;
}

// Collects what a reading goes past: "codes.txt:3: warning: ...", kept
// when the caller asked for them.
struct Warnings {
  std::vector<std::string> *out;
  void add(const std::string &where, const std::string &message) const {
    if (out) out->push_back(where + ": warning: " + message);
  }
};

const char kOverflow[] =
    "overflow: the receiver lost part of the code here; the rest is read, "
    "learn the code again to have it whole";

// The carrier of a code read as one transmit: the first one given wins, as
// ir-ctl has it; each later one is said and left aside.
struct FirstCarrier {
  bool given = false;
  int line = 0;  // where the first one stands
  // Takes the carrier given on line `n` if it is the first: true then.
  bool first(uint32_t hz, Code *code, int n) {
    if (given) return false;
    given = true;
    line = n;
    code->carrier_hz = hz;
    return true;
  }
  // A carrier line `n` gives; a second one is said even when it is the
  // same, as ir-ctl says it, unless `same_is_quiet`.
  void line_gives(uint32_t hz, Code *code, int n, const std::string &source,
                  const Warnings &warnings, bool same_is_quiet = false) {
    if (first(hz, code, n) || (same_is_quiet && hz == code->carrier_hz))
      return;
    warnings.add(at(source, n),
                 "carrier " + std::to_string(hz) +
                     " Hz ignored: the carrier was given on line " +
                     std::to_string(line) + " (" +
                     std::to_string(code->carrier_hz) +
                     " Hz), and a file is sent as one transmit at one "
                     "carrier");
  }
  // The carrier of the frame of the scancode line `n`, `what` as the line
  // gives it.
  void frame_gives(uint32_t hz, Code *code, int n, const std::string &source,
                   const std::string &what, const Warnings &warnings) {
    if (first(hz, code, n) || hz == code->carrier_hz) return;
    warnings.add(at(source, n),
                 printable(what) + " is sent at the file's carrier, " +
                     std::to_string(code->carrier_hz) + " Hz (line " +
                     std::to_string(line) + "), not at its own " +
                     std::to_string(hz) +
                     " Hz: a file is sent as one transmit at one carrier");
  }
};

// ---- compact ----------------------------------------------------------

// One value of the compact form into the code: a sign, if any, must match
// the place (mark or space) the value takes.
bool compact_value(const std::string &token, const std::string &where,
                   Code *code, std::string *error) {
  const bool mark_expected = code->durations_us.size() % 2 == 0;
  std::string digits = token;
  if (token[0] == '+' || token[0] == '-') {
    const bool mark = token[0] == '+';
    if (mark != mark_expected)
      return fail(error, where,
                  printable(token) + " is a " + (mark ? "mark" : "space") +
                      " where a " + (mark_expected ? "mark" : "space") +
                      " is expected: marks (+) and spaces (-) alternate, "
                      "starting with a mark");
    digits = token.substr(1);
  }
  uint32_t v = 0;
  std::string why;
  if (!parse_number(digits, &v, &why))
    return fail(error, where,
                digits.empty()
                    ? "\"" + printable(token) + "\" has a sign but no number"
                    : why);
  code->durations_us.push_back(v);
  return true;
}

// What a comment after compact values tells: "# carrier 38000Hz, timeout
// 65535" (the tool's own, and what ir-ctl -r writes), "# overflow".
struct CompactComment {
  bool has_carrier = false;
  uint32_t carrier_hz = 0;
  uint32_t timeout_us = 0;
  bool overflow = false;
};

// Anything else in a comment is left alone.
CompactComment compact_comment(const std::string &comment) {
  CompactComment out;
  const std::vector<std::string> words = tokens(comment.substr(1), true);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string key = lower(words[i]);
    if (key == "overflow") out.overflow = true;
    if (i + 1 == words.size()) break;
    std::string value = words[i + 1];
    if (key == "carrier" && value.size() > 2 &&
        lower(value.substr(value.size() - 2)) == "hz")
      value.resize(value.size() - 2);
    uint32_t v = 0;
    std::string why;
    if (!parse_number(value, &v, &why)) continue;
    if (key == "carrier") {
      out.has_carrier = true;
      out.carrier_hz = v;
    }
    if (key == "timeout") out.timeout_us = v;
  }
  return out;
}

// The tool's own compact form, which ir-ctl does not read: one code per
// line, each line's comment giving that code's carrier and silence.
bool parse_compact_per_line(const std::vector<std::string> &lines,
                            const std::string &source,
                            std::vector<Code> *codes, const Warnings &warnings,
                            std::string *error) {
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string content, comment;
    split_comment(lines[n], &content, &comment);
    const std::vector<std::string> values = tokens(content, true);
    if (values.empty()) continue;
    const std::string where = at(source, static_cast<int>(n + 1));
    Code code;
    for (const std::string &v : values)
      if (!compact_value(v, where, &code, error)) return false;
    CompactComment said;
    if (!comment.empty()) said = compact_comment(comment);
    if (said.has_carrier) code.carrier_hz = said.carrier_hz;
    if (said.overflow) warnings.add(where, kOverflow);
    // The silence after the last mark: a space written at the end, and a
    // timeout the comment gives.
    take_trailing_space(&code);
    code.timeout_us += said.timeout_us;
    if (silence_too_long(code, where, error)) return false;
    codes->push_back(std::move(code));
  }
  return true;
}

// Every value of the file as one code, as ir-ctl reads it; but a file in
// which a line starts with a mark (+) where a space is expected, which
// ir-ctl refuses, is the tool's own form of one code per line.
bool parse_compact(const std::string &text, const std::string &source,
                   std::vector<Code> *codes, const Warnings &warnings,
                   std::string *error) {
  const std::vector<std::string> lines = split_lines(text);
  Code code;
  FirstCarrier carrier;
  uint32_t comment_timeout = 0;  // of the last line that has values
  int last = 0;                  // that line
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string content, comment;
    split_comment(lines[n], &content, &comment);
    const std::vector<std::string> values = tokens(content, true);
    if (values.empty()) continue;
    last = static_cast<int>(n + 1);
    const std::string where = at(source, last);
    const bool on_a_mark = code.durations_us.size() % 2 == 1;
    if (on_a_mark && values[0][0] == '+')
      return parse_compact_per_line(lines, source, codes, warnings, error);
    for (const std::string &v : values)
      if (!compact_value(v, where, &code, error)) return false;
    // A comment gives the code's silence only after its last value.
    const CompactComment said =
        comment.empty() ? CompactComment{} : compact_comment(comment);
    // ir-ctl -r notes the carrier it measured after each reception.
    if (said.has_carrier)
      carrier.line_gives(said.carrier_hz, &code, last, source, warnings, true);
    if (said.overflow) warnings.add(where, kOverflow);
    comment_timeout = said.timeout_us;
  }
  if (code.durations_us.empty()) return true;
  take_trailing_space(&code);
  code.timeout_us += comment_timeout;
  if (silence_too_long(code, at(source, last), error)) return false;
  codes->push_back(std::move(code));
  return true;
}

// ---- lines ------------------------------------------------------------

// A value of the line form: a number as ir-ctl reads it, a '+' before it
// allowed.
bool line_value(const std::string &key, const std::string &word,
                const std::string &where, uint32_t *value,
                std::string *error) {
  const std::string digits =
      word.size() > 1 && word[0] == '+' ? word.substr(1) : word;
  std::string why;
  if (!parse_number(digits, value, &why))
    return fail(error, where, key + " " + why);
  return true;
}

// Reads the line form as ir-ctl reads it, into one code: each scancode
// line's frame where it stands (options->scancode_frame; without it they
// are refused), after options->gap_us of silence when what comes before it
// ends on a mark.
bool parse_lines(const std::string &text, const std::string &source,
                 std::vector<Code> *codes, const Warnings &warnings,
                 const ReadOptions &options, std::string *error) {
  const std::vector<std::string> lines = split_lines(text);
  Code code;
  FirstCarrier carrier;
  std::vector<uint32_t> &d = code.durations_us;
  int frame_line = 0;  // the scancode line whose frame the code ends on
  int last = 0;        // the last line read
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string content, comment;
    split_comment(lines[n], &content, &comment);
    const std::vector<std::string> words = tokens(content, false);
    if (words.empty()) continue;
    last = static_cast<int>(n + 1);
    const std::string where = at(source, last);
    const std::string &key = words[0];
    if (key == "overflow") {
      warnings.add(where, kOverflow);
      continue;
    }
    if (key == "scancode") {
      if (!options.scancode_frame)
        return fail(error, where,
                    "scancode lines cannot be read here; give the code as "
                    "pulse and space lines");
      Code frame;
      if (!options.scancode_frame(ScancodeLine{words, last}, source, &frame,
                                  warnings.out, error))
        return false;
      if (frame.durations_us.size() % 2 == 0)
        return fail(error, where, "the scancode's frame does not end on a mark");
      if (d.size() % 2 == 1) {
        if (options.gap_us == 0)
          return fail(error, where,
                      "what comes before this scancode line ends on a mark "
                      "and the gap to put between them is 0 us: write a "
                      "space line before it");
        d.push_back(options.gap_us);
      }
      carrier.frame_gives(frame.carrier_hz, &code, last, source,
                          words.size() > 1 ? words[1] : words[0], warnings);
      d.insert(d.end(), frame.durations_us.begin(), frame.durations_us.end());
      frame_line = last;
      continue;
    }
    if (key != "carrier" && key != "pulse" && key != "space" &&
        key != "timeout") {
      warnings.add(where,
                   "\"" + printable(key) +
                       "\" is not one of carrier, pulse, space, timeout, "
                       "scancode or overflow (in lower case): the line is "
                       "ignored");
      continue;
    }
    if (words.size() != 2)
      return fail(error, where,
                  key + " takes one number, as in \"" + key + " 560\"");
    uint32_t v = 0;
    if (!line_value(key, words[1], where, &v, error)) return false;
    if (key == "carrier") {
      carrier.line_gives(v, &code, last, source, warnings);
      continue;
    }
    if (key == "pulse") {
      if (d.size() % 2 == 0) {
        d.push_back(v);
      } else {
        if (frame_line)
          warnings.add(where,
                       "this pulse follows the scancode of line " +
                           std::to_string(frame_line) +
                           " and lengthens the last mark of its frame; a "
                           "space line between them keeps them apart");
        d.back() += v;
      }
    } else if (!d.empty()) {
      // A space or a timeout: the silence there, recorded. One before the
      // first pulse is the silence before the code, and is not kept.
      if (d.size() % 2 == 1)
        d.push_back(v);
      else
        d.back() += v;
    }
    frame_line = 0;
    // Sums of consecutive items must stay within what the platform takes.
    if (!d.empty() && d.back() > kMaxDurationUs)
      return fail(error, where,
                  "the duration adds up to more than " +
                      std::to_string(kMaxDurationUs) + " us");
  }
  if (d.empty()) return true;
  take_trailing_space(&code);
  if (silence_too_long(code, at(source, last), error)) return false;
  codes->push_back(std::move(code));
  return true;
}

// ---- Pronto -----------------------------------------------------------

struct Word {
  uint16_t value;
  int line;
};

bool pronto_code(const std::vector<Word> &words, const std::string &source,
                 Code *code, std::string *error) {
  const std::string first = at(source, words[0].line);
  if (words.size() < 4)
    return fail(error, first,
                "a Pronto code starts with four words (preamble, frequency, "
                "once and repeat pair counts); this one has " +
                    std::to_string(words.size()));
  char preamble[8];
  snprintf(preamble, sizeof preamble, "%04X", words[0].value);
  if (words[0].value != 0)
    return fail(error, first,
                std::string("Pronto preamble ") + preamble +
                    " is not 0000: only the raw learned form can be read");
  if (words[1].value == 0)
    return fail(error, at(source, words[1].line),
                "the frequency word is 0000: a Pronto code needs a carrier");
  const size_t once = words[2].value, repeat = words[3].value;
  const size_t expected = 4 + 2 * (once + repeat);
  if (once + repeat == 0)
    return fail(error, first, "the code announces no burst pairs");
  if (words.size() != expected)
    return fail(error, first,
                "the header announces " + std::to_string(once) + " once and " +
                    std::to_string(repeat) + " repeat burst pairs (" +
                    std::to_string(expected) +
                    " words in all), but the code "
                    "has " +
                    std::to_string(words.size()) + " words");
  const double period = words[1].value * kProntoUnitUs;
  code->carrier_hz = pronto_carrier_hz(words[1].value);
  // The once part, then the repeat part, sent once.
  for (size_t i = 4; i < words.size(); ++i)
    code->durations_us.push_back(
        static_cast<uint32_t>(std::llround(words[i].value * period)));
  take_trailing_space(code);
  return true;
}

bool parse_pronto(const std::string &text, const std::string &source,
                  std::vector<Code> *codes, std::string *error) {
  const std::vector<std::string> lines = split_lines(text);
  std::vector<Word> words;
  auto finish = [&]() {
    if (words.empty()) return true;
    Code code;
    if (!pronto_code(words, source, &code, error)) return false;
    codes->push_back(std::move(code));
    words.clear();
    return true;
  };
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string content, comment;
    split_comment(lines[n], &content, &comment);
    const std::vector<std::string> items = tokens(content, false);
    if (items.empty()) {
      // A blank line ends a code; a comment line does not.
      if (comment.empty() && !finish()) return false;
      continue;
    }
    for (const std::string &item : items) {
      bool hex = item.size() == 4;
      for (char c : item)
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
      if (!hex)
        return fail(error, at(source, static_cast<int>(n + 1)),
                    "\"" + printable(item) +
                        "\" is not a Pronto word (four hexadecimal digits)");
      words.push_back(
          {static_cast<uint16_t>(strtoul(item.c_str(), nullptr, 16)),
           static_cast<int>(n + 1)});
    }
  }
  return finish();
}

// Four-digit durations, leading zeros and all, are no Pronto words (ir-ctl
// reads them as durations) unless a word gives it away: a hex letter, a
// 0000 that no duration is, or the preamble 0100 of an unmodulated code.
bool is_pronto_line(const std::vector<std::string> &words) {
  bool telling = !words.empty() && words[0] == "0100";
  for (const std::string &w : words) {
    if (w.size() != 4) return false;
    for (char c : w) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      if (!std::isdigit(static_cast<unsigned char>(c))) telling = true;
    }
    if (w == "0000") telling = true;
  }
  return telling;
}

bool is_line_keyword(const std::string &word) {
  const std::string key = lower(word);
  return key == "carrier" || key == "pulse" || key == "space" ||
         key == "timeout" || key == "overflow" || key == "scancode";
}

}  // namespace

bool parse_number(const std::string &text, uint32_t *value, std::string *why) {
  if (text.empty()) {
    *why = "a number is missing";
    return false;
  }
  if (text[0] == '-' && text.size() > 1 &&
      std::isdigit(static_cast<unsigned char>(text[1]))) {
    *why = printable(text) +
           " is negative: durations and carriers must be more than 0";
    return false;
  }
  uint64_t v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      *why = "\"" + printable(text) + "\" is not a whole number";
      return false;
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > kMaxDurationUs) {
      *why = printable(text) + " is too large (at most " +
             std::to_string(kMaxDurationUs) + ")";
      return false;
    }
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

const char *form_name(TextForm form) {
  switch (form) {
    case TextForm::Compact: return "compact";
    case TextForm::Lines: return "lines";
    case TextForm::Pronto: return "pronto";
    case TextForm::Json: return "json";
  }
  return "?";
}

bool form_from_name(const std::string &name, TextForm *form) {
  for (TextForm f :
       {TextForm::Compact, TextForm::Lines, TextForm::Pronto, TextForm::Json}) {
    if (name == form_name(f)) {
      *form = f;
      return true;
    }
  }
  return false;
}

bool detect_form(const std::string &text, const std::string &source,
                 TextForm *form, std::string *error) {
  const std::vector<std::string> lines = split_lines(text);
  int unknown = 0;  // the first line whose form cannot be told
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string content, comment;
    split_comment(lines[n], &content, &comment);
    const std::vector<std::string> words = tokens(content, false);
    if (words.empty()) continue;
    const char c = words[0][0];
    // After a line of an unknown word, the text is in the line form if a
    // line of it is (ir-ctl reads past unknown keywords).
    if (unknown) {
      if (!is_line_keyword(words[0])) continue;
      *form = TextForm::Lines;
      return true;
    }
    if (c == '{' || c == '[') {
      *form = TextForm::Json;
    } else if (is_line_keyword(words[0])) {
      *form = TextForm::Lines;
    } else if (is_pronto_line(words)) {
      *form = TextForm::Pronto;
    } else if (c == '+' || c == '-' ||
               std::isdigit(static_cast<unsigned char>(c))) {
      *form = TextForm::Compact;
    } else {
      unknown = static_cast<int>(n + 1);
      continue;
    }
    return true;
  }
  if (unknown)
    return fail(error, at(source, unknown),
                "cannot tell which form the code is in: expected durations "
                "(+9000 -4500 ...), pulse/space lines, Pronto hex words "
                "(0000 006D ...) or JSON");
  return fail(error, source, "no code found (only blank or comment lines)");
}

bool parse_form(TextForm form, const std::string &text,
                const std::string &source, std::vector<Code> *codes,
                std::string *error, std::vector<std::string> *warnings,
                const ReadOptions &options) {
  codes->clear();
  const Warnings said{warnings};
  bool ok = false;
  switch (form) {
    case TextForm::Compact:
      ok = parse_compact(text, source, codes, said, error);
      break;
    case TextForm::Lines:
      ok = parse_lines(text, source, codes, said, options, error);
      break;
    case TextForm::Pronto: ok = parse_pronto(text, source, codes, error); break;
    case TextForm::Json: ok = parse_json(text, source, codes, error); break;
  }
  if (ok && codes->empty()) return fail(error, source, "no code found");
  return ok;
}

bool parse_text(const std::string &text, const std::string &source,
                std::vector<Code> *codes, std::string *error,
                TextForm *detected, std::vector<std::string> *warnings,
                const ReadOptions &options) {
  TextForm form;
  if (!detect_form(text, source, &form, error)) return false;
  if (detected) *detected = form;
  return parse_form(form, text, source, codes, error, warnings, options);
}

std::string scancode_text(const std::string &text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return text;
  size_t i = colon + 1;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  if (i < text.size() && text[i] == '+') ++i;
  return text.substr(0, colon + 1) + text.substr(i);
}

ScancodeFrame protocol_frames(long repeats) {
  return [repeats](const ScancodeLine &line, const std::string &source,
                   Code *frame, std::vector<std::string> *warnings,
                   std::string *error) {
    const std::string where = at(source, line.line);
    const std::vector<std::string> &w = line.words;
    // "scancode rc5: 0x1e01": ir-ctl reads no number after the colon.
    if (w.size() == 3 && w[1].back() == ':')
      return fail(error, where,
                  "a scancode line is \"scancode PROTOCOL:SCANCODE\" with no "
                  "blank after the colon, as in \"scancode " +
                      printable(w[1] + w[2]) + "\"");
    if (w.size() != 2)
      return fail(error, where,
                  "a scancode line is \"scancode PROTOCOL:SCANCODE\", as in "
                  "\"scancode nec:0x0408\"");
    Scancode code;
    std::string why, warning;
    if (!parse_scancode(scancode_text(line.words[1]), &code, &why) ||
        !check_scancode(&code, &warning, &why))
      return fail(error, where, why);
    if (!warning.empty() && warnings)
      warnings->push_back(where + ": warning: " + warning);
    *frame = encode_repeated(
        code, repeats > 0 ? static_cast<unsigned>(repeats) : 0u);
    return true;
  };
}

bool parse_arguments(const std::vector<std::string> &arguments, Code *code,
                     std::string *error) {
  *code = Code{};
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string where = "argument " + std::to_string(i + 1);
    const std::vector<std::string> values = tokens(arguments[i], true);
    if (values.empty())
      return fail(error, where,
                  "\"" + printable(arguments[i]) + "\" holds no duration");
    for (const std::string &v : values)
      if (!compact_value(v, where, code, error)) return false;
  }
  if (code->durations_us.empty())
    return fail(error, "arguments", "no durations given");
  take_trailing_space(code);
  return true;
}

std::string format_compact(const Code &code) {
  std::string out;
  for (size_t i = 0; i < code.durations_us.size(); ++i) {
    if (i) out += ' ';
    out += (i % 2 ? '-' : '+');
    out += std::to_string(code.durations_us[i]);
  }
  std::string note;
  if (code.carrier_hz)
    note = "carrier " + std::to_string(code.carrier_hz) + "Hz";
  if (code.timeout_us)
    note += (note.empty() ? "" : ", ") + std::string("timeout ") +
            std::to_string(code.timeout_us);
  if (!note.empty()) out += (out.empty() ? "# " : " # ") + note;
  return out + "\n";
}

std::string format_lines(const Code &code) {
  std::string out;
  if (code.carrier_hz)
    out += "carrier " + std::to_string(code.carrier_hz) + "\n";
  for (size_t i = 0; i < code.durations_us.size(); ++i)
    out += (i % 2 ? "space " : "pulse ") +
           std::to_string(code.durations_us[i]) + "\n";
  if (code.timeout_us)
    out += "timeout " + std::to_string(code.timeout_us) + "\n";
  return out;
}

std::string format_json(const Code &code) {
  std::string out = "{\"carrier_hz\": " + std::to_string(code.carrier_hz) +
                    ", \"durations_us\": [";
  for (size_t i = 0; i < code.durations_us.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(code.durations_us[i]);
  }
  out += "]";
  if (code.timeout_us)
    out += ", \"timeout_us\": " + std::to_string(code.timeout_us);
  return out + "}\n";
}

bool format_pronto(const Code &code, std::string *out, std::string *error) {
  if (code.carrier_hz == 0) {
    *error = "the code has no carrier, and a Pronto code needs one";
    return false;
  }
  const uint16_t word = pronto_frequency_word(code.carrier_hz);
  if (word == 0) {
    *error = "a carrier of " + std::to_string(code.carrier_hz) +
             " Hz cannot be written as a Pronto frequency word";
    return false;
  }
  // On/off pairs; the last off time is the trailing silence (0 when the
  // code has none).
  std::vector<uint32_t> times = code.durations_us;
  if (times.size() % 2) times.push_back(0);
  times.back() += code.timeout_us;
  if (times.size() / 2 > 0xFFFF) {
    *error = "the code has too many entries for a Pronto code";
    return false;
  }
  const double period = word * kProntoUnitUs;
  char buf[32];
  snprintf(buf, sizeof buf, "0000 %04X %04X 0000", word,
           static_cast<unsigned>(times.size() / 2));
  std::string words = buf;
  for (size_t i = 0; i < times.size(); ++i) {
    const long long cycles = std::llround(times[i] / period);
    const bool silence = i + 1 == times.size() && code.timeout_us;
    const std::string what =
        silence ? "the trailing silence" : "entry " + std::to_string(i + 1);
    if (cycles > 0xFFFF) {
      *error = what + " (" + std::to_string(times[i]) +
               " us) is longer than the 65535 carrier cycles a Pronto word "
               "holds at " +
               std::to_string(pronto_carrier_hz(word)) + " Hz";
      return false;
    }
    if (cycles == 0 && times[i] > 0) {
      *error = what + " (" + std::to_string(times[i]) +
               " us) is shorter than half a carrier cycle at " +
               std::to_string(pronto_carrier_hz(word)) +
               " Hz and cannot be written in Pronto";
      return false;
    }
    snprintf(buf, sizeof buf, " %04X", static_cast<unsigned>(cycles));
    words += buf;
  }
  *out = words + "\n";
  return true;
}

bool format_code(TextForm form, const Code &code, std::string *out,
                 std::string *error) {
  switch (form) {
    case TextForm::Compact: *out = format_compact(code); return true;
    case TextForm::Lines: *out = format_lines(code); return true;
    case TextForm::Json: *out = format_json(code); return true;
    case TextForm::Pronto: return format_pronto(code, out, error);
  }
  return false;
}

uint16_t pronto_frequency_word(uint32_t carrier_hz) {
  if (carrier_hz == 0) return 0;
  const long long word = std::llround(1e6 / (carrier_hz * kProntoUnitUs));
  if (word >= 1 && word <= 0xFFFF) return static_cast<uint16_t>(word);
  // The slowest words read back as a carrier whose nearest word lies just
  // past 16 bits: the slowest word stands for it.
  if (word > 0xFFFF && pronto_carrier_hz(0xFFFF) == carrier_hz) return 0xFFFF;
  return 0;
}

uint32_t pronto_carrier_hz(uint16_t word) {
  if (word == 0) return 0;
  return static_cast<uint32_t>(std::llround(1e6 / (word * kProntoUnitUs)));
}

uint32_t pronto_max_shift_us(uint32_t carrier_hz) {
  const uint16_t word = pronto_frequency_word(carrier_hz);
  if (word == 0) return 0;
  // Half a period from the rounding to cycles, half a microsecond from the
  // rounding back; both ends are whole microseconds.
  return static_cast<uint32_t>(std::floor(word * kProntoUnitUs / 2 + 0.5));
}

}  // namespace nolu_tool
