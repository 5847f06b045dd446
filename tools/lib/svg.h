// A code drawn as a waveform in SVG: marks high, spaces low, on a time axis
// in milliseconds, with the carrier, the entry count and the total length
// in a caption. Every mark is one <rect class="mark"> element.
#ifndef NOLU_TOOLS_LIB_SVG_H
#define NOLU_TOOLS_LIB_SVG_H

#include <string>
#include <vector>

#include "code.h"

namespace nolu_tool {

std::string waveform_svg(const Code &code);
// Several codes, each drawn as waveform_svg() draws it under a label
// "emission N of M", one below the other in one picture with the title
// given; one code alone is drawn as waveform_svg() draws it.
std::string waveforms_svg(const std::vector<Code> &codes,
                          const std::string &title);

// Tick positions for an axis from 0 to `total` (any unit): a step of 1, 2
// or 5 times a power of ten giving about `wanted` intervals, and the ticks
// 0, step, 2 step, ... up to total.
double tick_step(double total, int wanted);
std::vector<double> ticks(double total, int wanted);

}  // namespace nolu_tool

#endif
