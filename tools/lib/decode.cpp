#include "decode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace nolu_tool {
namespace {

constexpr int64_t kSilence = INT64_C(1) << 40;

// The code's events with a distortion taken out: marks (even indices)
// shortened by delta, spaces lengthened by it. Past the end there is no
// mark and endless silence; so is a space that ends the code.
struct Events {
  const uint32_t *d;
  size_t n;
  int64_t delta;

  static bool is_mark(size_t i) { return i % 2 == 0; }
  int64_t at(size_t i) const {
    if (is_mark(i)) return i < n ? d[i] - delta : -1;
    return i + 1 < n ? d[i] + delta : kSilence;
  }
};

bool eq(int64_t d, int64_t e, int64_t margin) {
  return d > e - margin && d < e + margin;
}
bool geq(int64_t d, int64_t e, int64_t margin) { return d > e - margin; }

struct Candidate {
  ProtocolId id;
  uint32_t value;
  bool toggle;
  bool linux_choice;
};

struct FrameMatch {
  size_t end = 0;  // index of the space that ends the frame
  Candidate candidates[3];
  unsigned count = 0;
  void add(ProtocolId id, uint32_t value, bool toggle, bool linux_choice) {
    candidates[count++] = {id, value, toggle, linux_choice};
  }
  const Candidate &chosen() const {
    for (unsigned i = 0; i < count; ++i)
      if (candidates[i].linux_choice) return candidates[i];
    return candidates[0];
  }
};

// Pulse-distance bits: a mark, then a space whose length is the bit. The
// first bit received lands in bit 0.
bool read_pulse_distance(const Events &ev, size_t *i, unsigned count,
                         int64_t mark, int64_t zero, int64_t one,
                         int64_t margin, uint64_t *bits) {
  uint64_t out = 0;
  for (unsigned k = 0; k < count; ++k) {
    if (!eq(ev.at(*i), mark, margin)) return false;
    int64_t space = ev.at(*i + 1);
    if (eq(space, one, margin))
      out |= uint64_t{1} << k;
    else if (!eq(space, zero, margin))
      return false;
    *i += 2;
  }
  *bits = out;
  return true;
}

uint32_t field(uint64_t bits, unsigned first, unsigned count) {
  return static_cast<uint32_t>((bits >> first) & ((uint64_t{1} << count) - 1));
}

// Bits received first-to-last in bits 0..count-1, as a number whose most
// significant bit came first.
uint32_t msb_first(uint64_t bits, unsigned count) {
  uint32_t out = 0;
  for (unsigned k = 0; k < count; ++k) out = out << 1 | ((bits >> k) & 1);
  return out;
}

// --- NEC family and Sanyo ------------------------------------------------

bool match_nec_bits(const Events &ev, size_t i, FrameMatch *m) {
  uint64_t bits;
  if (!read_pulse_distance(ev, &i, 32, 563, 563, 1689, 281, &bits))
    return false;
  if (!eq(ev.at(i), 563, 281) || !geq(ev.at(i + 1), 5630, 281)) return false;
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

bool match_nec(const Events &ev, size_t i, FrameMatch *m) {
  int64_t header = ev.at(i);
  // The Linux decoder also takes an 8-unit header mark.
  if (!eq(header, 9008, 1126) && !eq(header, 4504, 281)) return false;
  if (!eq(ev.at(i + 1), 4504, 563)) return false;
  return match_nec_bits(ev, i + 2, m);
}

// NEC's repeat frame, or the repeat that follows a frame with an 8-unit
// header: 4504/4504, one bit, a 563 mark.
bool match_nec_repeat(const Events &ev, size_t i, size_t *end) {
  if (eq(ev.at(i), 9008, 1126) && eq(ev.at(i + 1), 2252, 281) &&
      eq(ev.at(i + 2), 563, 281) && geq(ev.at(i + 3), 5630, 281)) {
    *end = i + 3;
    return true;
  }
  if (eq(ev.at(i), 4504, 281) && eq(ev.at(i + 1), 4504, 563) &&
      eq(ev.at(i + 2), 563, 281) &&
      (eq(ev.at(i + 3), 563, 281) || eq(ev.at(i + 3), 1689, 281)) &&
      eq(ev.at(i + 4), 563, 281) && geq(ev.at(i + 5), 5630, 281)) {
    *end = i + 5;
    return true;
  }
  return false;
}

bool match_sanyo(const Events &ev, size_t i, FrameMatch *m) {
  if (!eq(ev.at(i), 9008, 281) || !eq(ev.at(i + 1), 4504, 281)) return false;
  i += 2;
  uint64_t bits;
  if (!read_pulse_distance(ev, &i, 42, 563, 563, 1689, 281, &bits))
    return false;
  if (!eq(ev.at(i), 563, 281) || !geq(ev.at(i + 1), 5630, 281)) return false;
  uint32_t address = field(bits, 0, 13), command = field(bits, 26, 8);
  if (field(bits, 34, 8) != (~command & 0xFF)) return false;
  m->add(ProtocolId::Sanyo, address << 8 | command, false, true);
  m->end = i + 1;
  return true;
}

// Sanyo's repeat: the header, one mark, a space of about 150 units.
bool match_sanyo_repeat(const Events &ev, size_t i, size_t *end) {
  if (!eq(ev.at(i), 9008, 281) || !eq(ev.at(i + 1), 4504, 281) ||
      !eq(ev.at(i + 2), 563, 281) || !geq(ev.at(i + 3), 84450, 281))
    return false;
  *end = i + 3;
  return true;
}

// --- JVC -------------------------------------------------------------------

bool match_jvc_bits(const Events &ev, size_t i, FrameMatch *m) {
  uint64_t bits;
  if (!read_pulse_distance(ev, &i, 16, 525, 525, 1575, 262, &bits))
    return false;
  if (!eq(ev.at(i), 525, 262) || !geq(ev.at(i + 1), 18375, 262)) return false;
  m->add(ProtocolId::Jvc, field(bits, 0, 8) << 8 | field(bits, 8, 8), false,
         true);
  m->end = i + 1;
  return true;
}

bool match_jvc(const Events &ev, size_t i, FrameMatch *m) {
  if (!eq(ev.at(i), 8400, 262) || !eq(ev.at(i + 1), 4200, 262)) return false;
  return match_jvc_bits(ev, i + 2, m);
}

// --- Sony ------------------------------------------------------------------

bool match_sony(const Events &ev, size_t i, FrameMatch *m) {
  if (!eq(ev.at(i), 2400, 300)) return false;
  ++i;
  uint64_t bits = 0;
  unsigned count = 0;
  for (;;) {
    int64_t space = ev.at(i);
    // The frame ends where what is left of a space, after the bit space,
    // is a trailer.
    if (count > 0 && geq(space - 600, 6000, 300)) break;
    if (!eq(space, 600, 300) || count == 20) return false;
    int64_t mark = ev.at(i + 1);
    if (eq(mark, 1200, 300))
      bits |= uint64_t{1} << count;
    else if (!eq(mark, 600, 300))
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

// --- Manchester codes (RC5, RC6) ----------------------------------------

// Reads a Manchester code half-bit by half-bit: a long event is used up one
// half at a time, and what is left of it that is too short for another
// half is dropped, as the Linux decoders do.
class Halves {
 public:
  Halves(const Events &ev, size_t i) : ev_(&ev), i_(i), rem_(ev.at(i)) {}

  // The level of the next half: true for a mark.
  bool next_is_mark(int64_t half, int64_t margin) {
    skip_rest(half, margin);
    return Events::is_mark(i_);
  }
  bool take(bool mark, int64_t half, int64_t margin) {
    skip_rest(half, margin);
    if (Events::is_mark(i_) != mark || rem_ <= half - margin) return false;
    rem_ -= half;
    fresh_ = false;
    return true;
  }
  // A whole event of about `length`.
  bool take_event(bool mark, int64_t length, int64_t margin) {
    if (!fresh_) {
      if (rem_ > margin) return false;
      advance();
    }
    if (Events::is_mark(i_) != mark || !eq(rem_, length, margin)) return false;
    advance();
    return true;
  }
  // One bit: two halves of opposite level; true in *one when the first is
  // the level a 1 starts with.
  bool bit(int64_t half, int64_t margin, bool one_mark_first, bool *one) {
    bool first = next_is_mark(half, margin);
    if (!take(first, half, margin) || !take(!first, half, margin)) return false;
    *one = first == one_mark_first;
    return true;
  }
  // The space after the last half taken, or -1 when a mark follows.
  int64_t space_after(int64_t half, int64_t margin) {
    skip_rest(half, margin);
    return Events::is_mark(i_) ? -1 : rem_;
  }
  size_t index() const { return i_; }

 private:
  void advance() {
    ++i_;
    rem_ = ev_->at(i_);
    fresh_ = true;
  }
  void skip_rest(int64_t half, int64_t margin) {
    if (!fresh_ && rem_ <= half - margin) advance();
  }
  const Events *ev_;
  size_t i_;
  int64_t rem_;
  bool fresh_ = true;
};

// RC5 family: 889 half-bits, a 1 is space-then-mark; the first start bit's
// space is idle line. rc5x_20 has a 3556 space after the 8th bit.
bool match_rc5_variant(const Events &ev, size_t i, ProtocolId id,
                       FrameMatch *m) {
  unsigned count = id == ProtocolId::Rc5     ? 14
                   : id == ProtocolId::Rc5Sz ? 15
                                             : 20;
  Halves h(ev, i);
  if (!h.take(true, 889, 444)) return false;
  uint32_t bits = 1;
  for (unsigned k = 1; k < count; ++k) {
    if (id == ProtocolId::Rc5x20 && k == 8 && !h.take(false, 3556, 444))
      return false;
    bool one;
    if (!h.bit(889, 444, false, &one)) return false;
    bits = bits << 1 | (one ? 1 : 0);
  }
  if (!geq(h.space_after(889, 444), 5334, 444)) return false;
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
  return match_rc5_variant(ev, i, ProtocolId::Rc5, m);
}
bool match_rc5x(const Events &ev, size_t i, FrameMatch *m) {
  return match_rc5_variant(ev, i, ProtocolId::Rc5x20, m);
}
bool match_rc5_sz(const Events &ev, size_t i, FrameMatch *m) {
  return match_rc5_variant(ev, i, ProtocolId::Rc5Sz, m);
}

// RC6: leader 2664/888, start bit 1, mode (000 or 110), the trailer bit of
// 888 halves, then the data; a 1 is mark-then-space, halves of 444.
bool match_rc6(const Events &ev, size_t i, FrameMatch *m) {
  Halves h(ev, i);
  if (!h.take_event(true, 2664, 444) || !h.take_event(false, 888, 222))
    return false;
  bool one;
  if (!h.bit(444, 222, true, &one) || !one) return false;
  unsigned mode = 0;
  for (int k = 0; k < 3; ++k) {
    if (!h.bit(444, 222, true, &one)) return false;
    mode = mode << 1 | (one ? 1 : 0);
  }
  bool trailer;
  if (!h.bit(888, 222, true, &trailer)) return false;
  if (mode != 0 && (mode != 6 || trailer)) return false;
  unsigned most = mode == 0 ? 16 : 32;
  uint32_t data = 0;
  unsigned count = 0;
  for (;;) {
    Halves peek = h;
    if (geq(peek.space_after(444, 222), 2664, 222)) {
      h = peek;
      break;
    }
    if (count == most || !h.bit(444, 222, true, &one)) return false;
    data = data << 1 | (one ? 1 : 0);
    ++count;
  }
  m->end = h.index();
  if (mode == 0) {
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
  if (mce) m->add(ProtocolId::Rc6Mce, data & ~0x8000u, data & 0x8000, true);
  m->add(ProtocolId::Rc6_6a32, data, false, !mce);
  return true;
}

// --- Sharp -------------------------------------------------------------------

// One half: 15 bits of a 320 mark and a space, told apart by the whole bit
// period (1000 or 2000 µs), then a 320 mark.
bool read_sharp_half(const Events &ev, size_t *i, uint32_t *bits) {
  uint32_t out = 0;
  for (unsigned k = 0; k < 15; ++k) {
    int64_t mark = ev.at(*i);
    if (!eq(mark, 320, 160)) return false;
    int64_t period = mark + ev.at(*i + 1);
    // Nearer to 2000 is a 1 (the ±640 windows overlap between 1360 and
    // 1640).
    if (period > 1500 && eq(period, 2000, 640))
      out |= 1u << k;
    else if (!eq(period, 1000, 640))
      return false;
    *i += 2;
  }
  if (!eq(ev.at(*i), 320, 160)) return false;
  ++*i;
  *bits = out;
  return true;
}

bool match_sharp(const Events &ev, size_t i, FrameMatch *m) {
  uint32_t first, second;
  if (!read_sharp_half(ev, &i, &first) || !eq(ev.at(i), 40000, 10000))
    return false;
  ++i;
  if (!read_sharp_half(ev, &i, &second) || !geq(ev.at(i), 5000, 160))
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

// --- Xbox DVD --------------------------------------------------------------

bool match_xbox_dvd(const Events &ev, size_t i, FrameMatch *m) {
  if (!eq(ev.at(i), 4000, 200) || !eq(ev.at(i + 1), 3900, 200)) return false;
  i += 2;
  uint64_t bits;
  if (!read_pulse_distance(ev, &i, 24, 550, 900, 1900, 200, &bits))
    return false;
  // The frame ends on its 550 mark; what follows must not be a bit space.
  if (!eq(ev.at(i), 550, 200) || !geq(ev.at(i + 1), 1900 + 200, 0))
    return false;
  uint32_t word = msb_first(bits, 24);
  uint32_t s = word & 0xFFF;
  if ((word >> 12) != (~s & 0xFFF)) return false;
  m->add(ProtocolId::XboxDvd, s, false, true);
  m->end = i + 1;
  return true;
}

// --- RC-MM -------------------------------------------------------------------

bool match_rc_mm(const Events &ev, size_t i, FrameMatch *m) {
  static const int64_t kSymbolSpace[4] = {278, 444, 611, 778};
  if (!eq(ev.at(i), 417, 166) || !eq(ev.at(i + 1), 278, 166)) return false;
  i += 2;
  uint32_t bits = 0;
  unsigned symbols = 0;
  for (;;) {
    if (!eq(ev.at(i), 166, 83)) return false;
    int64_t space = ev.at(i + 1);
    int symbol = -1;
    for (int s = 0; s < 4; ++s)
      if (eq(space, kSymbolSpace[s], 83)) symbol = s;
    if (symbol < 0) {
      // The message ends where a space is longer than any symbol's.
      if (!geq(space, 778 + 83, 0)) return false;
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
      // Unless bits 18 and 19 are both set, bit 15 is the toggle bit.
      if (((bits >> 18) & 3) != 3) {
        toggle = (bits & 0x8000) != 0;
        bits &= ~0x8000u;
      }
      m->add(ProtocolId::RcMm32, bits, toggle, true);
      break;
    }
    default: return false;
  }
  m->end = i + 1;
  return true;
}

// --- The decoders ------------------------------------------------------------

using FrameMatcher = bool (*)(const Events &, size_t, FrameMatch *);
// A repeat frame of the protocol's own (not a copy of the frame).
using RepeatMatcher = bool (*)(const Events &, size_t, const Candidate &,
                               size_t *);

bool nec_repeat(const Events &ev, size_t i, const Candidate &, size_t *end) {
  return match_nec_repeat(ev, i, end);
}
bool sanyo_repeat(const Events &ev, size_t i, const Candidate &, size_t *end) {
  return match_sanyo_repeat(ev, i, end);
}
bool jvc_repeat(const Events &ev, size_t i, const Candidate &frame,
                size_t *end) {
  FrameMatch m;
  if (!match_jvc_bits(ev, i, &m) || m.chosen().value != frame.value)
    return false;
  *end = m.end;
  return true;
}

struct Decoder {
  FrameMatcher frame;
  RepeatMatcher repeat;
  // Codes without a header must follow silence of at least this long (the
  // decoder's own end-of-frame space); 0 for codes with a header.
  int64_t silence_before_us;
};

const Decoder kDecoders[] = {
    {match_nec, nec_repeat, 0},
    {match_rc5, nullptr, 5334 - 444},
    {match_rc5x, nullptr, 5334 - 444},
    {match_rc5_sz, nullptr, 5334 - 444},
    {match_rc6, nullptr, 0},
    {match_sony, nullptr, 0},
    {match_jvc, jvc_repeat, 0},
    {match_sanyo, sanyo_repeat, 0},
    {match_sharp, nullptr, 5000 - 160},
    {match_xbox_dvd, nullptr, 0},
    {match_rc_mm, nullptr, 778 + 83},
};

// Tries every distortion from none to the most allowed.
template <typename Match>
bool with_distortion(const uint32_t *d, size_t n, Match match,
                     uint32_t *distortion) {
  for (int64_t delta = 0; delta <= kMaxDistortionUs;
       delta += kDistortionStepUs) {
    Events ev{d, n, delta};
    if (match(ev)) {
      *distortion = static_cast<uint32_t>(delta);
      return true;
    }
  }
  return false;
}

bool same(const Candidate &a, const Candidate &b) {
  return a.id == b.id && a.value == b.value && a.toggle == b.toggle;
}

// How far a decoded frame lies from what its encoder sends (`sent`): the
// mean difference per entry, the distortion taken out.
double misfit(const uint32_t *d, size_t n, size_t begin, size_t end,
              int64_t delta, const std::vector<uint32_t> &sent) {
  if (end - begin != sent.size() || end > n) return 1e12;
  double sum = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    int64_t got = d[begin + i];
    got += i % 2 == 0 ? -delta : delta;
    sum += static_cast<double>(std::llabs(got - int64_t{sent[i]}));
  }
  return sum / static_cast<double>(sent.size());
}

// Of chosen messages of different decoders that overlap, only the one
// whose first frame fits best (fit[i], the misfit of all[i]) stays chosen.
void choose_among_overlaps(const std::vector<double> &fit,
                           std::vector<Decoded> *all) {
  for (size_t i = 0; i < all->size(); ++i) {
    Decoded &a = (*all)[i];
    for (size_t j = i + 1; j < all->size() && a.linux_choice; ++j) {
      Decoded &b = (*all)[j];
      if (!b.linux_choice || a.code.protocol->family == b.code.protocol->family)
        continue;
      bool overlap = a.begin < b.end && b.begin < a.end;
      if (!overlap) continue;
      if (fit[j] < fit[i])
        a.linux_choice = false;
      else
        b.linux_choice = false;
    }
  }
}

}  // namespace

std::vector<Decoded> decode_all(const Code &code, bool starts_with_space) {
  const uint32_t *d = code.durations_us.data();
  size_t n = code.durations_us.size();
  if (starts_with_space && n > 0) {
    ++d;
    --n;
  }
  std::vector<Decoded> out;
  // The misfit of each entry of `out`: that of its frame's chosen reading.
  std::vector<double> fits;
  // The frame last encoded for a misfit, and what its encoder sends.
  Candidate encoded{};
  bool have_encoded = false;
  std::vector<uint32_t> sent;
  for (const Decoder &decoder : kDecoders) {
    for (size_t pos = 0; pos < n; pos += 2) {
      if (decoder.silence_before_us && pos > 0 &&
          uint64_t{d[pos - 1]} + kMaxDistortionUs <=
              static_cast<uint64_t>(decoder.silence_before_us))
        continue;
      // Of the distortions that make the frame match, the one that leaves
      // it nearest to what its encoder sends.
      FrameMatch frame;
      uint32_t distortion = 0;
      double best = -1;
      for (int64_t delta = 0; delta <= kMaxDistortionUs;
           delta += kDistortionStepUs) {
        FrameMatch m;
        if (!decoder.frame(Events{d, n, delta}, pos, &m)) continue;
        const Candidate &c = m.chosen();
        if (!have_encoded || !same(c, encoded)) {
          sent =
              encode(Scancode{&protocol(c.id), c.value, c.toggle}).durations_us;
          encoded = c;
          have_encoded = true;
        }
        double fit = misfit(d, n, pos, m.end, delta, sent);
        if (best < 0 || fit < best) {
          best = fit;
          frame = m;
          distortion = static_cast<uint32_t>(delta);
        }
      }
      if (best < 0) continue;
      const Candidate &chosen = frame.chosen();
      size_t end = frame.end;
      unsigned repeats = 0;
      for (;;) {
        size_t next = end + 1;
        if (next >= n) break;
        size_t repeat_end = 0;
        uint32_t unused;
        bool found = with_distortion(
            d, n,
            [&](const Events &ev) {
              if (decoder.repeat &&
                  decoder.repeat(ev, next, chosen, &repeat_end))
                return true;
              FrameMatch again;
              if (!decoder.frame(ev, next, &again) ||
                  !same(again.chosen(), chosen))
                return false;
              repeat_end = again.end;
              return true;
            },
            &unused);
        if (!found) break;
        ++repeats;
        end = repeat_end;
      }
      for (unsigned k = 0; k < frame.count; ++k) {
        const Candidate &c = frame.candidates[k];
        Decoded decoded;
        decoded.code.protocol = &protocol(c.id);
        decoded.code.value = c.value;
        decoded.code.toggle = c.toggle;
        decoded.linux_choice = c.linux_choice;
        decoded.begin = pos + (starts_with_space ? 1 : 0);
        decoded.frame_end = frame.end + (starts_with_space ? 1 : 0);
        decoded.end = end + (starts_with_space ? 1 : 0);
        decoded.repeats = repeats;
        decoded.distortion_us = distortion;
        out.push_back(decoded);
        fits.push_back(best);
      }
      pos = end - end % 2;  // the loop steps on to the next mark
    }
  }
  choose_among_overlaps(fits, &out);
  // Every protocol pointer points into the one table, so their order is
  // the table's.
  std::stable_sort(
      out.begin(), out.end(), [](const Decoded &a, const Decoded &b) {
        if (a.begin != b.begin) return a.begin < b.begin;
        return std::less<const Protocol *>()(a.code.protocol, b.code.protocol);
      });
  return out;
}

std::vector<Decoded> decode_messages(const Code &code, bool starts_with_space) {
  std::vector<Decoded> out;
  for (const Decoded &d : decode_all(code, starts_with_space))
    if (d.linux_choice) out.push_back(d);
  return out;
}

bool decode(const Code &code, Decoded *out, bool starts_with_space) {
  std::vector<Decoded> messages = decode_messages(code, starts_with_space);
  if (messages.empty()) return false;
  *out = messages.front();
  return true;
}

std::string format_decoded(const Decoded &decoded) {
  std::string out = format_scancode(decoded.code);
  if (decoded.code.protocol->has_toggle)
    out += decoded.code.toggle ? " toggle 1" : " toggle 0";
  if (decoded.repeats) out += " repeat " + std::to_string(decoded.repeats);
  return out;
}

namespace {

std::vector<DurationCluster> cluster(std::vector<uint32_t> values) {
  std::sort(values.begin(), values.end());
  std::vector<DurationCluster> out;
  uint64_t sum = 0;
  for (uint32_t v : values) {
    if (out.empty() ||
        v > static_cast<uint64_t>(out.back().min_us) * 5 / 4 + 50) {
      if (!out.empty())
        out.back().typical_us = static_cast<uint32_t>(
            (sum + out.back().count / 2) / out.back().count);
      out.push_back({v, v, v, 0});
      sum = 0;
    }
    out.back().max_us = v;
    ++out.back().count;
    sum += v;
  }
  if (!out.empty())
    out.back().typical_us =
        static_cast<uint32_t>((sum + out.back().count / 2) / out.back().count);
  return out;
}

std::string format_clusters(const std::vector<DurationCluster> &clusters) {
  std::string out;
  for (const DurationCluster &c : clusters) {
    char text[96];
    if (c.min_us == c.max_us)
      std::snprintf(text, sizeof text, "%s%u us x%zu", out.empty() ? "" : ", ",
                    c.typical_us, c.count);
    else
      std::snprintf(text, sizeof text, "%s%u us x%zu (%u-%u)",
                    out.empty() ? "" : ", ", c.typical_us, c.count, c.min_us,
                    c.max_us);
    out += text;
  }
  return out.empty() ? "none" : out;
}

}  // namespace

CodeShape code_shape(const Code &code) {
  CodeShape shape;
  shape.entries = code.durations_us.size();
  shape.carrier_hz = code.carrier_hz;
  shape.timeout_us = code.timeout_us;
  std::vector<uint32_t> marks, spaces;
  shape.total_us = total_us(code.durations_us);
  for (size_t i = 0; i < code.durations_us.size(); ++i) {
    (i % 2 == 0 ? marks : spaces).push_back(code.durations_us[i]);
  }
  shape.marks = cluster(marks);
  shape.spaces = cluster(spaces);
  return shape;
}

std::string format_shape(const CodeShape &shape) {
  std::string out = std::to_string(shape.entries) + " entries, " +
                    std::to_string(shape.total_us) + " us in all, ";
  out += shape.carrier_hz
             ? "carrier " + std::to_string(shape.carrier_hz) + " Hz"
             : std::string("no carrier given");
  if (shape.timeout_us)
    out += ", timeout " + std::to_string(shape.timeout_us) + " us";
  out += "\nmarks:  " + format_clusters(shape.marks);
  out += "\nspaces: " + format_clusters(shape.spaces) + "\n";
  return out;
}

}  // namespace nolu_tool
