/*
 * Keeps one constant table of infrared protocols and uses it to turn text such as nec:0x0408 into
 * mark and space durations. A scancode is parsed, then check_scancode() lets the protocol's family
 * rewrite it and tests it against the mask, then encode() or encode_repeated() makes the
 * durations. Neither parsing nor encoding tests the mask, so the check belongs between them. What
 * is particular to a family goes through its codec, whose rewrite, keymap_variant and repeat_frame
 * may be null.
 */
#include "protocols.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "protocols/family.h"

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
//
// A row's family name, unit and trailer are its family's. Built on first
// use, so that other files' static initialisers may use it.
const std::vector<Protocol> &table() {
  // Filled once, on the first call, and constant afterwards, so pointers to its rows stay valid
  // and can be compared to tell protocols apart, as check_scancode() does.
  static const std::vector<Protocol> kTable = [] {
    std::vector<Protocol> rows = {
        {.id = ProtocolId::Nec, .name = "nec", .scancode_mask = 0xFFFF,
         .carrier_hz = 38000, .max_entries = 67, .period_us = 108000,
         .repeat_period_us = 108000, .codec = &nec::kFamily,
         .decoder = &nec::kDecoder},
        {.id = ProtocolId::Necx, .name = "necx", .scancode_mask = 0xFFFFFF,
         .carrier_hz = 38000, .max_entries = 67, .period_us = 108000,
         .repeat_period_us = 108000, .codec = &nec::kFamily,
         .decoder = &nec::kDecoder},
        {.id = ProtocolId::Nec32, .name = "nec32", .scancode_mask = 0xFFFFFFFF,
         .carrier_hz = 38000, .max_entries = 67, .period_us = 108000,
         .repeat_period_us = 108000, .codec = &nec::kFamily,
         .decoder = &nec::kDecoder},
        {.id = ProtocolId::Rc5, .name = "rc5", .scancode_mask = 0x1F7F,
         .carrier_hz = 36000, .max_entries = 27, .period_us = 114000,
         .repeat_period_us = 114000, .has_toggle = true,
         .codec = &rc5::kFamily, .decoder = &rc5::kRc5Decoder},
        {.id = ProtocolId::Rc5x20, .name = "rc5x_20", .scancode_mask = 0x1F7F3F,
         .carrier_hz = 36000, .max_entries = 39, .period_us = 114000,
         .repeat_period_us = 114000, .has_toggle = true,
         .codec = &rc5::kFamily, .decoder = &rc5::kRc5x20Decoder},
        {.id = ProtocolId::Rc5Sz, .name = "rc5_sz", .scancode_mask = 0x2FFF,
         .carrier_hz = 36000, .max_entries = 29, .period_us = 114000,
         .repeat_period_us = 114000, .has_toggle = true,
         .codec = &rc5::kFamily, .decoder = &rc5::kRc5SzDecoder},
        {.id = ProtocolId::Rc6_0, .name = "rc6_0", .scancode_mask = 0xFFFF,
         .carrier_hz = 36000, .max_entries = 43, .period_us = 107000,
         .repeat_period_us = 107000, .has_toggle = true,
         .codec = &rc6::kFamily, .decoder = &rc6::kDecoder},
        {.id = ProtocolId::Rc6_6a20, .name = "rc6_6a_20",
         .scancode_mask = 0xFFFFF, .carrier_hz = 36000, .max_entries = 51,
         .repeat_gap_us = 100000, .codec = &rc6::kFamily,
         .decoder = &rc6::kDecoder},
        {.id = ProtocolId::Rc6_6a24, .name = "rc6_6a_24",
         .scancode_mask = 0xFFFFFF, .carrier_hz = 36000, .max_entries = 59,
         .period_us = 107000, .repeat_period_us = 107000,
         .codec = &rc6::kFamily, .decoder = &rc6::kDecoder},
        {.id = ProtocolId::Rc6_6a32, .name = "rc6_6a_32",
         .scancode_mask = 0xFFFFFFFF, .carrier_hz = 36000, .max_entries = 75,
         .period_us = 107000, .repeat_period_us = 107000,
         .codec = &rc6::kFamily, .decoder = &rc6::kDecoder},
        {.id = ProtocolId::Rc6Mce, .name = "rc6_mce",
         .scancode_mask = 0xFFFF7FFF, .carrier_hz = 36000, .max_entries = 75,
         .period_us = 107000, .repeat_period_us = 107000, .has_toggle = true,
         .codec = &rc6::kFamily, .decoder = &rc6::kDecoder},
        {.id = ProtocolId::Sony12, .name = "sony12", .scancode_mask = 0x1F007F,
         .carrier_hz = 40000, .max_entries = 25, .period_us = 45000,
         .repeat_period_us = 45000, .default_repeats = 2,
         .codec = &sony::kFamily, .decoder = &sony::kDecoder},
        {.id = ProtocolId::Sony15, .name = "sony15", .scancode_mask = 0xFF007F,
         .carrier_hz = 40000, .max_entries = 31, .period_us = 45000,
         .repeat_period_us = 45000, .default_repeats = 2,
         .codec = &sony::kFamily, .decoder = &sony::kDecoder},
        {.id = ProtocolId::Sony20, .name = "sony20", .scancode_mask = 0x1FFF7F,
         .carrier_hz = 40000, .max_entries = 41, .period_us = 45000,
         .repeat_period_us = 45000, .default_repeats = 2,
         .codec = &sony::kFamily, .decoder = &sony::kDecoder},
        {.id = ProtocolId::Jvc, .name = "jvc", .scancode_mask = 0xFFFF,
         .carrier_hz = 38000, .max_entries = 35, .period_us = 59080,
         .repeat_period_us = 46420, .codec = &jvc::kFamily,
         .decoder = &jvc::kDecoder},
        {.id = ProtocolId::Sanyo, .name = "sanyo", .scancode_mask = 0x1FFFFF,
         .carrier_hz = 38000, .max_entries = 87, .period_us = 125000,
         .repeat_period_us = 125000, .codec = &sanyo::kFamily,
         .decoder = &sanyo::kDecoder},
        {.id = ProtocolId::Sharp, .name = "sharp", .scancode_mask = 0x1FFF,
         .carrier_hz = 38000, .max_entries = 63, .codec = &sharp::kFamily,
         .decoder = &sharp::kDecoder},
        {.id = ProtocolId::XboxDvd, .name = "xbox-dvd", .scancode_mask = 0xFFF,
         .carrier_hz = 38000, .max_entries = 51, .period_us = 64000,
         .repeat_period_us = 64000, .codec = &xbox_dvd::kFamily,
         .decoder = &xbox_dvd::kDecoder},
        {.id = ProtocolId::RcMm12, .name = "rc-mm-12", .scancode_mask = 0x0FFF,
         .carrier_hz = 36000, .max_entries = 15, .period_us = 114000,
         .repeat_period_us = 114000, .codec = &rc_mm::kFamily,
         .decoder = &rc_mm::kDecoder},
        {.id = ProtocolId::RcMm24, .name = "rc-mm-24",
         .scancode_mask = 0xFFFFFF, .carrier_hz = 36000, .max_entries = 27,
         .period_us = 114000, .repeat_period_us = 114000,
         .codec = &rc_mm::kFamily, .decoder = &rc_mm::kDecoder},
        {.id = ProtocolId::RcMm32, .name = "rc-mm-32",
         .scancode_mask = 0xFFFFFFFF, .carrier_hz = 36000, .max_entries = 35,
         .period_us = 114000, .repeat_period_us = 114000, .has_toggle = true,
         .codec = &rc_mm::kFamily, .decoder = &rc_mm::kDecoder},
    };
    // Each row must name a codec, because it is read here without a test.
    for (Protocol &p : rows) {
      p.family = p.codec->name;
      p.unit_us = p.codec->unit_us;
      p.trailer_us = p.codec->trailer_us;
    }
    return rows;
  }();
  return kTable;
}

