// nolu-ir record: a remote's keys learned in turn, each pressed twice so
// that a press is confirmed, and written as an ir-keytable keymap, a
// lircd.conf or both. The
// chip is initialised and powered on once; each press is one learning,
// stopped before the next; at the end, whatever ends the recording, the
// chip is powered off and closed and the keys recorded so far are written.
#include <getopt.h>
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "keymap_writer.h"
#include "lircd.h"
#include "module.h"
#include "signals.h"

namespace nolu_ir {

namespace {

// The defaults and ranges given here are plain text, so a change to the request's initial values
// or to the limits in parse_record has to be made here as well.
const char kUsage[] =
    "Usage: nolu-ir record --keymap OUT.toml [OPTIONS] KEY...\n"
    "       nolu-ir record --lircd OUT.conf [OPTIONS] KEY...\n"
    "Records a remote's keys into an ir-keytable keymap, a LIRC remote\n"
    "file or both: asks for each KEY in turn (\"press KEY_POWER\"), learns\n"
    "it, asks for it again and learns it a second time to confirm it, and\n"
    "decodes it. Two presses agree when they decode to the same protocol\n"
    "and scancode or, when no protocol matches them, have the same\n"
    "durations within a raw keymap's tolerance; presses that do not agree,\n"
    "or a code another KEY has, are said and asked for again.\n"
    "\n"
    "The keymap is a protocol keymap when every key decodes to one protocol\n"
    "(protocol, variant and scancodes), a raw keymap (each key's durations)\n"
    "otherwise. send --keymap, decode --keymap and learn --decode --keymap\n"
    "take it back. The lircd.conf holds a protocol remote when every key\n"
    "is a frame of the NEC family (nec, necx, nec32), a raw remote (each\n"
    "button's durations, the carrier of the first) otherwise; send --lircd,\n"
    "decode --lircd and learn --decode --lircd take it back.\n"
    "\n"
    "  -k, --keymap FILE    write the keymap to FILE\n"
    "  -l, --lircd FILE     write the lircd.conf to FILE\n"
    "                       (each output is checked before the first key)\n"
    "  -n, --name NAME      the keymap's and the remote's name (default:\n"
    "                       FILE's name without its directory and .toml,\n"
    "                       .lircd.conf or .conf)\n"
    "  -t, --timeout S      give up waiting for a press after S seconds\n"
    "                       (default 30)\n"
    "  -p, --poll MS        poll the chip every MS milliseconds (default 20)\n"
    "      --pause MS       wait MS milliseconds after each press before\n"
    "                       learning the next, so that a key still held is\n"
    "                       not taken for the next press (default 500)\n"
    "      --tries N        ask for a key at most N times when its presses\n"
    "                       do not agree, then leave it out (default 3)\n"
    "      --hal PATH       the module to load\n"
    "  -h, --help           this help\n"
    "\n"
    "Each prompt and each key's result go to standard error. A stop signal\n"
    "(Ctrl-C), or a press that does not come in time, ends the recording:\n"
    "the keys recorded so far are written and the missing ones named.\n"
    "\n"
    "Exit status: 0 every key recorded, 1 a module failure, 2 bad usage or\n"
    "an output that cannot be written, 3 a press did not come in time, 4 a\n"
    "key left out after --tries presses that did not agree, 128+N stopped\n"
    "by signal N (SIGHUP, SIGINT, SIGQUIT, SIGPIPE or SIGTERM).\n";

// The name a keymap or remote gets from its path: no directory, no
// ".toml", ".lircd.conf" or ".conf".
std::string name_of_path(const std::string &path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // ".lircd.conf" must be tried before ".conf": "/etc/tv.lircd.conf" becomes "tv", where the
  // shorter suffix first would leave "tv.lircd". A name that is nothing but a suffix, such as
  // ".conf", is kept whole, so the result does not become empty here.
  for (const std::string suffix : {".toml", ".lircd.conf", ".conf"})
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      name.resize(name.size() - suffix.size());
      // One suffix at most is removed: "tv.conf.toml" becomes "tv.conf".
      break;
    }
  return name;
}

// The name the outputs are given.
std::string name_of(const RecordRequest &request) {
  // --name wins, then the keymap's path, then the lircd.conf's. Both outputs therefore carry the
  // same name, and parse_record checks the very name that is written later.
  if (!request.name.empty()) return request.name;
  return name_of_path(request.keymap.empty() ? request.lircd : request.keymap);
}

// How one key's recording ended.
enum class KeyEnd { Recorded, Unconfirmed, TimedOut, Stopped, Failed };

// One recording: the module, the request and the keys recorded so far.
class Recording {
 public:
  // The command, the request and the module are held by reference and must outlive the recording.
  Recording(const Command &command, const RecordRequest &request,
            const nolu_loader::Module &m)
      : command_(command), request_(request), m_(m) {}

