// RC-MM (12, 24 and 32 bits): a header, then two bits a symbol, most
// significant pair first: a short mark and one of four spaces. The symbol
// count tells the variants apart; rc-mm-32 has a toggle bit.
#include "protocols/family.h"
#include "protocols/frame_builder.h"
#include "protocols/frame_match.h"

namespace nolu_tool {
namespace rc_mm {
namespace {

constexpr uint32_t kUnit = 166;
constexpr uint32_t kHeaderMark = 417, kHeaderSpace = 278;
// A symbol's mark, and its space for 00, 01, 10 and 11.
constexpr uint32_t kMark = kUnit;
constexpr uint32_t kSymbolSpace[4] = {278, 444, 611, 778};
constexpr uint32_t kTrailer = 1556;
// The Linux decoder's margin on the header: a unit. Its half a unit on the
// symbol spaces is less than their jitter at 10 %: each space is taken
// within its own jitter (or a receiver's scatter) and half a step of the
// skew tried, which keeps the four spaces' windows apart and also holds a
// clock 5 % off (but not both at once: a 611 µs space with 10 % jitter on
// a clock 5 % slow is 706 µs, a 778 µs one with 10 % jitter 700 µs).
// Marks are taken within their spread or the scatter, which pins the skew.
// A space longer than the longest symbol's with its jitter and the most
// skew ends the message.
constexpr int64_t kHeaderMargin = kUnit;
constexpr int64_t window_us(int64_t e) {
  return (e * kJitterPercent / 100 > kScatterUs ? e * kJitterPercent / 100
                                                : kScatterUs) +
         kSkewStepUs / 2 + 1;
}
constexpr int64_t kMarkWindow = spread_us(kMark) > window_us(kMark)
                                    ? spread_us(kMark)
                                    : window_us(kMark);
constexpr int64_t kEndSpace =
    kSymbolSpace[3] + window_us(kSymbolSpace[3]) + kSkewUs;
static_assert(kSymbolSpace[2] + window_us(kSymbolSpace[2]) <
                  kSymbolSpace[3] - window_us(kSymbolSpace[3]),
              "the symbol spaces' windows overlap");

// Bit 15 of rc-mm-32 is the toggle unless bits 18 and 19 are both set.
constexpr uint32_t kToggle = 0x8000;
bool has_toggle_bit(uint32_t s) { return ((s >> 18) & 3) != 3; }

std::vector<uint32_t> encode(const Scancode &code) {
  ProtocolId id = code.protocol->id;
  uint32_t s = code.value;
  unsigned bits = id == ProtocolId::RcMm12   ? 12
                  : id == ProtocolId::RcMm24 ? 24
                                             : 32;
  if (id == ProtocolId::RcMm32 && code.toggle && has_toggle_bit(s))
    s |= kToggle;
  Frame f;
  f.mark(kHeaderMark);
  f.space(kHeaderSpace);
  for (unsigned i = bits; i >= 2; i -= 2) {
    f.mark(kMark);
    f.space(kSymbolSpace[(s >> (i - 2)) & 3]);
  }
  f.mark(kMark);
  return f.take();
}

const Protocol *keymap_variant(uint32_t value) {
  return narrowest({ProtocolId::RcMm12, ProtocolId::RcMm24, ProtocolId::RcMm32},
                   value);
}

bool rewrite(Scancode *code, std::string *) {
  if (code->protocol->id != ProtocolId::RcMm32) return true;
  if (!has_toggle_bit(code->value)) {
    code->toggle = false;  // this form has no toggle bit
  } else if (code->value & kToggle) {
    code->toggle = true;
    code->value &= ~kToggle;
  }
  return true;
}

}  // namespace

const Family kFamily = {"rc-mm", kUnit,          kTrailer, encode,
                        nullptr, keymap_variant, rewrite};

namespace {

bool match(const Events &ev, size_t i, FrameMatch *m) {
  if (!eq(ev.at(i), kHeaderMark, kHeaderMargin) ||
      !eq(ev.at(i + 1), kHeaderSpace, kHeaderMargin))
    return false;
  i += 2;
  uint32_t bits = 0;
  unsigned symbols = 0;
  for (;;) {
    if (!eq(ev.at(i), kMark, kMarkWindow)) return false;
    int64_t space = ev.at(i + 1);
    int symbol = -1;
    for (int s = 0; s < 4; ++s)
      if (eq(space, kSymbolSpace[s], window_us(kSymbolSpace[s]))) symbol = s;
    if (symbol < 0) {
      if (!geq(space, kEndSpace, 0)) return false;
      break;
    }
    if (symbols == 16) return false;
    bits = bits << 2 | static_cast<uint32_t>(symbol);
    ++symbols;
    i += 2;
  }
  switch (symbols) {
    case 6: m->add(ProtocolId::RcMm12, bits, false, true); break;
    case 12: m->add(ProtocolId::RcMm24, bits, false, true); break;
    case 16: {
      bool toggle = false;
      if (has_toggle_bit(bits)) {
        toggle = (bits & kToggle) != 0;
        bits &= ~kToggle;
      }
      m->add(ProtocolId::RcMm32, bits, toggle, true);
      break;
    }
    default: return false;
  }
  m->end = i + 1;
  return true;
}

}  // namespace

const FrameDecoder kDecoder = {match, nullptr, kEndSpace,
                               kHeaderMark - kHeaderMargin,
                               kHeaderMark + kHeaderMargin};

}  // namespace rc_mm
}  // namespace nolu_tool
