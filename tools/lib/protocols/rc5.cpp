// RC5, RC5X (20 bits) and StreamZap's RC5 (15 bits): Manchester with
// halves of 889 µs, most significant bit first; a 1 is space-then-mark.
// The first start bit's space is idle line, so a frame starts with a lone
// half mark. Each variant has its own decoder; all are the Linux "rc5" one.
#include "protocols/family.h"
#include "protocols/frame_builder.h"
#include "protocols/frame_match.h"
#include "protocols/halves.h"

namespace nolu_tool {
namespace rc5 {
namespace {

constexpr uint32_t kUnit = 889;
// RC5X's space after its 8th bit.
constexpr uint32_t kRc5xSpace = 4 * kUnit;
constexpr uint32_t kTrailer = 10 * kUnit;
// The Linux decoder's margin, and the space after which it takes a frame
// as ended.
constexpr int64_t kMargin = kUnit / 2;
constexpr uint32_t kEndSpace = 6 * kUnit;

std::vector<uint32_t> encode(const Scancode &code) {
  ProtocolId id = code.protocol->id;
  uint32_t s = code.value;
  Frame f;
  uint32_t t = code.toggle ? 1 : 0;
  if (id == ProtocolId::Rc5) {
    uint32_t bits = 1u << 13 | (((s >> 6) & 1) ^ 1) << 12 | t << 11 |
                    ((s >> 8) & 0x1F) << 6 | (s & 0x3F);
    f.manchester(bits, 14, kUnit, false);
  } else if (id == ProtocolId::Rc5x20) {
    uint32_t head =
        1u << 7 | (((s >> 14) & 1) ^ 1) << 6 | t << 5 | ((s >> 16) & 0x1F);
    f.manchester(head, 8, kUnit, false);
    f.space(kRc5xSpace);
    f.manchester(((s >> 8) & 0x3F) << 6 | (s & 0x3F), 12, kUnit, false);
  } else {  // rc5_sz: S1, scancode bit 13, T, 12 bits.
    uint32_t bits = 1u << 14 | ((s >> 13) & 1) << 13 | t << 12 | (s & 0xFFF);
    f.manchester(bits, 15, kUnit, false);
  }
  return f.take();
}

// rc5 where the value fits its mask, else rc5x_20.
const Protocol *keymap_variant(uint32_t value) {
  return narrowest({ProtocolId::Rc5, ProtocolId::Rc5x20}, value);
}

}  // namespace

const Family kFamily = {"rc5",  kUnit,   kTrailer,
                        encode, nullptr, keymap_variant};

namespace {

bool match_variant(const Events &ev, size_t i, ProtocolId id, FrameMatch *m) {
  unsigned count = id == ProtocolId::Rc5     ? 14
                   : id == ProtocolId::Rc5Sz ? 15
                                             : 20;
  Halves h(ev, i);
  if (!h.take(true, kUnit, kMargin)) return false;
  uint32_t bits = 1;
  for (unsigned k = 1; k < count; ++k) {
    if (id == ProtocolId::Rc5x20 && k == 8 &&
        !h.take(false, kRc5xSpace, kMargin))
      return false;
    bool one;
    if (!h.bit(kUnit, kMargin, false, &one)) return false;
    bits = bits << 1 | (one ? 1 : 0);
  }
  if (!geq(h.space_after(kUnit, kMargin), kEndSpace, kMargin)) return false;
  m->end = h.index();
  switch (id) {
    case ProtocolId::Rc5:
      m->add(id,
             ((bits >> 6) & 0x1F) << 8 | (((bits >> 12) & 1) ^ 1) << 6 |
                 (bits & 0x3F),
             (bits >> 11) & 1, true);
      break;
    case ProtocolId::Rc5Sz:
      m->add(id, ((bits >> 13) & 1) << 13 | (bits & 0xFFF), (bits >> 12) & 1,
             true);
      break;
    default:
      m->add(id,
             ((bits >> 12) & 0x1F) << 16 | (((bits >> 18) & 1) ^ 1) << 14 |
                 ((bits >> 6) & 0x3F) << 8 | (bits & 0x3F),
             (bits >> 17) & 1, true);
      break;
  }
  return true;
}

bool match_rc5(const Events &ev, size_t i, FrameMatch *m) {
  return match_variant(ev, i, ProtocolId::Rc5, m);
}
bool match_rc5x(const Events &ev, size_t i, FrameMatch *m) {
  return match_variant(ev, i, ProtocolId::Rc5x20, m);
}
bool match_rc5_sz(const Events &ev, size_t i, FrameMatch *m) {
  return match_variant(ev, i, ProtocolId::Rc5Sz, m);
}

// Without a header, a frame must follow the silence that ends one.
constexpr int64_t kSilenceBefore = kEndSpace - kMargin;

}  // namespace

// A frame starts with a mark of one half or two (the start bit's second
// half, and the first half of a second start bit of 0).
constexpr int64_t kFirstMarkLow = kUnit - kMargin;
constexpr int64_t kFirstMarkHigh = 2 * kUnit + kMargin;

const FrameDecoder kRc5Decoder = {match_rc5, nullptr, kSilenceBefore,
                                  kFirstMarkLow, kFirstMarkHigh};
const FrameDecoder kRc5x20Decoder = {match_rc5x, nullptr, kSilenceBefore,
                                     kFirstMarkLow, kFirstMarkHigh};
const FrameDecoder kRc5SzDecoder = {match_rc5_sz, nullptr, kSilenceBefore,
                                    kFirstMarkLow, kFirstMarkHigh};

}  // namespace rc5
}  // namespace nolu_tool
