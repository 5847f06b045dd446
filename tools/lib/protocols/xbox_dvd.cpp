// Xbox DVD: pulse distance, the complement of the scancode (12 bits) then
// the scancode, most significant bit first. The frame ends on its mark,
// without a space of its own.
#include "protocols/family.h"
#include "protocols/frame_builder.h"
#include "protocols/frame_match.h"

namespace nolu_tool {
namespace xbox_dvd {
namespace {

constexpr PulseDistance kTiming{4000, 3900, 550, 900, 1900, false};
// The decoder's margin on every duration, or the spread where that is
// wider.
constexpr int64_t kMargin = 200;
constexpr int64_t kHeaderMarkMargin =
    margin_us(kTiming.header_mark_us, kMargin);
constexpr int64_t kHeaderSpaceMargin =
    margin_us(kTiming.header_space_us, kMargin);

std::vector<uint32_t> encode(const Scancode &code) {
  uint32_t s = code.value;
  uint32_t bits = (~s & 0xFFF) << 12 | (s & 0xFFF);
  Frame f;
  f.pulse_distance(kTiming, bits, 24);
  return f.take();
}

}  // namespace

const Family kFamily = {"xbox-dvd", kTiming.mark_us, 0, encode};

namespace {

bool match(const Events &ev, size_t i, FrameMatch *m) {
  if (!eq(ev.at(i), kTiming.header_mark_us, kHeaderMarkMargin) ||
      !eq(ev.at(i + 1), kTiming.header_space_us, kHeaderSpaceMargin))
    return false;
  i += 2;
  uint64_t bits;
  if (!read_pulse_distance(ev, &i, kTiming, 24, kMargin, &bits)) return false;
  // The frame ends on its mark; what follows must not be a bit space.
  if (!eq(ev.at(i), kTiming.mark_us, kMargin) ||
      !geq(ev.at(i + 1), kTiming.one_us + kMargin, 0))
    return false;
  uint32_t word = msb_first(bits, 24);
  uint32_t s = word & 0xFFF;
  if ((word >> 12) != (~s & 0xFFF)) return false;
  m->add(ProtocolId::XboxDvd, s, false, true);
  m->end = i + 1;
  return true;
}

}  // namespace

const FrameDecoder kDecoder = {match, nullptr, 0,
                               kTiming.header_mark_us - kHeaderMarkMargin,
                               kTiming.header_mark_us + kHeaderMarkMargin};

}  // namespace xbox_dvd
}  // namespace nolu_tool