  // Every key in turn, until one ends the recording.
  void run() {
    for (size_t i = 0; i < request_.keys.size(); ++i) {
      const KeyEnd end = record_key(i);
      // A key left out does not end the recording. It is remembered in its own flag because end_
      // stays Recorded when the loop runs through, and the exit status still has to tell the two
      // apart.
      if (end == KeyEnd::Unconfirmed) {
        unconfirmed_ = true;
        continue;
      }
      if (end != KeyEnd::Recorded) {
        end_ = end;
        return;
      }
    }
  }

  // This is also Recorded when run() was not called at all, so it does not prove that a key was
  // recorded.
  KeyEnd end() const { return end_; }
  bool unconfirmed() const { return unconfirmed_; }
  const std::string &failure() const { return failure_; }
  const std::vector<nolu_tool::RecordedKey> &keys() const { return keys_; }

 private:
  // One press learned into *key: the prompt, the pause after the press
  // before, the learning, then StopLearning.
  KeyEnd press(const std::string &prompt, const std::string &name,
               nolu_tool::RecordedKey *key) {
    // The pause comes before a press rather than after it, so there is no wait before the first
    // prompt or after the last press. A pause of 0 skips it.
    if (pressed_ && request_.pause_ms > 0) sleep_ms(request_.pause_ms);
    // Tested after the pause, so that a signal caught while waiting ends the recording without
    // another prompt.
    if (stop_signal()) return KeyEnd::Stopped;
    fprintf(stderr, "%s: %s\n", command_.name.c_str(), prompt.c_str());
    LearnedCode learned;
    learn_once(m_, request_.timeout_s, request_.poll_ms, &learned);
    // Learning is stopped whatever the outcome was, including a failure, a timeout or a signal,
    // because the next press starts a new learning. Its result is kept and judged below.
    const int s = m_.StopLearning();
    pressed_ = true;
    // The order of these tests sets which cause is reported: a failed learning first, then a
    // failed StopLearning, and only then a stop signal or a timeout. A timeout whose StopLearning
    // fails therefore counts as a module failure.
    if (learned.outcome == LearnOutcome::Failed) {
      failure_ = learned.failure;
      return KeyEnd::Failed;
    }
    if (s != 0) {
      // The namespace is spelled out because the member failure() hides the function of the same
      // name inside this class.
      failure_ = nolu_ir::failure(m_, "StopLearning", s);
      return KeyEnd::Failed;
    }
    if (learned.outcome == LearnOutcome::Stopped) return KeyEnd::Stopped;
    if (learned.outcome == LearnOutcome::TimedOut) {
      char seconds[32];
      // %g drops needless zeros: 30 prints as "30" and 2.5 as "2.5".
      snprintf(seconds, sizeof seconds, "%g", request_.timeout_s);
      complain(command_,
               "no press of " + name + " within " + seconds + " s");
      return KeyEnd::TimedOut;
    }
    *key = nolu_tool::recorded_key(name, learned.code);
    return KeyEnd::Recorded;
  }

  // The key the code of `key` is already recorded for; nullptr when none.
  const nolu_tool::RecordedKey *recorded_as(
      const nolu_tool::RecordedKey &key) const {
    // The pointer returned goes into keys_ and holds only until the next push_back; record_key is
    // done with it before it adds a key.
    for (const nolu_tool::RecordedKey &k : keys_)
      if (nolu_tool::same_press(k, key)) return &k;
    return nullptr;
  }

