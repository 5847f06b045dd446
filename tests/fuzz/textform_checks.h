// What the text-form readers promise, checked by the fuzz targets over
// them: a text is refused with a message that names it, or read into codes
// that end on a mark; and every code read, written in each form that can
// hold it and read back (the form found out as `send -f` finds it), is the
// same code again. Pronto holds durations in carrier cycles of its
// frequency word: there each duration comes back within the shift
// pronto_max_shift_us() gives, at the carrier of that word.
#ifndef NOLU_TESTS_FUZZ_TEXTFORM_CHECKS_H
#define NOLU_TESTS_FUZZ_TEXTFORM_CHECKS_H

#include <cmath>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "textforms.h"

namespace fuzz {

constexpr const char kSource[] = "fuzz.txt";

// Codes read from one input are written back this many at most: the
// writing and reading again is the costly part.
constexpr size_t kCodesWrittenBack = 8;

inline bool same_code(const nolu_tool::Code &a, const nolu_tool::Code &b) {
  return a.carrier_hz == b.carrier_hz && a.durations_us == b.durations_us &&
         a.timeout_us == b.timeout_us;
}

inline std::string describe(const nolu_tool::Code &code) {
  std::string s = nolu_tool::format_compact(code);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s.size() > 300 ? s.substr(0, 300) + "..." : s;
}

// A refusal names the text it refuses ("fuzz.txt:3: ..." or "fuzz.txt: ...").
inline void check_refusal(const std::string &error, const char *form) {
  check(error.compare(0, sizeof kSource - 1, kSource) == 0,
        "an error names the text and its line",
        std::string(form) + ": \"" + error + "\"");
}

inline void check_codes(const std::vector<nolu_tool::Code> &codes,
                        const char *form) {
  check(!codes.empty(), "a text read holds a code", form);
  for (const nolu_tool::Code &code : codes)
    check(code.durations_us.size() % 2 == 1, "every code ends on a mark",
          std::string(form) + ": " + describe(code));
}

// Whether some time of a code, as Pronto writes it (the trailing silence
// added to the last off time), is longer than a Pronto word's 65535 cycles
// at the carrier's nearest frequency word. The reader keeps a carrier in
// whole Hz, not its word, so a code read at one word may be written at its
// neighbour, whose shorter period makes an entry at the limit too long.
inline bool too_long_for_pronto(const nolu_tool::Code &code) {
  using namespace nolu_tool;
  const uint16_t word = pronto_frequency_word(code.carrier_hz);
  if (word == 0) return false;
  std::vector<uint32_t> times = code.durations_us;
  if (times.size() % 2) times.push_back(0);
  times.back() += code.timeout_us;
  for (uint32_t t : times)
    if (std::llround(t / (word * kProntoUnitUs)) > 0xFFFF) return true;
  return false;
}

// The code written in `form` and read back as `send -f` reads a file.
// Only Pronto cannot hold every code, and says why; a code read from
// Pronto (`from_pronto`) it holds, unless too_long_for_pronto().
inline void check_written_back(const nolu_tool::Code &code,
                               nolu_tool::TextForm form,
                               bool from_pronto = false) {
  using namespace nolu_tool;
  const char *name = form_name(form);
  std::string text, error;
  if (!format_code(form, code, &text, &error)) {
    check(form == TextForm::Pronto && !error.empty(),
          "a form that cannot hold a code says why", name);
    check(!from_pronto || too_long_for_pronto(code),
          "a code read from Pronto is written in Pronto",
          describe(code) + ": " + error);
    return;
  }
  std::vector<Code> back;
  TextForm found;
  check(parse_text(text, kSource, &back, &error, &found),
        "a code written is read back",
        std::string(name) + ": " + describe(code) + ": " + error);
  check(found == form, "a code written is found to be in its form",
        std::string(name) + " read as " + form_name(found));
  check(back.size() == 1, "a code written is read back as one code",
        std::string(name) + ": " + std::to_string(back.size()) + " codes");
  const Code &again = back.front();
  if (form != TextForm::Pronto) {
    check(same_code(again, code), "a code written and read back is the same",
          std::string(name) + ": " + describe(code) + " came back as " +
              describe(again));
    return;
  }
  const uint32_t carrier =
      pronto_carrier_hz(pronto_frequency_word(code.carrier_hz));
  const uint32_t shift = pronto_max_shift_us(code.carrier_hz);
  bool near = again.carrier_hz == carrier &&
              again.durations_us.size() == code.durations_us.size();
  auto within = [shift](uint32_t a, uint32_t b) {
    return (a > b ? a - b : b - a) <= shift;
  };
  for (size_t i = 0; near && i < code.durations_us.size(); ++i)
    near = within(again.durations_us[i], code.durations_us[i]);
  near = near && within(again.timeout_us, code.timeout_us);
  check(near, "a code written in Pronto comes back within its shift",
        describe(code) + " came back as " + describe(again) + " (shift " +
            std::to_string(shift) + " us)");
}

// Reads the text in one form and checks what comes of it; returns whether
// it was read, the codes in *codes.
inline bool check_form(nolu_tool::TextForm form, const std::string &text,
                       std::vector<nolu_tool::Code> *codes) {
  using namespace nolu_tool;
  std::string error;
  const char *name = form_name(form);
  if (!parse_form(form, text, kSource, codes, &error)) {
    check_refusal(error, name);
    return false;
  }
  check_codes(*codes, name);
  for (size_t i = 0; i < codes->size() && i < kCodesWrittenBack; ++i)
    for (TextForm to : {TextForm::Compact, TextForm::Lines, TextForm::Pronto,
                        TextForm::Json})
      check_written_back((*codes)[i], to, form == TextForm::Pronto);
  return true;
}

}  // namespace fuzz

#endif
