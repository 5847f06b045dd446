// Splitting a text the way every text form of the tool reads it: into
// lines, each line into its content and a comment, the content into words.
#ifndef NOLU_TOOLS_LIB_TEXT_LINES_H
#define NOLU_TOOLS_LIB_TEXT_LINES_H

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace nolu_tool {

// The UTF-8 byte-order mark some editors write at the start of a text.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// How many bytes of a byte-order mark the text starts with: 3 or 0.
inline size_t byte_order_mark_length(const std::string &text) {
  return text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
}

// The text split into lines, without their line ends ("\n" or "\r\n"); a
// byte-order mark before the first line is no part of it.
inline std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = byte_order_mark_length(text);
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Splits a line at the first '#' or "//" into its content and its comment.
inline void split_comment(const std::string &line, std::string *content,
                          std::string *comment) {
  size_t cut = line.find('#');
  const size_t slashes = line.find("//");
  if (slashes != std::string::npos &&
      (cut == std::string::npos || slashes < cut))
    cut = slashes;
  if (cut == std::string::npos) {
    *content = line;
    comment->clear();
  } else {
    *content = line.substr(0, cut);
    *comment = line.substr(cut);
  }
}

// The words of a text, separated by blanks (and by commas when `commas`).
inline std::vector<std::string> tokens(const std::string &text, bool commas) {
  auto separator = [commas](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || (commas && c == ',');
  };
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && separator(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !separator(text[j])) ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// A text taken from input, fit to be shown in a message: each control
// character as \xNN (a NUL byte as \x00), so that the message is shown
// whole and the terminal is left alone.
inline std::string printable(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The text in lower case (ASCII).
inline std::string lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace nolu_tool

#endif
