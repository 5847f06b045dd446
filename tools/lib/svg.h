// A code drawn as a waveform in SVG: marks high, spaces low, on a time axis
// in milliseconds, with the carrier, the entry count and the total length
// in a caption, and under it what the code decodes to.
//
// Entries are drawn to scale, at one scale for the whole picture, in rows
// of a fixed time: a code too long for its shortest entry to stay
// kMinEntryWidthPx wide in one row goes on in further rows, each as long
// in time, every row but the last full. An entry that crosses the end of a
// row goes on at the start of the next. Each mark is one
// <rect class="mark"> (its part in a later row a <rect
// class="mark-continued">), each space one <line class="space"> (and
// "space-continued"), in time order. No more than kMaxRows rows are drawn;
// where a code would need more, the rows are longer and a line under the
// caption says how many entries are narrower than kMinEntryWidthPx.
//
// The frames of each message the decoder finds are marked above the
// waveform, each with a <rect class="frame"> per row it spans, the first
// labelled (<text class="frame-label">) with its scancode and toggle
// ("rc5:0x1e01 toggle 0") or its place among the repeats ("repeat 2")
// where the label fits, else with the scancode alone or the repeat's
// number where that fits; each band's tooltip says it in full.
#ifndef NOLU_TOOLS_LIB_SVG_H
#define NOLU_TOOLS_LIB_SVG_H

#include <cstddef>
#include <string>
#include <vector>

#include "code.h"

namespace nolu_tool {

// The narrowest an entry is drawn when the rows allow it, in px of a
// picture kPlotWidthPx wide for the time of one row.
constexpr double kMinEntryWidthPx = 3;
constexpr double kPlotWidthPx = 1100;
constexpr size_t kMaxRows = 100;

std::string waveform_svg(const Code &code);

// A code of several drawn in one picture, under a label saying what it is
// ("emission 2 of 3").
struct Plotted {
  Code code;
  std::string label;
};
// Several codes, one below the other, each under its label, all on one
// time scale (an emission half as long as another is drawn half as wide),
// in one picture with the title given.
std::string waveforms_svg(const std::vector<Plotted> &codes,
                          const std::string &title);

// Tick positions for an axis from 0 to `total` (any unit): a step of 1, 2
// or 5 times a power of ten giving about `wanted` intervals, and the ticks
// 0, step, 2 step, ... up to total.
double tick_step(double total, int wanted);
std::vector<double> ticks(double total, int wanted);

}  // namespace nolu_tool

#endif
