// How well a decoded frame fits what its encoder sends: what chooses among
// the distortions that make a frame match, and among overlapping frames of
// different decoders.
#ifndef NOLU_TOOLS_LIB_PROTOCOLS_FIT_H
#define NOLU_TOOLS_LIB_PROTOCOLS_FIT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocols/events.h"

namespace nolu_tool {

// How far entries begin..end of the code lie from `sent`: the mean
// difference per entry, the distortion ev takes out (marks shortened,
// spaces lengthened, the clock scaled). Very large when the counts differ
// or end is past the code.
double misfit(const Events &ev, size_t begin, size_t end,
              const std::vector<uint32_t> &sent);

}  // namespace nolu_tool

#endif
