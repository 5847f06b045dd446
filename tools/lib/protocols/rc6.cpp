// RC6 mode 0 and mode 6A (20, 24 and 32 bits, and MCE's 32 bits): a leader,
// then Manchester with halves of 444 µs, most significant bit first, a 1
// mark-then-space: the start bit 1, three mode bits, the trailer bit with
// halves twice as long (the toggle in mode 0, 0 in mode 6A), the data bits.
#include "protocols/family.h"
#include "protocols/frame_builder.h"
#include "protocols/frame_match.h"
#include "protocols/halves.h"

namespace nolu_tool {
namespace rc6 {
namespace {

constexpr uint32_t kUnit = 444;
constexpr uint32_t kLeaderMark = 6 * kUnit, kLeaderSpace = 2 * kUnit;
constexpr uint32_t kTrailerBitHalf = 2 * kUnit;
constexpr unsigned kMode0 = 0, kMode6A = 6;
// The encoder's space after a frame; the Linux decoder ends a frame on a
// space as long.
constexpr uint32_t kTrailer = 6 * kUnit;
// The Linux decoder's margins: half a unit, a whole one on the leader mark
// (or its spread, where that is wider).
constexpr int64_t kMargin = kUnit / 2;
constexpr int64_t kLeaderMarkMargin = margin_us(kLeaderMark, kUnit);
// MCE's toggle bit, in its scancode.
constexpr uint32_t kMceToggle = 0x8000;

std::vector<uint32_t> encode(const Scancode &code) {
  ProtocolId id = code.protocol->id;
  uint32_t s = code.value;
  Frame f;
  f.mark(kLeaderMark);
  f.space(kLeaderSpace);
  f.manchester(1, 1, kUnit, true);
  bool mode0 = id == ProtocolId::Rc6_0;
  f.manchester(mode0 ? kMode0 : kMode6A, 3, kUnit, true);
  f.manchester(mode0 && code.toggle ? 1 : 0, 1, kTrailerBitHalf, true);
  switch (id) {
    case ProtocolId::Rc6_0: f.manchester(s & 0xFFFF, 16, kUnit, true); break;
    case ProtocolId::Rc6_6a20:
      f.manchester(s & 0xFFFFF, 20, kUnit, true);
      break;
    case ProtocolId::Rc6_6a24:
      f.manchester(s & 0xFFFFFF, 24, kUnit, true);
      break;
    case ProtocolId::Rc6Mce:
      f.manchester((s & ~kMceToggle) | (code.toggle ? kMceToggle : 0), 32,
                   kUnit, true);
      break;
    default: f.manchester(s, 32, kUnit, true); break;
  }
  return f.take();
}

// rc6_6a_32 and rc6_mce are swapped by the customer code.
bool rewrite(Scancode *code, std::string *error) {
  ProtocolId id = code->protocol->id;
  bool mce = is_mce_customer(code->value);
  if (id == ProtocolId::Rc6_6a32 && mce) {
    code->protocol = &protocol(ProtocolId::Rc6Mce);
    code->toggle = (code->value & kMceToggle) != 0;
    code->value &= ~kMceToggle;
  } else if (id == ProtocolId::Rc6Mce && !mce) {
    code->protocol = &protocol(ProtocolId::Rc6_6a32);
    code->toggle = false;
  } else if (id == ProtocolId::Rc6Mce && (code->value & kMceToggle)) {
    *error = format_scancode(*code) +
             ": bit 15 of an rc6_mce scancode is the toggle bit; give the "
             "scancode with it clear (" +
             hex(code->value & ~kMceToggle, 8) + ")";
    return false;
  }
  return true;
}

// rc6_mce for MCE customers, else the narrowest variant the value fits.
const Protocol *keymap_variant(uint32_t value) {
  if (is_mce_customer(value)) return &protocol(ProtocolId::Rc6Mce);
  return narrowest({ProtocolId::Rc6_0, ProtocolId::Rc6_6a20,
                    ProtocolId::Rc6_6a24, ProtocolId::Rc6_6a32},
                   value);
}

}  // namespace

const Family kFamily = {"rc6",   kUnit,          kTrailer, encode,
                        nullptr, keymap_variant, rewrite};

namespace {

bool match(const Events &ev, size_t i, FrameMatch *m) {
  Halves h(ev, i);
  if (!h.take_event(true, kLeaderMark, kLeaderMarkMargin) ||
      !h.take_event(false, kLeaderSpace, kMargin))
    return false;
  bool one;
  if (!h.bit(kUnit, kMargin, true, &one) || !one) return false;
  unsigned mode = 0;
  for (int k = 0; k < 3; ++k) {
    if (!h.bit(kUnit, kMargin, true, &one)) return false;
    mode = mode << 1 | (one ? 1 : 0);
  }
  bool trailer;
  if (!h.bit(kTrailerBitHalf, kMargin, true, &trailer)) return false;
  if (mode != kMode0 && (mode != kMode6A || trailer)) return false;
  unsigned most = mode == kMode0 ? 16 : 32;
  uint32_t data = 0;
  unsigned count = 0;
  for (;;) {
    Halves peek = h;
    if (geq(peek.space_after(kUnit, kMargin), kTrailer, kMargin)) {
      h = peek;
      break;
    }
    if (count == most || !h.bit(kUnit, kMargin, true, &one)) return false;
    data = data << 1 | (one ? 1 : 0);
    ++count;
  }
  m->end = h.index();
  if (mode == kMode0) {
    if (count != 16) return false;
    m->add(ProtocolId::Rc6_0, data, trailer, true);
    return true;
  }
  switch (count) {
    case 20: m->add(ProtocolId::Rc6_6a20, data, false, true); return true;
    case 24: m->add(ProtocolId::Rc6_6a24, data, false, true); return true;
    case 32: break;
    default: return false;
  }
  bool mce = is_mce_customer(data);
  if (mce)
    m->add(ProtocolId::Rc6Mce, data & ~kMceToggle, data & kMceToggle, true);
  m->add(ProtocolId::Rc6_6a32, data, false, !mce);
  return true;
}

}  // namespace

const FrameDecoder kDecoder = {match, nullptr, 0,
                               kLeaderMark - kLeaderMarkMargin,
                               kLeaderMark + kLeaderMarkMargin};

}  // namespace rc6

// ir-ctl swaps rc6_mce and rc6_6a_32 on customer 0x800f; the Linux decoder
// also reports 0x8034 and 0x8046 as rc6_mce, so they are swapped too and a
// sent code decodes to what was asked.
bool is_mce_customer(uint32_t s) {
  uint32_t customer = s >> 16;
  return customer == 0x800F || customer == 0x8034 || customer == 0x8046;
}

}  // namespace nolu_tool
