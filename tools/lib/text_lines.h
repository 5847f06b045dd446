// Splitting a text the way every text form of the tool reads it: into
// lines, each line into its content and a comment, the content into words.
#ifndef NOLU_TOOLS_LIB_TEXT_LINES_H
#define NOLU_TOOLS_LIB_TEXT_LINES_H

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace nolu_tool {

// The text split into lines, without their line ends ("\n" or "\r\n").
inline std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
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

// The text in lower case (ASCII).
inline std::string lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace nolu_tool

#endif
