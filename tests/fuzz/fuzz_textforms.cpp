// The text forms over any bytes: the compact and line readers, the line
// reader that hands scancode lines to its caller, the form's detection and
// durations given as arguments (the Pronto and JSON readers have targets
// of their own). Each text is refused with a message that names it, or
// read into codes that end on a mark and come back the same when written
// in any form and read again (textform_checks.h); detection reads a text
// as the reader of the form it finds reads it; and scancode lines reach
// their handler in the order the file gives them, between the codes.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "textform_checks.h"

namespace {

using fuzz::check;
using namespace nolu_tool;

void check_detected(const std::string &text) {
  std::vector<Code> codes;
  std::string error;
  TextForm form;
  if (!detect_form(text, fuzz::kSource, &form, &error)) {
    fuzz::check_refusal(error, "detection");
    check(!parse_text(text, fuzz::kSource, &codes, &error),
          "a text whose form is not found is not read", "");
    return;
  }
  std::vector<Code> by_form;
  std::string form_error;
  const bool read = parse_text(text, fuzz::kSource, &codes, &error);
  const bool read_by_form =
      parse_form(form, text, fuzz::kSource, &by_form, &form_error);
  check(read == read_by_form && error == form_error,
        "a text is read as the reader of its form reads it",
        std::string(form_name(form)) + ": \"" + error + "\", \"" +
            form_error + "\"");
  check(codes.size() == by_form.size(),
        "a text is read as the reader of its form reads it", "code count");
  for (size_t i = 0; i < codes.size(); ++i)
    check(fuzz::same_code(codes[i], by_form[i]),
          "a text is read as the reader of its form reads it",
          fuzz::describe(codes[i]));
}

void check_scancode_lines(const std::string &text,
                          const std::vector<Code> *plain) {
  std::vector<Code> codes;
  size_t scancodes = 0;
  std::string error;
  const bool read = parse_lines_with_scancodes(
      text, fuzz::kSource,
      [&codes](const Code &code) {
        codes.push_back(code);
        return true;
      },
      [&scancodes](const ScancodeLine &line) {
        check(!line.words.empty() && line.line > 0,
              "a scancode line comes with its words and its line", "");
        std::string first = line.words[0];
        for (char &c : first) c = static_cast<char>(std::tolower(c));
        check(first == "scancode", "a scancode line starts with \"scancode\"",
              line.words[0]);
        ++scancodes;
        return true;
      },
      &error);
  if (!read) {
    check(!error.empty(), "a reading the handlers did not stop says why", "");
    fuzz::check_refusal(error, "lines with scancodes");
    return;
  }
  for (const Code &code : codes)
    check(code.durations_us.size() % 2 == 1, "every code ends on a mark",
          fuzz::describe(code));
  // Without scancode lines both readers read the same codes.
  if (scancodes == 0 && plain != nullptr) {
    check(codes.size() == plain->size(),
          "the line reader reads the same codes with scancode lines allowed",
          std::to_string(codes.size()) + " and " +
              std::to_string(plain->size()));
    for (size_t i = 0; i < codes.size(); ++i)
      check(fuzz::same_code(codes[i], (*plain)[i]),
            "the line reader reads the same codes with scancode lines allowed",
            fuzz::describe(codes[i]));
  }
}

// Each line of the text an argument, as the command line gives them.
void check_arguments(const std::string &text) {
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start <= text.size() && arguments.size() < 64) {
    const size_t end = std::min(text.find('\n', start), text.size());
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  Code code;
  std::string error;
  if (!parse_arguments(arguments, &code, &error)) {
    check(error.rfind("argument", 0) == 0,
          "an error names the argument", error);
    return;
  }
  check(code.durations_us.size() % 2 == 1, "every code ends on a mark",
        fuzz::describe(code));
  fuzz::check_written_back(code, TextForm::Compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<Code> codes;
  fuzz::check_form(TextForm::Compact, text, &codes);
  const bool lines = fuzz::check_form(TextForm::Lines, text, &codes);
  // A text with no code in it is read by neither, but is no error of the
  // reader with scancode lines.
  check_scancode_lines(text, lines ? &codes : nullptr);
  check_detected(text);
  check_arguments(text);
  return 0;
}
