// What each protocol family's file (nec.cpp, rc5.cpp, ...) gives the
// protocol table in protocols.cpp: the family's timing, its encoder and
// what goes with it (Family), and its decoders (FrameDecoder, in
// frame_match.h).
#ifndef NOLU_TOOLS_LIB_PROTOCOLS_FAMILY_H
#define NOLU_TOOLS_LIB_PROTOCOLS_FAMILY_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "protocols.h"

namespace nolu_tool {

struct Family {
  // The Linux decoder that reports the family's protocols, as keymaps name
  // it (Protocol::family).
  const char *name = nullptr;
  // The time unit (the half-bit for Manchester codes) and the space the
  // encoder ends a frame with (Protocol::unit_us and trailer_us).
  uint32_t unit_us = 0;
  uint32_t trailer_us = 0;
  // One frame of a scancode that passed check_scancode(), as sent: it ends
  // on a mark.
  std::vector<uint32_t> (*encode)(const Scancode &code) = nullptr;
  // What follows the first frame, given it, when the code is repeated;
  // nullptr: the frame again, its toggle bit held.
  std::vector<uint32_t> (*repeat_frame)(const std::vector<uint32_t> &first) =
      nullptr;
  // The protocol a keymap's scancode of the family is sent as; nullptr:
  // the family has one protocol.
  const Protocol *(*keymap_variant)(uint32_t value) = nullptr;
  // Rewrites a request where ir-ctl does, before the mask is checked (see
  // protocols.h); false with *error when it cannot be sent. nullptr: sent
  // as asked.
  bool (*rewrite)(Scancode *code, std::string *error) = nullptr;
};

// The first of `variants` whose scancode mask takes the value, else the
// last one: the narrowest variant of a family a keymap's value is sent as.
const Protocol *narrowest(std::initializer_list<ProtocolId> variants,
                          uint32_t value);

// The value in hex, "0x" and `digits` digits at the least.
std::string hex(uint32_t value, int digits);

namespace nec {
extern const Family kFamily;
extern const FrameDecoder kDecoder;  // nec, necx and nec32
}  // namespace nec
namespace rc5 {
extern const Family kFamily;
extern const FrameDecoder kRc5Decoder, kRc5x20Decoder, kRc5SzDecoder;
}  // namespace rc5
namespace rc6 {
extern const Family kFamily;
extern const FrameDecoder kDecoder;  // mode 0 and mode 6A
}  // namespace rc6
namespace sony {
extern const Family kFamily;
extern const FrameDecoder kDecoder;  // 12, 15 and 20 bits
}  // namespace sony
namespace jvc {
extern const Family kFamily;
extern const FrameDecoder kDecoder;
}  // namespace jvc
namespace sanyo {
extern const Family kFamily;
extern const FrameDecoder kDecoder;
}  // namespace sanyo
namespace sharp {
extern const Family kFamily;
extern const FrameDecoder kDecoder;
}  // namespace sharp
namespace xbox_dvd {
extern const Family kFamily;
extern const FrameDecoder kDecoder;
}  // namespace xbox_dvd
namespace rc_mm {
extern const Family kFamily;
extern const FrameDecoder kDecoder;  // 12, 24 and 32 bits
}  // namespace rc_mm

}  // namespace nolu_tool

#endif
