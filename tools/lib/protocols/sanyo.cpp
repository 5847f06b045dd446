// Sanyo: pulse distance in NEC's shape and on its 563 µs unit; the address
// (13 bits), its complement, the command (8 bits) and its complement, each
// least significant bit first.
#include "protocols/family.h"
#include "protocols/frame_builder.h"
#include "protocols/frame_match.h"

namespace nolu_tool {
namespace sanyo {
namespace {

constexpr uint32_t kUnit = 563;
constexpr PulseDistance kTiming = nec_shape(kUnit);
// The Linux decoder's margin on the bits; on the header the spread where
// that is wider.
constexpr int64_t kMargin = kUnit / 2;
constexpr int64_t kHeaderMarkMargin =
    margin_us(kTiming.header_mark_us, kMargin);
constexpr int64_t kHeaderSpaceMargin =
    margin_us(kTiming.header_space_us, kMargin);
// The space the encoder ends a frame with; the Linux decoder takes a
// repeat frame when the space after its one mark lasts about 150 units.
constexpr uint32_t kTrailer = 10 * kUnit, kRepeatSpace = 150 * kUnit;

std::vector<uint32_t> encode(const Scancode &code) {
  uint64_t address = (code.value >> 8) & 0x1FFF, command = code.value & 0xFF;
  Frame f;
  f.pulse_distance(kTiming,
                   address | (~address & 0x1FFF) << 13 | command << 26 |
                       (~command & 0xFF) << 34,
                   42);
  return f.take();
}

// The header and one mark; the long space is the padding to the period.
std::vector<uint32_t> repeat_frame(const std::vector<uint32_t> &) {
  return {kTiming.header_mark_us, kTiming.header_space_us, kTiming.mark_us};
}

}  // namespace

const Family kFamily = {"sanyo", kUnit, kTrailer, encode, repeat_frame};

namespace {

bool match(const Events &ev, size_t i, FrameMatch *m) {
  if (!pulse_distance_header(ev, i, kTiming, kHeaderMarkMargin,
                             kHeaderSpaceMargin))
    return false;
  i += 2;
  uint64_t bits;
  if (!read_pulse_distance_frame(ev, &i, kTiming, 42, kMargin, kTrailer, &bits))
    return false;
  uint32_t address = field(bits, 0, 13), command = field(bits, 26, 8);
  if (field(bits, 34, 8) != (~command & 0xFF)) return false;
  m->add(ProtocolId::Sanyo, address << 8 | command, false, true);
  m->end = i + 1;
  return true;
}

bool match_repeat(const Events &ev, size_t i, const Candidate &, size_t *end) {
  if (!pulse_distance_header(ev, i, kTiming, kHeaderMarkMargin,
                             kHeaderSpaceMargin) ||
      !pulse_distance_ends(ev, i + 2, kTiming, kMargin, kRepeatSpace))
    return false;
  *end = i + 3;
  return true;
}

}  // namespace

const FrameDecoder kDecoder = {match, match_repeat, 0,
                               kTiming.header_mark_us - kHeaderMarkMargin,
                               kTiming.header_mark_us + kHeaderMarkMargin};

}  // namespace sanyo
}  // namespace nolu_tool
