// How well a decoded frame fits what its encoder sends: what chooses among
// the distortions that make a frame match, and among overlapping frames of
// different decoders.
#ifndef NOLU_TOOLS_LIB_PROTOCOLS_FIT_H
#define NOLU_TOOLS_LIB_PROTOCOLS_FIT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nolu_tool {

// How far entries begin..end of the code d[0..n) lie from `sent`: the mean
// difference per entry, the distortion delta taken out (marks shortened,
// spaces lengthened). Very large when the counts differ or end is past n.
double misfit(const uint32_t *d, size_t n, size_t begin, size_t end,
              int64_t delta, const std::vector<uint32_t> &sent);

}  // namespace nolu_tool

#endif
