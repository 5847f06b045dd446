#include "config_warnings.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <utility>

#include "nolu_ir.h"

namespace nolu_ir {

namespace {

enum class Kind { Decimal, Path, Hex };

struct Key {
  const char *name;
  Kind kind;
};

// The keys in the order the module looks them up on one stream.
constexpr Key kKeys[] = {
    {"SYSTEM_CLK", Kind::Decimal},     {"DEVICE_NAME", Kind::Path},
    {"I2C_DEVICE_ADDRESS", Kind::Hex}, {"PROTOCOL", Kind::Decimal},
    {"POWER_MANAGEMENT", Kind::Decimal}, {"PAYLOAD_LENGTH", Kind::Decimal},
    {"SELF_LEARNING", Kind::Decimal},  {"ENABLE_SB", Kind::Decimal},
};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
constexpr const char *kOrder =
    "SYSTEM_CLK, DEVICE_NAME, I2C_DEVICE_ADDRESS, PROTOCOL, POWER_MANAGEMENT, "
    "PAYLOAD_LENGTH, SELF_LEARNING, ENABLE_SB";
// The module reads a file of any size; these warnings look at its first
// MiB, and at most this many lines of one key.
constexpr size_t kMaxText = 1u << 20;
constexpr int kMaxOccurrences = 256;

// The file's text and its lines.
class Text {
 public:
  explicit Text(std::string text) : text_(std::move(text)) {
    starts_.push_back(0);
    for (size_t i = 0; i < text_.size(); ++i)
      if (text_[i] == '\n' && i + 1 < text_.size()) starts_.push_back(i + 1);
  }
  size_t size() const { return text_.size(); }
  // The line (from 1) holding the byte before `pos`: the line a lookup
  // that stopped at pos read last.
  int line_before(long pos) const {
    const size_t at = pos > 0 ? static_cast<size_t>(pos) - 1 : 0;
    return static_cast<int>(
        std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin());
  }
  int lines() const { return static_cast<int>(starts_.size()); }
  // Line n (from 1) without its line feed.
  std::string line(int n) const {
    const size_t from = starts_[static_cast<size_t>(n - 1)];
    const size_t end = text_.find('\n', from);
    return text_.substr(from, end == std::string::npos ? std::string::npos
                                                       : end - from);
  }

