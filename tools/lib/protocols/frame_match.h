// What a family's decoder gives the decoding loop (decode.cpp): the
// readings of one frame, and the decoder itself.
#ifndef NOLU_TOOLS_LIB_PROTOCOLS_FRAME_MATCH_H
#define NOLU_TOOLS_LIB_PROTOCOLS_FRAME_MATCH_H

#include <cstddef>
#include <cstdint>

#include "protocols.h"
#include "protocols/events.h"

namespace nolu_tool {

// One reading of a frame.
struct Candidate {
  ProtocolId id;
  uint32_t value;
  bool toggle;
  bool linux_choice;
};

// A frame a decoder matched: where it ends and every protocol it is a
// scancode of (nec, necx and nec32 share a frame).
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

// A frame starting at index i, its distortion taken out by ev.
using FrameMatcher = bool (*)(const Events &ev, size_t i, FrameMatch *m);
// A repeat frame of the protocol's own (not a copy of the frame) at i,
// after `frame`; *end is set to the index of the space that ends it.
using RepeatMatcher = bool (*)(const Events &ev, size_t i,
                               const Candidate &frame, size_t *end);

struct FrameDecoder {
  FrameMatcher frame;
  RepeatMatcher repeat;  // nullptr: only copies of the frame repeat it
  // Codes without a header must follow silence of at least this long (the
  // decoder's own end-of-frame space); 0 for codes with a header.
  int64_t silence_before_us;
  // What the first mark of a frame lasts with the distortion taken out, at
  // the least and the most: where a mark is outside this for every
  // distortion, no frame of the decoder starts.
  int64_t first_mark_low_us;
  int64_t first_mark_high_us;
};

}  // namespace nolu_tool

#endif
