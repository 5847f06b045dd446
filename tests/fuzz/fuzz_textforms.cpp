// The text forms over any bytes: the compact and line readers, the line
// reader with scancode lines made into frames, the form's detection and
// durations given as arguments (the Pronto and JSON readers have targets
// of their own). Each text is refused with a message that names it, or
// read into codes that end on a mark and come back the same when written
// in any form and read again (textform_checks.h); detection reads a text
// as the reader of the form it finds reads it; and a text of the line form
// with scancode lines is one code, each warning naming the text.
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
  ReadOptions options;
  // Every scancode line stands for one short frame.
  options.scancode_frame = [&scancodes](const ScancodeLine &line,
                                        const std::string &source, Code *frame,
                                        std::vector<std::string> *,
                                        std::string *) {
    check(!line.words.empty() && line.line > 0 && source == fuzz::kSource,
          "a scancode line comes with its words, its line and its text", "");
    check(line.words[0] == "scancode",
          "a scancode line starts with \"scancode\"", line.words[0]);
    ++scancodes;
    *frame = Code{36000, {500, 500, 500}, 0};
    return true;
  };
  std::vector<std::string> warnings;
  const bool read = parse_form(TextForm::Lines, text, fuzz::kSource, &codes,
                               &error, &warnings, options);
  for (const std::string &warning : warnings)
    fuzz::check_refusal(warning, "a warning of lines with scancodes");
  if (!read) {
    fuzz::check_refusal(error, "lines with scancodes");
    return;
  }
  // A file of the line form is one transmit.
  check(codes.size() == 1, "the line form reads one code",
        std::to_string(codes.size()));
  for (const Code &code : codes)
    check(code.durations_us.size() % 2 == 1, "every code ends on a mark",
          fuzz::describe(code));
  // Without scancode lines both readers read the same codes.
  if (scancodes == 0 && plain != nullptr) {
    check(codes.size() == plain->size(),
          "the line reader reads the same codes with scancode lines allowed",
          std::to_string(codes.size()) + " and " +
              std::to_string(plain->size()));
    for (size_t i = 0; i < codes.size() && i < plain->size(); ++i)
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
  // The line reader again, scancode lines allowed.
  check_scancode_lines(text, lines ? &codes : nullptr);
  check_detected(text);
  check_arguments(text);
  return 0;
}
