#include "svg.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace nolu_tool {

namespace {

constexpr double kWidth = 1200, kHeight = 330;
constexpr double kLeft = 60, kRight = 40;
constexpr double kHigh = 90, kLow = 230;  // y of a mark's top and a space
constexpr double kAxis = 260;             // y of the time axis
constexpr double kPlotWidth = kWidth - kLeft - kRight;
// A mark narrower than this on the page is drawn this wide, so that short
// marks of a long code stay visible.
constexpr double kMinMarkWidth = 0.6;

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
    else
      out += c;
  }
  return out;
}

constexpr char kXmlDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// One code's <svg> element; `position` ("x=\"0\" y=\"360\" ") places it
// inside another one.
std::string waveform_element(const Code &code, const std::string &position) {
  const double length_us = static_cast<double>(total_us(code.durations_us));
  const double total_ms = length_us / 1000.0;
  const double axis_ms = total_ms > 0 ? total_ms : 1;
  auto x_of_ms = [&](double ms) { return kLeft + ms / axis_ms * kPlotWidth; };

  std::string caption =
      code.carrier_hz ? "carrier " + std::to_string(code.carrier_hz) + " Hz"
                      : std::string("carrier unknown");
  caption += ", " + std::to_string(code.durations_us.size()) +
             (code.durations_us.size() == 1 ? " entry" : " entries") +
             ", total " + length_text(length_us);
  if (code.timeout_us)
    caption += ", then " + length_text(code.timeout_us) + " trailing silence";

  std::string s;
  s += "<svg " + position + "xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
       num(kWidth) + "\" height=\"" + num(kHeight) + "\" viewBox=\"0 0 " +
       num(kWidth) + " " + num(kHeight) + "\">\n";
  s += "<title>IR code: " + caption + "</title>\n";
  s += "<style>\n"
       "  .mark { fill: #2a6fdb; stroke: #1b4f9c; stroke-width: 0.5; }\n"
       "  .space { stroke: #1b4f9c; stroke-width: 2; }\n"
       "  .grid { stroke: #d8d8d8; stroke-width: 1; }\n"
       "  .axis { stroke: #333333; stroke-width: 1; }\n"
       "  text { font-family: sans-serif; font-size: 14px; fill: #222222; }\n"
       "  .caption { font-size: 17px; }\n"
       "</style>\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  s += "<text class=\"caption\" x=\"" + num(kLeft) + "\" y=\"36\">" + caption +
       "</text>\n";

  // Grid and axis.
  const double step = tick_step(axis_ms, 10);
  s += "<g class=\"ticks\">\n";
  for (double t : ticks(axis_ms, 10)) {
    const std::string x = num(x_of_ms(t));
    s += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + num(kHigh - 15) +
         "\" x2=\"" + x + "\" y2=\"" + num(kAxis) + "\"/>\n";
    s += "<line class=\"axis\" x1=\"" + x + "\" y1=\"" + num(kAxis) +
         "\" x2=\"" + x + "\" y2=\"" + num(kAxis + 6) + "\"/>\n";
    s += "<text x=\"" + x + "\" y=\"" + num(kAxis + 24) +
         "\" text-anchor=\"middle\">" + tick_label(t, step) + "</text>\n";
  }
  s += "</g>\n";
  s += "<line class=\"axis\" x1=\"" + num(kLeft) + "\" y1=\"" + num(kAxis) +
       "\" x2=\"" + num(kLeft + kPlotWidth) + "\" y2=\"" + num(kAxis) +
       "\"/>\n";
  s += "<text x=\"" + num(kLeft + kPlotWidth / 2) + "\" y=\"" +
       num(kAxis + 52) + "\" text-anchor=\"middle\">time (ms)</text>\n";
  s += "<text x=\"" + num(kLeft - 8) + "\" y=\"" + num(kHigh + 5) +
       "\" text-anchor=\"end\">mark</text>\n";
  s += "<text x=\"" + num(kLeft - 8) + "\" y=\"" + num(kLow + 5) +
       "\" text-anchor=\"end\">space</text>\n";

  // The waveform: each mark a raised block, each space a low line.
  s += "<g class=\"waveform\">\n";
  double t_us = 0;
  for (size_t i = 0; i < code.durations_us.size(); ++i) {
    const double d = code.durations_us[i];
    const double x0 = x_of_ms(t_us / 1000.0), x1 = x_of_ms((t_us + d) / 1000.0);
    if (i % 2 == 0) {
      const double w = x1 - x0 < kMinMarkWidth ? kMinMarkWidth : x1 - x0;
      s += "<rect class=\"mark\" x=\"" + num(x0) + "\" y=\"" + num(kHigh) +
           "\" width=\"" + num(w) + "\" height=\"" + num(kLow - kHigh) +
           "\"/>\n";
    } else {
      s += "<line class=\"space\" x1=\"" + num(x0) + "\" y1=\"" + num(kLow) +
           "\" x2=\"" + num(x1) + "\" y2=\"" + num(kLow) + "\"/>\n";
    }
    t_us += d;
  }
  s += "</g>\n</svg>\n";
  return s;
}

}  // namespace

std::string waveform_svg(const Code &code) {
  return kXmlDeclaration + waveform_element(code, "");
}

std::string waveforms_svg(const std::vector<Code> &codes,
                          const std::string &title) {
  if (codes.size() == 1) return waveform_svg(codes[0]);
  // Each code's own picture, nested at its place in one tall picture under
  // a label of its own.
  constexpr double kLabel = 30;
  const size_t rows = codes.size();
  const std::string height =
      num(static_cast<double>(rows) * (kHeight + kLabel));
  std::string s = kXmlDeclaration;
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) +
       "\" height=\"" + height + "\" viewBox=\"0 0 " + num(kWidth) + " " +
       height + "\">\n";
  s += "<title>" + xml_text(title) +
       "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  for (size_t i = 0; i < rows; ++i) {
    const double top = static_cast<double>(i) * (kHeight + kLabel);
    s += "<text x=\"20\" y=\"" + num(top + 22) +
         "\" font-family=\"sans-serif\" font-size=\"17\" "
         "font-weight=\"bold\">emission " +
         std::to_string(i + 1) + " of " + std::to_string(rows) + "</text>\n";
    s += waveform_element(codes[i], "x=\"0\" y=\"" + num(top + kLabel) + "\" ");
  }
  s += "</svg>\n";
  return s;
}

}  // namespace nolu_tool