  // The key request_.keys[index]: pressed twice, the presses compared,
  // asked for again until they agree or the tries are used up.
  KeyEnd record_key(size_t index) {
    const std::string &name = request_.keys[index];
    const std::string of = " (key " + std::to_string(index + 1) + " of " +
                           std::to_string(request_.keys.size()) + ")";
    // Each try is a fresh pair of presses, so 3 tries can ask for up to 6. Nothing is carried over
    // from a failed pair, since there is no telling which of the two presses was the bad one.
    for (long t = 1; t <= request_.tries; ++t) {
      nolu_tool::RecordedKey first, second;
      KeyEnd end = press("press " + name + of, name, &first);
      if (end != KeyEnd::Recorded) return end;
      end = press("press " + name + " again to confirm it", name, &second);
      // The second press can end the recording by timeout, signal or failure. The first is then
      // described and dropped, as only confirmed keys enter keys_.
      if (end != KeyEnd::Recorded) {
        complain(command_, name + " was pressed once (" +
                               nolu_tool::describe_press(first) +
                               ") and not confirmed; it is left out");
        return end;
      }
      // With 3 tries, the first two say "; asking again" and the third says "; it is left out",
      // matching what the loop does next.
      const std::string again =
          t < request_.tries ? "; asking again" : "; it is left out";
      if (!nolu_tool::same_press(first, second)) {
        complain(command_, name + ": the two presses differ (" +
                               nolu_tool::describe_press(first) + ", then " +
                               nolu_tool::describe_press(second) + ")" +
                               again);
        continue;
      }
      // Comparing the first press is enough, as the second has just agreed with it. A code that
      // belongs to an earlier key uses up a try like a mismatch does, because two keys with one
      // code could not be told apart when decoding.
      if (const nolu_tool::RecordedKey *other = recorded_as(first)) {
        complain(command_, name + ": " + nolu_tool::describe_press(first) +
                               " is the code of " + other->name +
                               ", recorded before" + again);
        continue;
      }
      fprintf(stderr, "%s: %s is %s\n", command_.name.c_str(), name.c_str(),
              nolu_tool::describe_press(first).c_str());
      // The first press is the one stored; the second serves only as confirmation and is not
      // merged into it.
      keys_.push_back(first);
      return KeyEnd::Recorded;
    }
    // Reached only when every try ended in a mismatch or a code already taken; timeouts, signals
    // and failures have returned above.
    return KeyEnd::Unconfirmed;
  }

  const Command &command_;
  const RecordRequest &request_;
  const nolu_loader::Module &m_;
  std::vector<nolu_tool::RecordedKey> keys_;
  KeyEnd end_ = KeyEnd::Recorded;
  bool unconfirmed_ = false;
  bool pressed_ = false;
  std::string failure_;
};

// The keys asked for that were not recorded, "KEY_MUTE, KEY_STOP".
std::string missing_keys(const RecordRequest &request,
                         const std::vector<nolu_tool::RecordedKey> &keys) {
  // The names come out in the order they were asked for. This covers keys left out after their
  // tries as well as those never reached because the recording ended early.
  std::string out;
  for (const std::string &name : request.keys) {
    bool found = false;
    for (const nolu_tool::RecordedKey &k : keys) found |= k.name == name;
    if (!found) out += (out.empty() ? "" : ", ") + name;
  }
  return out;
}

// The recorded keys written out: "2 of 3 keys written to OUT.toml, a nec
// keymap". False when the file could not be written (the text then went
// to standard output).
bool write_one(const Command &command, const RecordRequest &request,
               nolu_tool::OutputFile *file, const std::string &text,
               const std::string &what, const std::string &form,
               const std::vector<nolu_tool::RecordedKey> &keys) {
  // The file is written before the message is put together, since the message depends on the
  // result: "2 of 3 keys written to OUT.toml" on success, "2 of 3 keys recorded" otherwise.
  const bool written = write_result(command, file, text, what);
  std::string said = std::to_string(keys.size()) + " of " +
                     std::to_string(request.keys.size()) + " keys " +
                     (written ? "written to " + file->path()
                              : std::string("recorded")) +
                     ", " + form;
  const std::string missing = missing_keys(request, keys);
  if (!missing.empty()) said += "; missing: " + missing;
  complain(command, said);
  return written;
}

// Every output written with the keys recorded, what is missing said.
// False when one of them could not be written.
bool write_outputs(const Command &command, const RecordRequest &request,
                   const std::vector<nolu_tool::RecordedKey> &keys,
                   nolu_tool::OutputFile *keymap_file,
                   nolu_tool::OutputFile *lircd_file) {
  // Without a key both outputs are discarded rather than written empty. This returns true because
  // no write failed, so the exit status comes from what ended the recording, such as a timeout.
  if (keys.empty()) {
    std::string paths = request.keymap;
    if (!request.lircd.empty())
      paths += (paths.empty() ? "" : " or ") + request.lircd;
    keymap_file->discard();
    lircd_file->discard();
    complain(command, "no key recorded; nothing written to " + paths);
    return true;
  }
  const std::string name = name_of(request);
  bool written = true;
  // An output is open only if its option was given, since run_record opens just those and gives up
  // when one fails.
  if (keymap_file->is_open()) {
    const nolu_tool::Protocol *protocol = nolu_tool::keymap_protocol(keys);
    // The result is combined with &= so that a failed keymap is remembered while the lircd.conf is
    // still attempted.
    written &= write_one(
        command, request, keymap_file, nolu_tool::keymap_text(name, keys),
        "the keymap",
        protocol ? std::string("a ") + protocol->name + " keymap"
                 : std::string("a raw keymap"),
        keys);
  }
  if (lircd_file->is_open()) {
    std::vector<nolu_tool::NamedCode> codes;
    for (const nolu_tool::RecordedKey &k : keys)
      codes.push_back({k.name, k.code});
    // A protocol remote where LIRC has one for the codes (the NEC
    // family), as irrecord writes them; a raw one otherwise.
    std::string text, error;
    // A refusal here is not an error: it only leads to the raw form, which reuses the same text
    // and error strings.
    const bool protocol =
        nolu_tool::format_lircd_protocol(name, codes, &text, &error);
    if (!protocol && !nolu_tool::format_lircd(name, codes, &text, &error)) {
      // The names were checked before the first key; a code LIRC cannot
      // hold still goes out, as a keymap.
      complain(command, "cannot write the lircd.conf: " + error +
                            "; the keys follow as a keymap on standard output");
      lircd_file->discard();
      // This file is not opened, which makes write_result put the keymap on standard output. The
      // function still returns false, even if the keymap file itself was written, because the
      // lircd.conf asked for does not exist.
      nolu_tool::OutputFile none;
      write_result(command, &none, nolu_tool::keymap_text(name, keys),
                   "the keymap");
      return false;
    }
    written &= write_one(command, request, lircd_file, text, "the lircd.conf",
                         protocol ? "a NEC LIRC remote" : "a raw LIRC remote",
                         keys);
  }
  return written;
}

}  // namespace