// Gives the form in which names are compared: "RC-MM 12" and "rc_mm_12" both become "rcmm12".
// Table names differing only in case or separators would collide, and find_protocol() would return
// the first.
std::string normalized(const std::string &name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Counts the hex digits a mask needs, at least 1: 0x1F7F is 1 after a shift of 12 and 0 after 16,
// so it gives 4. The test for 8 comes first because shifting 32 bits by 32 is undefined.
int mask_digits(uint32_t mask) {
  int digits = 1;
  while (digits < 8 && (mask >> (4 * digits)) != 0) ++digits;
  return digits;
}

}  // namespace

// The digits are a minimum width, so a wider value is printed whole: hex(0x12345, 4) gives
// 0x12345.
std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

const std::vector<Protocol> &protocol_table() { return table(); }

const Protocol &protocol(ProtocolId id) {
  for (const Protocol &p : table())
    if (p.id == id) return p;
  return table().front();  // not reached: every id is in the table
}

// List the variants from the smallest mask to the largest, since the first that holds the value
// wins. With nec, necx, nec32 and 0x12345, nec leaves bit 0x10000 over and necx takes it. When
// none fits the last is returned, so a result does not prove that the value fits; an empty list
// gives nullptr.
const Protocol *narrowest(std::initializer_list<ProtocolId> variants,
                          uint32_t value) {
  const Protocol *p = nullptr;
  for (ProtocolId id : variants) {
    p = &protocol(id);
    if ((value & ~p->scancode_mask) == 0) break;
  }
  return p;
}

