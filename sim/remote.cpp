// The remote played from the environment: the code an IR receiver delivers
// (marks stretched by its distortion), and the echo file that holds what a
// chip last emitted so that a later learning start, in this process or in
// another one, receives it.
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

// Far more than any echo file of a 4096-byte data buffer holds.
constexpr size_t kMaxEchoBytes = 1u << 20;

struct Span {
  uint64_t on, off;
};

void say(const std::string &what) {
  const std::string line = "nolu sim: " + what + "\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nowhere left to say it.
  }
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

// The code in the echo file; false when there is none (nothing emitted
// yet, or a file that holds no code, which is said).
bool read_echo(const std::string &file, uint32_t *carrier_hz,
               std::vector<uint32_t> *durations_us) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      say("cannot read the echo file " + file + ": " + strerror(errno));
    return false;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < kMaxEchoBytes)
    text.append(buf, static_cast<size_t>(n));
  const int err = errno;
  close(fd);
  if (n < 0) {
    say("cannot read the echo file " + file + ": " + strerror(err));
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

void echo_through(Chip &chip, const std::string &file, uint32_t mark_us) {
  chip.on_emission = [file](Chip &, const Emission &e) { write_echo(file, e); };
  chip.on_learning_start = [file, mark_us](Chip &c) {
    uint32_t hz = 0;
    std::vector<uint32_t> us;
    if (!read_echo(file, &hz, &us)) return;
    us = distort(us, mark_us);
    if (!us.empty()) c.remote_sends(hz, us);
  };
}

}  // namespace internal
}  // namespace nolusim
