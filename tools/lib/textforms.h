// The text forms an IR code is written in, read and written by the tool.
// The compact and the line form are read as ir-ctl reads them: line breaks
// carry no meaning and a file is one transmit, every recorded space and
// timeout kept where it stands.
//
//  compact  +9000 -4500 +560 ...  marks and spaces alternating from a
//           mark; the signs are optional but must alternate; separators
//           are blanks or commas; '#' or "//" starts a comment. Of the
//           tool's own: a comment "# carrier 38000Hz, timeout 65535" after
//           the values gives the code's carrier and trailing silence; and
//           a file that ir-ctl refuses because a line starts with a mark
//           (+) where a space is expected holds one code per line.
//  lines    carrier 38000 / pulse 9000 / space 4500 / timeout 65535 /
//           scancode nec:0x0408, one item per line; consecutive pulses
//           (or spaces and timeouts) add up; a space before the first pulse
//           is ignored; the first carrier is the code's. "overflow" lines
//           and unknown keywords are read past with a warning.
//  pronto   raw learned Pronto hex: 0000, the frequency word, the pair
//           counts of the once and the repeat part, then on/off times in
//           carrier cycles; codes are separated by blank lines.
//  json     {"carrier_hz": 38000, "durations_us": [9000, 4500, 560],
//            "timeout_us": 65535}; "timeout_us" is optional; several
//           objects may follow each other or stand in one array.
//
// Every parser hands back codes that end on a mark: a space at the end of a
// code is its trailing silence (Code::timeout_us), which is not part of what
// is sent. Errors name the place, "codes.txt:3: ...", and so do warnings,
// "codes.txt:3: warning: ...".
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

// A "scancode ..." line of the line form: its words, the first being
// "scancode" as written, and its line number.
struct ScancodeLine {
  std::vector<std::string> words;
  int line = 0;
};

// The frame a scancode line stands for: false with *error ("codes.txt:3:
// ...") when there is none; what the caller tells of it goes to *warnings.
using ScancodeFrame =
    std::function<bool(const ScancodeLine &line, const std::string &source,
                       Code *frame, std::vector<std::string> *warnings,
                       std::string *error)>;

// How a text is read besides its form.
struct ReadOptions {
  // Makes the frames of scancode lines; without it they are refused.
  ScancodeFrame scancode_frame;
  // The silence put before a scancode line's frame when what comes before
  // it ends on a mark (ir-ctl's --gap).
  uint32_t gap_us = 125000;
};

// Reads every code of a text in the given form, or in the detected form.
// At least one code must be found. Lines read past go to *warnings, when
// given.
bool parse_form(TextForm form, const std::string &text,
                const std::string &source, std::vector<Code> *codes,
                std::string *error,
                std::vector<std::string> *warnings = nullptr,
                const ReadOptions &options = ReadOptions());
bool parse_text(const std::string &text, const std::string &source,
                std::vector<Code> *codes, std::string *error,
                TextForm *detected = nullptr,
                std::vector<std::string> *warnings = nullptr,
                const ReadOptions &options = ReadOptions());

// The frames of scancode lines as send and decode make them: "scancode
// PROTOCOL:SCANCODE", the scancode read as ir-ctl reads it (see
// scancode_text) and checked, a rewrite ir-ctl makes said in the warnings.
// A line is one message, as ir-ctl sends it: the frame alone (one Sony
// frame, NEC with no repeat frame) when `repeats` is 0 or negative (no
// --repeat given), else followed by `repeats` of the protocol's own repeats.
ScancodeFrame protocol_frames(long repeats);

// PROTOCOL:SCANCODE with what ir-ctl's number reading skips taken out:
// blanks after the colon and a '+' before the number ("rc5: 0x1e01",
// "rc5:+7681" are "rc5:0x1e01", "rc5:7681"). Any other text is returned
// as it is.
std::string scancode_text(const std::string &text);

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
