/*
 * Reads codes from JSON text in two stages. JsonReader parses one top-level value at a time by
 * recursive descent into a JsonValue tree, then json_code checks that tree and fills a Code from
 * it. Each value keeps its position in the text, so the second stage can still name the source
 * line of a bad entry. An error is written once, by JsonReader::failed, and the false it returns
 * is passed up unchanged to the caller of parse_json.
 */
#include "json_form.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "text_lines.h"
#include "textforms.h"

namespace nolu_tool {

namespace {

// Nesting deeper than this in JSON input is refused rather than recursed.
constexpr int kMaxJsonDepth = 64;

// One parsed value; `type` tells which of the other fields are filled. A Bool does not keep which
// word it was. `pos` is the byte offset where the value starts, for error messages.
struct JsonValue {
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  std::string text;  // a number's literal, a string's content
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;
  size_t pos = 0;
};

class JsonReader {
 public:
  // A byte-order mark before the text is skipped.
  JsonReader(const std::string &text, const std::string &source,
             std::string *error)
      : s_(text),
        source_(source),
        error_(error),
        pos_(byte_order_mark_length(text)) {}

  // Counts the newlines before `pos`, so the first line is 1. The scan starts from the beginning
  // of the text, which is cheap enough because only failed() asks for it.
  int line_of(size_t pos) const {
    int line = 1;
    for (size_t i = 0; i < pos && i < s_.size(); ++i)
      if (s_[i] == '\n') ++line;
    return line;
  }

  // "SOURCE:LINE: message" into the error; false.
  bool failed(size_t pos, const std::string &message) {
    *error_ = source_ + ":" + std::to_string(line_of(pos)) + ": " + message;
    return false;
  }

  // Blanks, and '#' comment lines around the values.
  void skip_blanks() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == '#') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else {
        break;
      }
    }
  }

  // Skips blanks and comments first, so that those after the last value do not count as the start
  // of another.
  bool at_end() {
    skip_blanks();
    return pos_ >= s_.size();
  }

  // Picks the parser by the first character and leaves pos_ just past the value. The outermost
  // value has depth 0 and each container adds 1, so a value at depth 64 is still read and one at
  // depth 65 is refused, which bounds the recursion.
  bool value(JsonValue *v, int depth = 0) {
    skip_blanks();
    v->pos = pos_;
    if (pos_ >= s_.size()) return failed(pos_, "the JSON text ends too early");
    if (depth > kMaxJsonDepth)
      return failed(pos_, "the JSON text is nested too deeply");
    const char c = s_[pos_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v->type = JsonValue::String;
      return string(&v->text);
    }
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c)))
      return number(v);
    // Only the word itself is consumed; what follows it is left for the caller to accept or
    // refuse.
    for (const char *word : {"true", "false", "null"}) {
      if (s_.compare(pos_, strlen(word), word) == 0) {
        v->type = word[0] == 'n' ? JsonValue::Null : JsonValue::Bool;
        pos_ += strlen(word);
        return true;
      }
    }
    return failed(pos_, "unexpected '" + printable(std::string(1, c)) +
                            "' in the JSON text");
  }

 private:
  bool expect(char c) {
    skip_blanks();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    if (pos_ >= s_.size())
      return failed(pos_, std::string("the JSON text ends where '") + c +
                              "' is expected");
    return failed(pos_, std::string("'") + c +
                            "' expected in the JSON text, not '" +
                            printable(std::string(1, s_[pos_])) + "'");
  }

  // At the '{' or '[' of a container: steps over it; true, and past
  // `close` too, when the container is empty.
  bool empty_container(char close) {
    ++pos_;
    skip_blanks();
    if (pos_ < s_.size() && s_[pos_] == close) {
      ++pos_;
      return true;
    }
    return false;
  }

  // After an item of a container: true, past the comma, when another
  // item follows.
  bool another_item() {
    skip_blanks();
    if (pos_ < s_.size() && s_[pos_] == ',') {
      ++pos_;
      return true;
    }
    return false;
  }

  // A comma commits the loop to another member, so {"a": 1,} fails: after the comma a quoted name
  // is required, not the brace. Members stay in text order and repeated names are kept.
  bool object(JsonValue *v, int depth) {
    v->type = JsonValue::Object;
    if (empty_container('}')) return true;
    do {
      skip_blanks();
      if (pos_ >= s_.size() || s_[pos_] != '"')
        return failed(pos_,
                      "a JSON object member must start with a quoted name");
      std::string name;
      if (!string(&name) || !expect(':')) return false;
      JsonValue member;
      if (!value(&member, depth + 1)) return false;
      v->members.emplace_back(std::move(name), std::move(member));
    } while (another_item());
    return expect('}');
  }

  // As in object(), a comma must be followed by an item: in [1,] the bracket reaches value(),
  // which refuses it.
  bool array(JsonValue *v, int depth) {
    v->type = JsonValue::Array;
    if (empty_container(']')) return true;
    do {
      JsonValue item;
      if (!value(&item, depth + 1)) return false;
      v->items.push_back(std::move(item));
    } while (another_item());
    return expect(']');
  }

  // Starts at the opening quote and ends past the closing one, appending the content to *out.
  bool string(std::string *out) {
    const size_t start = pos_;
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      if (s_[pos_] == '\n')
        return failed(pos_, "a JSON string runs past the end of its line");
      if (s_[pos_] == '\\') {
        // A backslash as the last character leaves the loop and is reported below as an unclosed
        // string.
        if (++pos_ >= s_.size()) break;
        const char e = s_[pos_];
        // strchr also finds the terminating zero of its list, so the test of `e` below keeps a
        // zero byte from passing as a known escape.
        const char *plain = strchr("\"\\/bfnrt", e);
        if (e == 'u') {
          // pos_ is at the 'u', so the fourth digit is at pos_ + 4 and must lie inside the text.
          bool ok = pos_ + 4 < s_.size();
          for (size_t i = 1; ok && i <= 4; ++i)
            ok = std::isxdigit(static_cast<unsigned char>(s_[pos_ + i]));
          if (!ok) return failed(pos_, "a \\u escape needs four hex digits");
          // The character is not decoded; one '?' takes its place.
          out->push_back('?');
          pos_ += 4;
        } else if (plain && e) {
          out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        } else {
          return failed(pos_,
                        "unknown escape \\" + printable(std::string(1, e)));
        }
        ++pos_;
        continue;
      }
      out->push_back(s_[pos_++]);
    }
    // Reported at the opening quote, since the end of the text would not show which string is
    // open.
    if (pos_ >= s_.size()) return failed(start, "a JSON string is not closed");
    ++pos_;
    return true;
  }

  // Gathers the characters a number can hold without checking their order: 1-2 is taken as one
  // literal. json_number passes the literal to parse_number to be judged.
  bool number(JsonValue *v) {
    v->type = JsonValue::Number;
    const size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    while (pos_ < s_.size() &&
           (std::isdigit(static_cast<unsigned char>(s_[pos_])) ||
            strchr(".eE+-", s_[pos_])))
      ++pos_;
    v->text = s_.substr(start, pos_ - start);
    return true;
  }

  // The text and the source name are held by reference, so both must outlive the reader.
  const std::string &s_;
  const std::string &source_;
  std::string *error_;
  size_t pos_;
};

