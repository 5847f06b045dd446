#include "protocols.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace nolu_tool {
namespace {

// Frame periods (start of one frame to the start of the next) where the
// IRP descriptions give them: NEC1 108 ms, RC5 114 ms, RC6 and MCE 107 ms,
// RC6-6-20 a 100 ms gap, Sony 45 ms, JVC 59.08 ms then 46.42 ms for the
// header-less repeats. Sanyo, RC-MM and Xbox DVD have no published period:
// for them the period is the Linux key-release timer (125, 114 and 64 ms),
// which keeps a held key held; Sanyo's period also leaves the space of
// about 150 units its decoder wants after a repeat frame. Sharp frames are
// separated by the encoder's 40 ms space, the same as between the two halves.
// RC6 mode 6A with 24 bits has no IRP entry of its own and takes the MCE
// period.
//
// max_entries is the most entries the encoder makes for one frame as sent,
// toggle bit included. It equals ir-ctl's "max edges" except for rc5 and
// rc5_sz (27 and 29: ir-ctl's 25 and 27 hold with the toggle bit clear),
// rc5x_20 and the rc6 mode 6A variants (one less than ir-ctl's 40, 52, 60
// and 76) and xbox-dvd (51; ir-ctl allows 68).
// Built on first use, so that other files' static initialisers may use it.
const std::vector<Protocol> &table() {
  static const std::vector<Protocol> kTable = {
      // id, name, family, mask, carrier, max entries, unit, trailer,
      // period, repeat period, repeat gap, repeat kind, default repeats,
      // toggle
      {ProtocolId::Nec, "nec", "nec", 0xFFFF, 38000, 67, 563, 5630, 108000,
       108000, 0, RepeatKind::NecRepeat, 0, false},
      {ProtocolId::Necx, "necx", "nec", 0xFFFFFF, 38000, 67, 563, 5630, 108000,
       108000, 0, RepeatKind::NecRepeat, 0, false},
      {ProtocolId::Nec32, "nec32", "nec", 0xFFFFFFFF, 38000, 67, 563, 5630,
       108000, 108000, 0, RepeatKind::NecRepeat, 0, false},
      {ProtocolId::Rc5, "rc5", "rc5", 0x1F7F, 36000, 27, 889, 8890, 114000,
       114000, 0, RepeatKind::WholeFrame, 0, true},
      {ProtocolId::Rc5x20, "rc5x_20", "rc5", 0x1F7F3F, 36000, 39, 889, 8890,
       114000, 114000, 0, RepeatKind::WholeFrame, 0, true},
      {ProtocolId::Rc5Sz, "rc5_sz", "rc5", 0x2FFF, 36000, 29, 889, 8890, 114000,
       114000, 0, RepeatKind::WholeFrame, 0, true},
      {ProtocolId::Rc6_0, "rc6_0", "rc6", 0xFFFF, 36000, 43, 444, 2664, 107000,
       107000, 0, RepeatKind::WholeFrame, 0, true},
      {ProtocolId::Rc6_6a20, "rc6_6a_20", "rc6", 0xFFFFF, 36000, 51, 444, 2664,
       0, 0, 100000, RepeatKind::WholeFrame, 0, false},
      {ProtocolId::Rc6_6a24, "rc6_6a_24", "rc6", 0xFFFFFF, 36000, 59, 444, 2664,
       107000, 107000, 0, RepeatKind::WholeFrame, 0, false},
      {ProtocolId::Rc6_6a32, "rc6_6a_32", "rc6", 0xFFFFFFFF, 36000, 75, 444,
       2664, 107000, 107000, 0, RepeatKind::WholeFrame, 0, false},
      {ProtocolId::Rc6Mce, "rc6_mce", "rc6", 0xFFFF7FFF, 36000, 75, 444, 2664,
       107000, 107000, 0, RepeatKind::WholeFrame, 0, true},
      {ProtocolId::Sony12, "sony12", "sony", 0x1F007F, 40000, 25, 600, 6600,
       45000, 45000, 0, RepeatKind::WholeFrame, 2, false},
      {ProtocolId::Sony15, "sony15", "sony", 0xFF007F, 40000, 31, 600, 6600,
       45000, 45000, 0, RepeatKind::WholeFrame, 2, false},
      {ProtocolId::Sony20, "sony20", "sony", 0x1FFF7F, 40000, 41, 600, 6600,
       45000, 45000, 0, RepeatKind::WholeFrame, 2, false},
      {ProtocolId::Jvc, "jvc", "jvc", 0xFFFF, 38000, 35, 525, 18375, 59080,
       46420, 0, RepeatKind::Headerless, 0, false},
      {ProtocolId::Sanyo, "sanyo", "sanyo", 0x1FFFFF, 38000, 87, 563, 5630,
       125000, 125000, 0, RepeatKind::SanyoRepeat, 0, false},
      {ProtocolId::Sharp, "sharp", "sharp", 0x1FFF, 38000, 63, 40, 40000, 0, 0,
       0, RepeatKind::WholeFrame, 0, false},
      {ProtocolId::XboxDvd, "xbox-dvd", "xbox-dvd", 0xFFF, 38000, 51, 550, 0,
       64000, 64000, 0, RepeatKind::WholeFrame, 0, false},
      {ProtocolId::RcMm12, "rc-mm-12", "rc-mm", 0x0FFF, 36000, 15, 166, 1556,
       114000, 114000, 0, RepeatKind::WholeFrame, 0, false},
      {ProtocolId::RcMm24, "rc-mm-24", "rc-mm", 0xFFFFFF, 36000, 27, 166, 1556,
       114000, 114000, 0, RepeatKind::WholeFrame, 0, false},
      {ProtocolId::RcMm32, "rc-mm-32", "rc-mm", 0xFFFFFFFF, 36000, 35, 166,
       1556, 114000, 114000, 0, RepeatKind::WholeFrame, 0, true},
  };
  return kTable;
}

std::string normalized(const std::string &name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

int mask_digits(uint32_t mask) {
  int digits = 1;
  while (digits < 8 && (mask >> (4 * digits)) != 0) ++digits;
  return digits;
}

// The timings of a pulse-distance frame: a header mark and space (0 for
// none), every bit's mark with the space for a 0 and for a 1, the bit order.
// The closing mark is a bit's mark.
struct PulseDistance {
  uint32_t header_mark_us, header_space_us;
  uint32_t mark_us, zero_us, one_us;
  bool lsb_first;
};

constexpr PulseDistance kNecTiming{9008, 4504, 563, 563, 1689, true};
constexpr PulseDistance kJvcTiming{8400, 4200, 525, 525, 1575, true};
constexpr PulseDistance kSanyoTiming = kNecTiming;
constexpr PulseDistance kSharpTiming{0, 0, 320, 680, 1680, true};
constexpr PulseDistance kXboxDvdTiming{4000, 3900, 550, 900, 1900, false};

// Builds a frame: adjacent events of one level merge, and a space before
// the first mark is idle line, not part of the frame.
class Frame {
 public:
  void mark(uint32_t us) { add(true, us); }
  void space(uint32_t us) { add(false, us); }
  // Pulse distance: the header, then each bit a mark and a space whose
  // length is the bit, then the closing mark.
  void pulse_distance(const PulseDistance &t, uint64_t bits, unsigned count) {
    mark(t.header_mark_us);
    space(t.header_space_us);
    for (unsigned i = 0; i < count; ++i) {
      mark(t.mark_us);
      space(bit(bits, count, i, t.lsb_first) ? t.one_us : t.zero_us);
    }
    mark(t.mark_us);
  }
  // Pulse length: each bit a space and a mark whose length is the bit.
  void pulse_length(uint64_t bits, unsigned count, bool lsb_first,
                    uint32_t space_us, uint32_t zero_us, uint32_t one_us) {
    for (unsigned i = 0; i < count; ++i) {
      space(space_us);
      mark(bit(bits, count, i, lsb_first) ? one_us : zero_us);
    }
  }
  // Manchester, most significant bit first, two halves of half_us per bit;
  // a 1 is mark-then-space when one_mark_first, else space-then-mark.
  void manchester(uint64_t bits, unsigned count, uint32_t half_us,
                  bool one_mark_first) {
    for (unsigned i = 0; i < count; ++i) {
      bool first_mark = bit(bits, count, i, false) == one_mark_first;
      add(first_mark, half_us);
      add(!first_mark, half_us);
    }
  }
  // The frame as sent: it ends on a mark.
  std::vector<uint32_t> take() {
    if (durations_.size() % 2 == 0 && !durations_.empty())
      durations_.pop_back();
    return std::move(durations_);
  }

 private:
  static bool bit(uint64_t bits, unsigned count, unsigned i, bool lsb_first) {
    return (bits >> (lsb_first ? i : count - 1 - i)) & 1;
  }
  void add(bool is_mark, uint32_t us) {
    if (us == 0) return;
    if (durations_.empty()) {
      if (is_mark) durations_.push_back(us);
      return;
    }
    bool last_is_mark = durations_.size() % 2 == 1;
    if (last_is_mark == is_mark)
      durations_.back() += us;
    else
      durations_.push_back(us);
  }
  std::vector<uint32_t> durations_;
};

std::vector<uint32_t> encode_nec(ProtocolId id, uint32_t scancode) {
  uint8_t bytes[4];
  nec_bytes(id, scancode, bytes);
  uint32_t bits = bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                  static_cast<uint32_t>(bytes[3]) << 24;
  Frame f;
  f.pulse_distance(kNecTiming, bits, 32);
  return f.take();
}

// RC5 family: 1 is space-then-mark, halves of 889; the first start bit's
// space is idle line, so a frame starts with a lone 889 mark.
std::vector<uint32_t> encode_rc5(ProtocolId id, uint32_t s, bool toggle) {
  Frame f;
  uint32_t t = toggle ? 1 : 0;
  if (id == ProtocolId::Rc5) {
    uint32_t bits = 1u << 13 | (((s >> 6) & 1) ^ 1) << 12 | t << 11 |
                    ((s >> 8) & 0x1F) << 6 | (s & 0x3F);
    f.manchester(bits, 14, 889, false);
  } else if (id == ProtocolId::Rc5x20) {
    uint32_t head =
        1u << 7 | (((s >> 14) & 1) ^ 1) << 6 | t << 5 | ((s >> 16) & 0x1F);
    f.manchester(head, 8, 889, false);
    f.space(3556);
    f.manchester(((s >> 8) & 0x3F) << 6 | (s & 0x3F), 12, 889, false);
  } else {  // rc5_sz: S1, scancode bit 13, T, 12 bits.
    uint32_t bits = 1u << 14 | ((s >> 13) & 1) << 13 | t << 12 | (s & 0xFFF);
    f.manchester(bits, 15, 889, false);
  }
  return f.take();
}

// RC6: leader 2664/888, start bit 1, three mode bits, the trailer bit with
// halves of 888 (the toggle in mode 0, 0 in mode 6A), the data bits; 1 is
// mark-then-space, halves of 444.
std::vector<uint32_t> encode_rc6(ProtocolId id, uint32_t s, bool toggle) {
  Frame f;
  f.mark(2664);
  f.space(888);
  f.manchester(1, 1, 444, true);
  bool mode0 = id == ProtocolId::Rc6_0;
  f.manchester(mode0 ? 0 : 6, 3, 444, true);
  f.manchester(mode0 && toggle ? 1 : 0, 1, 888, true);
  switch (id) {
    case ProtocolId::Rc6_0: f.manchester(s & 0xFFFF, 16, 444, true); break;
    case ProtocolId::Rc6_6a20: f.manchester(s & 0xFFFFF, 20, 444, true); break;
    case ProtocolId::Rc6_6a24: f.manchester(s & 0xFFFFFF, 24, 444, true); break;
    case ProtocolId::Rc6Mce:
      f.manchester((s & ~0x8000u) | (toggle ? 0x8000u : 0), 32, 444, true);
      break;
    default: f.manchester(s, 32, 444, true); break;
  }
  return f.take();
}

// Sony: header mark 2400, then per bit a 600 space and a 600 (0) or 1200
// (1) mark; F (7 bits), D (5 or 8 bits), for sony20 E (8 bits), each LSB
// first.
std::vector<uint32_t> encode_sony(ProtocolId id, uint32_t s) {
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
  f.mark(2400);
  f.pulse_length(bits, count, true, 600, 600, 1200);
  return f.take();
}

// JVC: 8400/4200, the high byte then the low byte, each LSB first.
std::vector<uint32_t> encode_jvc(uint32_t s) {
  uint32_t bits = ((s >> 8) & 0xFF) | (s & 0xFF) << 8;
  Frame f;
  f.pulse_distance(kJvcTiming, bits, 16);
  return f.take();
}

// Sanyo: 9008/4504, A (13 bits), ~A, C (8 bits), ~C, each LSB first.
std::vector<uint32_t> encode_sanyo(uint32_t s) {
  uint64_t a = (s >> 8) & 0x1FFF, c = s & 0xFF;
  uint64_t bits = a | (~a & 0x1FFF) << 13 | c << 26 | (~c & 0xFF) << 34;
  Frame f;
  f.pulse_distance(kSanyoTiming, bits, 42);
  return f.take();
}

// Sharp: two halves of A (5 bits), C (8 bits), expansion and check bit,
// each field LSB first; the second half has C and both flags inverted.
std::vector<uint32_t> encode_sharp(uint32_t s) {
  uint32_t a = (s >> 8) & 0x1F, c = s & 0xFF;
  uint32_t first = a | c << 5 | 1u << 13;
  uint32_t second = a | (~c & 0xFF) << 5 | 1u << 14;
  Frame f;
  f.pulse_distance(kSharpTiming, first, 15);
  f.space(40000);
  f.pulse_distance(kSharpTiming, second, 15);
  return f.take();
}

// Xbox DVD: 4000/3900, ~S then S (12 bits each), most significant bit
// first.
std::vector<uint32_t> encode_xbox_dvd(uint32_t s) {
  uint32_t bits = (~s & 0xFFF) << 12 | (s & 0xFFF);
  Frame f;
  f.pulse_distance(kXboxDvdTiming, bits, 24);
  return f.take();
}

// RC-MM: 417/278, then two bits per symbol, most significant pair first: a
// 166 mark and a 278, 444, 611 or 778 space for 00, 01, 10, 11.
std::vector<uint32_t> encode_rc_mm(ProtocolId id, uint32_t s, bool toggle) {
  static const uint32_t kSymbolSpace[4] = {278, 444, 611, 778};
  unsigned bits = id == ProtocolId::RcMm12   ? 12
                  : id == ProtocolId::RcMm24 ? 24
                                             : 32;
  // Bit 15 is the toggle unless bits 18 and 19 are both set.
  if (id == ProtocolId::RcMm32 && toggle && ((s >> 18) & 3) != 3) s |= 0x8000;
  Frame f;
  f.mark(417);
  f.space(278);
  for (unsigned i = bits; i >= 2; i -= 2) {
    f.mark(166);
    f.space(kSymbolSpace[(s >> (i - 2)) & 3]);
  }
  f.mark(166);
  return f.take();
}

std::vector<uint32_t> encode_frame(const Scancode &code) {
  ProtocolId id = code.protocol->id;
  uint32_t s = code.value;
  switch (id) {
    case ProtocolId::Nec:
    case ProtocolId::Necx:
    case ProtocolId::Nec32: return encode_nec(id, s);
    case ProtocolId::Rc5:
    case ProtocolId::Rc5x20:
    case ProtocolId::Rc5Sz: return encode_rc5(id, s, code.toggle);
    case ProtocolId::Rc6_0:
    case ProtocolId::Rc6_6a20:
    case ProtocolId::Rc6_6a24:
    case ProtocolId::Rc6_6a32:
    case ProtocolId::Rc6Mce: return encode_rc6(id, s, code.toggle);
    case ProtocolId::Sony12:
    case ProtocolId::Sony15:
    case ProtocolId::Sony20: return encode_sony(id, s);
    case ProtocolId::Jvc: return encode_jvc(s);
    case ProtocolId::Sanyo: return encode_sanyo(s);
    case ProtocolId::Sharp: return encode_sharp(s);
    case ProtocolId::XboxDvd: return encode_xbox_dvd(s);
    case ProtocolId::RcMm12:
    case ProtocolId::RcMm24:
    case ProtocolId::RcMm32: return encode_rc_mm(id, s, code.toggle);
  }
  return {};
}

}  // namespace

const std::vector<Protocol> &protocol_table() { return table(); }

const Protocol &protocol(ProtocolId id) {
  for (const Protocol &p : table())
    if (p.id == id) return p;
  return table().front();  // not reached: every id is in the table
}

bool protocol_names_match(const std::string &a, const std::string &b) {
  return normalized(a) == normalized(b);
}

const Protocol *find_protocol(const std::string &name) {
  std::string key = normalized(name);
  if (key.empty()) return nullptr;
  for (const Protocol &p : table())
    if (normalized(p.name) == key) return &p;
  return nullptr;
}

std::string protocol_names() {
  std::string out;
  for (const Protocol &p : table()) {
    if (!out.empty()) out += ", ";
    out += p.name;
  }
  return out;
}

bool parse_scancode_value(const std::string &text, uint32_t *value,
                          std::string *error) {
  size_t i = 0;
  unsigned base = 10;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    i = 1;
  }
  if (i == text.size()) {
    *error = "scancode '" + text +
             "' is not a number: give it in hex (0x1e01), octal (017001) or "
             "decimal (7681)";
    return false;
  }
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    int c = std::tolower(static_cast<unsigned char>(text[i]));
    unsigned digit = 99;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    if (digit >= base) {
      *error = "scancode '" + text + "' is not a " +
               (base == 16  ? "hex"
                : base == 8 ? "octal (it starts with 0)"
                            : "decimal") +
               " number: give it in hex (0x1e01), octal (017001) or "
               "decimal (7681)";
      return false;
    }
    v = v * base + digit;
    if (v > 0xFFFFFFFFu) {
      *error = "scancode '" + text + "' is larger than 0xffffffff";
      return false;
    }
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool parse_scancode(const std::string &text, Scancode *code,
                    std::string *error) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *error = "'" + text +
             "' is not PROTOCOL:SCANCODE (for example nec:0x0408); "
             "protocols: " +
             protocol_names();
    return false;
  }
  std::string name = text.substr(0, colon);
  const Protocol *p = find_protocol(name);
  if (!p) {
    *error = "unknown protocol '" + name + "'; known: " + protocol_names();
    return false;
  }
  Scancode out;
  out.protocol = p;
  if (!parse_scancode_value(text.substr(colon + 1), &out.value, error))
    return false;
  *code = out;
  return true;
}

