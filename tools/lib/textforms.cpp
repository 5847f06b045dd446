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

// "# carrier 38000Hz, timeout 65535" after a code: its carrier and trailing
// silence. Anything else in a comment is left alone.
void compact_comment(const std::string &comment, Code *code,
                     uint32_t *timeout) {
  const std::vector<std::string> words = tokens(comment.substr(1), true);
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string key = lower(words[i]);
    std::string value = words[i + 1];
    if (key == "carrier" && value.size() > 2 &&
        lower(value.substr(value.size() - 2)) == "hz")
      value.resize(value.size() - 2);
    uint32_t v = 0;
    std::string why;
    if (!parse_number(value, &v, &why)) continue;
    if (key == "carrier") code->carrier_hz = v;
    if (key == "timeout") *timeout = v;
  }
}

bool parse_compact(const std::string &text, const std::string &source,
                   std::vector<Code> *codes, std::string *error) {
  const std::vector<std::string> lines = split_lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string content, comment;
    split_comment(lines[n], &content, &comment);
    const std::vector<std::string> values = tokens(content, true);
    if (values.empty()) continue;
    const std::string where = at(source, static_cast<int>(n + 1));
    Code code;
    for (const std::string &v : values)
      if (!compact_value(v, where, &code, error)) return false;
    uint32_t comment_timeout = 0;
    if (!comment.empty()) compact_comment(comment, &code, &comment_timeout);
    // The silence after the last mark: a space written at the end, and a
    // timeout the comment gives.
    take_trailing_space(&code);
    code.timeout_us += comment_timeout;
    if (silence_too_long(code, where, error)) return false;
    codes->push_back(std::move(code));
  }
  return true;
}

// ---- lines ------------------------------------------------------------

// Reads the line form, handing each code to on_code as it ends. Scancode
// lines go to *on_scancode where they stand, each ending the code in
// progress; without on_scancode they are refused. A handler's false ends
// the reading, *error left empty.
bool read_lines(const std::string &text, const std::string &source,
                const std::function<bool(const Code &)> &on_code,
                const std::function<bool(const ScancodeLine &)> *on_scancode,
                std::string *error) {
  error->clear();
  const std::vector<std::string> lines = split_lines(text);
  uint32_t carrier = 0;
  Code code;
  int line = 0;  // the line read last
  // Ends the code in progress, if it has any durations; the next one
  // starts with the carrier given last.
  auto finish = [&]() {
    bool ok = true;
    if (!code.durations_us.empty()) {
      take_trailing_space(&code);
      if (silence_too_long(code, at(source, line), error)) return false;
      ok = on_code(code);
    }
    code = Code{};
    code.carrier_hz = carrier;
    return ok;
  };
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string content, comment;
    split_comment(lines[n], &content, &comment);
    const std::vector<std::string> words = tokens(content, false);
    if (words.empty()) continue;
    line = static_cast<int>(n + 1);
    const std::string where = at(source, line);
    const std::string key = lower(words[0]);
    if (key == "overflow")
      return fail(error, where,
                  "overflow: the receiver lost part of this code; learn it "
                  "again");
    if (key == "scancode" && on_scancode) {
      if (!finish()) return false;
      if (!(*on_scancode)(ScancodeLine{words, static_cast<int>(n + 1)}))
        return false;
      continue;
    }
    if (key == "scancode")
      return fail(error, where,
                  "scancode lines cannot be read here; give the code as "
                  "pulse and space lines");
    if (key != "carrier" && key != "pulse" && key != "space" &&
        key != "timeout")
      return fail(error, where,
                  "\"" + printable(words[0]) +
                      "\" is not one of carrier, pulse, space or timeout");
    if (words.size() != 2)
      return fail(error, where,
                  key + " takes one number, as in \"" + key + " 560\"");
    uint32_t v = 0;
    std::string why;
    if (!parse_number(words[1], &v, &why))
      return fail(error, where, key + " " + why);
    std::vector<uint32_t> &d = code.durations_us;
    if (key == "carrier") {
      carrier = v;
      code.carrier_hz = v;
    } else if (key == "pulse") {
      if (d.size() % 2 == 0)
        d.push_back(v);
      else
        d.back() += v;
    } else if (key == "space") {
      // A space before the first pulse is the silence before the code.
      if (d.empty()) continue;
      if (d.size() % 2 == 1)
        d.push_back(v);
      else
        d.back() += v;
    } else {
      code.timeout_us += v;
      if (!finish()) return false;
    }
    // Sums of consecutive items must stay within what the platform takes.
    if (!d.empty() && d.back() > kMaxDurationUs)
      return fail(error, where,
                  "the duration adds up to more than " +
                      std::to_string(kMaxDurationUs) + " us");
  }
  return finish();
}

bool parse_lines(const std::string &text, const std::string &source,
                 std::vector<Code> *codes, std::string *error) {
  return read_lines(
      text, source,
      [codes](const Code &code) {
        codes->push_back(code);
        return true;
      },
      nullptr, error);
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

bool is_pronto_line(const std::vector<std::string> &words) {
  bool telling = false;  // a leading 0 or a hex letter: not a duration
  for (const std::string &w : words) {
    if (w.size() != 4) return false;
    for (char c : w) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      if (!std::isdigit(static_cast<unsigned char>(c))) telling = true;
    }
    if (w[0] == '0') telling = true;
  }
  return telling;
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
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string content, comment;
    split_comment(lines[n], &content, &comment);
    const std::vector<std::string> words = tokens(content, false);
    if (words.empty()) continue;
    const char c = words[0][0];
    const std::string key = lower(words[0]);
    if (c == '{' || c == '[') {
      *form = TextForm::Json;
    } else if (key == "carrier" || key == "pulse" || key == "space" ||
               key == "timeout" || key == "overflow" || key == "scancode") {
      *form = TextForm::Lines;
    } else if (is_pronto_line(words)) {
      *form = TextForm::Pronto;
    } else if (c == '+' || c == '-' ||
               std::isdigit(static_cast<unsigned char>(c))) {
      *form = TextForm::Compact;
    } else {
      return fail(error, at(source, static_cast<int>(n + 1)),
                  "cannot tell which form the code is in: expected durations "
                  "(+9000 -4500 ...), pulse/space lines, Pronto hex words "
                  "(0000 006D ...) or JSON");
    }
    return true;
  }
  return fail(error, source, "no code found (only blank or comment lines)");
}

bool parse_form(TextForm form, const std::string &text,
                const std::string &source, std::vector<Code> *codes,
                std::string *error) {
  codes->clear();
  bool ok = false;
  switch (form) {
    case TextForm::Compact:
      ok = parse_compact(text, source, codes, error);
      break;
    case TextForm::Lines: ok = parse_lines(text, source, codes, error); break;
    case TextForm::Pronto: ok = parse_pronto(text, source, codes, error); break;
    case TextForm::Json: ok = parse_json(text, source, codes, error); break;
  }
  if (ok && codes->empty()) return fail(error, source, "no code found");
  return ok;
}

bool parse_text(const std::string &text, const std::string &source,
                std::vector<Code> *codes, std::string *error,
                TextForm *detected) {
  TextForm form;
  if (!detect_form(text, source, &form, error)) return false;
  if (detected) *detected = form;
  return parse_form(form, text, source, codes, error);
}

bool parse_lines_with_scancodes(
    const std::string &text, const std::string &source,
    const std::function<bool(const Code &)> &on_code,
    const std::function<bool(const ScancodeLine &)> &on_scancode,
    std::string *error) {
  return read_lines(text, source, on_code, &on_scancode, error);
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
