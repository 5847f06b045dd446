// nolu-ir send: transmits codes through the platform path (HMI, the
// "transmitter" device, its transmit slot), after the checks the platform's
// IR service makes.
#include <getopt.h>
#include <stdio.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "code.h"
#include "commands.h"
#include "keymap.h"
#include "lircd.h"
#include "module.h"
#include "nolu_ir_checks.h"
#include "protocols.h"
#include "signals.h"
#include "svg.h"
#include "text_lines.h"
#include "textforms.h"

namespace nolu_ir {

namespace {

// The longest time allowed is pasted in from NOLU_IR_MAX_PATTERN_US, so that number follows the
// constant. The defaults for carrier, gap and repeats are written out by hand and must be changed
// along with the code.
const char kUsage[] =
    "Usage: nolu-ir send [OPTIONS] DURATION...   (options first)\n"
    "       nolu-ir send [OPTIONS] -f FILE\n"
    "       nolu-ir send [OPTIONS] PROTOCOL:SCANCODE...\n"
    "       nolu-ir send [OPTIONS] --keymap FILE KEY_NAME\n"
    "       nolu-ir send [OPTIONS] --lircd FILE [--remote NAME] BUTTON\n"
    "Transmits a code: HMI, open \"transmitter\", transmit, close.\n"
    "\n"
    "DURATION values are microseconds, marks and spaces alternating from a\n"
    "mark, separated by blanks or commas; '+' before a mark and '-' before a\n"
    "space are optional (9000 4500 560 or +9000 -4500 +560).\n"
    "FILE ('-' for standard input) holds codes in any of these forms, found\n"
    "out by itself: compact (+9000 -4500 +560), lines (carrier/pulse/space/\n"
    "timeout/scancode), Pronto hex (0000 006D ...) or JSON\n"
    "({\"carrier_hz\": 38000, \"durations_us\": [9000, 4500, 560]}). A file\n"
    "of the compact or the line form is one transmit, as ir-ctl sends it:\n"
    "line breaks carry no meaning, every space and timeout in it is sent\n"
    "where it stands, and --gap is put before a scancode line that follows\n"
    "a mark. A compact file in which a line starts with a mark (+) right\n"
    "after a line ending on one, which ir-ctl refuses, holds one code per\n"
    "line, sent --gap apart.\n"
    "PROTOCOL:SCANCODE is a remote-control code as ir-ctl -S takes it, e.g.\n"
    "nec:0x0408 or rc5:0x1e01: the protocol's name (case, spaces, - and _\n"
    "ignored) and the scancode in hex (0x..), octal (0..) or decimal. The\n"
    "line form takes it as a \"scancode nec:0x0408\" line, which is one\n"
    "message as ir-ctl sends it: the frame alone, no repeats (one Sony\n"
    "frame, where the argument sends three) unless --repeat N. A scancode\n"
    "outside the protocol's mask is refused, except where ir-ctl rewrites\n"
    "it (nec, necx and nec32 into each other, rc6_mce and rc6_6a_32), which\n"
    "is said on standard error. Protocols: nec, necx, nec32, rc5, rc5x_20,\n"
    "rc5_sz, rc6_0, rc6_6a_20, rc6_6a_24, rc6_6a_32, rc6_mce, sony12,\n"
    "sony15, sony20, jvc, sanyo, sharp, xbox-dvd, rc-mm-12, rc-mm-24,\n"
    "rc-mm-32. Each is sent at its protocol's carrier unless --carrier.\n"
    "\n"
    "  -f, --file FILE      read the codes from FILE\n"
    "  -c, --carrier HZ     carrier (default: the code's own, else 38000)\n"
    "      --any-carrier    send also outside the module's carrier ranges\n"
    "  -r, --repeat N       send every code N times (default 1); a scancode\n"
    "                       or key: its frame then N of the protocol's own\n"
    "                       repeats in one transmit (NEC's repeat frame,\n"
    "                       the frame again with its toggle held; default\n"
    "                       0, sony* 2: three frames, as remotes send them)\n"
    "                       (a file is sent once; each scancode line in it\n"
    "                       is its frame then N repeats, none by default)\n"
    "  -g, --gap US         silence between sends (default 125000 us), and\n"
    "                       in a file before a scancode line after a mark\n"
    "  -k, --keymap FILE    send the key KEY_NAME of this ir-keytable keymap\n"
    "                       (TOML, as under /lib/udev/rc_keymaps/); entries\n"
    "                       that cannot be sent are skipped with a warning\n"
    "                       ('nolu-ir keys FILE' lists them)\n"
    "  -l, --lircd FILE     send the button BUTTON of this LIRC remote file\n"
    "                       (lircd.conf) as LIRC renders it: at the remote's\n"
    "                       carrier (38000 Hz when it names none), with its\n"
    "                       min_repeat repeats and gaps; --repeat N adds N\n"
    "                       repeats, as a held button sends them\n"
    "      --remote NAME    with --lircd: the remote of the file whose button\n"
    "                       it is (needed when several have the button)\n"
    "      --plot FILE.svg  draw the code as a waveform\n"
    "      --hal PATH       the module to load\n"
    "  -h, --help           this help\n"
    "\n"
    "Every entry must be more than 0 and a code at most " NOLU_IR_TEXT_OF(
        NOLU_IR_MAX_PATTERN_US) " us long, as\n"
    "the platform requires. A space at the end of a code is its trailing\n"
    "silence and is not sent.\n";

// Used by plan_sends when neither --carrier nor the code itself gives a carrier.
constexpr uint32_t kDefaultCarrier = 38000;

// ---- the codes: durations, files, scancodes and keys ----------------------

// A scancode checked as ir-ctl checks it; a rewrite is told on stderr.
bool checked_scancode(const Command &command, const std::string &where,
                      const std::string &text, nolu_tool::Scancode *code) {
  // Parsing comes first and the check sees only what parsed. Either failure is told with `where`
  // in front, so the user can find the argument. A warning is told too, but the scancode is still
  // sent.
  std::string error, warning;
  if (!nolu_tool::parse_scancode(nolu_tool::scancode_text(text), code,
                                 &error) ||
      !nolu_tool::check_scancode(code, &warning, &error)) {
    complain(command, where + error + "; nothing sent");
    return false;
  }
  if (!warning.empty()) complain(command, where + "warning: " + warning);
  return true;
}

// Only a negative repeat, meaning not given, takes the protocol's default. With --repeat 0 a
// sony12 scancode goes out as one frame, where the default of 2 sends three.
unsigned repeats_for(const nolu_tool::Protocol &p, long repeat) {
  return repeat >= 0 ? static_cast<unsigned>(repeat) : p.default_repeats;
}

// A scancode's frame and its protocol's repeats, as one code.
void add_scancode(const nolu_tool::Scancode &code, long repeat,
                  std::vector<nolu_tool::Code> *codes) {
  // encode_repeated puts frame and repeats into one code, so the whole message later goes out in a
  // single transmit without the --gap silence inside it.
  codes->push_back(
      nolu_tool::encode_repeated(code, repeats_for(*code.protocol, repeat)));
}

// Each repeat becomes a code of its own in the list, to be sent --gap apart. Anything below 1
// still adds the code once, so a raw key with --repeat 0 is sent one time.
void add_repeated(const nolu_tool::Code &code, long repeat,
                  std::vector<nolu_tool::Code> *codes) {
  for (long k = 0; k < (repeat < 1 ? 1 : repeat); ++k) codes->push_back(code);
}

// Looks only for a colon, which durations do not contain. argument_codes uses it to choose how to
// read the arguments and then to refuse a mix.
bool is_scancode_argument(const std::string &argument) {
  return argument.find(':') != std::string::npos;
}

// The key KEY_NAME of --keymap FILE: its frame and repeats, or its raw
// code repeated.
bool keymap_codes(const Command &command, const SendRequest &request,
                  std::vector<nolu_tool::Code> *codes) {
  std::string error;
  nolu_tool::Keymap keymap;
  if (!nolu_tool::load_keymap(request.keymap, &keymap, &error)) {
    complain(command, error);
    return false;
  }
  // Told before the key is looked up, so that a key missing because its entry was skipped is
  // explained even when the lookup fails.
  for (const std::string &warning : nolu_tool::keymap_warnings(keymap))
    complain(command, warning);
  // arguments[0] exists because parse_send insists on exactly one argument with --keymap.
  const nolu_tool::KeymapKey *key =
      nolu_tool::find_key(keymap, request.arguments[0], &error);
  if (key == nullptr) {
    complain(command, error);
    return false;
  }
  if (!key->warning.empty())
    complain(command, request.keymap + ":" + std::to_string(key->line) +
                          ": warning: " + key->warning);
  // A raw key is only durations: it is taken with 0 repeats and copied whole. A scancode key knows
  // its protocol, which then sets the default number of repeats.
  if (key->raw) {
    add_repeated(nolu_tool::key_code(*key, 0), request.repeat, codes);
  } else {
    codes->push_back(nolu_tool::key_code(
        *key, repeats_for(*key->scancode.protocol, request.repeat)));
    // Says on standard error which scancode the key stands for, which keeps standard output for
    // the lines of the transmits.
    fprintf(stderr, "%s: %s is %s in %s\n", command.name.c_str(),
            key->name.c_str(),
            nolu_tool::format_scancode(key->scancode).c_str(),
            request.keymap.c_str());
  }
  return true;
}

// The codes of -f FILE; *by_name when it has scancode lines. A file of
// the line form is one transmit, each scancode line's frame where it
// stands (one message, as ir-ctl sends it; --repeat N adds N repeats),
// --gap before it when it follows a mark.
bool file_codes(const Command &command, const SendRequest &request,
                std::vector<nolu_tool::Code> *codes, bool *by_name) {
  std::string text, error;
  if (!nolu_tool::read_file(request.file, &text, &error, true)) {
    complain(command, error);
    return false;
  }
  nolu_tool::ReadOptions options;
  // Built once with the --repeat value and then called for each scancode line through the wrapper
  // below.
  const nolu_tool::ScancodeFrame frames =
      nolu_tool::protocol_frames(request.repeat);
  // The wrapper exists to note that a scancode line was met; the frame itself comes from frames.
  // It holds references to by_name and frames, so options must not outlive this call.
  options.scancode_frame =
      [&](const nolu_tool::ScancodeLine &line, const std::string &source,
          nolu_tool::Code *frame, std::vector<std::string> *warnings,
          std::string *why) {
        *by_name = true;
        return frames(line, source, frame, warnings, why);
      };
  // The cast loses nothing from --gap, which parse_send limits to 0 to 2147483647.
  options.gap_us = static_cast<uint32_t>(request.gap_us);
  std::vector<std::string> warnings;
  const bool read = nolu_tool::parse_text(text, source_name(request.file),
                                          codes, &error, nullptr, &warnings,
                                          options);
  // Printed before the result is looked at, so warnings are seen also when the file is refused.
  for (const std::string &warning : warnings) complain(command, warning);
  if (!read) {
    complain(command, error);
    return false;
  }
  return true;
}

// The arguments: one code of durations, or a scancode each (*by_name).
bool argument_codes(const Command &command, const SendRequest &request,
                    std::vector<nolu_tool::Code> *codes, bool *by_name) {
  const std::vector<std::string> &arguments = request.arguments;
  // A single argument with a colon makes all of them scancodes, and the loop below then refuses
  // those without one. Without a colon anywhere, all arguments together are one code.
  bool names = false;
  for (const std::string &a : arguments)
    names = names || is_scancode_argument(a);
  if (!names) {
    nolu_tool::Code code;
    std::string error;
    if (!nolu_tool::parse_arguments(arguments, &code, &error)) {
      complain(command, error);
      return false;
    }
    codes->push_back(code);
    return true;
  }
  // Scancodes: one per argument, each sent as one transmit.
  *by_name = true;
  for (size_t i = 0; i < arguments.size(); ++i) {
    // Arguments are counted from 1 in messages, so the fault in "nec:0x0408 9000" is told for
    // argument 2.
    const std::string where = "argument " + std::to_string(i + 1) + ": ";
    if (!is_scancode_argument(arguments[i])) {
      complain(command, where + "\"" + arguments[i] +
                            "\" is not PROTOCOL:SCANCODE; durations and "
                            "scancodes cannot be mixed in the arguments "
                            "(a file can hold both)");
      return false;
    }
    nolu_tool::Scancode code;
    if (!checked_scancode(command, where, arguments[i], &code)) return false;
    // Codes of earlier arguments are already in the list when a later one fails; plan_sends then
    // gives up as a whole, so nothing of it is sent.
    add_scancode(code, request.repeat, codes);
  }
  return true;
}

// The button BUTTON of --lircd FILE: a press as lircd sends it and
// --repeat N more repeats, no more of them than the platform can take.
bool lircd_codes(const Command &command, const SendRequest &request,
                 std::vector<nolu_tool::Code> *codes) {
  // button and remote are results of a lookup in this file object, which therefore stays alive
  // until the last message is printed.
  nolu_tool::LircdFile file;
  if (!read_lircd(command, request.lircd, &file)) return false;
  const nolu_tool::LircdRemote *remote = nullptr;
  std::string error;
  const nolu_tool::LircdButton *button = nolu_tool::find_lircd_button(
      file, request.remote, request.arguments[0], &remote, &error);
  if (button == nullptr) {
    complain(command, error + "; nothing sent");
    return false;
  }
  // Not given (-1) means no further repeats here; the remote's own minimum belongs to the press.
  uint64_t repeats = request.repeat < 0 ? 0 : request.repeat;
  // The time one repeat adds: its durations and the silence that follows.
  const uint64_t each = nolu_tool::total_us(button->repeat.durations_us) +
                       button->press.timeout_us;
  // Keeps a huge --repeat from building a huge code. With a limit of 2000000 us and repeats of
  // 100000 us at most 21 are kept, one more than fits, so that platform_checks can still refuse
  // the code as too long instead of it being shortened unnoticed. A length of 0 is left out
  // because it would divide by zero.
  if (each > 0) repeats = std::min<uint64_t>(repeats, kPlatformMaxTotalUs / each + 1);
  codes->push_back(nolu_tool::lircd_button_code(*button,
                                                static_cast<unsigned>(repeats)));
  fprintf(stderr, "%s: %s is a button of remote %s in %s:%u\n",
          command.name.c_str(), button->name.c_str(), remote->name.c_str(),
          file.path.c_str(), remote->line);
  return true;
}

// Reads and encodes the codes of a send. Scancodes and keys become one
// transmit each: the frame and --repeat N of the protocol's repeats (its
// default when not given). When any code is given by name, *by_name is set
// and each code given as durations is repeated N times in *codes (each
// code is then sent once); otherwise *codes holds the codes as read.
// False after saying what was wrong (exit 2).
bool send_codes(const Command &command, const SendRequest &request,
                std::vector<nolu_tool::Code> *codes, bool *by_name) {
  *by_name = false;
  // The order matters little for --lircd, since parse_send refuses it together with --keymap or
  // -f. Keys and buttons count as given by name even when their code is raw, as their repeats are
  // already worked in.
  if (!request.keymap.empty()) {
    *by_name = true;
    return keymap_codes(command, request, codes);
  }
  if (!request.lircd.empty()) {
    *by_name = true;
    return lircd_codes(command, request, codes);
  }
  if (!request.file.empty())
    return file_codes(command, request, codes, by_name);
  return argument_codes(command, request, codes, by_name);
}

// ---- sending ---------------------------------------------------------------

// The platform IR service's checks: every entry > 0, total at most 2 s.
bool platform_checks(const std::vector<nolu_tool::Code> &codes,
                     std::string *error) {
  for (size_t c = 0; c < codes.size(); ++c) {
    // The number is put in front only when there are several codes, so a single one gets a plain
    // message.
    const std::string which =
        codes.size() > 1 ? "code " + std::to_string(c + 1) + ": " : "";
    const std::vector<uint32_t> &d = codes[c].durations_us;
    // check.entry counts from 0, and the message adds 1. For 9000 0 560 it names entry 2.
    const nolu::PatternCheck check = nolu::check_pattern(d.data(), d.size());
    if (check.fault == nolu::PatternCheck::kEntryNotPositive) {
      *error = which + "entry " + std::to_string(check.entry + 1) +
               " (counted from 1) is 0 us; every entry must be more than 0";
      return false;
    }
    if (check.fault == nolu::PatternCheck::kTooLong) {
      *error = which + "the code lasts " + std::to_string(check.total_us) +
               " us; the platform sends at most " +
               std::to_string(kPlatformMaxTotalUs) + " us in one transmit";
      return false;
    }
  }
  return true;
}

// Waits the given microseconds unless a stop signal comes. nanosleep writes the time left back
// into t when it is interrupted, so after another signal the loop waits only for the rest.
void sleep_us(long us) {
  timespec t;
  // Split because tv_nsec must stay below one second: 1250000 us become 1 s and 250000000 ns.
  t.tv_sec = us / 1000000;
  t.tv_nsec = (us % 1000000) * 1000;
  // A stop signal ends the wait early; the caller looks at it.
  while (nanosleep(&t, &t) != 0 && stop_signal() == 0) {
  }
}

// What --plot draws: the codes one after another, the gap between them.
nolu_tool::Code plotted(const std::vector<nolu_tool::Code> &codes,
                        const std::vector<uint32_t> &carriers, long gap_us) {
  // Needs at least one code, since it takes the first carrier and the last code. Each code is
  // drawn once, however often it is sent, and the whole drawing uses the first code's carrier.
  nolu_tool::Code all;
  all.carrier_hz = carriers[0];
  for (size_t c = 0; c < codes.size(); ++c) {
    // The gap goes before each code but the first, so it stands between codes and not at either
    // end.
    if (c) all.durations_us.push_back(static_cast<uint32_t>(gap_us));
    all.durations_us.insert(all.durations_us.end(),
                            codes[c].durations_us.begin(),
                            codes[c].durations_us.end());
  }
  // Only the last code's trailing silence is kept; between codes the drawing shows the gap alone.
  all.timeout_us = codes.back().timeout_us;
  return all;
}

// What a send transmits, each code at its carrier `times` times.
struct Sends {
  // carriers runs in step with codes: carriers[i] is the carrier of codes[i], and plan_sends fills
  // both to the same length.
  std::vector<nolu_tool::Code> codes;
  std::vector<uint32_t> carriers;
  // How often the whole code is transmitted. It stays 1 for codes given by name, whose repeats are
  // inside the codes already.
  long times = 1;
};

// The input, read and checked before the module is touched: kRun, or the
// exit status after saying what was wrong.
int plan_sends(const Command &command, const SendRequest &request,
               Sends *sends) {
  // Set by send_codes and needed below to tell who takes care of the repeats, the codes themselves
  // or transmit_all.
  bool by_name = false;
  if (!send_codes(command, request, &sends->codes, &by_name)) return kExitUsage;
  // Codes given by name carry their repeats; each is sent once.
  if (by_name) {
    sends->times = 1;
  } else if (request.repeat == 0) {
    // Refused here and not in parse_send, because only after the input is read is it known whether
    // it holds names or durations.
    return usage_error(command,
                       "--repeat wants a count of 1 or more for "
                       "durations (0 is for scancodes and keys)");
  } else {
    sends->times = request.repeat < 0 ? 1 : request.repeat;
  }
  std::string error;
  // Checks all codes before the first is sent, so a fault in the last one does not leave the
  // others transmitted.
  if (!platform_checks(sends->codes, &error)) {
    complain(command, error + "; nothing sent");
    return kExitUsage;
  }
  // --carrier goes before the code's own carrier, and that before 38000 Hz. 0 means not given in
  // both places; parse_send takes no --carrier below 1.
  for (const nolu_tool::Code &code : sends->codes)
    sends->carriers.push_back(request.carrier_hz
                                  ? static_cast<uint32_t>(request.carrier_hz)
                              : code.carrier_hz ? code.carrier_hz
                                                : kDefaultCarrier);
  return kRun;
}

// The first carrier outside the transmitter's ranges: true, and *refusal
// saying so.
bool carrier_outside(consumerir_device_t *dev,
                     const std::vector<uint32_t> &carriers,
                     std::string *refusal) {
  // The ranges are asked from the opened device, which is why this check comes after the module is
  // loaded and not in plan_sends.
  const std::vector<consumerir_freq_range_t> ranges = carrier_ranges(dev);
  for (uint32_t hz : carriers) {
    // The pointers to min and max tell the shared check which fields of the platform's range type
    // hold the limits.
    const bool inside = nolu::carrier_in_ranges(
        hz, ranges.data(), ranges.size(), &consumerir_freq_range_t::min,
        &consumerir_freq_range_t::max);
    // The ranges are written out for the message, as "30000-60000 Hz" with commas between several.
    // An empty list becomes "(none reported)".
    std::string list;
    for (const consumerir_freq_range_t &range : ranges)
      list += (list.empty() ? "" : ", ") + std::to_string(range.min) + "-" +
              std::to_string(range.max) + " Hz";
    if (!inside) {
      *refusal = "carrier " + std::to_string(hz) +
                 " Hz is outside the module's range" +
                 (ranges.size() == 1 ? " " : "s ") +
                 (list.empty() ? "(none reported)" : list) +
                 "; nothing sent (--any-carrier sends it anyway)";
      return true;
    }
  }
  return false;
}

// What a transmit's line says before the module's answer: "code 2: send 1
// of 3: 67 entries, 68123 us at 38000 Hz: ".
std::string transmit_line(const Sends &sends, size_t i, long k) {
  // i and k count from 0 and are shown from 1. The code's number appears only with several codes,
  // and the send's number only when each is sent more than once.
  const nolu_tool::Code &code = sends.codes[i];
  std::string what = sends.codes.size() > 1
                         ? "code " + std::to_string(i + 1) + ": "
                         : std::string();
  if (sends.times > 1)
    what += "send " + std::to_string(k + 1) + " of " +
            std::to_string(sends.times) + ": ";
  return what + std::to_string(code.durations_us.size()) + " entries, " +
         std::to_string(nolu_tool::total_us(code.durations_us)) + " us at " +
         std::to_string(sends.carriers[i]) + " Hz" +
         (code.timeout_us
              ? " (its trailing silence of " + std::to_string(code.timeout_us) +
                    " us not sent)"
              : std::string()) +
         ": ";
}

// Every code its times, `gap_us` apart, until one fails or a stop signal
// comes; each transmit's line on standard output. The exit status, a stop
// signal left to the caller.
int transmit_all(const Command &command, const nolu_loader::Module &m,
                 consumerir_device_t *dev, const Sends &sends, long gap_us) {
  // Everything the transmit calls use is ready before the first one.
  std::vector<std::vector<int>> patterns;
  // transmit takes int where the codes hold uint32_t. platform_checks has limited the total to 2
  // s, so each entry fits.
  for (const nolu_tool::Code &code : sends.codes)
    patterns.emplace_back(code.durations_us.begin(), code.durations_us.end());
  int status = kExitOk;
  // Kept apart from status, because a line that could not be written must not stop the transmits
  // that follow.
  bool output_failed = false;
  bool first = true;
  for (size_t i = 0; i < sends.codes.size() && status == kExitOk; ++i) {
    for (long k = 0; k < sends.times && status == kExitOk; ++k) {
      // The wait comes before each transmit but the first, across codes as well as repeats, so
      // there is none after the last. Two codes sent three times each make six transmits and five
      // gaps.
      if (!first && gap_us > 0) sleep_us(gap_us);
      first = false;
      // Looked at after the wait and right before the transmit, so a signal that ends the wait
      // early does not let another code go out. This leaves only the inner loop; the same question
      // after it leaves the outer one.
      if (stop_signal()) break;
      const int r = dev->transmit(dev, static_cast<int>(sends.carriers[i]),
                                  patterns[i].data(),
                                  static_cast<int>(patterns[i].size()));
      // Put together after the transmit has returned, so building the text does not lengthen the
      // silence before it.
      const std::string what = transmit_line(sends, i, k);
      if (r != 0) {
        complain(command, what + failure(m, "transmit", r));
        status = kExitModule;
        // Goes back to the loop's condition, which sees the changed status and ends both loops.
        continue;
      }
      // A line standard output does not take goes to standard error.
      const std::string line =
          what + "transmit returned 0: " + result_meaning("transmit", 0);
      std::string why;
      // The transmit itself worked, so its line is not lost: it goes to standard error with the
      // reason, and the exit status remembers the failed output.
      if (!nolu_tool::write_standard_output(line + "\n", &why)) {
        complain(command, why + "; " + line);
        output_failed = true;
      }
    }
    if (stop_signal()) break;
  }
  // A failed transmit matters more than a failed output, so kExitOutput is returned only when all
  // transmits made have worked.
  return status == kExitOk && output_failed ? kExitOutput : status;
}

}  // namespace

// Fills *request and checks which options go together. It returns kRun to go on, else the exit
// status. What the codes themselves hold is left to plan_sends.
int parse_send(const Command &command, int argc, char **argv,
               SendRequest *request) {
  request->hal = command.hal;
  // Options without a short letter get numbers from 256 up, which no character returned for a
  // short option can equal.
  enum { kHal = 256, kAnyCarrier, kPlot, kRemote };
  static const option options[] = {
      {"file", required_argument, nullptr, 'f'},
      {"carrier", required_argument, nullptr, 'c'},
      {"any-carrier", no_argument, nullptr, kAnyCarrier},
      {"repeat", required_argument, nullptr, 'r'},
      {"gap", required_argument, nullptr, 'g'},
      {"plot", required_argument, nullptr, kPlot},
      {"hal", required_argument, nullptr, kHal},
      {"keymap", required_argument, nullptr, 'k'},
      {"lircd", required_argument, nullptr, 'l'},
      {"remote", required_argument, nullptr, kRemote},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  // Options end at the first duration, so that "-4500" is a space.
  const int status = read_options(
      command, argc, argv, "+:f:c:r:g:k:l:h", options, kUsage,
      [&](int answer, const char *value) {
        switch (answer) {
          case 'f': request->file = value; break;
          case 'c':
            // The upper limit is the largest int, since the carrier is handed to transmit as one.
            // 0 is refused because it stands for "not given" in the request.
            if (!nolu_tool::parse_long(value, 1, 2147483647,
                                       &request->carrier_hz))
              return refused_option(command,
                                    "--carrier wants a frequency in Hz", value);
            break;
          case kAnyCarrier: request->any_carrier = true; break;
          case 'r':
            // 0 is for scancodes: the frame without repeats.
            if (!nolu_tool::parse_long(value, 0, 1000000, &request->repeat))
              return refused_option(
                  command, "--repeat wants a count of 0 or more", value);
            break;
          case 'k': request->keymap = value; break;
          case 'l': request->lircd = value; break;
          case kRemote: request->remote = value; break;
          case 'g':
            // 0 is allowed and means no wait at all between transmits.
            if (!nolu_tool::parse_long(value, 0, 2147483647, &request->gap_us))
              return refused_option(command, "--gap wants microseconds", value);
            break;
          case kPlot: request->plot = value; break;
          case kHal: request->hal = value; break;
        }
        return kRun;
      });
  if (status != kRun) return status;
  // These checks come after all options are read, so the order in which the user gives them does
  // not matter.
  if (!request->remote.empty() && request->lircd.empty())
    return usage_error(command,
                       "--remote NAME chooses a remote of --lircd FILE: "
                       "give --lircd with it");
  if (!request->lircd.empty() &&
      (!request->keymap.empty() || !request->file.empty()))
    return usage_error(command,
                       "--lircd FILE sends a button of a LIRC remote: give "
                       "it without --keymap or -f");
  // optind is where the options ended, so argc - optind is the number of words left. lircd_codes
  // relies on there being exactly one.
  if (!request->lircd.empty() && argc - optind != 1)
    return usage_error(command,
                       "--lircd FILE takes one button name, as in "
                       "\"--lircd tv.conf KEY_POWER\"");
  // Checked before the arguments are taken, so that a missing key name gets its own message.
  if (!request->keymap.empty() && argc == optind)
    return usage_error(command,
                       "a key name is missing: --keymap FILE sends one key, "
                       "as in \"--keymap tv.toml KEY_POWER\" ('nolu-ir keys "
                       "FILE' lists them)");
  if (!take_code_arguments(command, argc, argv, request->file,
                           &request->arguments))
    return kExitUsage;
  // Too many names are caught here, once the arguments are taken. After this, keymap_codes can use
  // arguments[0].
  if (!request->keymap.empty() && request->arguments.size() != 1)
    return usage_error(command,
                       "--keymap FILE takes one key name, as in "
                       "\"--keymap tv.toml KEY_POWER\"");
  return kRun;
}

// Works from the cheapest check to the one with an effect: the input first, then the module and
// its device, then carrier and plot, and only then the transmits.
int run_send(const Command &command, const SendRequest &request) {
  Sends sends;
  // Done before the module is loaded, so input that is refused never opens the transmitter.
  const int planned = plan_sends(command, request, &sends);
  if (planned != kRun) return planned;
  nolu_loader::Module m;
  if (!load_module_for(command, request.hal, &m)) return kExitModule;
  // Once open_transmitter_for has succeeded, each return below has to close the device first.
  consumerir_device_t *dev = nullptr;
  if (!open_transmitter_for(command, m, &dev)) return kExitModule;
  // Refused before the first transmit: a carrier outside the ranges, a
  // plot that cannot be written.
  std::string refusal;
  // The carrier check runs first and, when it refuses, no plot is written. The plot is written
  // before sending, so it is there even if a transmit fails later. Both put their reason into
  // refusal.
  if ((!request.any_carrier &&
       carrier_outside(dev, sends.carriers, &refusal)) ||
      (!request.plot.empty() &&
       !nolu_tool::write_file(request.plot,
                              nolu_tool::waveform_svg(plotted(
                                  sends.codes, sends.carriers, request.gap_us)),
                              &refusal))) {
    dev->common.close(&dev->common);
    complain(command, refusal);
    return kExitUsage;
  }
  // From here on a stop signal is only noted. transmit_all then ends after the running transmit or
  // during a wait, and the device is still closed below.
  catch_stop_signals();
  const int status = transmit_all(command, m, dev, sends, request.gap_us);
  dev->common.close(&dev->common);
  // A stop signal decides the exit status, even when a transmit failed or all codes had already
  // been sent.
  if (stop_signal()) {
    complain(command, "stopped by a signal");
    return stop_exit_status(stop_signal());
  }
  return status;
}

}  // namespace nolu_ir
