// The subcommands, each in two steps: parse_X reads its command line
// (argv[0] is its name) into an X request and returns kRun, or the exit
// status when the command ends there (its help shown, a usage error said);
// run_X carries the request out and returns the exit status.
#ifndef NOLU_TOOLS_NOLU_IR_COMMANDS_H
#define NOLU_TOOLS_NOLU_IR_COMMANDS_H

#include <string>
#include <vector>

#include "cli.h"
#include "code.h"
#include "files.h"
#include "keymap.h"
#include "lircd.h"
#include "module.h"
#include "textforms.h"

namespace nolu_ir {

// nolu-ir info: the module, its configuration and the limits of a code.
struct InfoRequest {
  std::string hal;  // the module to load, "" for the default paths
};
int parse_info(const Command &command, int argc, char **argv,
               InfoRequest *request);
int run_info(const Command &command, const InfoRequest &request);

// nolu-ir send: codes given as durations, in a file, by scancode or by a
// keymap's key, transmitted through the platform's path.
constexpr long kDefaultGapUs = 125000;
struct SendRequest {
  std::string hal;
  std::string file;    // -f FILE, "" for none
  std::string keymap;  // --keymap FILE, "" for none
  std::string lircd;   // --lircd FILE, "" for none
  std::string remote;  // --remote NAME (with --lircd), "" for any
  std::string plot;    // --plot FILE.svg, "" for none
  // Durations, PROTOCOL:SCANCODE or the key name; none with -f FILE.
  std::vector<std::string> arguments;
  long carrier_hz = 0;          // --carrier HZ, 0 for each code's own
  long repeat = -1;             // --repeat N, -1 when not given
  long gap_us = kDefaultGapUs;  // --gap US
  bool any_carrier = false;
};
int parse_send(const Command &command, int argc, char **argv,
               SendRequest *request);
int run_send(const Command &command, const SendRequest &request);

// nolu-ir learn: a code from a remote at the chip's receiver, written out
// in a text form or decoded.
struct LearnRequest {
  std::string hal;
  std::string output;  // -o FILE, "" for standard output
  std::string plot;    // --plot FILE.svg, "" for none
  std::string keymap;  // --keymap FILE (with --decode), "" for none
  std::string lircd;   // --lircd FILE (with --decode), "" for none
  nolu_tool::TextForm form = nolu_tool::TextForm::Compact;
  bool decode = false;
  double timeout_s = 10;
  long poll_ms = 20;
};
int parse_learn(const Command &command, int argc, char **argv,
                LearnRequest *request);
int run_learn(const Command &command, const LearnRequest &request);

// What record shares with learn (learn.cpp).
//
// How one learning ended, and what it learned.
enum class LearnOutcome { Learned, TimedOut, Stopped, Failed };
struct LearnedCode {
  LearnOutcome outcome = LearnOutcome::Failed;
  std::string failure;  // the failing function, its result and meaning
  nolu_tool::Code code;
};
// The module at `hal` loaded, with every function learning calls: false
// after saying what was wrong (exit 1).
bool load_learning_module(const Command &command, const std::string &hal,
                          nolu_loader::Module *module);
// What learn and record say when a stop signal ended them, after the
// chip was stopped, powered off and closed.
constexpr char kLearningStoppedMessage[] =
    "stopped by a signal; the chip was stopped, powered off and closed";
// With the chip initialised and powered on: StartLearning, then
// GetLearningStatus polled every `poll_ms` until a code arrives (read with
// ReadIRFrequency and ReadIRCode), `timeout_s` passes or a stop signal
// comes, the wait shown on a terminal meanwhile. StopLearning is left to
// the caller.
void learn_once(const nolu_loader::Module &m, double timeout_s, long poll_ms,
                LearnedCode *out);
// `text` into `file` when it is open, or standard output; when that
// fails, into standard output, or standard error when standard output is
// what failed, so that `what` ("the learned code") is not lost. False when
// the output asked for failed.
bool write_result(const Command &command, nolu_tool::OutputFile *file,
                  const std::string &text, const std::string &what);

// nolu-ir record: a remote's keys learned in turn, each confirmed by a
// second press, written as an ir-keytable keymap or a lircd.conf.
struct RecordRequest {
  std::string hal;
  std::string keymap;                // --keymap OUT.toml, "" for none
  std::string lircd;                 // --lircd OUT.conf, "" for none
  std::string name;                  // --name NAME, "" for OUT's stem
  std::vector<std::string> keys;     // KEY..., in the order asked for
  double timeout_s = 30;             // for each press
  long poll_ms = 20;
  long pause_ms = 500;               // after each press
  long tries = 3;                    // presses of a key that disagree
};
int parse_record(const Command &command, int argc, char **argv,
                 RecordRequest *request);
int run_record(const Command &command, const RecordRequest &request);

// nolu-ir decode: the protocol code, or keymap key, of codes of durations.
struct DecodeRequest {
  std::string file;                    // -f FILE, "" for none
  std::string keymap;                  // --keymap FILE, "" for none
  std::string lircd;                   // --lircd FILE, "" for none
  std::vector<std::string> arguments;  // durations; none with -f FILE
};
int parse_decode(const Command &command, int argc, char **argv,
                 DecodeRequest *request);
int run_decode(const Command &command, const DecodeRequest &request);

// What learn --decode shares with decode.
//
// The keymap a decode names, read before any code is: false after saying
// what was wrong (exit 2). No path, no keymap: true, *keymap left empty.
bool read_decode_keymap(const Command &command, const std::string &path,
                        nolu_tool::Keymap *keymap);
// Writes into *out, for each code, the protocol messages it holds in the
// syntax send takes ("nec:0x0408", then toggle and repeats), with the key
// of the keymap at `keymap_path` when one is given; for a code no protocol
// matches, that it matches none and its shape. Returns the exit status: 0
// or kExitNoMatch.
//
// With the LIRC remotes of --lircd FILE, also the remote and button each
// code is ("lircd remote tv button KEY_POWER", then " repeat N"); a code
// none of them is counts as no match.
int decoded_text(const std::vector<nolu_tool::Code> &codes,
                 const nolu_tool::Keymap &keymap,
                 const std::string &keymap_path, std::string *out,
                 const nolu_tool::LircdFile *lircd = nullptr);
// The LIRC remotes of --lircd FILE, read before any code is: false after
// saying what was wrong (exit 2), or that this build is without LIRC
// support. No path: true, *file left empty.
bool read_lircd(const Command &command, const std::string &path,
                nolu_tool::LircdFile *file);

// nolu-ir keys: a keymap's keys, what each sends, and the entries that
// cannot be sent, with why.
struct KeysRequest {
  std::string keymap;  // KEYMAP
};
int parse_keys(const Command &command, int argc, char **argv,
               KeysRequest *request);
int run_keys(const Command &command, const KeysRequest &request);

}  // namespace nolu_ir

#endif
