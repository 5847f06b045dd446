// Sharp: two halves of pulse distance on a 40 µs unit, each the address (5
// bits), the command (8 bits), the expansion and the check bit, each field
// least significant bit first; the second half has the command and both
// flags inverted.
#include "protocols/family.h"
#include "protocols/frame_builder.h"
#include "protocols/frame_match.h"

namespace nolu_tool {
namespace sharp {
namespace {

constexpr uint32_t kUnit = 40;
constexpr uint32_t kMark = 8 * kUnit;
// A bit's mark and space last 25 units for a 0, 50 for a 1.
constexpr uint32_t kZeroPeriod = 25 * kUnit, kOnePeriod = 50 * kUnit;
constexpr PulseDistance kTiming{
    0, 0, kMark, kZeroPeriod - kMark, kOnePeriod - kMark, true};
// The space between the halves, also sent after the frame.
constexpr uint32_t kHalfSpace = 1000 * kUnit;
// The Linux decoder's margins: half the mark on marks, 16 units on a bit's
// period, a quarter of the space between the halves; it ends a frame on a
// space of 125 units, less the mark's margin.
constexpr int64_t kMarkMargin = kMark / 2;
constexpr int64_t kPeriodMargin = 16 * kUnit;
constexpr int64_t kHalfSpaceMargin = kHalfSpace / 4;
constexpr uint32_t kEndSpace = 125 * kUnit;

std::vector<uint32_t> encode(const Scancode &code) {
  uint32_t s = code.value;
  uint32_t a = (s >> 8) & 0x1F, c = s & 0xFF;
  uint32_t first = a | c << 5 | 1u << 13;
  uint32_t second = a | (~c & 0xFF) << 5 | 1u << 14;
  Frame f;
  f.pulse_distance(kTiming, first, 15);
  f.space(kHalfSpace);
  f.pulse_distance(kTiming, second, 15);
  return f.take();
}

}  // namespace

const Family kFamily = {"sharp", kUnit, kHalfSpace, encode};

namespace {

// One half: 15 bits of a mark and a space, told apart by the whole bit
// period, then a mark.
bool read_half(const Events &ev, size_t *i, uint32_t *bits) {
  uint32_t out = 0;
  for (unsigned k = 0; k < 15; ++k) {
    int64_t mark = ev.at(*i);
    if (!eq(mark, kMark, kMarkMargin)) return false;
    int64_t period = mark + ev.at(*i + 1);
    // Nearer to a 1's period is a 1 (the windows overlap).
    if (period > (kZeroPeriod + kOnePeriod) / 2 &&
        eq(period, kOnePeriod, kPeriodMargin))
      out |= 1u << k;
    else if (!eq(period, kZeroPeriod, kPeriodMargin))
      return false;
    *i += 2;
  }
  if (!eq(ev.at(*i), kMark, kMarkMargin)) return false;
  ++*i;
  *bits = out;
  return true;
}

bool match(const Events &ev, size_t i, FrameMatch *m) {
  uint32_t first, second;
  if (!read_half(ev, &i, &first) || !eq(ev.at(i), kHalfSpace, kHalfSpaceMargin))
    return false;
  ++i;
  if (!read_half(ev, &i, &second) || !geq(ev.at(i), kEndSpace, kMarkMargin))
    return false;
  uint32_t address = first & 0x1F, command = (first >> 5) & 0xFF;
  uint32_t flags = first >> 13;  // expansion bit, check bit
  // The check bits of the first half are 01 (expansion set) or, in the
  // variant the Linux decoder also takes, 00; the second half has the
  // command and both bits inverted.
  if (flags != 1 && flags != 0) return false;
  if ((second & 0x1F) != address ||
      ((second >> 5) & 0xFF) != (~command & 0xFF) ||
      (second >> 13) != (~flags & 3))
    return false;
  m->add(ProtocolId::Sharp, address << 8 | command, false, true);
  m->end = i;
  return true;
}

}  // namespace

const FrameDecoder kDecoder = {match, nullptr, kEndSpace - kMarkMargin,
                               kMark - kMarkMargin, kMark + kMarkMargin};

}  // namespace sharp
}  // namespace nolu_tool
