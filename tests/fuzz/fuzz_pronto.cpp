// The Pronto reader over any bytes: a text is refused with a message that
// names it and its line, or read into codes with the carrier of their
// frequency word, each ending on a mark, that come back the same when
// written in any form and read again (in Pronto within its shift), as
// textform_checks.h checks.
#include <string>
#include <vector>

#include "textform_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace nolu_tool;
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<Code> codes;
  if (!fuzz::check_form(TextForm::Pronto, text, &codes)) return 0;
  // A frequency word is never 0000, so every code has a carrier.
  for (const Code &code : codes)
    fuzz::check(code.carrier_hz != 0, "a Pronto code comes with its carrier",
                fuzz::describe(code));
  return 0;
}