std::string format_scancode(const Scancode &code) {
  return std::string(code.protocol->name) + ":" +
         hex(code.value, mask_digits(code.protocol->scancode_mask));
}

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

// ir-ctl swaps rc6_mce and rc6_6a_32 on customer 0x800f; the Linux decoder
// also reports 0x8034 and 0x8046 as rc6_mce, so they are swapped too and a
// sent code decodes to what was asked.
bool is_mce_customer(uint32_t s) {
  uint32_t customer = s >> 16;
  return customer == 0x800F || customer == 0x8034 || customer == 0x8046;
}

bool check_scancode(Scancode *code, std::string *warning, std::string *error) {
  warning->clear();
  if (!code->protocol) {
    *error = "no protocol given";
    return false;
  }
  const Scancode asked = *code;
  ProtocolId id = code->protocol->id;
  if (id == ProtocolId::Nec || id == ProtocolId::Necx ||
      id == ProtocolId::Nec32) {
    // A value too wide for the variant named is taken as the variant it
    // fits; then the frame's bytes say which variant the decoder reports.
    if (id == ProtocolId::Nec && code->value > 0xFFFF) id = ProtocolId::Necx;
    if (id == ProtocolId::Necx && code->value > 0xFFFFFF)
      id = ProtocolId::Nec32;
    uint8_t bytes[4];
    nec_bytes(id, code->value, bytes);
    Scancode decoded = nec_scancode_from_bytes(bytes);
    code->protocol = decoded.protocol;
    code->value = decoded.value;
  } else if (id == ProtocolId::Rc6_6a32 && is_mce_customer(code->value)) {
    code->protocol = &protocol(ProtocolId::Rc6Mce);
    code->toggle = (code->value & 0x8000) != 0;
    code->value &= ~0x8000u;
  } else if (id == ProtocolId::Rc6Mce && !is_mce_customer(code->value)) {
    code->protocol = &protocol(ProtocolId::Rc6_6a32);
    code->toggle = false;
  } else if (id == ProtocolId::RcMm32 && (code->value & 0x8000) &&
             ((code->value >> 18) & 3) != 3) {
    // Unless bits 18 and 19 are both set, bit 15 is the toggle bit.
    code->toggle = true;
    code->value &= ~0x8000u;
  } else if (id == ProtocolId::RcMm32 && ((code->value >> 18) & 3) == 3) {
    code->toggle = false;  // this form has no toggle bit
  }
  if (id == ProtocolId::Rc6Mce && code->protocol->id == ProtocolId::Rc6Mce &&
      (code->value & 0x8000)) {
    *error = format_scancode(asked) +
             ": bit 15 of an rc6_mce scancode is the toggle bit; give the "
             "scancode with it clear (" +
             hex(code->value & ~0x8000u, 8) + ")";
    *code = asked;
    return false;
  }
  const Protocol &p = *code->protocol;
  if (code->value & ~p.scancode_mask) {
    *error = format_scancode(asked) + " is outside " + p.name +
             "'s scancode mask " +
             hex(p.scancode_mask, mask_digits(p.scancode_mask));
    *code = asked;
    return false;
  }
  if (code->protocol != asked.protocol || code->value != asked.value) {
    *warning = format_scancode(asked) + " is sent as " +
               format_scancode(*code) +
               (code->toggle == asked.toggle ? ""
                : code->toggle               ? " with the toggle bit set"
                                             : " without a toggle bit") +
               ", which is how the Linux decoder reports that frame";
  }
  return true;
}

