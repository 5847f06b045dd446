// Decoding a code into protocol scancodes.
//
// Tolerance: a duration matches a protocol's nominal length when it lies
// within that protocol's Linux decoder margin, half a unit for most (NEC
// and Sanyo 281 µs, RC5 444, RC6 222, Sony 300, JVC 262, RC-MM 83 on the
// symbols; Sharp 160 on marks and 640 on mark-plus-space bit periods; Xbox
// DVD 200; headers and end-of-frame spaces as the Linux decoders check
// them; each margin is named beside its family's timing under protocols/),
// after allowing for a receiver distortion that is constant over a frame:
// marks up to 100 µs longer than sent and spaces shorter by the same
// amount. A frame decodes when one such distortion between 0 and 100 µs
// (tried in 10 µs steps) makes every duration of it match; where several
// do, and read it differently, the reading whose durations lie nearest to
// what its encoder sends is taken.
//
// A frame may start anywhere in the code; a space at the start (when the
// caller says the code starts with one) is idle line, and the end of the
// code, a trailing space or the code's timeout count as silence. A frame
// followed by copies of itself, or by the protocol's repeat frames (NEC's
// 9008/2252/563, Sanyo's, JVC's header-less frames), is one message with
// that many repeats.
#ifndef NOLU_TOOLS_LIB_DECODE_H
#define NOLU_TOOLS_LIB_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "code.h"
#include "protocols.h"
// code_shape() and format_shape(), for a code that no protocol matches.
#include "protocols/clusters.h"

namespace nolu_tool {

// The receiver distortion the decoders allow: marks up to this much longer
// than sent, spaces shorter by as much.
constexpr uint32_t kMaxDistortionUs = 100;
// The steps in which distortions from none to the most are tried.
constexpr uint32_t kDistortionStepUs = 10;

struct Decoded {
  // Protocol, scancode and, where the protocol has one, the toggle bit.
  Scancode code;
  // True for the protocol the Linux decoder reports for this frame. When
  // the frame fits several protocols of one decoder (nec, necx and nec32
  // share a frame; so do rc6_6a_32 and rc6_mce) only the one that decoder
  // reports is. When frames of different decoders overlap (the Sony
  // decoder's wide margins also take some RC6 frames) only the one whose
  // durations lie nearest to what its encoder sends is.
  bool linux_choice = false;
  // The entries of the message: the first frame starts at `begin` and ends
  // before `frame_end`, the index of the space after it; `end` is the index
  // of the space that ends its last repeat (durations.size() or beyond when
  // the code ends there).
  size_t begin = 0;
  size_t frame_end = 0;
  size_t end = 0;
  // Repeat frames or copies of the frame that follow the first one, as
  // encode_repeated() makes them.
  unsigned repeats = 0;
  // The distortion that made the first frame match.
  uint32_t distortion_us = 0;
};

// Every protocol whose frame the code holds, in the order the messages
// start in the code (for one frame, in table order).
std::vector<Decoded> decode_all(const Code &code,
                                bool starts_with_space = false);
// The messages as the Linux decoders would report them: the linux_choice
// entries of decode_all().
std::vector<Decoded> decode_messages(const Code &code,
                                     bool starts_with_space = false);
// The first message; false when no protocol matches.
bool decode(const Code &code, Decoded *out, bool starts_with_space = false);

// "nec:0x0408", then " toggle 0|1" for protocols with a toggle bit and
// " repeat N" when repeats followed; the first word is what send takes.
std::string format_decoded(const Decoded &decoded);

}  // namespace nolu_tool

#endif
