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
#include "module.h"
#include "scancodes.h"
#include "signals.h"
#include "svg.h"
#include "textforms.h"

namespace nolu_ir {

namespace {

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

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void sleep_ms(long ms) {
  timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000;
  nanosleep(&t, nullptr);  // a stop signal cuts it short
}

// The wait, redrawn in place on a terminal.
class Progress {
 public:
  Progress() : shown_(isatty(STDERR_FILENO) == 1) {}
  void draw(double left_s) {
    if (!shown_) return;
    char line[128];
    snprintf(line, sizeof line,
             "\rlearning: waiting for a code at the receiver, %.1f s left "
             "(Ctrl-C stops) ",
             left_s < 0 ? 0.0 : left_s);
    if (last_ == line) return;  // redrawn only when it changes
    last_ = line;
    fputs(line, stderr);
    drawn_ = true;
  }
  void clear() {
    if (drawn_) fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
  std::string last_;
};

enum class Outcome { Learned, TimedOut, Stopped, Failed };

struct Learned {
  Outcome outcome = Outcome::Failed;
  std::string failure;  // the failing function, its result and meaning
  nolu_tool::Code code;
};

// Inside an open connection: power, learn, read. Leaves the cleanup to the
// caller.
void learn_code(const nolu_loader::Module &m, double timeout_s, long poll_ms,
                Learned *out) {
  int r = m.PowerOn();
  if (r != 0) {
    out->failure = failure("PowerOn", r);
    return;
  }
  r = m.StartLearning();
  if (r != 0) {
    out->failure = failure("StartLearning", r);
    return;
  }
  Progress progress;
  const double deadline = now_s() + timeout_s;
  bool learned = false;
  for (;;) {
    if (stop_signal()) break;
    if (m.GetLearningStatus() == 1) {
      learned = true;
      break;
    }
    const double left = deadline - now_s();
    if (left <= 0) break;
    progress.draw(left);
    sleep_ms(
        std::min<long>(poll_ms, static_cast<long>(std::ceil(left * 1000))));
  }
  progress.clear();
  if (stop_signal()) {
    out->outcome = Outcome::Stopped;
    return;
  }
  if (!learned) {
    out->outcome = Outcome::TimedOut;
    return;
  }
  const int carrier = m.ReadIRFrequency();
  if (carrier < 0) {
    out->failure = failure("ReadIRFrequency", carrier);
    return;
  }
  std::vector<uint32_t> buffer(NOLU_IR_MAX_LEARNED_ENTRIES);
  const int n = m.ReadIRCode(buffer.data());
  if (n < 0) {
    out->failure = failure("ReadIRCode", n);
    return;
  }
  out->code.carrier_hz = static_cast<uint32_t>(carrier);
  out->code.durations_us.assign(buffer.begin(), buffer.begin() + n);
  // A code that ends on a space ends in the receiver's silence.
  nolu_tool::take_trailing_space(&out->code);
  out->outcome = Outcome::Learned;
}

// The learned code into -o FILE, or standard output; when that fails, into
// standard output, or standard error when standard output is what failed,
// so that it is not lost. False when the output asked for failed.
bool write_result(const Command &command, nolu_tool::OutputFile *file,
                  const std::string &text) {
  std::string error;
  if (file->is_open()) {
    if (file->write(text, &error)) return true;
    complain(command, error + "; the learned code follows on standard output");
  }
  std::string why;
  if (nolu_tool::write_standard_output(text, &why)) return error.empty();
  complain(command, why + "; the learned code follows on standard error");
  fputs(text.c_str(), stderr);
  return false;
}

}  // namespace

int run_learn(const Command &command, int argc, char **argv) {
  std::string hal = command.hal, output, plot, keymap;
  bool decode = false;
  nolu_tool::TextForm form = nolu_tool::TextForm::Compact;
  double timeout_s = 10;
  long poll_ms = 20;
  enum { kHal = 256, kPlot };
  static const option options[] = {{"format", required_argument, nullptr, 'F'},
                                   {"output", required_argument, nullptr, 'o'},
                                   {"timeout", required_argument, nullptr, 't'},
                                   {"poll", required_argument, nullptr, 'p'},
                                   {"plot", required_argument, nullptr, kPlot},
                                   {"hal", required_argument, nullptr, kHal},
                                   {"decode", no_argument, nullptr, 'd'},
                                   {"keymap", required_argument, nullptr, 'k'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  nolu_tool::reset_getopt();
  int c;
  while ((c = getopt_long(argc, argv, "+:F:o:t:p:dk:h", options, nullptr)) !=
         -1) {
    switch (c) {
      case 'F':
        if (!nolu_tool::form_from_name(optarg, &form))
          return usage_error(
              command,
              nolu_tool::refused_value(
                  "--format is compact, lines, pronto or json", optarg));
        break;
      case 'o': output = optarg; break;
      case 't':
        if (!parse_seconds(optarg, 0.001, 86400, &timeout_s))
          return usage_error(
              command, nolu_tool::refused_value(
                           "--timeout wants seconds (more than 0)", optarg));
        break;
      case 'p':
        if (!nolu_tool::parse_long(optarg, 1, 60000, &poll_ms))
          return usage_error(
              command, nolu_tool::refused_value(
                           "--poll wants milliseconds (1 to 60000)", optarg));
        break;
      case kPlot: plot = optarg; break;
      case kHal: hal = optarg; break;
      case 'd': decode = true; break;
      case 'k': keymap = optarg; break;
      case 'h': fputs(kUsage, stdout); return kExitOk;
      default:
        return usage_error(command,
                           nolu_tool::option_problem(c, argv, options));
    }
  }
  if (optind < argc)
    return usage_error(
        command, std::string("unexpected argument \"") + argv[optind] + "\"");
  if (!keymap.empty() && !decode)
    return usage_error(command,
                       "--keymap names keys of decoded codes: give "
                       "--decode with it");

  // Every output is open, and the keymap read, before the chip learns: a
  // path that cannot be written is refused with nothing learned.
  std::string error;
  nolu_tool::OutputFile output_file, plot_file;
  if ((!output.empty() && !output_file.open(output, &error)) ||
      (!plot.empty() && !plot_file.open(plot, &error))) {
    complain(command, error + "; nothing learned");
    return kExitOutput;
  }
  nolu_tool::Keymap keys;
  if (decode && !read_decode_keymap(command, keymap, &keys)) return kExitUsage;

  nolu_loader::Module m;
  if (!load_module(hal, &m, &error)) {
    complain(command, error);
    return kExitModule;
  }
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
      return kExitModule;
    }
  }

  catch_stop_signals();
  const int r = m.DeviceInit();
  if (r != 0) {
    complain(command, failure("DeviceInit", r));
    return kExitModule;
  }
  Learned learned;
  if (!stop_signal())
    learn_code(m, timeout_s, poll_ms, &learned);
  else
    learned.outcome = Outcome::Stopped;

  // Whatever happened: stop, power off, close.
  std::string cleanup;
  int s = m.StopLearning();
  if (s != 0) cleanup = failure("StopLearning", s);
  s = m.PowerOff();
  if (s != 0 && cleanup.empty()) cleanup = failure("PowerOff", s);
  s = m.DeviceExit();
  if (s != 0 && cleanup.empty()) cleanup = failure("DeviceExit", s);
  // A signal that comes later, a SIGPIPE while the code is written, is a
  // failed write, not a stop.
  const int stopped = stop_signal();
  const std::string stop_message =
      "stopped by a signal; the chip was stopped, powered off and closed";

  if (stopped && learned.outcome != Outcome::Learned) {
    complain(command, stop_message);
    return stop_exit_status(stopped);
  }
  if (learned.outcome == Outcome::Failed) {
    complain(command, learned.failure);
    if (!cleanup.empty()) complain(command, "then " + cleanup);
    return kExitModule;
  }
  if (learned.outcome == Outcome::TimedOut) {
    if (!cleanup.empty()) {
      complain(command, cleanup);
      return kExitModule;
    }
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%g", timeout_s);
    complain(command, std::string("nothing learned within ") + seconds +
                          " s; the chip was stopped, powered off and closed");
    return kExitTimeout;
  }

  // A code was learned: it is written out whatever else failed.
  const std::string carrier =
      learned.code.carrier_hz
          ? "at " + std::to_string(learned.code.carrier_hz) + " Hz"
          : std::string("with no carrier measured");
  fprintf(stderr, "%s: learned %zu entries %s\n", command.name.c_str(),
          learned.code.durations_us.size(), carrier.c_str());
  int status = kExitOk;
  std::string text;
  if (decode) {
    status = decoded_text({learned.code}, keys, keymap, &text);
  } else {
    nolu_tool::Code code = learned.code;
    if (form == nolu_tool::TextForm::Pronto && code.carrier_hz == 0) {
      complain(command,
               "the chip measured no carrier; the Pronto code is "
               "written for 38000 Hz");
      code.carrier_hz = kProntoFallbackCarrier;
    }
    if (!nolu_tool::format_code(form, code, &text, &error)) {
      complain(command, "the learned code cannot be written in the " +
                            std::string(nolu_tool::form_name(form)) +
                            " form: " + error +
                            "; it follows in the compact form");
      text = nolu_tool::format_compact(learned.code);
      status = kExitOutput;
    }
  }
  if (!write_result(command, &output_file, text)) status = kExitOutput;
  if (plot_file.is_open() &&
      !plot_file.write(nolu_tool::waveform_svg(learned.code), &error)) {
    complain(command, error);
    status = kExitOutput;
  }
  if (!cleanup.empty()) {
    complain(command, cleanup);
    if (status == kExitOk || status == kExitNoMatch) status = kExitModule;
  }
  if (stopped) {
    complain(command, stop_message);
    return stop_exit_status(stopped);
  }
  return status;
}

}  // namespace nolu_ir
