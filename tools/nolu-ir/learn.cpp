// nolu-ir learn: the module's learning sequence from DeviceInit to
// DeviceExit, with the chip always stopped, powered off and closed at the
// end, whatever ends the wait.
#include <getopt.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "code.h"
#include "commands.h"
#include "files.h"
#include "lead_out.h"
#include "module.h"
#include "signals.h"
#include "svg.h"
#include "textforms.h"

namespace nolu_ir {

namespace {

// Runs one learning session on the chip and delivers the code as text, as a decoded name or as a
// plot. run_learn opens the outputs and loads the module first, then catches stop signals, calls
// DeviceInit and hands the connection to learn_and_close, which fills a LearnedCode and always
// stops, powers off and closes. The outcome in it then chooses between without_code, which
// explains the failure, and with_code, which writes the result. stop_signal() is shared state that
// the wait and the steps around it look at, so an interrupt ends the wait but not the cleanup.
const char kUsage[] =
    "Usage: nolu-ir learn [OPTIONS]\n"
    "Learns a code from a remote held at the chip's receiver and prints it.\n"
    "Runs DeviceInit, PowerOn, StartLearning, polls GetLearningStatus until a\n"
    "code arrives or the time is up, then ReadIRFrequency, ReadIRCode, and\n"
    "always StopLearning, PowerOff and DeviceExit.\n"
    "\n"
    "  -F, --format FORM    compact (default), lines, pronto or json\n"
    "  -o, --output FILE    write the code to FILE instead of standard output\n"
    "  -t, --timeout S      give up after S seconds (default 10)\n"
    "  -p, --poll MS        poll the chip every MS milliseconds (default 20)\n"
    "      --plot FILE.svg  draw the learned code as a waveform\n"
    "  -d, --decode         print the code as its protocol names it\n"
    "                       (nec:0x0408, as send takes it back) instead of\n"
    "                       its durations; one no protocol matches is said\n"
    "                       to match none, and its shape printed\n"
    "  -k, --keymap FILE    with --decode: also the key of this ir-keytable\n"
    "                       keymap the code belongs to\n"
    "  -l, --lircd FILE     with --decode: also the remote and button of this\n"
    "                       LIRC remote file (lircd.conf) the code is\n"
    "      --hal PATH       the module to load\n"
    "  -h, --help           this help\n"
    "\n"
    "Every output is opened before the chip learns; if one still fails\n"
    "afterwards, the code goes to standard output (or standard error).\n"
    "\n"
    "Exit status: 0 learned, 1 a module failure, 2 bad usage or an output\n"
    "that cannot be written, 3 nothing learned in time, 4 (--decode) learned\n"
    "a code no protocol matches (or no key of the keymap has), 128+N\n"
    "stopped by signal N (SIGHUP, SIGINT, SIGQUIT, SIGPIPE or SIGTERM).\n";

// Pronto needs a carrier; this one is written when the chip measured none.
constexpr uint32_t kProntoFallbackCarrier = 38000;

// The monotonic clock is not moved by changes to the time of day, so setting the system clock
// cannot shorten or stretch the wait.
double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The wait, redrawn in place on a terminal.
class Progress {
 public:
  // Decided once, from standard error, where the line is drawn. When that is a file or a pipe,
  // draw() does nothing and no control characters end up in it.
  Progress() : shown_(isatty(STDERR_FILENO) == 1) {}
  void draw(double left_s) {
    if (!shown_) return;
    char line[128];
    // The leading \r writes over the old line. The blank at the end matters when the number loses
    // a digit: from "10.0" to "9.9" the line gets one character shorter, and the blank covers the
    // old closing bracket.
    snprintf(line, sizeof line,
             "\rlearning: waiting for a code at the receiver, %.1f s left "
             "(Ctrl-C stops) ",
             left_s < 0 ? 0.0 : left_s);
    // Seconds are shown to one decimal, so with a poll every 20 ms only about one call in five has
    // something new to write.
    if (last_ == line) return;  // redrawn only when it changes
    last_ = line;
    fputs(line, stderr);
    drawn_ = true;
  }
  void clear() {
    // \033[K clears from the cursor to the end of the line, so the next message starts on an empty
    // one. It is sent only if something was drawn.
    if (drawn_) fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
  std::string last_;
};

using Outcome = LearnOutcome;
using Learned = LearnedCode;

// Polls the chip until it holds a learned code (true), the time is up or
// a stop signal comes (false); the wait shown on a terminal meanwhile.
bool wait_for_code(const nolu_loader::Module &m, double timeout_s,
                   long poll_ms) {
  Progress progress;
  const double deadline = now_s() + timeout_s;
  bool learned = false;
  // The order of the tests matters. The chip is asked before the deadline is checked, so it is
  // polled at least once however short the time, and a code that arrives during the last sleep is
  // still taken.
  for (;;) {
    if (stop_signal()) break;
    // Only 1 means that a code is there. With any other value the wait goes on until the deadline
    // or a signal.
    if (m.GetLearningStatus() == 1) {
      learned = true;
      break;
    }
    const double left = deadline - now_s();
    if (left <= 0) break;
    progress.draw(left);
    // Sleeps for the poll interval or for what is left, whichever is shorter, so the wait does not
    // overrun by a whole interval. Rounding up avoids a sleep of 0: with 0.0004 s left, 0.4 ms
    // becomes 1 ms, where cutting it off would make the loop spin.
    sleep_ms(
        std::min<long>(poll_ms, static_cast<long>(std::ceil(left * 1000))));
  }
  // Before the caller prints anything, so that messages do not land on the progress line.
  progress.clear();
  return learned;
}

// The learned code read from the chip: its carrier and its durations.
void read_code(const nolu_loader::Module &m, Learned *out) {
  // Negative is a failure, while 0 is a valid answer that stands for no carrier measured. On
  // failure only the text is set: out->outcome keeps the value the caller passed in, and just the
  // last line of this function sets Learned.
  const int carrier = m.ReadIRFrequency();
  if (carrier < 0) {
    out->failure = failure(m, "ReadIRFrequency", carrier);
    return;
  }
  // ReadIRCode is not told the size of the buffer, so it has to have room for the most entries the
  // module can deliver.
  std::vector<uint32_t> buffer(NOLU_IR_MAX_LEARNED_ENTRIES);
  const int n = m.ReadIRCode(buffer.data());
  if (n < 0) {
    out->failure = failure(m, "ReadIRCode", n);
    return;
  }
  out->code.carrier_hz = static_cast<uint32_t>(carrier);
  // n is the number of entries written, and the unused rest of the buffer is left behind.
  out->code.durations_us.assign(buffer.begin(), buffer.begin() + n);
  // A code that ends on a space ends in the receiver's silence.
  nolu_tool::take_trailing_space(&out->code);
  out->outcome = Outcome::Learned;
}

}  // namespace

// One round of learning on a chip that is already powered. It does not call StopLearning, not even
// after a failure: that is up to the caller.
void learn_once(const nolu_loader::Module &m, double timeout_s, long poll_ms,
                LearnedCode *out) {
  const int r = m.StartLearning();
  if (r != 0) {
    out->failure = failure(m, "StartLearning", r);
    return;
  }
  const bool learned = wait_for_code(m, timeout_s, poll_ms);
  // The signal is asked about first, so a stop that arrives just as the code does ends as Stopped,
  // and the code is not read from the chip.
  if (stop_signal())
    out->outcome = Outcome::Stopped;
  else if (!learned)
    out->outcome = Outcome::TimedOut;
  else
    read_code(m, out);
}

// Tries the file, then standard output, then standard error, so that a learned code is not lost.
// True means only that the text went where it was asked for.
bool write_result(const Command &command, nolu_tool::OutputFile *file,
                  const std::string &text, const std::string &what) {
  std::string error;
  if (file->is_open()) {
    if (file->write(text, &error)) return true;
    complain(command, error + "; " + what + " follows on standard output");
  }
  std::string why;
  // With no file open, `error` is empty and standard output was the goal, so this is a success.
  // After a failed file write `error` is set, and the result is false although the text did get
  // out.
  if (nolu_tool::write_standard_output(text, &why)) return error.empty();
  complain(command, why + "; " + what + " follows on standard error");
  fputs(text.c_str(), stderr);
  return false;
}

namespace {

// Inside an open connection: power, learn, read. Leaves the cleanup to the
// caller.
void learn_code(const nolu_loader::Module &m, double timeout_s, long poll_ms,
                Learned *out) {
  // If the power does not come on, learning is not tried; learn_and_close still runs the whole
  // cleanup.
  const int r = m.PowerOn();
  if (r != 0) {
    out->failure = failure(m, "PowerOn", r);
    return;
  }
  learn_once(m, timeout_s, poll_ms, out);
}

// Every output open, and the keymap read, before the chip learns: a path
// that cannot be written is refused with nothing learned. kRun, or the
// exit status after saying what was wrong.
int open_outputs(const Command &command, const LearnRequest &request,
                 nolu_tool::OutputFile *output_file,
                 nolu_tool::OutputFile *plot_file, nolu_tool::Keymap *keys,
                 nolu_tool::LircdFile *lircd) {
  std::string error;
  // The || stops at the first path that fails, so `error` belongs to that one. An output that was
  // not asked for stays closed, which write_result and with_code later take as "not wanted".
  if ((!request.output.empty() && !output_file->open(request.output, &error)) ||
      (!request.plot.empty() && !plot_file->open(request.plot, &error))) {
    complain(command, error + "; nothing learned");
    return kExitOutput;
  }
  // Loaded before the chip is touched as well, so a bad keymap or remote file costs no learning
  // session.
  if (request.decode && !read_decode_keymap(command, request.keymap, keys))
    return kExitUsage;
  if (request.decode && !read_lircd(command, request.lircd, lircd))
    return kExitUsage;
  return kRun;
}

}  // namespace

// The learning functions are called further on without null tests, so a module has to pass this
// check before it is used for learning.
bool load_learning_module(const Command &command, const std::string &hal,
                          nolu_loader::Module *module) {
  if (!load_module_for(command, hal, module)) return false;
  const nolu_loader::Module &m = *module;
  // The functions have different signatures; as void pointers they fit in one list and can be
  // tested in one loop. A learning function newly called in this file belongs in this list too.
  for (auto *fn : {reinterpret_cast<void *>(m.DeviceInit),
                   reinterpret_cast<void *>(m.DeviceExit),
                   reinterpret_cast<void *>(m.PowerOn),
                   reinterpret_cast<void *>(m.PowerOff),
                   reinterpret_cast<void *>(m.StartLearning),
                   reinterpret_cast<void *>(m.StopLearning),
                   reinterpret_cast<void *>(m.GetLearningStatus),
                   reinterpret_cast<void *>(m.ReadIRFrequency),
                   reinterpret_cast<void *>(m.ReadIRCode)}) {
    if (fn == nullptr) {
      complain(command, m.path + " does not export the learning functions");
      return false;
    }
  }
  return true;
}

namespace {

// The connection after DeviceInit: learned, then, whatever happened,
// stopped, powered off and closed; *cleanup says which of those failed
// first.
void learn_and_close(const nolu_loader::Module &m, const LearnRequest &request,
                     Learned *learned, std::string *cleanup) {
  // A signal may have come while DeviceInit ran. The chip is then not powered on at all, and only
  // the cleanup follows.
  if (!stop_signal())
    learn_code(m, request.timeout_s, request.poll_ms, learned);
  else
    learned->outcome = Outcome::Stopped;
  // From here on each call is made whatever the one before it returned: a StopLearning that fails
  // must not leave the chip powered or the connection open. *cleanup keeps only the first failure,
  // as the later ones may just follow from it.
  int s = m.StopLearning();
  if (s != 0) *cleanup = failure("StopLearning", s);
  s = m.PowerOff();
  if (s != 0 && cleanup->empty()) *cleanup = failure("PowerOff", s);
  s = m.DeviceExit();
  if (s != 0 && cleanup->empty()) *cleanup = failure("DeviceExit", s);
}

// No code learned: the exit status, what happened said.
int without_code(const Command &command, const LearnRequest &request,
                 const Learned &learned, const std::string &cleanup,
                 int stopped) {
  // A stop goes before everything else, so a module failure or a failed cleanup in the same run is
  // not reported.
  if (stopped) {
    complain(command, kLearningStoppedMessage);
    return stop_exit_status(stopped);
  }
  if (learned.outcome == Outcome::Failed) {
    complain(command, learned.failure);
    if (!cleanup.empty()) complain(command, "then " + cleanup);
    return kExitModule;
  }
  // The time ran out, but closing failed as well. This ends as a module failure, which keeps the
  // message below true when it says that the chip was stopped, powered off and closed.
  if (!cleanup.empty()) {
    complain(command, cleanup);
    return kExitModule;
  }
  char seconds[32];
  // %g drops needless zeros: 10 is shown as "10" and 2.5 as "2.5".
  snprintf(seconds, sizeof seconds, "%g", request.timeout_s);
  complain(command, std::string("nothing learned within ") + seconds +
                        " s; the chip was stopped, powered off and closed");
  return kExitTimeout;
}

// The learned code as the request asks for it, into *text: decoded, or in
// its form. The exit status so far.
int learned_text(const Command &command, const LearnRequest &request,
                 const nolu_tool::Code &learned, const nolu_tool::Keymap &keys,
                 const nolu_tool::LircdFile &lircd, std::string *text) {
  // A list of one code, so decoded_text adds no "code 1:" heading. Its kExitNoMatch is passed on,
  // and the text then holds the shape of the code.
  if (request.decode)
    return decoded_text({learned}, keys, request.keymap, text,
                        request.lircd.empty() ? nullptr : &lircd);
  // The changes for Pronto are made on a copy. The compact fallback below, and the plot drawn by
  // the caller, keep the durations and carrier as they were learned.
  nolu_tool::Code code = learned;
  if (request.form == nolu_tool::TextForm::Pronto && code.carrier_hz == 0) {
    complain(command,
             "the chip measured no carrier; the Pronto code is "
             "written for 38000 Hz");
    code.carrier_hz = kProntoFallbackCarrier;
  }
  // Pronto ends on an off time: one the code lacks is its frame gap.
  if (request.form == nolu_tool::TextForm::Pronto)
    code = nolu_tool::with_pronto_lead_out(code);
  std::string error;
  if (nolu_tool::format_code(request.form, code, text, &error)) return kExitOk;
  complain(command, "the learned code cannot be written in the " +
                        std::string(nolu_tool::form_name(request.form)) +
                        " form: " + error + "; it follows in the compact form");
  *text = nolu_tool::format_compact(learned);
  // There is text to write, but not in the form that was asked for, so the status says that the
  // output failed.
  return kExitOutput;
}

// A code was learned: it is written out whatever else failed. The exit
// status.
int with_code(const Command &command, const LearnRequest &request,
              const nolu_tool::Code &code, const nolu_tool::Keymap &keys,
              const nolu_tool::LircdFile &lircd,
              nolu_tool::OutputFile *output_file,
              nolu_tool::OutputFile *plot_file, const std::string &cleanup,
              int stopped) {
  const std::string carrier =
      code.carrier_hz ? "at " + std::to_string(code.carrier_hz) + " Hz"
                      : std::string("with no carrier measured");
  // Goes to standard error, so that standard output holds just the code and can be piped into
  // another command.
  fprintf(stderr, "%s: learned %zu entries %s\n", command.name.c_str(),
          code.durations_us.size(), carrier.c_str());
  std::string text, error;
  int status = learned_text(command, request, code, keys, lircd, &text);
  // A failed write replaces a no-match status. The plot is still tried afterwards, since the two
  // outputs do not depend on each other.
  if (!write_result(command, output_file, text, "the learned code"))
    status = kExitOutput;
  if (plot_file->is_open() &&
      !plot_file->write(nolu_tool::waveform_svg(code), &error)) {
    complain(command, error);
    status = kExitOutput;
  }
  if (!cleanup.empty()) {
    complain(command, cleanup);
    // A failed cleanup replaces only success and no-match. An output failure, already in `status`,
    // stays.
    if (status == kExitOk || status == kExitNoMatch) status = kExitModule;
  }
  // The signal came too late to prevent the reading, for example during the cleanup. By now the
  // code is written, and only the exit status tells of the stop.
  if (stopped) {
    complain(command, kLearningStoppedMessage);
    return stop_exit_status(stopped);
  }
  return status;
}

}  // namespace

// Checks that options fit together only after all of them are read, so --keymap may come before
// --decode. The path given before the subcommand is used unless --hal replaces it.
int parse_learn(const Command &command, int argc, char **argv,
                LearnRequest *request) {
  request->hal = command.hal;
  // Numbers from 256 up cannot be mistaken for a short option, whose value is its character.
  enum { kHal = 256, kPlot };
  static const option options[] = {{"format", required_argument, nullptr, 'F'},
                                   {"output", required_argument, nullptr, 'o'},
                                   {"timeout", required_argument, nullptr, 't'},
                                   {"poll", required_argument, nullptr, 'p'},
                                   {"plot", required_argument, nullptr, kPlot},
                                   {"hal", required_argument, nullptr, kHal},
                                   {"decode", no_argument, nullptr, 'd'},
                                   {"keymap", required_argument, nullptr, 'k'},
                                   {"lircd", required_argument, nullptr, 'l'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  int status = read_options(
      command, argc, argv, "+:F:o:t:p:dk:l:h", options, kUsage,
      [&](int answer, const char *value) {
        switch (answer) {
          case 'F':
            // An unknown name is refused at once; a known one is stored straight into the request.
            if (!nolu_tool::form_from_name(value, &request->form))
              return refused_option(
                  command, "--format is compact, lines, pronto or json", value);
            break;
          case 'o': request->output = value; break;
          // take_timeout and take_poll both check and store the value, and their status is
          // returned as the callback's own, so a bad number is refused like any other bad option.
          case 't': return take_timeout(command, value, &request->timeout_s);
          case 'p': return take_poll(command, value, &request->poll_ms);
          case kPlot: request->plot = value; break;
          case kHal: request->hal = value; break;
          case 'd': request->decode = true; break;
          case 'k': request->keymap = value; break;
          case 'l': request->lircd = value; break;
        }
        return kRun;
      });
  if (status == kRun) status = no_operands(command, argc, argv);
  if (status != kRun) return status;
  if (!request->lircd.empty() && !request->decode)
    return usage_error(command,
                       "--lircd names buttons of decoded codes: give "
                       "--decode with it");
  if (!request->keymap.empty() && !request->decode)
    return usage_error(command,
                       "--keymap names keys of decoded codes: give "
                       "--decode with it");
  return kRun;
}

// The order keeps failures cheap: outputs and input files first, then the module, and the chip
// last. Each early return before DeviceInit leaves nothing to clean up on the chip.
int run_learn(const Command &command, const LearnRequest &request) {
  nolu_tool::OutputFile output_file, plot_file;
  nolu_tool::Keymap keys;
  nolu_tool::LircdFile lircd;
  const int opened =
      open_outputs(command, request, &output_file, &plot_file, &keys, &lircd);
  if (opened != kRun) return opened;
  nolu_loader::Module m;
  if (!load_learning_module(command, request.hal, &m)) return kExitModule;

  // Set up before DeviceInit, so that from the moment the connection opens a stop signal is
  // recorded and the cleanup still runs, instead of the process ending with the chip powered.
  catch_stop_signals();
  const int r = m.DeviceInit();
  // A connection that did not open is not closed either: learn_and_close, with its DeviceExit, is
  // reached only after a successful DeviceInit.
  if (r != 0) {
    complain(command, failure(m, "DeviceInit", r));
    return kExitModule;
  }
  Learned learned;
  std::string cleanup;
  learn_and_close(m, request, &learned, &cleanup);
  // A signal that comes later, a SIGPIPE while the code is written, is a
  // failed write, not a stop.
  const int stopped = stop_signal();
  // Anything but Learned means that there is no code to write. The outputs were opened earlier,
  // but without_code does not get them and only reports.
  if (learned.outcome != Outcome::Learned)
    return without_code(command, request, learned, cleanup, stopped);
  return with_code(command, request, learned.code, keys, lircd, &output_file,
                   &plot_file, cleanup, stopped);
}

}  // namespace nolu_ir
