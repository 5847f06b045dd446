// Decoding a code into protocol scancodes.
//
// Tolerance: a duration matches a protocol's nominal length when it lies
// within that protocol's Linux decoder margin, half a unit for most (NEC
// and Sanyo 281 µs, RC5 444, RC6 222, Sony 300, JVC 262; Sharp 160 on
// marks and 640 on mark-plus-space bit periods; Xbox DVD 200), or within
// its spread where that is wider: 16 % of it and 21 µs (10 % jitter of what
// a receiver delivers, the duration with up to 150 µs of skew; a remote's
// clock 5 % off; half a step of the skew tried). Headers (NEC's 9008 µs
// mark ±1462), NEC's and JVC's 3-unit spaces and Xbox DVD's 1900 µs space
// take the spread. RC-MM's symbol spaces lie closer than that: each is
// taken within 10 % of itself or 50 µs, and 6 µs (278 µs ±56, 444 ±56,
// 611 ±67, 778 ±83), its marks within 56 µs, and a space over 1011 µs
// ends its frame. RC5 and RC6 read long events half by half; what is left
// of one after its last half is dropped when it is under the Linux
// margin's complement or 10 % of what was taken.
//
// That is after allowing for a receiver distortion that is constant over
// a frame: marks up to 150 µs longer than sent and spaces shorter by the
// same amount. A frame decodes when one such distortion between 0 and 150
// µs (tried in 10 µs steps) makes every duration of it match; where
// several do, and read it differently, the reading whose durations lie
// nearest to what its encoder sends is taken. Check bits (Sanyo's
// inverted command, Xbox DVD's and Sharp's inverted copies), bit counts
// and the silence that ends a frame are held to: a frame read otherwise
// is no match.
//
// A frame may start anywhere in the code; a space at the start (when the
// caller says the code starts with one) is idle line, and the end of the
// code, a trailing space or the code's timeout count as silence. A frame
// followed by copies of itself, or by the protocol's repeat frames (NEC's
// 9008/2252/563, Sanyo's, JVC's header-less frames), is one message with
// that many repeats.
//
// Measured (tests/tools/test_decode.cpp, the distortion table): every
// protocol decodes every frame with 10 % jitter on each entry, with a clock
// 5 % fast or slow, with marks up to 150 µs long, and with any two or all
// three of them, except where a protocol's own levels meet: rc5x_20's
// space after its 8th bit (5 or 6 halves, which 10 % jitter brings
// together) with jitter and the skew (99 % decode, the rest no match; a
// value whose space is 5 halves, 0x1f7f3f, comes out as the 4-half one's,
// 0x1f4000, in 0.1-0.3 % of its frames at 100-150 µs of skew) or jitter
// and a clock off (88 % decode, 0.1 % are read as another value: read a
// half early to the end, the frame is that value's); RC-MM's 611
// and 778 µs spaces with jitter and a clock off together (a 611 µs space
// 15.5 % long is a 778 µs one 9 % short), where 61-86 % decode, 9-35 % are
// no match and 2.5-7 % are read as another value, a frame no decoder can
// tell from that value's.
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
// The skew and spread the decoders allow.
#include "protocols/events.h"

namespace nolu_tool {

// The receiver distortion the decoders allow: marks up to this much longer
// than sent, spaces shorter by as much.
constexpr uint32_t kMaxDistortionUs = kSkewUs;
// The steps in which distortions from none to the most are tried.
constexpr uint32_t kDistortionStepUs = kSkewStepUs;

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