Code encode(const Scancode &code) {
  Code out;
  out.carrier_hz = code.protocol->carrier_hz;
  out.durations_us = encode_frame(code);
  return out;
}

Code encode_repeated(const Scancode &code, unsigned repeats) {
  const Protocol &p = *code.protocol;
  Code out = encode(code);
  std::vector<uint32_t> repeat_frame;
  switch (p.repeat) {
    case RepeatKind::NecRepeat: repeat_frame = {9008, 2252, 563}; break;
    case RepeatKind::SanyoRepeat: repeat_frame = {9008, 4504, 563}; break;
    case RepeatKind::Headerless:
      repeat_frame.assign(out.durations_us.begin() + 2, out.durations_us.end());
      break;
    case RepeatKind::WholeFrame: repeat_frame = out.durations_us; break;
  }
  uint64_t previous = total_us(out.durations_us);
  uint64_t period = p.period_us;
  uint64_t repeat_length = total_us(repeat_frame);
  for (unsigned r = 0; r < repeats; ++r) {
    uint64_t gap = std::max(p.trailer_us, p.repeat_gap_us);
    if (period > previous + gap) gap = period - previous;
    out.durations_us.push_back(static_cast<uint32_t>(gap));
    out.durations_us.insert(out.durations_us.end(), repeat_frame.begin(),
                            repeat_frame.end());
    previous = repeat_length;
    period = p.repeat_period_us;
  }
  return out;
}

}  // namespace nolu_tool
