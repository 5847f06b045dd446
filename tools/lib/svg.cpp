#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "decode.h"

namespace nolu_tool {

namespace {

constexpr double kWidth = 1200;
constexpr double kLeft = 60;
// One row: the frames' band, the waveform (a mark's top and a space's
// line), the time axis and its labels.
constexpr double kRowHeight = 118;
constexpr double kFrameBand = 10;  // y of the frames' band in a row
constexpr double kHigh = 26, kLow = 82;
constexpr double kAxis = 90;
constexpr double kTextLine = 22;  // a heading, caption or note line

std::string num(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// A tick label in ms with as many decimals as the step needs.
std::string tick_label(double ms, double step) {
  int decimals = 0;
  while (decimals < 6 &&
         std::fabs(step * std::pow(10, decimals) -
                   std::round(step * std::pow(10, decimals))) > 1e-9)
    ++decimals;
  char buf[32];
  snprintf(buf, sizeof buf, "%.*f", decimals, ms);
  return buf;
}

std::string length_text(double us) {
  char buf[48];
  snprintf(buf, sizeof buf, "%.3f ms", us / 1000.0);
  return buf;
}

}  // namespace

double tick_step(double total, int wanted) {
  if (!(total > 0) || wanted < 1) return 1;
  const double raw = total / wanted;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (raw <= m * power * 1.0000001) return m * power;
  return 10 * power;
}

std::vector<double> ticks(double total, int wanted) {
  std::vector<double> out;
  const double step = tick_step(total, wanted);
  for (int i = 0; i * step <= total * (1 + 1e-9); ++i) out.push_back(i * step);
  return out;
}

namespace {

// The text with the characters XML reserves written as entities.
std::string xml_text(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

constexpr char kXmlDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

constexpr char kStyle[] =
    "<style>\n"
    "  .mark, .mark-continued { fill: #2a6fdb; }\n"
    "  .space, .space-continued { stroke: #1b4f9c; stroke-width: 2; }\n"
    "  .frame { fill: #e0a526; }\n"
    "  .grid { stroke: #e4e4e4; stroke-width: 1; }\n"
    "  .axis { stroke: #333333; stroke-width: 1; }\n"
    "  text { font-family: sans-serif; font-size: 13px; fill: #222222; }\n"
    "  .caption { font-size: 17px; }\n"
    "  .heading { font-size: 17px; font-weight: bold; }\n"
    "  .decoded { font-size: 15px; }\n"
    "  .frame-label { font-size: 12px; fill: #7a5200; }\n"
    "</style>\n";

// 1, 2 or 5 times a power of ten: the largest not above `us` (at least 1),
// and the next one up.
uint64_t round_down(double us) {
  uint64_t best = 1;
  for (uint64_t power = 1; power <= us && power < (UINT64_MAX / 10);
       power *= 10)
    for (uint64_t m : {1, 2, 5})
      if (m * power <= us) best = m * power;
  return best;
}

uint64_t next_up(uint64_t us) {
  uint64_t power = 1;
  while (power * 10 <= us) power *= 10;
  const uint64_t m = us / power;
  return m < 2 ? 2 * power : m < 5 ? 5 * power : 10 * power;
}

uint64_t rows_of(uint64_t total_us, uint64_t row_us) {
  return total_us == 0 ? 1 : (total_us + row_us - 1) / row_us;
}

// The time of one row, shared by every code of the picture.
uint64_t row_time_us(const std::vector<Plotted> &codes) {
  uint32_t shortest = 0;
  uint64_t longest = 0;
  for (const Plotted &p : codes) {
    longest = std::max(longest, total_us(p.code.durations_us));
    for (uint32_t d : p.code.durations_us)
      if (d > 0 && (shortest == 0 || d < shortest)) shortest = d;
  }
  if (longest == 0) return 1000;
  // The longest row in which the shortest entry is still wide enough.
  const double fits = kPlotWidthPx * shortest / kMinEntryWidthPx;
  if (longest <= fits) return longest;
  uint64_t row = round_down(fits);
  for (;;) {
    uint64_t rows = 0;
    for (const Plotted &p : codes)
      rows += rows_of(total_us(p.code.durations_us), row);
    if (rows <= kMaxRows || row >= longest) break;
    row = next_up(row);
  }
  return std::min(row, longest);
}

// A span of entries marked as one frame above the waveform.
struct Frame {
  size_t first = 0, last = 0;  // entries, the last one included
  // The label, a shorter one for a narrow frame, and the tooltip.
  std::string label, short_label, title;
};

// The frames of each message: the first frame, then each repeat where the
// repeats have the length their encoder gives them; else the repeats as
// one span.
std::vector<Frame> frames_of(const Code &code,
                             const std::vector<Decoded> &messages) {
  std::vector<Frame> out;
  const size_t n = code.durations_us.size();
  for (const Decoded &m : messages) {
    if (m.begin >= n || m.frame_end <= m.begin) continue;
    const std::string scancode = format_scancode(m.code);
    const std::string name =
        scancode + (m.code.protocol->has_toggle
                        ? (m.code.toggle ? " toggle 1" : " toggle 0")
                        : "");
    const size_t frame_last = std::min(m.frame_end, n) - 1;
    out.push_back(
        {m.begin, frame_last, name, scancode, name + ", the first frame"});
    if (m.repeats == 0) continue;
    const size_t end = std::min(m.end, n);  // past the last repeat's mark
    if (end <= m.frame_end + 1) continue;
    const size_t one = encode(m.code).durations_us.size();
    const size_t all = encode_repeated(m.code, m.repeats).durations_us.size();
    const size_t each = (all - one) / m.repeats;  // its gap and its frame
    const bool as_encoded = each > 1 && m.frame_end - m.begin == one &&
                            m.frame_end + m.repeats * each == end;
    if (!as_encoded) {
      out.push_back({m.frame_end + 1, end - 1,
                     "repeats 1-" + std::to_string(m.repeats),
                     std::to_string(m.repeats),
                     name + ", " + std::to_string(m.repeats) + " repeats"});
      continue;
    }
    for (unsigned r = 0; r < m.repeats; ++r) {
      const size_t first = m.frame_end + 1 + r * each;
      const std::string label = "repeat " + std::to_string(r + 1);
      out.push_back({first, first + each - 2, label, std::to_string(r + 1),
                     name + ", " + label + " of " + std::to_string(m.repeats)});
    }
  }
  return out;
}

std::string decoded_text(const std::vector<Decoded> &messages) {
  if (messages.empty()) return "decoded: no protocol matches";
  std::string s = "decoded: ";
  for (size_t i = 0; i < messages.size(); ++i)
    s += (i ? "; " : "") + format_decoded(messages[i]);
  return s;
}

std::string caption_of(const Code &code) {
  std::string caption =
      code.carrier_hz ? "carrier " + std::to_string(code.carrier_hz) + " Hz"
                      : std::string("carrier unknown");
  caption += ", " + std::to_string(code.durations_us.size()) +
             (code.durations_us.size() == 1 ? " entry" : " entries") +
             ", total " +
             length_text(static_cast<double>(total_us(code.durations_us)));
  if (code.timeout_us)
    caption += ", then " + length_text(code.timeout_us) + " trailing silence";
  return caption;
}

// Draws codes one below the other from `top` on: each its heading, caption,
// decoding and rows.
class Page {
 public:
  explicit Page(uint64_t row_us)
      : row_us_(row_us), scale_(kPlotWidthPx / static_cast<double>(row_us)) {}

  void code(const Plotted &p, double *top) {
    const Code &code = p.code;
    double y = *top;
    if (!p.label.empty()) {
      y += kTextLine;
      text("heading", kLeft - 40, y, p.label);
    }
    y += kTextLine;
    text("caption", kLeft, y, caption_of(code));
    const std::vector<Decoded> messages = decode_messages(code);
    y += kTextLine;
    text("decoded", kLeft, y, decoded_text(messages));
    size_t narrow = 0;
    for (uint32_t d : code.durations_us)
      if (d * scale_ < kMinEntryWidthPx - 1e-9) ++narrow;
    if (narrow) {
      y += kTextLine;
      text("note", kLeft, y,
           std::to_string(narrow) + (narrow == 1 ? " entry is" : " entries are") +
               " narrower than " + num(kMinEntryWidthPx) +
               " px at this scale (" + std::to_string(kMaxRows) +
               " rows at most)");
    }
    y += 8;
    const uint64_t length = total_us(code.durations_us);
    const uint64_t rows = rows_of(length, row_us_);
    for (uint64_t r = 0; r < rows; ++r)
      axis(y + static_cast<double>(r) * kRowHeight, r);
    waveform(code, y);
    frames(code, frames_of(code, messages), y);
    *top = y + static_cast<double>(rows) * kRowHeight;
  }

  void time_label(double y) {
    s_ += "<text x=\"" + num(kLeft + kPlotWidthPx / 2) + "\" y=\"" + num(y) +
          "\" text-anchor=\"middle\">time (ms)</text>\n";
  }

  std::string &out() { return s_; }

 private:
  void text(const char *cls, double x, double y, const std::string &what) {
    s_ += "<text class=\"" + std::string(cls) + "\" x=\"" + num(x) +
          "\" y=\"" + num(y) + "\">" + xml_text(what) + "</text>\n";
  }

  double x_of(uint64_t t_us, uint64_t row) const {
    return kLeft + static_cast<double>(t_us - row * row_us_) * scale_;
  }

  void axis(double top, uint64_t row) {
    const double ms = static_cast<double>(row_us_) / 1000.0;
    const double start_ms = static_cast<double>(row * row_us_) / 1000.0;
    const double step = tick_step(ms, 10);
    s_ += "<g class=\"ticks\">\n";
    for (double t : ticks(ms, 10)) {
      const std::string x = num(kLeft + t * 1000.0 * scale_);
      s_ += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" +
            num(top + kHigh - 6) + "\" x2=\"" + x + "\" y2=\"" +
            num(top + kAxis) + "\"/>\n";
      s_ += "<line class=\"axis\" x1=\"" + x + "\" y1=\"" + num(top + kAxis) +
            "\" x2=\"" + x + "\" y2=\"" + num(top + kAxis + 5) + "\"/>\n";
      s_ += "<text x=\"" + x + "\" y=\"" + num(top + kAxis + 19) +
            "\" text-anchor=\"middle\">" + tick_label(start_ms + t, step) +
            "</text>\n";
    }
    s_ += "</g>\n";
    s_ += "<line class=\"axis\" x1=\"" + num(kLeft) + "\" y1=\"" +
          num(top + kAxis) + "\" x2=\"" + num(kLeft + kPlotWidthPx) +
          "\" y2=\"" + num(top + kAxis) + "\"/>\n";
    s_ += "<text x=\"" + num(kLeft - 8) + "\" y=\"" + num(top + kHigh + 5) +
          "\" text-anchor=\"end\">mark</text>\n";
    s_ += "<text x=\"" + num(kLeft - 8) + "\" y=\"" + num(top + kLow + 5) +
          "\" text-anchor=\"end\">space</text>\n";
  }

  // Calls piece(y, x0, x1, first) for each part of the stretch [t, end)
  // in the rows it spans, in time order: y the row's top, x0 and x1 where
  // the part starts and ends, first for the stretch's first part.
  template <typename Piece>
  void in_rows(uint64_t t, uint64_t end, double top, Piece piece) const {
    bool first = true;
    while (t < end) {
      const uint64_t row = t / row_us_;
      const uint64_t piece_end = std::min(end, (row + 1) * row_us_);
      piece(top + static_cast<double>(row) * kRowHeight, x_of(t, row),
            x_of(piece_end, row), first);
      first = false;
      t = piece_end;
    }
  }

  // Each entry in the rows it spans, in time order.
  void waveform(const Code &code, double top) {
    s_ += "<g class=\"waveform\">\n";
    uint64_t t = 0;
    for (size_t i = 0; i < code.durations_us.size(); ++i) {
      const uint64_t end = t + code.durations_us[i];
      const bool mark = i % 2 == 0;
      in_rows(t, end, top, [&](double y, double x0, double x1, bool first) {
        if (mark) {
          s_ += std::string("<rect class=\"") +
                (first ? "mark" : "mark-continued") + "\" x=\"" + num(x0) +
                "\" y=\"" + num(y + kHigh) + "\" width=\"" + num(x1 - x0) +
                "\" height=\"" + num(kLow - kHigh) + "\"/>\n";
        } else {
          s_ += std::string("<line class=\"") +
                (first ? "space" : "space-continued") + "\" x1=\"" + num(x0) +
                "\" y1=\"" + num(y + kLow) + "\" x2=\"" + num(x1) +
                "\" y2=\"" + num(y + kLow) + "\"/>\n";
        }
      });
      t = end;
    }
    s_ += "</g>\n";
  }

  // A band above the waveform over each frame, in every row it spans, and
  // its label in its first row where it fits.
  void frames(const Code &code, const std::vector<Frame> &list, double top) {
    if (list.empty()) return;
    std::vector<uint64_t> start(code.durations_us.size() + 1, 0);
    for (size_t i = 0; i < code.durations_us.size(); ++i)
      start[i + 1] = start[i] + code.durations_us[i];
    s_ += "<g class=\"frames\">\n";
    for (const Frame &f : list) {
      in_rows(start[f.first], start[f.last + 1], top,
              [&](double y, double x0, double x1, bool first) {
        s_ += "<rect class=\"frame\" x=\"" + num(x0) + "\" y=\"" +
              num(y + kFrameBand) + "\" width=\"" + num(x1 - x0) +
              "\" height=\"5\"><title>" + xml_text(f.title) +
              "</title></rect>\n";
        // About 7 px a character at the label's size.
        const auto fits = [&](const std::string &label) {
          return 7.0 * static_cast<double>(label.size()) <= x1 - x0;
        };
        const std::string &label = fits(f.label) ? f.label : f.short_label;
        if (first && fits(label))
          s_ += "<text class=\"frame-label\" x=\"" + num(x0) + "\" y=\"" +
                num(y + kFrameBand - 2) + "\">" + xml_text(label) +
                "</text>\n";
      });
    }
    s_ += "</g>\n";
  }

  uint64_t row_us_;
  double scale_;  // px per us
  std::string s_;
};

std::string picture(const std::vector<Plotted> &codes,
                    const std::string &title) {
  Page page(row_time_us(codes));
  double y = 8;
  for (const Plotted &p : codes) {
    page.code(p, &y);
    y += 10;
  }
  y += 14;
  page.time_label(y);
  const double height = y + 16;
  std::string s = kXmlDeclaration;
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) +
       "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " +
       num(height) + "\">\n";
  s += "<title>" + xml_text(title) + "</title>\n";
  s += kStyle;
  s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  s += page.out();
  s += "</svg>\n";
  return s;
}

}  // namespace

std::string waveform_svg(const Code &code) {
  return picture({Plotted{code, ""}}, "IR code: " + caption_of(code));
}

std::string waveforms_svg(const std::vector<Plotted> &codes,
                          const std::string &title) {
  return picture(codes, title);
}

}  // namespace nolu_tool
