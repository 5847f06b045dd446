#include "lircd.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode.h"
#include "files.h"
#include "protocols.h"
#include "text_lines.h"

#ifdef NOLU_HAVE_LIRC
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <lirc/config_file.h>
#include <lirc/ir_remote.h>
#include <lirc/lirc_log.h>
#include <lirc/transmit.h>
#endif

namespace nolu_tool {

const char kLircUnsupported[] = "built without LIRC support";

namespace {

constexpr uint32_t kLircDefaultCarrier = 38000;
constexpr uint32_t kWrittenDefaultGapUs = 100000;
// The longest duration LIRC holds in one entry (its PULSE_MASK).
constexpr uint32_t kLircMaxDurationUs = 0x00ffffff;

// A name LIRC reads back as one word: printable, no blank, no comment.
bool lirc_word(const std::string &name) {
  if (name.empty() || name[0] == '#') return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

bool within(const LircdRemote &remote, uint32_t got, uint32_t want) {
  // LIRC's expect(): within eps percent or within aeps microseconds.
  const int64_t delta = static_cast<int64_t>(got) - want;
  const int64_t off = delta < 0 ? -delta : delta;
  return off <= static_cast<int64_t>(want) * remote.eps / 100 ||
         off <= static_cast<int64_t>(remote.aeps);
}

// The frame's durations at `at` in d, each within the remote's tolerance.
bool frame_at(const LircdRemote &remote, const std::vector<uint32_t> &d,
              size_t at, const Code &frame) {
  const std::vector<uint32_t> &f = frame.durations_us;
  if (f.empty() || d.size() < at + f.size()) return false;
  for (size_t i = 0; i < f.size(); ++i)
    if (!within(remote, d[at + i], f[i])) return false;
  return true;
}

// A silence after a frame that LIRC would take as its gap: the end of the
// code, or a space at least the gap less its tolerance.
bool gap_at(const LircdRemote &remote, const Code &code, size_t at,
            uint32_t gap_us) {
  if (at >= code.durations_us.size()) return true;
  const int64_t lowest = static_cast<int64_t>(gap_us) -
                         std::max<int64_t>(static_cast<int64_t>(gap_us) *
                                               remote.eps / 100,
                                           remote.aeps);
  return static_cast<int64_t>(code.durations_us[at]) >= lowest;
}

std::string remote_names(const LircdFile &file) {
  std::string names;
  for (const LircdRemote &r : file.remotes)
    names += (names.empty() ? "" : ", ") + r.name;
  return names;
}

}  // namespace

const LircdButton *find_lircd_button(const LircdFile &file,
                                     const std::string &remote,
                                     const std::string &button,
                                     const LircdRemote **found_remote,
                                     std::string *error) {
  std::vector<const LircdRemote *> candidates;
  if (!remote.empty()) {
    for (const LircdRemote &r : file.remotes)
      if (r.name == remote) candidates.push_back(&r);
    if (candidates.empty())
      for (const LircdRemote &r : file.remotes)
        if (lower(r.name) == lower(remote)) candidates.push_back(&r);
    if (candidates.empty()) {
      *error = file.path + " has no remote \"" + remote +
               "\"; its remotes: " + remote_names(file);
      return nullptr;
    }
    candidates.resize(1);
  } else {
    for (const LircdRemote &r : file.remotes) candidates.push_back(&r);
  }
  // The button in each candidate: exact, else ignoring case.
  struct Found {
    const LircdRemote *remote;
    const LircdButton *button;
  };
  std::vector<Found> found;
  for (int exact = 1; exact >= 0 && found.empty(); --exact)
    for (const LircdRemote *r : candidates)
      for (const LircdButton &b : r->buttons)
        if (exact ? b.name == button : lower(b.name) == lower(button)) {
          found.push_back({r, &b});
          break;
        }
  if (found.empty()) {
    *error = candidates.size() == 1
                 ? "remote " + candidates[0]->name + " of " + file.path +
                       " has no button \"" + button + "\""
                 : "no remote of " + file.path + " has a button \"" + button +
                       "\"; its remotes: " + remote_names(file);
    if (candidates.size() == 1 && !candidates[0]->refused.empty())
      *error += " (" + candidates[0]->refused + ")";
    return nullptr;
  }
  if (found.size() > 1) {
    std::string names;
    for (const Found &f : found) names += (names.empty() ? "" : ", ") + f.remote->name;
    *error = "button \"" + button + "\" is in " + std::to_string(found.size()) +
             " remotes of " + file.path + " (" + names +
             "): choose one with --remote NAME";
    return nullptr;
  }
  const Found &f = found[0];
  const std::string where = file.path + ":" + std::to_string(f.remote->line) +
                            ": remote " + f.remote->name + ", button " +
                            f.button->name + ": ";
  if (!f.remote->refused.empty()) {
    *error = where + f.remote->refused;
    return nullptr;
  }
  if (!f.button->unusable.empty()) {
    *error = where + f.button->unusable;
    return nullptr;
  }
  if (found_remote) *found_remote = f.remote;
  return f.button;
}

Code lircd_button_code(const LircdButton &button, unsigned repeats) {
  Code code = button.press;
  for (unsigned k = 0; k < repeats; ++k) {
    std::vector<uint32_t> &d = code.durations_us;
    const std::vector<uint32_t> &r = button.repeat.durations_us;
    if (r.empty()) break;
    if (code.timeout_us > 0) {
      d.push_back(code.timeout_us);
      d.insert(d.end(), r.begin(), r.end());
    } else {
      // No gap: the repeat's first mark goes on from the last one.
      d.back() += r[0];
      d.insert(d.end(), r.begin() + 1, r.end());
    }
    code.timeout_us = button.repeat.timeout_us;
  }
  return code;
}

std::vector<LircdMatch> lircd_matches(const LircdFile &file, const Code &code) {
  std::vector<LircdMatch> matches;
  const std::vector<uint32_t> &d = code.durations_us;
  for (const LircdRemote &remote : file.remotes) {
    if (!remote.refused.empty()) continue;
    for (const LircdButton &button : remote.buttons) {
      if (!button.unusable.empty()) continue;
      const Code &frame = button.frame;
      if (!frame_at(remote, d, 0, frame)) continue;
      size_t at = frame.durations_us.size();
      if (!gap_at(remote, code, at, frame.timeout_us)) continue;
      LircdMatch m{&remote, &button, 0};
      // Repeats: the repeat frame, or the frame again, after each gap.
      while (at + 1 < d.size()) {
        const Code *next = frame_at(remote, d, at + 1, button.repeat)
                               ? &button.repeat
                           : frame_at(remote, d, at + 1, frame) ? &frame
                                                                : nullptr;
        if (next == nullptr) break;
        const size_t end = at + 1 + next->durations_us.size();
        if (!gap_at(remote, code, end, next->timeout_us)) break;
        ++m.repeats;
        at = end;
      }
      matches.push_back(m);
    }
  }
  return matches;
}

namespace {

// The carrier a written remote gives: the first code's, LIRC's default
// where it is not known.
uint32_t written_carrier(const std::vector<NamedCode> &codes) {
  return codes[0].code.carrier_hz ? codes[0].code.carrier_hz
                                  : kLircDefaultCarrier;
}

}  // namespace

bool format_lircd(const std::string &remote_name,
                  const std::vector<NamedCode> &codes, std::string *text,
                  std::string *error) {
  if (!lirc_word(remote_name)) {
    *error = "the remote's name \"" + remote_name +
             "\" cannot be written in a lircd.conf: it must be one word of "
             "printable characters, not starting with '#'";
    return false;
  }
  if (codes.empty()) {
    *error = "no code to write into the lircd.conf";
    return false;
  }
  uint32_t gap = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    const NamedCode &c = codes[i];
    if (!lirc_word(c.name)) {
      *error = "the button name \"" + c.name +
               "\" cannot be written in a lircd.conf: it must be one word of "
               "printable characters, not starting with '#'";
      return false;
    }
    for (size_t j = 0; j < i; ++j)
      if (codes[j].name == c.name) {
        *error = "the button " + c.name + " is given twice";
        return false;
      }
    const std::vector<uint32_t> &d = c.code.durations_us;
    if (d.empty() || d.size() % 2 == 0) {
      *error = "the code of " + c.name +
               (d.empty() ? " is empty" : " ends on a space") +
               "; LIRC takes a raw code of marks and spaces ending on a mark";
      return false;
    }
    for (uint32_t v : d)
      if (v == 0 || v > kLircMaxDurationUs) {
        *error = "the code of " + c.name + " has an entry of " +
                 std::to_string(v) + " us, which LIRC cannot hold";
        return false;
      }
    gap = std::max(gap, c.code.timeout_us);
  }
  if (gap == 0) gap = kWrittenDefaultGapUs;
  const uint32_t carrier = written_carrier(codes);
  std::string out;
  out += "# A raw remote: each button's marks and spaces in microseconds.\n";
  out += "begin remote\n";
  out += "  name  " + remote_name + "\n";
  out += "  flags RAW_CODES\n";
  out += "  eps            30\n";
  out += "  aeps          100\n";
  out += "  gap          " + std::to_string(gap) + "\n";
  out += "  frequency    " + std::to_string(carrier) + "\n";
  out += "\n      begin raw_codes\n";
  for (const NamedCode &c : codes) {
    out += "\n          name " + c.name + "\n";
    const std::vector<uint32_t> &d = c.code.durations_us;
    for (size_t i = 0; i < d.size(); ++i) {
      out += (i % 6 == 0 ? "             " : " ");
      char number[16];
      snprintf(number, sizeof number, "%7u", d[i]);
      out += number;
      if (i % 6 == 5 || i + 1 == d.size()) out += "\n";
    }
  }
  out += "\n      end raw_codes\n";
  out += "end remote\n";
  *text = out;
  return true;
}

namespace {

bool is_nec_family(const Protocol *p) {
  return p != nullptr &&
         (p->id == ProtocolId::Nec || p->id == ProtocolId::Necx ||
          p->id == ProtocolId::Nec32);
}

// The NEC frame's bits in the order they are sent, first bit highest, as
// LIRC's SPACE_ENC remotes hold them: each byte least significant bit
// first.
uint32_t nec_lirc_bits(const Scancode &code) {
  uint8_t bytes[4];
  nec_bytes(code.protocol->id, code.value, bytes);
  uint32_t bits = 0;
  for (uint8_t b : bytes)
    for (int i = 0; i < 8; ++i) bits = (bits << 1) | ((b >> i) & 1u);
  return bits;
}

}  // namespace

bool format_lircd_protocol(const std::string &remote_name,
                           const std::vector<NamedCode> &codes,
                           std::string *text, std::string *error) {
  // The names and codes are checked as for a raw remote.
  std::string raw;
  if (!format_lircd(remote_name, codes, &raw, error)) return false;
  std::vector<Scancode> scancodes;
  for (const NamedCode &c : codes) {
    const std::vector<Decoded> messages = decode_messages(c.code);
    if (messages.empty() || messages[0].begin != 0 ||
        !is_nec_family(messages[0].code.protocol)) {
      *error = "the code of " + c.name +
               " is no frame of the NEC family (nec, necx, nec32)" +
               (messages.empty() ? std::string()
                                 : ": it is " + format_decoded(messages[0]));
      return false;
    }
    scancodes.push_back(messages[0].code);
  }
  // The timing as the encoder sends it: header, bit mark, the two bit
  // spaces, trailing mark; the repeat frame and the frame's period.
  const Code frame = encode_repeated(scancodes[0], 1);
  const std::vector<uint32_t> &d = frame.durations_us;
  constexpr size_t kFrameEntries = 2 + 2 * 32 + 1;
  if (d.size() != kFrameEntries + 1 + 3) {
    *error = "the NEC encoder's frame is not the one a LIRC remote describes";
    return false;
  }
  uint32_t zero = d[3], one = d[3];
  for (size_t i = 3; i < kFrameEntries; i += 2) {
    zero = std::min(zero, d[i]);
    one = std::max(one, d[i]);
  }
  const uint64_t period =
      total_us(std::vector<uint32_t>(d.begin(), d.begin() + kFrameEntries)) +
      d[kFrameEntries];
  const uint32_t carrier = written_carrier(codes);
  std::string out;
  out += "# A NEC remote: each button's 32 bits in the order they are sent.\n";
  out += "begin remote\n";
  out += "  name  " + remote_name + "\n";
  out += "  bits           32\n";
  out += "  flags SPACE_ENC|CONST_LENGTH\n";
  out += "  eps            30\n";
  out += "  aeps          100\n";
  out += "  header     " + std::to_string(d[0]) + " " + std::to_string(d[1]) + "\n";
  out += "  one         " + std::to_string(d[2]) + " " + std::to_string(one) + "\n";
  out += "  zero        " + std::to_string(d[2]) + " " + std::to_string(zero) + "\n";
  out += "  ptrail      " + std::to_string(d[kFrameEntries - 1]) + "\n";
  out += "  repeat     " + std::to_string(d[kFrameEntries + 1]) + " " +
         std::to_string(d[kFrameEntries + 2]) + "\n";
  out += "  gap        " + std::to_string(period) + "\n";
  out += "  frequency  " + std::to_string(carrier) + "\n";
  out += "\n      begin codes\n";
  for (size_t i = 0; i < codes.size(); ++i) {
    char bits[16];
    snprintf(bits, sizeof bits, "0x%08X", nec_lirc_bits(scancodes[i]));
    out += "          " + codes[i].name + "  " + bits + "\n";
  }
  out += "      end codes\n";
  out += "end remote\n";
  // The decoder takes a frame within the Linux margins of NEC's timing,
  // LIRC a button within its eps and aeps of the remote's: a code that
  // lies between the two would be a button LIRC never recognises in it.
  LircdFile back;
  std::string why;
  if (!parse_lircd(out, remote_name + ".conf", &back, &why)) {
    *error = "the NEC remote written for these codes does not read back: " + why;
    return false;
  }
  for (const NamedCode &c : codes) {
    bool found = false;
    for (const LircdMatch &m : lircd_matches(back, c.code))
      found = found || m.button->name == c.name;
    if (!found) {
      *error = "the code of " + c.name +
               " lies outside LIRC's tolerance (eps 30 %, aeps 100 us) of "
               "NEC's own timing";
      return false;
    }
  }
  *text = out;
  return true;
}

bool load_lircd(const std::string &path, LircdFile *file, std::string *error) {
  if (!lircd_supported()) {
    *error = path + ": " + kLircUnsupported;
    return false;
  }
  std::string text;
  if (!read_file(path, &text, error, true)) return false;
  return parse_lircd(text, path == "-" ? std::string("stdin") : path, file,
                     error);
}

#ifndef NOLU_HAVE_LIRC

bool lircd_supported() { return false; }

bool parse_lircd(const std::string &, const std::string &path, LircdFile *,
                 std::string *error) {
  *error = path + ": " + kLircUnsupported;
  return false;
}

#else  // NOLU_HAVE_LIRC

bool lircd_supported() { return true; }

namespace {

// The tolerance irrecord writes, taken where a file gives none.
constexpr int kLircDefaultEps = 30;
constexpr unsigned kLircDefaultAeps = 100;
// How long liblirc may take over a file before it is given up.
constexpr int kReadLimitMs = 10000;
// The most of liblirc's log kept for a refusal.
constexpr size_t kMaxLogBytes = 16384;
// Memory the reading child may take (not under a sanitizer, whose shadow
// memory an address-space limit would not leave room for).
constexpr rlim_t kChildMemoryBytes = rlim_t(1) << 30;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const char kLogName[] = "nolu-lircd";

// liblirc's log, once, at errors only, to `path`.
void open_lirc_log(const char *path) {
  lirc_log_set_file(path);
  lirc_log_open(kLogName, 1, LIRC_ERROR);
}

// The messages of liblirc's log lines ("... nolu-lircd: Error: text").
std::vector<std::string> log_messages(const std::string &log) {
  std::vector<std::string> out;
  const std::string tag = std::string(kLogName) + ": ";
  for (const std::string &line : split_lines(log)) {
    size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    std::string message = line.substr(at + tag.size());
    for (const char *level : {"Error: ", "Warning: "})
      if (message.compare(0, strlen(level), level) == 0)
        message = message.substr(strlen(level));
    while (!message.empty() && isspace(static_cast<unsigned char>(message.back())))
      message.pop_back();
    // The log's own banner lines say nothing about the file.
    if (message.find("Opening log") != std::string::npos ||
        message.find("Log re-opened") != std::string::npos)
      continue;
    if (!message.empty()) out.push_back(message);
  }
  return out;
}

// liblirc's reader on the text, from memory.
ir_remote *lirc_read(const std::string &text, const std::string &path) {
  FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (f == nullptr) return nullptr;
  ir_remote *remotes = read_config(f, path.c_str());
  fclose(f);
  if (remotes == reinterpret_cast<ir_remote *>(-1)) return nullptr;
  return remotes;
}

bool has_timing(const ir_remote *r) {
  return is_raw(r) || r->phead || r->shead || r->pone || r->sone ||
         r->pzero || r->szero || r->plead || r->ptrail || r->baud;
}

// What LIRC renders now in its send buffer, as a code of the remote.
bool rendered(const ir_remote *r, int ok, Code *code, std::string *why) {
  const int n = send_buffer_length();
  const lirc_t *data = send_buffer_data();
  if (!ok || n <= 0 || data == nullptr) {
    *why = "LIRC renders no signal for it";
    return false;
  }
  code->carrier_hz = r->freq ? r->freq : kLircDefaultCarrier;
  code->durations_us.clear();
  for (int i = 0; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(data[i] & PULSE_MASK);
    if (v == 0) {
      *why = "LIRC renders a 0 us entry for it (entry " + std::to_string(i + 1) +
             ")";
      return false;
    }
    code->durations_us.push_back(v);
  }
  code->timeout_us = r->min_remaining_gap > 0
                         ? static_cast<uint32_t>(r->min_remaining_gap)
                         : 0;
  // A frame that ends on a space: that space is part of the silence.
  take_trailing_space(code);
  return true;
}

void append_frame(Code *code, const Code &frame) {
  std::vector<uint32_t> &d = code->durations_us;
  if (code->timeout_us > 0) {
    d.push_back(code->timeout_us);
    d.insert(d.end(), frame.durations_us.begin(), frame.durations_us.end());
  } else if (!frame.durations_us.empty()) {
    d.back() += frame.durations_us[0];
    d.insert(d.end(), frame.durations_us.begin() + 1, frame.durations_us.end());
  }
  code->timeout_us = frame.timeout_us;
}

// One button as lircd sends a press of it: the toggle flipped, the frame,
// the remote's min_repeat repeats; then one more repeat apart.
void render_button(ir_remote *r, ir_ncode *c, LircdButton *button) {
  r->toggle_bit_mask_state = 0;
  r->toggle_mask_state = 0;
  if (has_toggle_bit_mask(r))
    r->toggle_bit_mask_state = r->toggle_bit_mask_state ^ r->toggle_bit_mask;
  c->transmit_state = nullptr;
  repeat_remote = nullptr;
  std::string why;
  if (!rendered(r, send_buffer_put(r, c), &button->frame, &why)) {
    button->unusable = why;
    return;
  }
  button->press = button->frame;
  repeat_remote = r;
  for (int k = 0; k <= std::max(0, r->min_repeat); ++k) {
    Code next;
    if (!rendered(r, send_buffer_put(r, c), &next, &why)) {
      button->unusable = "its repeat: " + why;
      break;
    }
    if (k < r->min_repeat)
      append_frame(&button->press, next);
    else
      button->repeat = next;
  }
  repeat_remote = nullptr;
}

// Why no button of a remote LIRC read can be sent; "" when some can.
std::string remote_refusal(const ir_remote *r, const LircdRemote &remote) {
  if (remote.buttons.empty()) return "it has no buttons";
  for (const LircdButton &b : remote.buttons)
    if (b.unusable.empty()) return "";
  if (!has_timing(r))
    return "it holds codes without timing (no header, one, zero or raw "
           "codes): a remote for a receiver that decodes by itself, "
           "which no transmitter can send";
  if (is_grundig(r) || is_bo(r) || is_serial(r))
    return "LIRC cannot send its protocol (Grundig, B&O or serial)";
  return "LIRC renders no signal for any of its buttons (" +
         remote.buttons[0].unusable + ")";
}

// The "begin remote" lines and the names that follow them, in file order.
struct BlockLine {
  std::string name;
  unsigned line;
  bool used = false;
};
std::vector<BlockLine> remote_blocks(const std::string &text) {
  std::vector<BlockLine> blocks;
  const std::vector<std::string> lines = split_lines(text);
  bool want_name = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    // A line ends at a NUL byte, as LIRC reads it (a C string), and its
    // keywords are LIRC's in any case.
    const std::string line = lines[i].substr(0, lines[i].find('\0'));
    std::string content, comment;
    split_comment(line, &content, &comment);
    const std::vector<std::string> w = tokens(content, false);
    const auto is = [&](size_t at, const char *keyword) {
      return strcasecmp(w[at].c_str(), keyword) == 0;
    };
    if (w.size() >= 2 && is(0, "begin") && is(1, "remote")) {
      blocks.push_back({"", static_cast<unsigned>(i + 1)});
      want_name = true;
    } else if (want_name && w.size() >= 2 && is(0, "name")) {
      blocks.back().name = w[1];
      want_name = false;
    }
  }
  return blocks;
}

unsigned line_of(std::vector<BlockLine> *blocks, const std::string &name,
                 size_t index) {
  for (BlockLine &b : *blocks)
    if (!b.used && b.name == name) {
      b.used = true;
      return b.line;
    }
  return index < blocks->size() ? (*blocks)[index].line : 0;
}

// Everything reading a file does with liblirc, into *file.
bool read_with_lirc(const std::string &text, const std::string &path,
                    LircdFile *file) {
  ir_remote *remotes = lirc_read(text, path);
  if (remotes == nullptr) return false;
  std::vector<BlockLine> blocks = remote_blocks(text);
  size_t index = 0;
  for (ir_remote *r = remotes; r != nullptr; r = r->next, ++index) {
    LircdRemote remote;
    remote.name = r->name ? r->name : "";
    remote.line = line_of(&blocks, remote.name, index);
    remote.carrier_hz = r->freq ? r->freq : kLircDefaultCarrier;
    remote.min_repeat = r->min_repeat > 0 ? static_cast<unsigned>(r->min_repeat) : 0;
    // A file that names no tolerance gets LIRC's usual one.
    remote.eps = r->eps > 0 ? r->eps : kLircDefaultEps;
    remote.aeps = r->aeps > 0 ? r->aeps : kLircDefaultAeps;
    for (ir_ncode *c = r->codes; c != nullptr && c->name != nullptr; ++c) {
      LircdButton button;
      button.name = c->name;
      render_button(r, c, &button);
      remote.buttons.push_back(button);
    }
    remote.refused = remote_refusal(r, remote);
    file->remotes.push_back(remote);
  }
  // free_config() leaves a remote's "driver" name allocated: freed here
  // and cleared, so that a reader that frees it finds nothing to free.
  for (ir_remote *r = remotes; r != nullptr; r = r->next) {
    free(const_cast<char *>(r->driver));
    r->driver = nullptr;
  }
  free_config(remotes);
  // LIRC keeps its remotes sorted for decoding; they are listed as the
  // file has them.
  std::stable_sort(file->remotes.begin(), file->remotes.end(),
                   [](const LircdRemote &a, const LircdRemote &b) {
                     return a.line < b.line;
                   });
  return true;
}

// liblirc run over the text in a child, which is what a crash, an exit
// or an endless loop in it takes down. True when the child read the file
// through; otherwise *why says what happened, with LIRC's log.
bool guarded_read(const std::string &text, const std::string &path,
                  std::string *why) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *why = std::string("cannot start reading it: pipe: ") + strerror(errno);
    return false;
  }
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    *why = std::string("cannot start reading it: fork: ") + strerror(err);
    return false;
  }
  if (pid == 0) {
    // The child: its log and anything liblirc prints go to the pipe or
    // nowhere, never to the tool's output.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    if (!kSanitized) {
      const rlimit limit{kChildMemoryBytes, kChildMemoryBytes};
      setrlimit(RLIMIT_AS, &limit);
    }
    // A fuzzer's own SIGALRM handler would take the alarm for its own.
    signal(SIGALRM, SIG_DFL);
    alarm(kReadLimitMs / 1000 + 1);
    open_lirc_log("/dev/stderr");
    LircdFile scratch;
    const bool ok = read_with_lirc(text, path, &scratch);
    _exit(ok ? 0 : 3);
  }
  close(pipe_fds[1]);
  std::string log;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool timed_out = false;
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long spent = (now.tv_sec - start.tv_sec) * 1000 +
                       (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= kReadLimitMs) {
      timed_out = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(kReadLimitMs - spent));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[4096];
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (log.size() < kMaxLogBytes)
      log.append(buf, std::min<size_t>(static_cast<size_t>(n),
                                       kMaxLogBytes - log.size()));
  }
  close(pipe_fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;

  const std::vector<std::string> messages = log_messages(log);
  std::string said;
  std::string line;
  for (const std::string &m : messages) {
    // "error in configfile line 7:" is where; "reading of file ... failed"
    // says nothing more.
    const char kAt[] = "error in configfile line ";
    if (m.compare(0, strlen(kAt), kAt) == 0) {
      if (line.empty()) {
        line = m.substr(strlen(kAt));
        while (!line.empty() && !isdigit(static_cast<unsigned char>(line.back())))
          line.pop_back();
      }
      continue;
    }
    if (m.compare(0, 16, "reading of file ") == 0) continue;
    said += (said.empty() ? "" : "; ") + m;
  }
  if (timed_out)
    *why = "LIRC's reader did not finish with it within " +
           std::to_string(kReadLimitMs / 1000) + " s; it was stopped";
  else if (WIFSIGNALED(status))
    *why = std::string("LIRC's reader crashed on it (") +
           strsignal(WTERMSIG(status)) + ")";
  else if (WEXITSTATUS(status) != 3)
    *why = "LIRC's reader ended the process reading it (exit status " +
           std::to_string(WEXITSTATUS(status)) + ")";
  else if (!said.empty() || !line.empty())
    *why = "LIRC cannot read it" +
           (said.empty() ? std::string() : ": " + said);
  else
    *why = "LIRC finds no remote in it (no \"begin remote\" ... \"end "
           "remote\" block it reads)";
  if (!line.empty()) *why = line + ": " + *why;
  if (!said.empty() && (timed_out || WIFSIGNALED(status) ||
                        WEXITSTATUS(status) != 3))
    *why += "; LIRC said: " + said;
  return false;
}

}  // namespace

bool parse_lircd(const std::string &text, const std::string &path,
                 LircdFile *file, std::string *error) {
  *file = LircdFile();
  file->path = path;
  std::string why;
  if (!guarded_read(text, path, &why)) {
    const bool at_line = !why.empty() && isdigit(static_cast<unsigned char>(why[0]));
    *error = path + (at_line ? ":" : ": ") + why;
    return false;
  }
  // The child read it through: liblirc does the same here, its log
  // going nowhere.
  static bool log_open = false;
  if (!log_open) {
    open_lirc_log("/dev/null");
    log_open = true;
  }
  if (!read_with_lirc(text, path, file)) {
    *error = path + ": LIRC cannot read it";
    return false;
  }
  for (const LircdRemote &r : file->remotes)
    if (r.refused.empty()) return true;
  const LircdRemote &first = file->remotes[0];
  *error = path + ":" + std::to_string(first.line) + ": remote " + first.name +
           ": " + first.refused +
           (file->remotes.size() > 1 ? "; no other remote of it can be sent either"
                                     : "");
  return false;
}

#endif  // NOLU_HAVE_LIRC

}  // namespace nolu_tool
