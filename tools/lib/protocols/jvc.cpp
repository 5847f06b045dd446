// JVC: pulse distance in NEC's shape on a 525 µs unit; the high byte then
// the low byte, each least significant bit first. Repeats are the frame
// without its header.
#include "protocols/family.h"
#include "protocols/frame_builder.h"
#include "protocols/frame_match.h"

namespace nolu_tool {
namespace jvc {
namespace {

constexpr uint32_t kUnit = 525;
constexpr PulseDistance kTiming = nec_shape(kUnit);
constexpr uint32_t kTrailer = 35 * kUnit;
// The Linux decoder's margin on the bits; on the header the spread where
// that is wider.
constexpr int64_t kMargin = kUnit / 2;
constexpr int64_t kHeaderMarkMargin =
    margin_us(kTiming.header_mark_us, kMargin);
constexpr int64_t kHeaderSpaceMargin =
    margin_us(kTiming.header_space_us, kMargin);

std::vector<uint32_t> encode(const Scancode &code) {
  uint32_t low = code.value & 0xFF, high = (code.value >> 8) & 0xFF;
  Frame f;
  f.pulse_distance(kTiming, high | low << 8, 16);
  return f.take();
}

// The frame without its header mark and space.
std::vector<uint32_t> repeat_frame(const std::vector<uint32_t> &first) {
  return std::vector<uint32_t>(first.begin() + 2, first.end());
}

}  // namespace

const Family kFamily = {"jvc", kUnit, kTrailer, encode, repeat_frame};

namespace {

bool match_bits(const Events &ev, size_t i, FrameMatch *m) {
  uint64_t bits;
  if (!read_pulse_distance_frame(ev, &i, kTiming, 16, kMargin, kTrailer, &bits))
    return false;
  m->add(ProtocolId::Jvc, field(bits, 0, 8) << 8 | field(bits, 8, 8), false,
         true);
  m->end = i + 1;
  return true;
}

bool match(const Events &ev, size_t i, FrameMatch *m) {
  return pulse_distance_header(ev, i, kTiming, kHeaderMarkMargin,
                               kHeaderSpaceMargin) &&
         match_bits(ev, i + 2, m);
}

// A header-less frame of the same scancode.
bool match_repeat(const Events &ev, size_t i, const Candidate &frame,
                  size_t *end) {
  FrameMatch m;
  if (!match_bits(ev, i, &m) || m.chosen().value != frame.value) return false;
  *end = m.end;
  return true;
}

}  // namespace

const FrameDecoder kDecoder = {
    match, match_repeat, 0,
    // A header-less repeat follows a frame; a frame starts with a header.
    kTiming.header_mark_us - kHeaderMarkMargin,
    kTiming.header_mark_us + kHeaderMarkMargin};

}  // namespace jvc
}  // namespace nolu_tool