bool json_number(JsonReader &reader, const JsonValue &v,
                 const std::string &what, uint32_t *out) {
  if (v.type != JsonValue::Number)
    return reader.failed(v.pos, what + " must be a number");
  std::string why;
  if (!parse_number(v.text, out, &why)) {
    // The literal is not empty here, as number() is entered only at a digit or a minus sign. A
    // leading minus gets a message of its own, so -5 is reported as having to be more than 0.
    if (v.text[0] == '-')
      return reader.failed(v.pos, what + " is " + v.text +
                                      ": it must be more "
                                      "than 0");
    return reader.failed(v.pos, what + ": " + why);
  }
  return true;
}

bool json_code(JsonReader &reader, const JsonValue &v, Code *code) {
  if (v.type != JsonValue::Object)
    return reader.failed(v.pos,
                         "expected a JSON object such as {\"carrier_hz\": "
                         "38000, \"durations_us\": [9000, 4500, 560]}");
  const JsonValue *durations = nullptr;
  // Unknown names are passed over. When a name is repeated the last one counts, though each
  // carrier_hz and timeout_us must be a valid number.
  for (const auto &[name, member] : v.members) {
    if (name == "carrier_hz") {
      if (!json_number(reader, member, "carrier_hz", &code->carrier_hz))
        return false;
    } else if (name == "timeout_us") {
      if (!json_number(reader, member, "timeout_us", &code->timeout_us))
        return false;
    } else if (name == "durations_us") {
      // Only noted here and read after the loop, so the order of the members does not matter.
      durations = &member;
    }
  }
  if (durations == nullptr)
    return reader.failed(v.pos, "the object has no \"durations_us\"");
  if (durations->type != JsonValue::Array)
    return reader.failed(durations->pos, "\"durations_us\" must be an array");
  if (durations->items.empty())
    return reader.failed(durations->pos, "\"durations_us\" is empty");
  code->durations_us.clear();
  for (size_t i = 0; i < durations->items.size(); ++i) {
    uint32_t d = 0;
    // Entries are numbered from 1 in messages.
    if (!json_number(reader, durations->items[i],
                     "entry " + std::to_string(i + 1) + " of durations_us", &d))
      return false;
    code->durations_us.push_back(d);
  }
  // Must follow the reading of both members, because it adds to timeout_us: durations 9000, 4500,
  // 560, 30000 with a timeout of 10000 become three durations and a timeout of 40000.
  take_trailing_space(code);
  // The trailing space and timeout_us are one trailing silence, which must
  // stay within what the platform takes as the durations do.
  if (code->timeout_us > kMaxDurationUs)
    return reader.failed(v.pos, "the trailing silence adds up to more than " +
                                    std::to_string(kMaxDurationUs) + " us");
  return true;
}

}  // namespace

bool parse_json(const std::string &text, const std::string &source,
                std::vector<Code> *codes, std::string *error) {
  JsonReader reader(text, source, error);
  // Values may follow one another with no separator, and a top-level array is a list of code
  // objects. Text with no values gives true and adds no codes.
  while (!reader.at_end()) {
    JsonValue v;
    if (!reader.value(&v)) return false;
    if (v.type == JsonValue::Array) {
      for (const JsonValue &item : v.items) {
        Code code;
        if (!json_code(reader, item, &code)) return false;
        // Codes are appended as they are read, so those before a bad one remain in *codes when
        // this returns false.
        codes->push_back(std::move(code));
      }
    } else {
      Code code;
      if (!json_code(reader, v, &code)) return false;
      codes->push_back(std::move(code));
    }
  }
  return true;
}

}  // namespace nolu_tool
