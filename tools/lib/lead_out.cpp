#include "lead_out.h"

#include <algorithm>
#include <cmath>

#include "decode.h"
#include "textforms.h"

namespace nolu_tool {

namespace {

// The space that pads the message's last frame, as the code has it, to the
// protocol's period (start to start), at least the protocol's own trailing
// space, as encode_repeated() pads the frames it sends.
uint32_t frame_gap_us(const Code &code, const Decoded &message) {
  const Protocol &p = *message.code.protocol;
  const std::vector<uint32_t> &d = code.durations_us;
  // The last frame's entries: the first frame, or the last repeat frame,
  // as many entries as its encoder gives it.
  size_t first = message.begin, end = std::min(message.frame_end, d.size());
  if (message.repeats > 0) {
    const size_t one = encode(message.code).durations_us.size();
    const size_t all =
        encode_repeated(message.code, message.repeats).durations_us.size();
    const size_t frame = (all - one) / message.repeats - 1;
    end = std::min(message.end, d.size());
    first = end >= frame ? end - frame : 0;
  }
  uint64_t length = 0;
  for (size_t i = first; i < end; ++i) length += d[i];
  const uint64_t period = message.repeats ? p.repeat_period_us : p.period_us;
  uint64_t gap = std::max(p.trailer_us, p.repeat_gap_us);
  if (period > length + gap) gap = period - length;
  return static_cast<uint32_t>(std::min<uint64_t>(gap, kMaxDurationUs));
}

// The longest off time one Pronto word holds at the carrier.
uint32_t longest_word_us(uint32_t carrier_hz) {
  const uint16_t word = pronto_frequency_word(carrier_hz ? carrier_hz : 38000);
  if (word == 0) return kDefaultLeadOutUs;
  return static_cast<uint32_t>(std::floor(0xFFFF * word * kProntoUnitUs));
}

}  // namespace

LeadOut pronto_lead_out(const Code &code) {
  LeadOut out;
  out.us = kDefaultLeadOutUs;
  const std::vector<Decoded> messages = decode_messages(code);
  if (!messages.empty() &&
      messages.back().end >= code.durations_us.size()) {
    const uint32_t gap = frame_gap_us(code, messages.back());
    if (gap > 0) {
      out.us = gap;
      out.protocol = messages.back().code.protocol;
    }
  }
  out.us = std::min(out.us, longest_word_us(code.carrier_hz));
  return out;
}

Code with_pronto_lead_out(const Code &code, LeadOut *used) {
  Code out = code;
  LeadOut added;
  if (out.timeout_us == 0 && !out.durations_us.empty() &&
      out.durations_us.size() % 2 == 1) {
    added = pronto_lead_out(out);
    out.timeout_us = added.us;
  }
  if (used) *used = added;
  return out;
}

}  // namespace nolu_tool
