// An SVG file read with a real XML parser, libexpat: whether it is
// well-formed, and its elements with their attributes and text, in document
// order, names qualified by their namespace
// ("http://www.w3.org/2000/svg|rect").
#ifndef NOLU_TESTS_TOOLS_SVG_DOCUMENT_H
#define NOLU_TESTS_TOOLS_SVG_DOCUMENT_H

#include <expat.h>

#include <map>
#include <string>
#include <vector>

namespace tool_test {

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
};

struct Document {
  bool well_formed = false;
  std::string error;
  std::string root;
  std::vector<Element> elements;
  std::vector<size_t> open;  // elements not yet closed, innermost last
};

inline void on_start(void *data, const char *name, const char **attributes) {
  auto *doc = static_cast<Document *>(data);
  Element e;
  e.name = name;
  for (int i = 0; attributes[i]; i += 2)
    e.attributes[attributes[i]] = attributes[i + 1];
  if (doc->root.empty()) doc->root = name;
  doc->open.push_back(doc->elements.size());
  doc->elements.push_back(e);
}

inline void on_end(void *data, const char *) {
  static_cast<Document *>(data)->open.pop_back();
}

// Text directly inside the innermost open element.
inline void on_text(void *data, const char *text, int len) {
  auto *doc = static_cast<Document *>(data);
  if (!doc->open.empty())
    doc->elements[doc->open.back()].text.append(text, len);
}

inline Document parse(const std::string &svg) {
  Document doc;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
  XML_SetUserData(parser, &doc);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  doc.well_formed = XML_Parse(parser, svg.data(), static_cast<int>(svg.size()),
                              1) == XML_STATUS_OK;
  if (!doc.well_formed)
    doc.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) +
                " at line " + std::to_string(XML_GetCurrentLineNumber(parser));
  XML_ParserFree(parser);
  return doc;
}

const char kSvg[] = "http://www.w3.org/2000/svg|";

// The SVG elements `name` of class `cls`.
inline std::vector<Element> with_class(const Document &doc,
                                       const std::string &name,
                                       const std::string &cls) {
  std::vector<Element> out;
  for (const Element &e : doc.elements) {
    auto it = e.attributes.find("class");
    if (e.name == kSvg + name && it != e.attributes.end() && it->second == cls)
      out.push_back(e);
  }
  return out;
}

}  // namespace tool_test

#endif