// The family name must match exactly, unlike the names find_protocol() takes. The family's first
// row stands for it unless keymap_variant chooses a protocol from the value.
const Protocol *family_protocol(const std::string &family, uint32_t value) {
  for (const Protocol &p : table())
    if (family == p.family)
      return p.codec->keymap_variant ? p.codec->keymap_variant(value) : &p;
  return nullptr;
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

// The prefix sets the base, so 0x1e01, 017001 and 7681 are the same value. *value is written only
// on success.
bool parse_scancode_value(const std::string &text, uint32_t *value,
                          std::string *error) {
  size_t i = 0;
  unsigned base = 10;
  // A lone "0" must fall through to decimal: taken as the octal prefix it would leave no digits
  // and be refused below.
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
    // 99 is above each base, so signs and blanks fail the same test as a digit too large for the
    // base, such as the 8 in 08.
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
    // Tested after each digit, so v is at most 0xFFFFFFFF before the next step, which then fits in
    // 64 bits; a long text cannot wrap round to a small value.
    if (v > 0xFFFFFFFFu) {
      *error = "scancode '" + text + "' is larger than 0xffffffff";
      return false;
    }
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// Splits at the first colon and builds the result in a local, so *code is untouched on failure.
// The value is only held to 32 bits here: nec:0x12345 parses although nec's mask is 0xFFFF.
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

// Pads to the width of the mask, so nec's 0x408 prints as nec:0x0408, which parse_scancode() reads
// back. The protocol must not be null.
std::string format_scancode(const Scancode &code) {
  return std::string(code.protocol->name) + ":" +
         hex(code.value, mask_digits(code.protocol->scancode_mask));
}

// May change *code on success, so encode what it leaves there, not what was passed in.
bool check_scancode(Scancode *code, std::string *warning, std::string *error) {
  warning->clear();
  if (!code->protocol) {
    *error = "no protocol given";
    return false;
  }
  // The rewrite works on *code in place; this copy restores it on failure and is the code the
  // messages quote.
  const Scancode asked = *code;
  const Family &family = *code->protocol->codec;
  if (family.rewrite && !family.rewrite(code, error)) {
    *code = asked;
    return false;
  }
  const Protocol &p = *code->protocol;
  // Tests the mask of the protocol the rewrite left, bit by bit rather than by size: 0x80 is below
  // rc5's 0x1F7F yet lies outside it.
  if (code->value & ~p.scancode_mask) {
    *error = format_scancode(asked) + " is outside " + p.name +
             "'s scancode mask " +
             hex(p.scancode_mask, mask_digits(p.scancode_mask));
    *code = asked;
    return false;
  }
  // A toggle bit changed by itself gives no warning.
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
  out.durations_us = code.protocol->codec->encode(code);
  return out;
}

// Adds each repeat as one space and then the repeat frame, so 0 repeats gives just what encode()
// returns and no space follows the last frame. The frame must end on a mark, or the added space
// would put marks and spaces out of step.
Code encode_repeated(const Scancode &code, unsigned repeats) {
  const Protocol &p = *code.protocol;
  Code out = encode(code);
  // Derived from the first frame's durations, not from the scancode; without repeat_frame the same
  // frame is sent again, toggle bit included.
  std::vector<uint32_t> repeat_frame =
      p.codec->repeat_frame ? p.codec->repeat_frame(out.durations_us)
                            : out.durations_us;
  uint64_t previous = total_us(out.durations_us);
  uint64_t period = p.period_us;
  uint64_t repeat_length = total_us(repeat_frame);
  for (unsigned r = 0; r < repeats; ++r) {
    // The least space between frames, and the one used when a row gives no period, as with the
    // 100000 us of rc6_6a_20.
    uint64_t gap = std::max(p.trailer_us, p.repeat_gap_us);
    // A period runs from start to start, so the space is what the frame leaves of it: a jvc frame
    // of 50000 us leaves 59080 - 50000 = 9080, if the least gap is smaller. Comparing before
    // subtracting keeps the unsigned difference from wrapping when a frame outlasts its period.
    if (period > previous + gap) gap = period - previous;
    out.durations_us.push_back(static_cast<uint32_t>(gap));
    out.durations_us.insert(out.durations_us.end(), repeat_frame.begin(),
                            repeat_frame.end());
    // Later spaces are measured from the repeat frame and its own period: a jvc repeat of 37000 us
    // would leave 46420 - 37000 = 9420.
    previous = repeat_length;
    period = p.repeat_period_us;
  }
  return out;
}

}  // namespace nolu_tool
