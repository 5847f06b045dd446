// NEC, NECx and NEC32: pulse distance on a 563 µs unit, four bytes each
// sent least significant bit first. Which variant a frame is comes from
// its bytes (nec_scancode_from_bytes), as the Linux decoder tells them.
#include "protocols/family.h"
#include "protocols/frame_builder.h"
#include "protocols/frame_match.h"

namespace nolu_tool {
namespace nec {
namespace {

constexpr uint32_t kUnit = 563;
constexpr PulseDistance kTiming = nec_shape(kUnit);
// The repeat frame's space, and the space the encoder ends a frame with.
constexpr uint32_t kRepeatSpace = 4 * kUnit, kTrailer = 10 * kUnit;
// The Linux decoder's margins: half a unit, one unit on the header space,
// two on the header mark.
// On the headers the spread where that is wider.
constexpr int64_t kMargin = kUnit / 2,
                  kHeaderSpaceMargin =
                      margin_us(kTiming.header_space_us, kUnit),
                  kHeaderMarkMargin =
                      margin_us(kTiming.header_mark_us, 2 * kUnit),
                  kShortMarkMargin = margin_us(8 * kUnit, kMargin),
                  kRepeatSpaceMargin = margin_us(kRepeatSpace, kMargin);
// The Linux decoder also takes a header mark of 8 units; after such a
// frame, the repeat is that mark, the header space, one bit and a mark.
constexpr PulseDistance short_header() {
  PulseDistance t = kTiming;
  t.header_mark_us = 8 * kUnit;
  return t;
}
constexpr PulseDistance kShortHeader = short_header();

std::vector<uint32_t> encode(const Scancode &code) {
  uint8_t bytes[4];
  nec_bytes(code.protocol->id, code.value, bytes);
  uint32_t bits = bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                  static_cast<uint32_t>(bytes[3]) << 24;
  Frame f;
  f.pulse_distance(kTiming, bits, 32);
  return f.take();
}

// NEC's repeat frame: the header mark, a 4-unit space, a bit mark.
std::vector<uint32_t> repeat_frame(const std::vector<uint32_t> &) {
  return {kTiming.header_mark_us, kRepeatSpace, kTiming.mark_us};
}

bool rewrite(Scancode *code, std::string *) {
  // A value too wide for the variant named is taken as the variant it
  // fits; then the frame's bytes say which variant the decoder reports.
  ProtocolId id = code->protocol->id;
  if (id == ProtocolId::Nec && (code->value & ~protocol(id).scancode_mask))
    id = ProtocolId::Necx;
  if (id == ProtocolId::Necx && (code->value & ~protocol(id).scancode_mask))
    id = ProtocolId::Nec32;
  uint8_t bytes[4];
  nec_bytes(id, code->value, bytes);
  Scancode decoded = nec_scancode_from_bytes(bytes);
  code->protocol = decoded.protocol;
  code->value = decoded.value;
  return true;
}

// check_scancode() widens it as the value needs.
const Protocol *keymap_variant(uint32_t) { return &protocol(ProtocolId::Nec); }

}  // namespace

const Family kFamily = {"nec",        kUnit,          kTrailer, encode,
                        repeat_frame, keymap_variant, rewrite};

namespace {

bool match_bits(const Events &ev, size_t i, FrameMatch *m) {
  uint64_t bits;
  if (!read_pulse_distance_frame(ev, &i, kTiming, 32, kMargin, kTrailer, &bits))
    return false;
  uint8_t b[4];
  for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(bits >> (8 * k));
  // The variant the Linux decoder reports, then each wider one down to
  // nec32: the frame is a scancode of every one of them.
  ProtocolId linux = nec_scancode_from_bytes(b).protocol->id;
  bool from_linux = false;
  for (ProtocolId v : {ProtocolId::Nec, ProtocolId::Necx, ProtocolId::Nec32}) {
    from_linux = from_linux || v == linux;
    if (from_linux) m->add(v, nec_value(v, b), false, v == linux);
  }
  m->end = i + 1;
  return true;
}

bool match(const Events &ev, size_t i, FrameMatch *m) {
  if (!pulse_distance_header(ev, i, kTiming, kHeaderMarkMargin,
                             kHeaderSpaceMargin) &&
      !pulse_distance_header(ev, i, kShortHeader, kShortMarkMargin,
                             kHeaderSpaceMargin))
    return false;
  return match_bits(ev, i + 2, m);
}

// NEC's repeat frame, or the repeat that follows a frame with the short
// header mark.
bool match_repeat(const Events &ev, size_t i, const Candidate &, size_t *end) {
  if (eq(ev.at(i), kTiming.header_mark_us, kHeaderMarkMargin) &&
      eq(ev.at(i + 1), kRepeatSpace, kRepeatSpaceMargin) &&
      pulse_distance_ends(ev, i + 2, kTiming, kMargin, kTrailer)) {
    *end = i + 3;
    return true;
  }
  uint64_t bit;
  size_t at = i + 2;
  if (pulse_distance_header(ev, i, kShortHeader, kShortMarkMargin,
                            kHeaderSpaceMargin) &&
      read_pulse_distance(ev, &at, kShortHeader, 1, kMargin, &bit) &&
      pulse_distance_ends(ev, at, kShortHeader, kMargin, kTrailer)) {
    *end = at + 1;
    return true;
  }
  return false;
}

}  // namespace

const FrameDecoder kDecoder = {match, match_repeat, 0,
                               kShortHeader.header_mark_us - kShortMarkMargin,
                               kTiming.header_mark_us + kHeaderMarkMargin};

}  // namespace nec

void nec_bytes(ProtocolId variant, uint32_t s, uint8_t b[4]) {
  switch (variant) {
    case ProtocolId::Nec:
      b[0] = static_cast<uint8_t>(s >> 8);
      b[1] = static_cast<uint8_t>(~b[0]);
      b[2] = static_cast<uint8_t>(s);
      b[3] = static_cast<uint8_t>(~b[2]);
      break;
    case ProtocolId::Necx:
      b[0] = static_cast<uint8_t>(s >> 16);
      b[1] = static_cast<uint8_t>(s >> 8);
      b[2] = static_cast<uint8_t>(s);
      b[3] = static_cast<uint8_t>(~b[2]);
      break;
    default:
      b[1] = static_cast<uint8_t>(s >> 24);
      b[0] = static_cast<uint8_t>(s >> 16);
      b[3] = static_cast<uint8_t>(s >> 8);
      b[2] = static_cast<uint8_t>(s);
      break;
  }
}

uint32_t nec_value(ProtocolId variant, const uint8_t b[4]) {
  switch (variant) {
    case ProtocolId::Nec: return b[0] << 8 | b[2];
    case ProtocolId::Necx: return b[0] << 16 | b[1] << 8 | b[2];
    default:
      return static_cast<uint32_t>(b[1]) << 24 | b[0] << 16 | b[3] << 8 | b[2];
  }
}

Scancode nec_scancode_from_bytes(const uint8_t b[4]) {
  ProtocolId variant = ProtocolId::Nec32;
  if (b[3] == static_cast<uint8_t>(~b[2]))
    variant = b[1] == static_cast<uint8_t>(~b[0]) ? ProtocolId::Nec
                                                  : ProtocolId::Necx;
  Scancode out;
  out.protocol = &protocol(variant);
  out.value = nec_value(variant, b);
  return out;
}

}  // namespace nolu_tool
