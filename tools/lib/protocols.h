// The remote-control protocols the tool encodes and decodes, in one table:
// ir-ctl's names and scancode masks, the Linux scancode layouts, each
// protocol's carrier, the most entries of one frame, its encoder and its
// decoder. Each family (nec, rc5, rc6, sony, jvc, sanyo, sharp, xbox_dvd,
// rc_mm) has its timing, its encoder and its decoder in a file of its own
// under protocols/.
//
// Encoders use the current Linux encoders' constants in whole microseconds
// (NEC unit 563, RC5 889, RC6 444, Sony 600, JVC 525, ...). A frame is sent
// as the encoder builds it without its trailing space (an odd count ending
// on a mark, as the LIRC transmit path sends it); the trailing space is
// Protocol::trailer_us and separates frames when they are repeated.
//
// A request is "PROTOCOL:SCANCODE" as ir-ctl -S reads it: the name matches
// ignoring case, spaces, '-' and '_'; the scancode is hex with 0x, octal
// with a leading 0, decimal otherwise, 0 to 0xffffffff. check_scancode()
// then does what ir-ctl does before sending: a nec/necx/nec32 value goes to
// the variant the Linux decoder would report for the frame it makes, and
// rc6_6a_32 and rc6_mce are swapped by the customer code; each such
// rewrite comes with a warning. Any other value outside the mask is
// refused.
//
// imon is not in the table: which of its bit cells carry a check half is
// not known well enough to build its frames.
#ifndef NOLU_TOOLS_LIB_PROTOCOLS_H
#define NOLU_TOOLS_LIB_PROTOCOLS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "code.h"

namespace nolu_tool {

// The rows of the protocol table, in its order.
enum class ProtocolId {
  Nec,
  Necx,
  Nec32,
  Rc5,
  Rc5x20,
  Rc5Sz,
  Rc6_0,
  Rc6_6a20,
  Rc6_6a24,
  Rc6_6a32,
  Rc6Mce,
  Sony12,
  Sony15,
  Sony20,
  Jvc,
  Sanyo,
  Sharp,
  XboxDvd,
  RcMm12,
  RcMm24,
  RcMm32,
};

struct Scancode;
// A family's encoder and what goes with it (protocols/family.h), and a
// decoder (protocols/frame_match.h), each in the family's own file under
// protocols/.
struct Family;
struct FrameDecoder;

// A row of the protocol table: what ir-ctl and the Linux decoders say of
// the protocol, and the family's code that encodes and decodes it.
struct Protocol {
  ProtocolId id = ProtocolId::Nec;
  // ir-ctl's name, e.g. "rc6_6a_20".
  const char *name = nullptr;
  // The Linux decoder that reports it, as keymaps name it: "nec", "rc5",
  // "rc6", "sony", "jvc", "sanyo", "sharp", "rc-mm", "xbox-dvd"; rc5_sz
  // has a decoder of its own in keymaps ("rc-5-sz") but shares rc5's.
  // Taken from the family.
  const char *family = nullptr;
  uint32_t scancode_mask = 0;
  uint32_t carrier_hz = 0;
  // The most entries one frame has as sent (ir-ctl's "max edges").
  unsigned max_entries = 0;
  // The protocol's time unit (the half-bit for Manchester codes), and the
  // space the encoder ends a frame with, dropped when sent alone. Taken
  // from the family.
  uint32_t unit_us = 0;
  uint32_t trailer_us = 0;
  // Start-to-start time of the first frame and the next one, and of two
  // repeat frames, when repeated: frames are padded to it with a space of
  // at least trailer_us (repeat_gap_us where that is larger). What follows
  // the first frame is the family's repeat frame (NEC's 9008 mark, 2252
  // space and 563 mark; Sanyo's header and one mark; JVC's frame without
  // its header), or else the frame again with its toggle bit held.
  uint32_t period_us = 0;
  uint32_t repeat_period_us = 0;
  uint32_t repeat_gap_us = 0;
  // Repeats sent after the first frame when none are asked for: a Sony
  // remote sends three frames for one press.
  unsigned default_repeats = 0;
  // Whether the protocol carries a toggle bit (flipped on each press).
  bool has_toggle = false;
  // The family's encoder, repeat frame, rewrite of a request and keymap
  // variant.
  const Family *codec = nullptr;
  // The decoder that reads the protocol's frames; the protocols of one
  // decoder (nec, necx, nec32) name the same one.
  const FrameDecoder *decoder = nullptr;
};

// Every protocol, in the order ir-ctl's documentation lists them.
const std::vector<Protocol> &protocol_table();
const Protocol &protocol(ProtocolId id);
// The protocol for a name, ignoring case, spaces, '-' and '_'; nullptr
// when none has that name.
const Protocol *find_protocol(const std::string &name);
// "nec, necx, ..." for error messages.
std::string protocol_names();
// True when two names are the same under ir-ctl's matching rules.
bool protocol_names_match(const std::string &a, const std::string &b);
// The protocol a keymap's scancode of a family ("nec", "rc6", ...: a
// Protocol::family) is sent as: the variant the value fits (rc6_mce for an
// MCE customer); nullptr when no protocol is of that family.
const Protocol *family_protocol(const std::string &family, uint32_t value);

struct Scancode {
  const Protocol *protocol = nullptr;
  uint32_t value = 0;
  // The toggle bit, where the protocol has one (rc5*, rc6_0, rc6_mce,
  // rc-mm-32); ignored by the others.
  bool toggle = false;
};

// A scancode number as ir-ctl reads it: 0x.. hex, 0.. octal, decimal.
bool parse_scancode_value(const std::string &text, uint32_t *value,
                          std::string *error);
// "PROTOCOL:SCANCODE". Only the syntax is checked; check_scancode() checks
// the value.
bool parse_scancode(const std::string &text, Scancode *code,
                    std::string *error);
// Checks the value against the protocol and rewrites it where ir-ctl does
// (see the top of this file). *warning is set when the request changed,
// saying to what; false and *error when the value cannot be sent.
bool check_scancode(Scancode *code, std::string *warning, std::string *error);

// "nec:0x0408": the protocol's name and the value in hex, as many digits as
// the mask has. The toggle is not part of it.
std::string format_scancode(const Scancode &code);

// One frame, as sent: carrier, durations ending on a mark, no timeout. The
// value must have passed check_scancode().
Code encode(const Scancode &code);
// The frame followed by `repeats` of the protocol's repeat (see
// RepeatKind), each frame padded to its period; ends on a mark.
Code encode_repeated(const Scancode &code, unsigned repeats);

// The bytes a nec-family scancode is sent as; the scancode of a variant
// that those bytes are (the inverse of nec_bytes); and the variant and
// scancode the Linux decoder reports for those bytes.
void nec_bytes(ProtocolId variant, uint32_t scancode, uint8_t bytes[4]);
uint32_t nec_value(ProtocolId variant, const uint8_t bytes[4]);
Scancode nec_scancode_from_bytes(const uint8_t bytes[4]);

// rc6_mce is an RC6 mode 6A, 32-bit frame with one of these customer codes
// (the top 16 bits) as the Linux decoder tells them apart.
bool is_mce_customer(uint32_t scancode);

}  // namespace nolu_tool

#endif
