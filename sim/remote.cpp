// The remote played from the environment: the codes a remote sends, each
// as an IR receiver delivers it (marks stretched by its distortion), and
// the echo file that holds what a chip last emitted so that a later
// learning start, in this process or in another one, receives it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "state.h"

namespace nolusim {
namespace internal {
namespace {

struct Span {
  uint64_t on, off;
};

// The code in the echo file; false when there is none (nothing emitted
// yet, or a file that holds no code, which is said).
bool read_echo(const std::string &file, uint32_t *carrier_hz,
               std::vector<uint32_t> *durations_us) {
  std::string text;
  switch (read_whole(file, &text)) {
    case FileRead::Read: break;
    case FileRead::Failed:
      if (errno != ENOENT)
        say("cannot read the echo file " + file + ": " + strerror(errno));
      return false;
    case FileRead::TooLarge:
      say("the echo file " + file + " holds more than " + kMaxFileText +
          ", more than any emission; learning receives nothing");
      return false;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!parse_code(text, 0, carrier_hz, durations_us)) {
    say("the echo file " + file +
        " holds no code (HZ:D1,D2,...); learning receives nothing");
    return false;
  }
  return true;
}

// A piece of a line as an error message quotes it: printable, and short.
std::string quoted(const std::string &text) {
  constexpr size_t kShown = 24;
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  if (text.size() > kShown) out += "...";
  return out + "\"";
}

// What is wrong with one line of the remote's codes, or "" when it is a
// code: HZ:D1,D2,..., whole numbers above 0.
std::string code_problem(const std::string &line, RemoteCode *code) {
  unsigned long value = 0;
  if (line.empty()) return "an empty line, where a code was expected";
  const size_t colon = line.find(':');
  if (colon == std::string::npos)
    return "no ':' after a carrier in " + quoted(line);
  const std::string carrier = line.substr(0, colon);
  if (!whole(carrier, 1, 0xFFFFFFFFul, &value))
    return "the carrier " + quoted(carrier) +
           " is not a whole number of Hz from 1 to 4294967295";
  code->carrier_hz = static_cast<uint32_t>(value);
  code->durations_us.clear();
  if (colon + 1 == line.size()) return "no durations after the carrier";
  size_t from = colon + 1;
  for (size_t n = 1;; ++n) {
    const size_t end = line.find(',', from);
    const std::string item = line.substr(from, end - from);
    if (!whole(item, 1, 0xFFFFFFFFul, &value))
      return "D" + std::to_string(n) + " " + quoted(item) +
             " is not a whole number of microseconds from 1 to 4294967295";
    code->durations_us.push_back(static_cast<uint32_t>(value));
    if (end == std::string::npos) return "";
    from = end + 1;
  }
}

}  // namespace

bool parse_code(const std::string &text, unsigned long least,
                uint32_t *carrier_hz, std::vector<uint32_t> *durations_us) {
  const size_t colon = text.find(':');
  unsigned long value = 0;
  if (colon == std::string::npos ||
      !whole(text.substr(0, colon), least, 0xFFFFFFFFul, &value))
    return false;
  *carrier_hz = static_cast<uint32_t>(value);
  durations_us->clear();
  size_t from = colon + 1;
  for (;;) {
    const size_t end = text.find(',', from);
    const std::string item = text.substr(from, end - from);
    if (!whole(item, least, 0xFFFFFFFFul, &value)) return false;
    durations_us->push_back(static_cast<uint32_t>(value));
    if (end == std::string::npos) return true;
    from = end + 1;
  }
}

// Each mark lights the receiver from its start until mark_us after its end;
// a space is what is left between two lit spans. A code that ends on a
// space keeps its end.
std::vector<uint32_t> distort(const std::vector<uint32_t> &durations_us,
                              uint32_t mark_us) {
  if (mark_us == 0) return durations_us;
  std::vector<Span> lit;
  uint64_t t = 0;
  for (size_t i = 0; i < durations_us.size(); ++i) {
    const uint64_t d = durations_us[i];
    if (i % 2 == 0 && d > 0) {
      const Span s{t, t + d + mark_us};
      if (!lit.empty() && s.on <= lit.back().off)
        lit.back().off = std::max(lit.back().off, s.off);
      else
        lit.push_back(s);
    }
    t += d;
  }
  std::vector<uint32_t> out;
  for (size_t k = 0; k < lit.size(); ++k) {
    out.push_back(static_cast<uint32_t>(
        std::min<uint64_t>(lit[k].off - lit[k].on, 0xFFFFFFFFu)));
    if (k + 1 < lit.size())
      out.push_back(static_cast<uint32_t>(
          std::min<uint64_t>(lit[k + 1].on - lit[k].off, 0xFFFFFFFFu)));
  }
  if (!lit.empty() && durations_us.size() % 2 == 0 && t > lit.back().off)
    out.push_back(static_cast<uint32_t>(
        std::min<uint64_t>(t - lit.back().off, 0xFFFFFFFFu)));
  return out;
}

void write_echo(const std::string &file, const Emission &e) {
  if (e.durations_us.empty()) return;  // nothing left the LED
  std::string text = std::to_string(e.carrier_hz) + ":";
  for (size_t i = 0; i < e.durations_us.size(); ++i)
    text += (i ? "," : "") + std::to_string(e.durations_us[i]);
  text += "\n";
  // Written aside and renamed over the file, so that a reader sees the
  // previous emission or this one, whole.
  std::string temp = file + ".XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  bool ok = fd >= 0;
  int err = errno;
  if (ok && !write_all(fd, text.data(), text.size())) {
    ok = false;
    err = errno;
  }
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (fd >= 0) unlink(temp.c_str());
    say("cannot write the echo file " + file + ": " + strerror(err));
  }
}

void receive_echo(Chip &chip, const std::string &file, uint32_t mark_us) {
  uint32_t hz = 0;
  std::vector<uint32_t> us;
  if (!read_echo(file, &hz, &us)) return;
  us = distort(us, mark_us);
  if (!us.empty()) chip.remote_sends(hz, us);
}

bool read_remote_codes(const std::string &file, std::vector<RemoteCode> *codes,
                       std::string *problem) {
  const std::string variable = " (NOLU_SIM_REMOTE_FILE)";
  std::string text;
  switch (read_whole(file, &text)) {
    case FileRead::Read: break;
    case FileRead::Failed:
      *problem = "cannot read the remote's codes from " + file + variable +
                 ": " + strerror(errno);
      return false;
    case FileRead::TooLarge:
      *problem = file + variable + " holds more than " + kMaxFileText +
                 ": give at most " + kMaxFileText + " of codes";
      return false;
  }
  codes->clear();
  size_t from = 0;
  for (size_t number = 1; from < text.size(); ++number) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    RemoteCode code;
    const std::string why = code_problem(text.substr(from, end - from), &code);
    if (!why.empty()) {
      *problem = file + ":" + std::to_string(number) + ": " + why +
                 " (NOLU_SIM_REMOTE_FILE holds one code a line, HZ:D1,D2,...)";
      return false;
    }
    codes->push_back(std::move(code));
    from = end + 1;
  }
  if (codes->empty()) {
    *problem = file + variable +
               " holds no code: give one code a line, HZ:D1,D2,... (a "
               "carrier in Hz, then durations in microseconds)";
    return false;
  }
  return true;
}

void play_remote(Chip &chip, std::vector<RemoteCode> codes) {
  chip.on_learning_start = [codes = std::move(codes),
                            next = size_t{0}](Chip &c) mutable {
    const RemoteCode &code = codes[next];
    next = (next + 1) % codes.size();
    c.remote_sends(code.carrier_hz, code.durations_us);
  };
}

}  // namespace internal
}  // namespace nolusim
