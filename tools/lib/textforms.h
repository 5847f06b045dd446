// The text forms an IR code is written in, read and written by the tool:
//
//  compact  +9000 -4500 +560 ...  one code per line, marks and spaces
//           alternating from a mark; the signs are optional but must
//           alternate; separators are blanks or commas; '#' or "//" starts
//           a comment. A trailing comment "# carrier 38000Hz, timeout 65535"
//           gives the code's carrier and trailing silence.
//  lines    carrier 38000 / pulse 9000 / space 4500 / timeout 65535, one
//           item per line; consecutive pulses (or spaces) add up; a space
//           before the first pulse is ignored; "timeout" ends a code.
//  pronto   raw learned Pronto hex: 0000, the frequency word, the pair
//           counts of the once and the repeat part, then on/off times in
//           carrier cycles; codes are separated by blank lines.
//  json     {"carrier_hz": 38000, "durations_us": [9000, 4500, 560],
//            "timeout_us": 65535}; "timeout_us" is optional; several
//           objects may follow each other or stand in one array.
//
// Every parser hands back codes that end on a mark: a space at the end of a
// code is its trailing silence (Code::timeout_us), which is not part of what
// is sent. Errors name the place, "codes.txt:3: ...".
#ifndef NOLU_TOOLS_LIB_TEXTFORMS_H
#define NOLU_TOOLS_LIB_TEXTFORMS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "code.h"

namespace nolu_tool {

enum class TextForm { Compact, Lines, Pronto, Json };

// "compact", "lines", "pronto", "json".
const char *form_name(TextForm form);
// The form for one of those names; false for any other text.
bool form_from_name(const std::string &name, TextForm *form);

// Which form a text is in, from its first line that is neither blank nor a
// comment. `source` names the text in errors (a file name, "stdin").
bool detect_form(const std::string &text, const std::string &source,
                 TextForm *form, std::string *error);

// Reads every code of a text in the given form, or in the detected form.
// At least one code must be found.
bool parse_form(TextForm form, const std::string &text,
                const std::string &source, std::vector<Code> *codes,
                std::string *error);
bool parse_text(const std::string &text, const std::string &source,
                std::vector<Code> *codes, std::string *error,
                TextForm *detected = nullptr);

// A "scancode ..." line of the line form: its words, the first being
// "scancode" as written, and its line number.
struct ScancodeLine {
  std::vector<std::string> words;
  int line = 0;
};
// The line form with scancode lines among its items. Each code goes to
// on_code and each scancode line to on_scancode, in the order the file
// gives them; a scancode line ends the code in progress as a timeout line
// does. False with *error on a line that cannot be read; false with *error
// empty when a handler returned false (it has then said what was wrong).
bool parse_lines_with_scancodes(
    const std::string &text, const std::string &source,
    const std::function<bool(const Code &)> &on_code,
    const std::function<bool(const ScancodeLine &)> &on_scancode,
    std::string *error);

// The longest duration, and the highest carrier, any form may give: the
// platform hands durations to the module as signed 32-bit integers.
constexpr uint32_t kMaxDurationUs = 2147483647u;
// A whole number of microseconds (or Hz) as every form writes it: digits
// only, at most kMaxDurationUs. False, and *why saying what is wrong,
// otherwise.
bool parse_number(const std::string &text, uint32_t *value, std::string *why);

// Durations given as command-line arguments, each holding one or more
// compact-form values separated by commas ("9000,4500" "+560"). Errors name
// the argument ("argument 3: ...").
bool parse_arguments(const std::vector<std::string> &arguments, Code *code,
                     std::string *error);

// One code in a form, ending with a newline. Pronto cannot hold every code
// (a carrier is needed, and at most 65535 cycles per entry): false and
// *error then.
std::string format_compact(const Code &code);
std::string format_lines(const Code &code);
std::string format_json(const Code &code);
bool format_pronto(const Code &code, std::string *out, std::string *error);
bool format_code(TextForm form, const Code &code, std::string *out,
                 std::string *error);

// Pronto's time base: one unit of the frequency word is this many
// microseconds of carrier period.
constexpr double kProntoUnitUs = 0.241246;
// The frequency word for a carrier (nearest), 0 when none fits in 16 bits.
uint16_t pronto_frequency_word(uint32_t carrier_hz);
// The carrier a frequency word stands for, rounded to whole Hz.
uint32_t pronto_carrier_hz(uint16_t word);
// Converting a duration to Pronto rounds it to the nearest carrier cycle of
// the frequency word, and reading it back rounds to whole microseconds: a
// duration moves by at most this many microseconds at that carrier.
uint32_t pronto_max_shift_us(uint32_t carrier_hz);

}  // namespace nolu_tool

#endif