int parse_record(const Command &command, int argc, char **argv,
                 RecordRequest *request) {
  request->hal = command.hal;
  // Numbering starts at 256, above any character value, so that these long options cannot be
  // confused with a short option's letter.
  enum { kHal = 256, kPause, kTries };
  static const option options[] = {{"keymap", required_argument, nullptr, 'k'},
                                   {"lircd", required_argument, nullptr, 'l'},
                                   {"name", required_argument, nullptr, 'n'},
                                   {"timeout", required_argument, nullptr, 't'},
                                   {"poll", required_argument, nullptr, 'p'},
                                   {"pause", required_argument, nullptr, kPause},
                                   {"tries", required_argument, nullptr, kTries},
                                   {"hal", required_argument, nullptr, kHal},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  // The leading "+" stops at the first KEY, so an option placed after it is taken as a key name
  // and goes through the name check below.
  const int status = read_options(
      command, argc, argv, "+:k:l:n:t:p:h", options, kUsage,
      [&](int answer, const char *value) {
        switch (answer) {
          case 'k': request->keymap = value; break;
          case 'l': request->lircd = value; break;
          case 'n': request->name = value; break;
          case 't': return take_timeout(command, value, &request->timeout_s);
          case 'p': return take_poll(command, value, &request->poll_ms);
          case kPause:
            if (!nolu_tool::parse_long(value, 0, 60000, &request->pause_ms))
              return refused_option(
                  command, "--pause wants milliseconds (0 to 60000)", value);
            break;
          case kTries:
            // The lower limit of 1 makes sure that record_key asks for each key at least once.
            if (!nolu_tool::parse_long(value, 1, 100, &request->tries))
              return refused_option(command, "--tries wants a count (1 to 100)",
                                    value);
            break;
          case kHal: request->hal = value; break;
        }
        return kRun;
      });
  if (status != kRun) return status;
  if (request->keymap.empty() && request->lircd.empty())
    return usage_error(command,
                       "where to write the keys is missing: give --keymap "
                       "OUT.toml or --lircd OUT.conf");
  // optind is where getopt stopped, so everything from there to the end of the command line is a
  // key.
  request->keys.assign(argv + optind, argv + argc);
  if (request->keys.empty())
    return usage_error(command,
                       "no key given: name the keys to record (KEY_POWER "
                       "KEY_MUTE ...)");
  for (size_t i = 0; i < request->keys.size(); ++i) {
    std::string error;
    if (!nolu_tool::check_key_name(request->keys[i], &error))
      return usage_error(command, error);
    // Each name is compared with those before it. A repeated name would break the count of keys
    // and the list of missing ones, which goes by name, and pressing the same button again would
    // be refused as a code already recorded.
    for (size_t j = 0; j < i; ++j)
      if (request->keys[j] == request->keys[i])
        return usage_error(command, "the key " + request->keys[i] +
                                        " is given twice");
  }
  // What LIRC cannot read back is refused before the first key.
  if (!request->lircd.empty()) {
    // This is a trial run: every key gets the same minimal code, because nothing has been learned
    // yet and the names are what is being tested. The text is thrown away and only the refusal
    // counts.
    std::vector<nolu_tool::NamedCode> codes;
    for (const std::string &key : request->keys)
      codes.push_back({key, nolu_tool::Code{0, {1}, 0}});
    std::string text, error;
    if (!nolu_tool::format_lircd(name_of(*request), codes, &text, &error))
      return usage_error(command, error);
  }
  return kRun;
}

int run_record(const Command &command, const RecordRequest &request) {
  nolu_tool::OutputFile keymap_file, lircd_file;
  std::string error;
  // Both outputs are opened before the module is loaded, so that a path that cannot be written
  // costs nobody a round of key presses.
  if ((!request.keymap.empty() && !keymap_file.open(request.keymap, &error)) ||
      (!request.lircd.empty() && !lircd_file.open(request.lircd, &error))) {
    complain(command, error + "; nothing learned");
    return kExitOutput;
  }
  nolu_loader::Module m;
  if (!load_learning_module(command, request.hal, &m)) return kExitModule;

  // Signals are caught before the chip is opened, so that from here on Ctrl-C ends the recording
  // through the code below, with PowerOff and DeviceExit, instead of killing the process with the
  // chip still on.
  catch_stop_signals();
  int r = m.DeviceInit();
  if (r != 0) {
    complain(command, failure(m, "DeviceInit", r));
    return kExitModule;
  }
  Recording recording(command, request, m);
  std::string failed;
  // A failed PowerOn does not return: the connection is open by now, so control goes on to the
  // cleanup below.
  r = m.PowerOn();
  if (r != 0)
    failed = failure(m, "PowerOn", r);
  else if (!stop_signal())
    recording.run();
  // If run() was skipped, end() is still Recorded, so the PowerOn message in `failed` is not
  // overwritten.
  if (recording.end() == KeyEnd::Failed) failed = recording.failure();
  // Whatever ended the recording, the chip is left idle.
  std::string cleanup;
  // Power goes off while the connection is still open, and DeviceExit runs even if PowerOff
  // failed. `cleanup` keeps the first of the two failures.
  r = m.PowerOff();
  if (r != 0) cleanup = failure("PowerOff", r);
  r = m.DeviceExit();
  if (r != 0 && cleanup.empty()) cleanup = failure("DeviceExit", r);
  // A signal that comes later, a SIGPIPE while the keymap is written, is a
  // failed write, not a stop.
  const int stopped = stop_signal();

  if (!failed.empty()) complain(command, failed);
  if (!cleanup.empty()) complain(command, (failed.empty() ? "" : "then ") + cleanup);
  if (stopped) complain(command, kLearningStoppedMessage);
  // The keys are written after a failure, a timeout or a signal too, so that confirmed presses are
  // not lost.
  const bool written = write_outputs(command, request, recording.keys(),
                                     &keymap_file, &lircd_file);
  // The first cause that applies sets the status: a signal, a module failure, a failed write, a
  // timeout, then a key left out. A timeout whose keymap also could not be written thus returns
  // kExitOutput, not kExitTimeout.
  if (stopped) return stop_exit_status(stopped);
  if (!failed.empty() || !cleanup.empty()) return kExitModule;
  if (!written) return kExitOutput;
  if (recording.end() == KeyEnd::TimedOut) return kExitTimeout;
  if (recording.unconfirmed()) return kExitNoMatch;
  return kExitOk;
}

}  // namespace nolu_ir
