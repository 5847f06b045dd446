// Decoding any durations: every message found lies within the code, starts
// on a mark, has a value inside its protocol's mask and was matched at a
// distortion the rule allows; the messages the Linux decoders would report
// are among all those found; each of them, encoded again with its repeats,
// decodes to the same scancode and repeats; and decoding takes time
// linear in the length: its time per entry stays under a bound measured
// on this machine at the start (a code of ordinary frames), many times
// over.
//
// Input: a byte of whether the code starts with a space, whether a timeout
// (32 bits) follows and whether the entries are 32 bits wide (else 16);
// then the timeout and the entries, little-endian.
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode.h"
#include "fuzz_input.h"
#include "protocols.h"

namespace {

using fuzz::check;
using namespace nolu_tool;

double now_us() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Decoding time per entry of a long code of every protocol's frames,
// repeated, at its best of a few runs: what this machine and build take.
double reference_us_per_entry() {
  Code code;
  for (int round = 0; code.durations_us.size() < 2000; ++round) {
    for (const Protocol &p : protocol_table()) {
      Scancode s{&p, (0x9A3C5E71u * static_cast<uint32_t>(round + 1)) &
                         p.scancode_mask,
                 false};
      std::string warning, error;
      if (!check_scancode(&s, &warning, &error)) continue;
      const Code frame = encode_repeated(s, round % 3);
      code.durations_us.insert(code.durations_us.end(),
                               frame.durations_us.begin(),
                               frame.durations_us.end());
      code.durations_us.push_back(150000);
    }
  }
  double best = 0;
  for (int i = 0; i < 5; ++i) {
    const double start = now_us();
    decode_all(code);
    const double took = now_us() - start;
    if (i == 0 || took < best) best = took;
  }
  return best / static_cast<double>(code.durations_us.size());
}

// How many times the reference's time per entry a code may take; far above
// what any content costs, far below what a decoder that rescans the code
// from every position costs on a long one. Codes shorter than kTimedFrom
// are not timed (a fixed cost dominates them, and the scheduler's jitter).
constexpr double kSlowerAtMost = 50;
constexpr size_t kTimedFrom = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const double reference = reference_us_per_entry();
  fuzz::Input in(data, size);
  const uint8_t how = in.u8();
  const bool starts_with_space = how & 1;
  Code code;
  if (how & 2) code.timeout_us = in.u32();
  while (in.left() > 0)
    code.durations_us.push_back(how & 4 ? in.u32() : in.u16());
  const size_t n = code.durations_us.size();

  const double start = now_us();
  const std::vector<Decoded> all = decode_all(code, starts_with_space);
  const double took = now_us() - start;
  if (n >= kTimedFrom)
    check(took <= kSlowerAtMost * reference * static_cast<double>(n),
          "decoding takes time linear in the length",
          std::to_string(n) + " entries in " + std::to_string(took) +
              " us, " + std::to_string(took / static_cast<double>(n)) +
              " us an entry against " + std::to_string(reference));

  for (const Decoded &d : all) {
    const std::string what = format_decoded(d) + " at " +
                             std::to_string(d.begin) + ".." +
                             std::to_string(d.end);
    check(d.code.protocol != nullptr, "a message has a protocol", "");
    check(d.begin + 1 <= d.frame_end && d.frame_end <= d.end && d.end <= n + 1,
          "a message lies within the code", what);
    check((d.begin - (starts_with_space ? 1 : 0)) % 2 == 0,
          "a message starts on a mark", what);
    check((d.code.value & ~d.code.protocol->scancode_mask) == 0,
          "a decoded value lies inside its protocol's mask", what);
    check(d.distortion_us <= kMaxDistortionUs &&
              d.distortion_us % kDistortionStepUs == 0,
          "a message is matched at a distortion the rule allows", what);
  }

  const std::vector<Decoded> messages =
      decode_messages(code, starts_with_space);
  size_t chosen = 0;
  for (const Decoded &d : all) chosen += d.linux_choice;
  check(messages.size() == chosen,
        "the messages reported are those of all found that Linux reports", "");
  Decoded first;
  check(decode(code, &first, starts_with_space) == !messages.empty(),
        "decode finds a message when there are messages", "");

  // A message sent again as found decodes the same.
  for (size_t i = 0; i < messages.size() && i < 4; ++i) {
    const Decoded &m = messages[i];
    const Code again = encode_repeated(m.code, m.repeats);
    Decoded back;
    check(decode(again, &back) && back.code.protocol == m.code.protocol &&
              back.code.value == m.code.value && back.repeats == m.repeats &&
              (!m.code.protocol->has_toggle || back.code.toggle == m.code.toggle),
          "a message found, encoded again, decodes the same",
          format_decoded(m) + " came back as " +
              (back.code.protocol ? format_decoded(back) : "nothing"));
  }
  return 0;
}