 private:
  std::string text_;
  std::vector<size_t> starts_;
};

// Text in double quotes, its control characters written as escapes.
std::string quoted(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string trimmed(const std::string &s) {
  const size_t from = s.find_first_not_of(" \t\r");
  if (from == std::string::npos) return "";
  const size_t to = s.find_last_not_of(" \t\r");
  return s.substr(from, to - from + 1);
}

// The key a line is written with: what stands before its first '='.
std::string written_key(const std::string &line) {
  const size_t eq = line.find('=');
  return trimmed(eq == std::string::npos ? line : line.substr(0, eq));
}

// The value a line is written with: what follows its first '='.
std::string written_value(const std::string &line) {
  const size_t eq = line.find('=');
  return eq == std::string::npos ? "" : trimmed(line.substr(eq + 1));
}

// One lookup of the module's on the stream, from where it stands.
struct Lookup {
  bool found = false;
  long value = -1;    // a number's value as the module returns it
  std::string path;   // DEVICE_NAME's value
  long end = 0;       // where the stream stands after it
  bool at_end = false;  // it read to the end of the file
};

Lookup look(const nolu_loader::Module &m, FILE *f, const Key &key) {
  char buffer[512];
  snprintf(buffer, sizeof buffer, "%s", key.name);
  clearerr(f);
  const int r = m.read_config_file(f, buffer);
  Lookup l;
  l.end = ftell(f);
  l.at_end = feof(f) != 0;
  if (key.kind == Kind::Path) {
    l.found = r == 0;
    if (l.found) l.path = buffer;
  } else {
    l.found = r >= 0;
    l.value = r;
  }
  return l;
}

// A line the key's lookup took, or one holding the key that it stopped at
// without a value.
struct Occurrence {
  int line;
  bool taken;  // the lookup took a value from it
};

// Every line the module's lookup of `key` stops at, from the top: what a
// lookup of it starting anywhere before could find.
std::vector<Occurrence> occurrences(const nolu_loader::Module &m, FILE *f,
                                    const Text &text, const Key &key) {
  std::vector<Occurrence> out;
  long pos = 0;
  for (int n = 0; n < kMaxOccurrences && pos < static_cast<long>(text.size());
       ++n) {
    if (fseek(f, pos, SEEK_SET) != 0) break;
    const Lookup l = look(m, f, key);
    if (l.end <= pos) break;
    const int line = text.line_before(l.end);
    const std::string held = text.line(line);
    if (l.found)
      out.push_back({line, true});
    else if (held.find(key.name) != std::string::npos &&
             held.find('#') == std::string::npos)
      out.push_back({line, false});
    pos = l.end;
  }
  return out;
}

bool strict_number(const std::string &text, int base, long *value) {
  if (text.empty()) return false;
  std::string digits = text;
  if (base == 16 && digits.size() > 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  if (digits.empty() ||
      digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF"
                                          : "0123456789") != std::string::npos)
    return false;
  errno = 0;
  *value = strtol(digits.c_str(), nullptr, base);
  return errno == 0;
}

std::string hex(long value) {
  char text[32];
  snprintf(text, sizeof text, "0x%02lx", value);
  return text;
}

class Warnings {
 public:
  void add(int line, const std::string &what) {
    list_.push_back({line, "line " + std::to_string(line) + ": " + what});
  }
  void add_file(const std::string &what) { list_.push_back({0, what}); }
  std::vector<std::string> sorted() {
    std::stable_sort(list_.begin(), list_.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto &w : list_) out.push_back(std::move(w.second));
    return out;
  }

 private:
  std::vector<std::pair<int, std::string>> list_;
};

// How the module reads the value on the line it took a key from, beside
// how it is written.
void check_value(Warnings &w, const Text &text, const Key &key, int line,
                 const Lookup &l) {
  const std::string held = text.line(line);
  const std::string written = written_key(held);
  if (written != key.name)
    w.add(line, std::string("the module takes ") + key.name +
                    " from this line, whose key is " + quoted(written) +
                    ": it finds a key's name anywhere in a line");
  const std::string value = written_value(held);
  if (key.kind == Kind::Path) {
    if (l.path == value) return;
    if (trimmed(l.path) == value)
      w.add(line, "DEVICE_NAME is read as " + quoted(l.path) +
                      ", the blanks around it included: no node has that "
                      "path; write DEVICE_NAME=" +
                      value);
    else
      w.add(line, "DEVICE_NAME is read as " + quoted(l.path) + ", not " +
                      quoted(value) +
                      ": the module's value ends at the first ',', '=' or "
                      "line feed");
    return;
  }
  long meant = 0;
  const int base = key.kind == Kind::Hex ? 16 : 10;
  if (strict_number(value, base, &meant) && meant == l.value) return;
  const std::string read =
      key.kind == Kind::Hex ? hex(l.value) : std::to_string(l.value);
  w.add(line, std::string(key.name) + " is read as " + read + " from " +
                  quoted(value) + ": the module takes the " +
                  (base == 16 ? "hex " : "") +
                  "digits up to the first that is not one");
}

// The keys looked up before one: the last found, where its lookup went
// on from, and the first not found whose lookup read to the end.
struct Passed {
  const char *found = "the key before it";
  const char *missing = nullptr;
};

// Why a key on `line` is behind where its lookup starts (at `start`, after
// the lookups of the keys before it), and what the module then does, said
// by `then`: the one before it took a value on a later line or on this
// one, or one read on to the end of the file without finding its key.
std::string passed(const Text &text, const Key &key, long start,
                   const Passed &previous, int line, const std::string &then) {
  const std::string order =
      std::string(" (the keys go in the order ") + kOrder + ")";
  if (start >= static_cast<long>(text.size()) && previous.missing)
    return std::string(key.name) + " is looked up after " + previous.missing +
           ", whose lookup read on to the end of the file without finding "
           "it: " +
           then + order;
  const int at = text.line_before(start);
  if (line == at)
    return std::string(key.name) + " is on the line the module took " +
           previous.found + " from, and it takes one key from a line: " + then;
  return std::string(key.name) + " is above line " + std::to_string(at) +
         ", where the module found " + previous.found +
         ", which it looks up first: " + then + order;
}

// A key the in-order lookup did not find: why, where it is in the file.
void check_missing(Warnings &w, const Text &text, const Key &key,
                   const Lookup &l, long start, const Passed &previous,
                   const std::vector<Occurrence> &found) {
  const int stop = l.at_end ? 0 : text.line_before(l.end);
  if (stop > 0) {
    const std::string held = text.line(stop);
    if (held.find('#') == std::string::npos) {
      w.add(stop, std::string(key.name) +
                      " has no value the module takes: it reads KEY=VALUE, a "
                      "number of 0 or more");
      return;
    }
    if (held.find(key.name) != std::string::npos) {
      w.add(stop, std::string("the '#' on this line ends the module's "
                              "lookup of ") +
                      key.name +
                      " before it takes the value: a comment must have a "
                      "line of its own, after the last key");
      return;
    }
    for (const Occurrence &o : found)
      if (o.line > stop) {
        w.add(stop, std::string("the '#' on this line ends the module's "
                                "lookup of ") +
                        key.name + ", which does not reach " + key.name +
                        " on line " + std::to_string(o.line) +
                        ": a comment ends a lookup wherever it is, so "
                        "comments go after the last key (" +
                        kKeys[kKeyCount - 1].name + ")");
        break;
      }
  }
  // Above where the lookup started: passed by the keys looked up before.
  for (const Occurrence &o : found)
    if (start > 0 && o.line <= text.line_before(start))
      w.add(o.line, passed(text, key, start, previous, o.line,
                           std::string("the module does not find ") +
                               key.name));
}

std::string node_kind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "no character device";
}

void check_plausible(Warnings &w, const Settings &s, const int *line) {
  // line[i]: where kKeys[i] was taken from, 0 for not found.
  if (s.system_clk > 0 && s.system_clk % 1000 != 0)
    w.add(line[0], "SYSTEM_CLK " + std::to_string(s.system_clk) +
                       " Hz is not a whole number of kHz: the chip keeps its "
                       "clock in kHz (SYSTEM_FREQ), so no chip runs at it");
  if (s.device_found) {
    struct stat st;
    if (stat(s.device, &st) != 0)
      w.add(line[1], "DEVICE_NAME " + quoted(s.device) + ": " +
                         strerror(errno) + ": the module cannot open it");
    else if (!S_ISCHR(st.st_mode))
      w.add(line[1], "DEVICE_NAME " + quoted(s.device) + " is " +
                         node_kind(st.st_mode) +
                         ", not a character device: no bus driver is behind "
                         "it");
  }
  if (s.protocol == NOLU_PROTOCOL_I2C && s.i2c_addr >= 0 &&
      (s.i2c_addr < 0x03 || s.i2c_addr > 0x77))
    w.add(line[2], "I2C_DEVICE_ADDRESS " + hex(s.i2c_addr) +
                       " is outside 0x03-0x77, the 7-bit addresses a device "
                       "answers to");
  if (s.payload_len >= 0 && s.protocol != NOLU_PROTOCOL_NONE) {
    const bool i2c = s.protocol == NOLU_PROTOCOL_I2C;
    const long header = i2c ? 2 : 3;
    if (s.payload_len <= header)
      w.add(line[5], "PAYLOAD_LENGTH " + std::to_string(s.payload_len) +
                         " is at or below the frame header (" +
                         std::to_string(header) + " bytes on " +
                         (i2c ? "I2C" : "SPI") +
                         "): no transfer has room for data, and transmit "
                         "fails (-7)");
  }
}

bool read_text(std::string *text) {
  FILE *f = fopen(NOLU_IR_CONFIG_PATH, "re");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  while (text->size() < kMaxText && (n = fread(buf, 1, sizeof buf, f)) > 0)
    text->append(buf, n);
  const bool ok = !ferror(f);
  fclose(f);
  if (text->size() > kMaxText) text->resize(kMaxText);
  return ok;
}

}  // namespace

std::vector<std::string> config_warnings(const nolu_loader::Module &m,
                                         const Settings &s) {
  Warnings w;
  std::string raw;
  if (!m.read_config_file || !read_text(&raw)) return {};
  const Text text(raw);
  FILE *f = fopen(NOLU_IR_CONFIG_PATH, "re");
  if (f == nullptr) return {};

  // The lookups as a connection makes them, in order on one stream.
  Lookup in_order[kKeyCount];
  long starts[kKeyCount];
  int taken[kKeyCount] = {};
  for (size_t i = 0; i < kKeyCount; ++i) {
    starts[i] = ftell(f);
    in_order[i] = look(m, f, kKeys[i]);
    if (in_order[i].found) taken[i] = text.line_before(in_order[i].end);
  }
  std::vector<bool> read_line(static_cast<size_t>(text.lines()) + 1, false);
  for (size_t i = 0; i < kKeyCount; ++i) {
    const Key &key = kKeys[i];
    const std::vector<Occurrence> found = occurrences(m, f, text, key);
    for (const Occurrence &o : found) read_line[static_cast<size_t>(o.line)] = true;
    // The keys before this one: the one found last, where the lookup went
    // on from, and the first that read to the end without being found.
    Passed previous;
    for (size_t j = i; j-- > 0;)
      if (in_order[j].found && text.line_before(in_order[j].end) ==
                                   text.line_before(starts[i])) {
        previous.found = kKeys[j].name;
        break;
      }
    for (size_t j = 0; j < i; ++j)
      if (!in_order[j].found && in_order[j].at_end) {
        previous.missing = kKeys[j].name;
        break;
      }
    if (!in_order[i].found) {
      check_missing(w, text, key, in_order[i], starts[i], previous, found);
      continue;
    }
    check_value(w, text, key, taken[i], in_order[i]);
    for (const Occurrence &o : found) {
      if (o.line > taken[i])
        w.add(o.line, std::string(key.name) + " again: the module reads " +
                          key.name + " from line " + std::to_string(taken[i]) +
                          " and never this one");
      else if (o.line < taken[i])
        w.add(o.line, passed(text, key, starts[i], previous, o.line,
                             "the module takes " + std::string(key.name) +
                                 " from line " + std::to_string(taken[i]) +
                                 " instead"));
    }
  }

  // self_learning_support reads SELF_LEARNING on its own, from the top.
  if (fseek(f, 0, SEEK_SET) == 0 && in_order[6].found) {
    const Lookup alone = look(m, f, kKeys[6]);
    if (!alone.found && !alone.at_end)
      w.add(text.line_before(alone.end),
            "the '#' on this line ends self_learning_support's own lookup of "
            "SELF_LEARNING, which reads from the top of the file: the "
            "platform's self-learning query does not see line " +
                std::to_string(taken[6]));
  }
  fclose(f);

  // Lines no lookup reads.
  for (int n = 1; n <= text.lines(); ++n) {
    const std::string held = text.line(n);
    const size_t cr = held.find('\r');
    if (cr != std::string::npos && cr + 1 < held.size())
      w.add(n, "a carriage return inside the line: the module ends lines at "
               "line feeds only, so what follows it is read as part of this "
               "line");
    if (read_line[static_cast<size_t>(n)] || trimmed(held).empty() ||
        held.find('#') != std::string::npos)
      continue;
    if (held.find('=') == std::string::npos)
      w.add(n, quoted(trimmed(held)) +
                   " is no KEY=VALUE line: the module ignores it");
    else
      w.add(n, quoted(written_key(held)) +
                   " is no key the module reads: the line is ignored");
  }
  check_plausible(w, s, taken);
  return w.sorted();
}

}  // namespace nolu_ir
