// The JSON reader over any bytes: a text is refused with a message that
// names it and its line, never recursing without bound, or read into
// codes, each ending on a mark, that come back the same when written in
// any form and read again (in Pronto within its shift), as
// textform_checks.h checks. The reader appends to what it is given and
// reads the same text as the JSON form's reader does.
#include <string>
#include <vector>

#include "json_form.h"
#include "textform_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace nolu_tool;
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<Code> codes(1);
  codes[0].durations_us = {1};
  std::string error;
  const bool read = parse_json(text, fuzz::kSource, &codes, &error);
  fuzz::check(!codes.empty() && codes[0].durations_us ==
                                    std::vector<uint32_t>{1},
              "the JSON reader appends to the codes it is given", "");
  if (!read) fuzz::check_refusal(error, "json");
  std::vector<Code> by_form;
  const bool read_by_form = fuzz::check_form(TextForm::Json, text, &by_form);
  fuzz::check(read == read_by_form || (read && codes.size() == 1),
              "the JSON form reads what the JSON reader reads",
              read ? "read by the reader only" : "read by the form only");
  if (read && read_by_form) {
    fuzz::check(codes.size() == by_form.size() + 1,
                "the JSON form reads what the JSON reader reads", "code count");
    for (size_t i = 0; i < by_form.size(); ++i)
      fuzz::check(fuzz::same_code(codes[i + 1], by_form[i]),
                  "the JSON form reads what the JSON reader reads",
                  fuzz::describe(by_form[i]));
  }
  return 0;
}
