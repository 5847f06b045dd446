// Sony SIRC: pulse length on a 600 µs unit; a header mark, then per bit a
// space and a short (0) or long (1) mark. The function (7 bits), the device
// (5 or 8 bits) and, for sony20, the extension (8 bits), each least
// significant bit first; the bit count tells the variants apart.
#include "protocols/family.h"
#include "protocols/frame_builder.h"
#include "protocols/frame_match.h"

namespace nolu_tool {
namespace sony {
namespace {

constexpr uint32_t kUnit = 600;
constexpr uint32_t kHeaderMark = 4 * kUnit;
constexpr uint32_t kBitSpace = kUnit;
constexpr uint32_t kZeroMark = kUnit, kOneMark = 2 * kUnit;
// The Linux decoder ends a frame where what is left of a space after the
// bit space is 10 units at the least; the encoder ends on that and the bit
// space.
constexpr uint32_t kEndSpace = 10 * kUnit;
constexpr uint32_t kTrailer = kBitSpace + kEndSpace;
// The Linux decoder's margin on every duration; on the header the spread
// where that is wider.
constexpr int64_t kMargin = kUnit / 2;
constexpr int64_t kHeaderMargin = margin_us(kHeaderMark, kMargin);

std::vector<uint32_t> encode(const Scancode &code) {
  ProtocolId id = code.protocol->id;
  uint32_t s = code.value;
  uint64_t bits = s & 0x7F;
  unsigned count = 7;
  if (id == ProtocolId::Sony15) {
    bits |= static_cast<uint64_t>((s >> 16) & 0xFF) << 7;
    count = 15;
  } else {
    bits |= static_cast<uint64_t>((s >> 16) & 0x1F) << 7;
    count = 12;
    if (id == ProtocolId::Sony20) {
      bits |= static_cast<uint64_t>((s >> 8) & 0xFF) << 12;
      count = 20;
    }
  }
  Frame f;
  f.mark(kHeaderMark);
  f.pulse_length(bits, count, true, kBitSpace, kZeroMark, kOneMark);
  return f.take();
}

const Protocol *keymap_variant(uint32_t value) {
  return narrowest({ProtocolId::Sony12, ProtocolId::Sony15, ProtocolId::Sony20},
                   value);
}

}  // namespace

const Family kFamily = {"sony", kUnit,   kTrailer,
                        encode, nullptr, keymap_variant};

namespace {

bool match(const Events &ev, size_t i, FrameMatch *m) {
  if (!eq(ev.at(i), kHeaderMark, kHeaderMargin)) return false;
  ++i;
  uint64_t bits = 0;
  unsigned count = 0;
  for (;;) {
    int64_t space = ev.at(i);
    // The frame ends where what is left of a space, after the bit space,
    // is a trailer.
    if (count > 0 && geq(space - kBitSpace, kEndSpace, kMargin)) break;
    if (!eq(space, kBitSpace, kMargin) || count == 20) return false;
    int64_t mark = ev.at(i + 1);
    if (eq(mark, kOneMark, kMargin))
      bits |= uint64_t{1} << count;
    else if (!eq(mark, kZeroMark, kMargin))
      return false;
    ++count;
    i += 2;
  }
  uint32_t function = field(bits, 0, 7);
  switch (count) {
    case 12:
      m->add(ProtocolId::Sony12, field(bits, 7, 5) << 16 | function, false,
             true);
      break;
    case 15:
      m->add(ProtocolId::Sony15, field(bits, 7, 8) << 16 | function, false,
             true);
      break;
    case 20:
      m->add(ProtocolId::Sony20,
             field(bits, 7, 5) << 16 | field(bits, 12, 8) << 8 | function,
             false, true);
      break;
    default: return false;
  }
  m->end = i;
  return true;
}

}  // namespace

const FrameDecoder kDecoder = {match, nullptr, 0, kHeaderMark - kHeaderMargin,
                               kHeaderMark + kHeaderMargin};

}  // namespace sony
}  // namespace nolu_tool
