// LIRC remotes: the lircd.conf files of LIRC (the remotes under
// /usr/share/lirc/remotes, what irrecord writes), read and rendered by
// LIRC's own library (liblirc: its configuration reader and its transmit
// encoder), and a writer of such files for a set of named codes.
//
// Reading needs liblirc, which the host build finds and the device build
// does not have: without it lircd_supported() is false and load_lircd()
// and parse_lircd() refuse with kLircUnsupported. The writer needs no
// library and is always built.
//
// A button's code is what lircd transmits for one press of it: the frame
// LIRC renders (its toggle bit flipped for the press, as lircd flips it),
// followed by the remote's min_repeat repeats, each after the gap LIRC
// computes (the remote's gap, or what is left of it for a CONST_LENGTH
// remote); the gap after the last frame is the code's trailing silence
// (timeout_us). The carrier is the remote's frequency, LIRC's default of
// 38000 Hz when it names none.
//
// liblirc runs first in a child process that is killed after a time
// limit, so that a file on which it crashes, exits or loops is refused
// instead of taking the tool with it; what it logs is kept off the
// tool's output, and its error lines are the reason of a refusal.
#ifndef NOLU_TOOLS_LIB_LIRCD_H
#define NOLU_TOOLS_LIB_LIRCD_H

#include <cstdint>
#include <string>
#include <vector>

#include "code.h"

namespace nolu_tool {

// What a tool says when asked for a LIRC remote without liblirc.
extern const char kLircUnsupported[];  // "built without LIRC support"

// True when this build reads lircd.conf files (liblirc was found).
bool lircd_supported();

struct LircdButton {
  std::string name;  // "KEY_POWER", as the file names it
  // One press, as lircd sends it (see above); empty when LIRC renders
  // nothing for this button (then `unusable` says why).
  Code press;
  // The first frame alone, its gap as timeout_us: what decoding compares.
  Code frame;
  // One more repeat of a held button: the gap after the press is
  // press.timeout_us; `repeat` is the next frame with its own trailing gap.
  Code repeat;
  std::string unusable;
};

struct LircdRemote {
  std::string name;
  unsigned line = 0;  // the "begin remote" line in the file (1 on)
  uint32_t carrier_hz = 38000;
  // The repeats lircd sends with every press (the remote's min_repeat).
  unsigned min_repeat = 0;
  // LIRC's tolerances for this remote: a duration matches when within
  // eps percent or aeps microseconds of the rendered one (30 and 100, as
  // irrecord writes them, where the file gives none).
  int eps = 30;
  unsigned aeps = 100;
  // Why no button of it can be sent (a remote with no timing, for a
  // receiver that decodes by itself); empty when it can.
  std::string refused;
  std::vector<LircdButton> buttons;  // in file order
};

struct LircdFile {
  std::string path;
  std::vector<LircdRemote> remotes;  // in file order
};

// Reads a lircd.conf through the tools' capped reader; false, and *error
// "PATH:LINE: <why>" (LIRC's own words where it gave them), when the file
// cannot be read or no remote of it can be used.
bool load_lircd(const std::string &path, LircdFile *file, std::string *error);
// The same for a file's text; `path` names it in errors and is where
// LIRC looks for the files an "include" line names.
bool parse_lircd(const std::string &text, const std::string &path,
                 LircdFile *file, std::string *error);

// The button BUTTON of the remote REMOTE ("" when the file has one remote,
// or when only one remote has that button): nullptr and *error saying
// which remotes there are when there is no such button, the remote is
// missing or the choice is ambiguous.
const LircdButton *find_lircd_button(const LircdFile &file,
                                     const std::string &remote,
                                     const std::string &button,
                                     const LircdRemote **found_remote,
                                     std::string *error);
// The transmit for a press and `repeats` more repeats of the button.
Code lircd_button_code(const LircdButton &button, unsigned repeats);

// The buttons a code is: each usable button whose first frame the code
// starts with, every duration within the remote's LIRC tolerance, ending
// there or followed by a space at least as long as the button's gap less
// its tolerance. `repeats` counts the repeat frames that follow.
struct LircdMatch {
  const LircdRemote *remote = nullptr;
  const LircdButton *button = nullptr;
  unsigned repeats = 0;
};
std::vector<LircdMatch> lircd_matches(const LircdFile &file, const Code &code);

// A lircd.conf holding one remote named `remote_name` with a button for
// each named code: a raw remote (LIRC's RAW_CODES), at the first code's
// carrier (38000 Hz when it has none), with the longest trailing silence
// of the codes as its gap (100000 us when none has one). False, and
// *error, for a name LIRC cannot read back (empty, with blanks, control
// characters or a '#'), twice the same button, no code, or a code that
// does not end on a mark.
struct NamedCode {
  std::string name;
  Code code;
};
bool format_lircd(const std::string &remote_name,
                  const std::vector<NamedCode> &codes, std::string *text,
                  std::string *error);

// A protocol remote instead, for codes that are all frames of the NEC
// family (nec, necx, nec32, as decode_messages() names them, each code
// starting with its frame): LIRC's SPACE_ENC remote of 32 bits with the
// encoder's header, bit, trailer and repeat timing and its frame period as
// the gap, each button the frame's bits in the order they are sent. False,
// *text untouched and *error saying which code is not such a frame, for
// any other set of codes (format_lircd() writes those raw): also for a
// code the NEC decoder takes that lies outside LIRC's tolerance of NEC's
// own timing, which LIRC would not recognise as its button; and for the
// names format_lircd() refuses.
bool format_lircd_protocol(const std::string &remote_name,
                           const std::vector<NamedCode> &codes,
                           std::string *text, std::string *error);

}  // namespace nolu_tool

#endif
