/*
 * Turns argv into a filled Settings or an error message. The getopt loop checks each value by
 * itself and stores it; defaults and conflicts between options are settled after the loop, since
 * options may come in any order. The --learn-from files are read only then, each becoming one code
 * whose trailing silence is an ordinary last entry. When an entry of such a code is refused, the
 * file's text is parsed again in prefixes to find the line to name. On an error the Settings may
 * be partly filled.
 */
#include "options.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../include/nolu_ir.h"
#include "option_values.h"
#include "setup.h"
#include "textforms.h"

namespace nolu_sim {

// The defaults quoted here are written out by hand: payload and clock repeat the initial values in
// Settings, and the two nodes repeat the fallback in parse_options, so a change there needs one
// here too.
const char kUsage[] =
    "Usage: nolu-sim [OPTIONS] [--] COMMAND [ARGUMENTS]\n"
    "Runs COMMAND with the IR chip stood in: the chip stand-in is preloaded\n"
    "into it and every process it starts, and the configuration file the\n"
    "module reads is written from the options below. Sleeps are real, so a\n"
    "transmit takes as long as on a device.\n"
    "\n"
    "The chip and its bus:\n"
    "      --bus spi|i2c        the bus the chip sits on (default spi)\n"
    "      --node PATH          its device node (default /dev/spidev0.0 on "
    "SPI,\n"
    "                           /dev/i2c-1 on I2C)\n"
    "      --sb                 an SPI chip strapped for SB mode (ENABLE_SB "
    "1)\n"
    "      --payload N          bytes per transfer (PAYLOAD_LENGTH, default "
    "4096)\n"
    "      --clock HZ           the chip clock (SYSTEM_CLK, default "
    "12000000),\n"
    "                           a whole number of kHz\n"
    "      --power-management   the module switches the chip's power "
    "(SPI)\n"
    "\n"
    "What learning receives (nothing unless one is given):\n"
    "      --learn-from FILE    a remote sends the code in FILE (compact, "
    "lines,\n"
    "                           Pronto or JSON) each time learning starts;\n"
    "                           given again, the files' codes are sent in "
    "turn,\n"
    "                           one per learning start of a process, the "
    "first\n"
    "                           again after the last\n"
    "      --echo               what the chip last emitted, also in an "
    "earlier\n"
    "                           process of the command\n"
    "      --distort MARK_US    the receiver makes marks MARK_US longer and\n"
    "                           spaces as much shorter, as real ones do\n"
    "\n"
    "What the run shows (on standard error):\n"
    "      --trace              every call on the chip's node as it is made:\n"
    "                           opens, line settings, each bus frame; lines\n"
    "                           that repeat are written once and counted\n"
    "      --log                the module's log lines\n"
    "      --report             at the end, what the chip emitted in all "
    "the\n"
    "                           command's processes\n"
    "      --plot FILE.svg      the emissions drawn as waveforms\n"
    "\n"
    "      --sim-library PATH   the stand-in library (default: the one "
    "built\n"
    "                           beside nolu-sim)\n"
    "  -h, --help               this help\n"
    "  -V, --version            the version\n"
    "\n"
    "nolu-sim waits for every process the command started, also those it\n"
    "leaves running.\n"
    "\n"
    "Exit status: the command's (128+N when signal N ended it); 2 for bad\n"
    "usage or input (nothing is run); 126/127 when COMMAND cannot be run.\n"
    "A failed write of nolu-sim's own output makes it 2 when the command\n"
    "succeeded. SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to nolu-sim go to\n"
    "the command.\n";

namespace {

// Values start at 256, above every character getopt_long can return, so they cannot collide with
// 'h', 'V', '?' or ':' in the switch.
enum Option {
  kBus = 256,
  kNode,
  kSb,
  kPayload,
  kClock,
  kPower,
  kLearnFrom,
  kEcho,
  kDistort,
  kTrace,
  kReport,
  kPlot,
  kLog,
  kSimLibrary,
};

// The flag pointers are null, so getopt_long returns the fourth field, and --help arrives as the
// same 'h' as -h. The entry of zeros at the end is how it finds the end of the table.
const option kOptions[] = {
    {"bus", required_argument, nullptr, kBus},
    {"node", required_argument, nullptr, kNode},
    {"sb", no_argument, nullptr, kSb},
    {"payload", required_argument, nullptr, kPayload},
    {"clock", required_argument, nullptr, kClock},
    {"power-management", no_argument, nullptr, kPower},
    {"learn-from", required_argument, nullptr, kLearnFrom},
    {"echo", no_argument, nullptr, kEcho},
    {"distort", required_argument, nullptr, kDistort},
    {"trace", no_argument, nullptr, kTrace},
    {"report", no_argument, nullptr, kReport},
    {"plot", required_argument, nullptr, kPlot},
    {"log", no_argument, nullptr, kLog},
    {"sim-library", required_argument, nullptr, kSimLibrary},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0}};

// The longest code learning receives: the most entries the module learns,
// which is what the chip's receive buffer holds.
constexpr size_t kMaxRemoteEntries = NOLU_IR_MAX_LEARNED_ENTRIES;
// The most text of codes the stand-in reads from its remote file.
constexpr size_t kMaxRemoteText = 1 << 20;

// The configuration file holds at most this much of a node path on its
// line (the module reads lines of 512 bytes).
constexpr size_t kMaxNodePath = 480;

// The line of `text` (in `form`, holding one code) on which the code's
// entry `index` (from 0, its trailing silence the entry after the last
// duration) stands: the first line at whose end the text read so far holds
// that entry.
int line_of_entry(const std::string &text, nolu_tool::TextForm form,
                  const std::string &source, size_t index) {
  // ends[k - 1] is the length of the first k lines: "ab\ncd" gives {3, 5}, the last line counting
  // even without a newline.
  std::vector<size_t> ends;  // just past each line
  for (size_t at = 0; at < text.size();) {
    const size_t newline = text.find('\n', at);
    at = newline == std::string::npos ? text.size() : newline + 1;
    ends.push_back(at);
  }
  // The entries of the code in `prefix`, or -1 when it holds none.
  const auto entries = [&](const std::string &prefix) -> long {
    std::vector<nolu_tool::Code> codes;
    std::string ignored;
    // A prefix may break off in the middle of a construct, so failing to parse is an expected
    // answer here and its message is dropped.
    if (!nolu_tool::parse_form(form, prefix, source, &codes, &ignored) ||
        codes.empty())
      return -1;
    const nolu_tool::Code &c = codes[0];
    // A nonzero timeout counts as one more entry, to match load_remote, which appends it to the
    // durations before it numbers them.
    return static_cast<long>(c.durations_us.size() + (c.timeout_us ? 1 : 0));
  };
  // Whether the first `lines` lines (at least 1) contain the entry. Entry 0 needs a count of at
  // least 1, and the -1 of an unparsable prefix holds nothing.
  const auto holds = [&](size_t lines) {
    const std::string prefix = text.substr(0, ends[lines - 1]);
    long n = entries(prefix);
    // In the line form the text read so far may end on a space of 0 us,
    // which a code ending there does not keep: a mark after it shows it.
    if (n >= 0 && form == nolu_tool::TextForm::Lines) {
      // The probe mark needs a line of its own, so a last line without a newline gets one first.
      // The mark itself adds one entry, so only a size above n + 1 reveals a hidden space: with n
      // = 3 and a dropped space of 0 us the marked text gives 5 durations, and n becomes 4.
      const std::string marked =
          prefix + (prefix.empty() || prefix.back() == '\n' ? "" : "\n") +
          "pulse 7\n";
      std::vector<nolu_tool::Code> codes;
      std::string ignored;
      if (nolu_tool::parse_form(form, marked, source, &codes, &ignored) &&
          !codes.empty() &&
          static_cast<long>(codes[0].durations_us.size()) > n + 1)
        n = static_cast<long>(codes[0].durations_us.size()) - 1;
    }
    return n > static_cast<long>(index);
  };
  // Once a line holds the entry, every later one does.
  size_t low = 1, high = ends.size();
  // Binary search for the smallest number of lines that holds the entry: 1000 lines take about ten
  // probes. The full text is never probed; when no shorter prefix holds the entry, the last line
  // is the answer.
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (holds(mid))
      high = mid;
    else
      low = mid + 1;
  }
  // Counted from 1, as the messages number lines. An empty text gives 1 too, since the search does
  // not run.
  return static_cast<int>(low);
}

// The one code of --learn-from FILE, as the remote sends it: its trailing
// silence is the last space the receiver records. Refused, naming its
// line, when the stand-in's remote cannot send it (an entry of 0 us) or
// the module cannot learn it whole (more entries than it learns).
bool load_remote(const std::string &path, nolu_tool::Code *code,
                 std::string *error) {
  std::string text;
  if (!nolu_tool::read_file(path, &text, error)) return false;
  std::vector<nolu_tool::Code> codes;
  nolu_tool::TextForm form;
  if (!nolu_tool::parse_text(text, path, &codes, error, &form)) return false;
  // Each --learn-from adds one code to the turn, so a file with several is refused as well as one
  // with none.
  if (codes.size() != 1) {
    *error = path + " holds " + std::to_string(codes.size()) +
             " codes; --learn-from takes a file with one";
    return false;
  }
  *code = codes[0];
  // Noted before timeout_us is cleared, because the message for a code that is too long says
  // whether its count includes the silence.
  const bool silence = code->timeout_us != 0;
  // A carrier of 0 becomes 38000 Hz, a common one for infrared remotes; remote_line would
  // otherwise write the 0 as it stands.
  if (code->carrier_hz == 0) code->carrier_hz = 38000;
  // Durations 9000, 4500, 560 with a timeout of 40000 become four entries and no timeout. The
  // limit below then counts the silence, and remote_line, which writes only durations, includes
  // it.
  if (silence) code->durations_us.push_back(code->timeout_us);
  code->timeout_us = 0;
  const std::vector<uint32_t> &d = code->durations_us;
  for (size_t i = 0; i < d.size(); ++i) {
    // Called only on a refusal, since finding the line parses the text again and again.
    const auto at = [&] {
      return path + ":" + std::to_string(line_of_entry(text, form, path, i)) +
             ": ";
    };
    // Indices start at 0, so getting here means at least one entry too many; a code of exactly
    // kMaxRemoteEntries ends the loop first.
    if (i == kMaxRemoteEntries) {
      *error =
          at() + "the code goes on past " + std::to_string(kMaxRemoteEntries) +
          " entries (" + std::to_string(d.size()) +
          (silence ? " with its trailing silence" : "") +
          "): learning receives at most " + std::to_string(kMaxRemoteEntries) +
          ", the most the module learns";
      return false;
    }
    if (d[i] == 0) {
      *error = at() + "entry " + std::to_string(i + 1) +
               " of the code (counted from 1) is 0 us: a remote sends each "
               "mark and space for more than 0 us";
      return false;
    }
  }
  return true;
}

// What the module's configuration file can carry as DEVICE_NAME: its
// reader ends a value at ',', '=' or the line's end and stops at '#'.
bool node_path_problem(const std::string &path, std::string *why) {
  // Returns true when the path is refused. The empty test comes first so that path[0] is a real
  // character. A path of 480 bytes after "DEVICE_NAME=" makes a line of 493 with its newline,
  // within the 512 the module reads.
  if (path.empty() || path[0] != '/') {
    *why = "it is not an absolute path";
  } else if (path.size() > kMaxNodePath) {
    *why = "it is longer than " + std::to_string(kMaxNodePath) + " bytes";
  } else if (path.find_first_of(",=#") != std::string::npos) {
    *why = "the configuration file cannot hold ',', '=' or '#' in it";
  } else {
    // Taken as unsigned char so that bytes from 0x80 up, as in UTF-8 names, pass; as negative
    // signed values they would count as below 0x20.
    for (unsigned char c : path)
      if (c < 0x20 || c == 0x7F) {
        *why = "it holds a control character";
        return true;
      }
    return false;
  }
  return true;
}

// A file that is there can be written, or the directory it is to be
// written in exists and takes files.
bool writable_place(const std::string &file, std::string *error) {
  struct stat st;
  // Any failure of stat, not just a missing file, leads to the directory test, whose access call
  // then sets the errno that the final message reports.
  if (stat(file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = "cannot write " + file + ": " + strerror(EISDIR);
      return false;
    }
    // Only asks, without opening the file, so an earlier plot keeps its contents while the options
    // are checked.
    if (access(file.c_str(), W_OK) == 0) return true;
  } else {
    // "out/a.svg" gives "out", "a.svg" gives ".", and "/a.svg" gives "/", where cutting at the
    // slash would leave an empty name.
    const size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : file.substr(0, slash);
    // Creating a name in a directory takes both write and search permission.
    if (access(dir.c_str(), W_OK | X_OK) == 0) return true;
  }
  *error = "cannot write " + file + ": " + strerror(errno);
  return false;
}

}  // namespace

Parsed parse_options(int argc, char **argv, Settings *s, std::string *error) {
  // getopt_long keeps its place in process-wide variables such as optind, which an earlier parse
  // would otherwise leave advanced.
  nolu_tool::reset_getopt();
  std::vector<std::string> learn_from;
  // Kept apart from distort_us because --distort 0 is a valid value and still needs something to
  // be received.
  bool distort = false;
  int c;
  // The '+' stops at the first word that is no option, so in "--sb prog --log" the --log belongs
  // to prog. The ':' keeps getopt_long from printing messages and makes a missing value come back
  // as ':' instead of '?'.
  while ((c = getopt_long(argc, argv, "+:hV", kOptions, nullptr)) != -1) {
    switch (c) {
      case kBus:
        if (strcmp(optarg, "spi") && strcmp(optarg, "i2c")) {
          *error = nolu_tool::refused_value("--bus is spi or i2c", optarg);
          return Parsed::Error;
        }
        // Assigned either way, so a later --bus spi undoes an earlier --bus i2c.
        s->i2c = strcmp(optarg, "i2c") == 0;
        break;
      case kNode: s->node = optarg; break;
      case kSb: s->sb = true; break;
      case kPayload:
        if (!nolu_tool::parse_long(optarg, 1, 0x7FFFFFFF, &s->payload)) {
          *error = nolu_tool::refused_value(
              "--payload wants bytes per transfer from 1 to 2147483647",
              optarg);
          return Parsed::Error;
        }
        break;
      case kClock:
        // Whole kHz keep the division by 1000 in child_environment exact: 12000000 becomes 12000,
        // while 12000500 is refused. The top value is 65535 kHz, the most that 16 bits hold.
        if (!nolu_tool::parse_long(optarg, 1000, 65535000, &s->clock_hz) ||
            s->clock_hz % 1000) {
          *error = nolu_tool::refused_value(
              "--clock wants the chip clock in Hz, a whole number of kHz "
              "from 1000 to 65535000",
              optarg);
          return Parsed::Error;
        }
        break;
      case kPower: s->power_management = true; break;
      // Repeats add up instead of replacing the earlier value, and their order is the order of the
      // turns.
      case kLearnFrom: learn_from.push_back(optarg); break;
      case kEcho: s->echo = true; break;
      case kDistort:
        if (!nolu_tool::parse_long(optarg, 0, 65535, &s->distort_us)) {
          *error = nolu_tool::refused_value(
              "--distort wants the microseconds a mark grows by, 0 to 65535",
              optarg);
          return Parsed::Error;
        }
        distort = true;
        break;
      case kTrace: s->trace = true; break;
      case kReport: s->report = true; break;
      case kPlot: s->plot = optarg; break;
      case kLog: s->log = true; break;
      case kSimLibrary: s->sim_library = optarg; break;
      // Takes -h and -V as well as unknown options and missing values. Its result ends the parse
      // at once, so --help needs no command.
      default: return nolu_sim::other_option(c, argv, kOptions, error);
    }
  }
  // optind now stands at the first word of the command, past a "--" if there was one.
  for (int i = optind; i < argc; ++i) s->command.push_back(argv[i]);

  // Waits for the end of the loop because --bus may come late. An empty --node value counts as
  // none given.
  if (s->node.empty()) s->node = s->i2c ? "/dev/i2c-1" : "/dev/spidev0.0";
  std::string why;
  if (node_path_problem(s->node, &why)) {
    *error = "--node \"" + s->node + "\" cannot be the chip's node: " + why;
    return Parsed::Error;
  }
  // With both set, child_environment would name the node "i2c:" and drop the strap, while
  // config_text would still write ENABLE_SB=1.
  if (s->sb && s->i2c) {
    *error = "--sb is a strap of SPI chips: it does not go with --bus i2c";
    return Parsed::Error;
  }
  if (!learn_from.empty() && s->echo) {
    *error =
        "--learn-from and --echo both say what learning receives: give one";
    return Parsed::Error;
  }
  if (distort && learn_from.empty() && !s->echo) {
    *error =
        "--distort changes what learning receives: give --learn-from FILE "
        "or --echo with it";
    return Parsed::Error;
  }
  size_t remote_text = 0;
  for (const std::string &file : learn_from) {
    nolu_tool::Code code;
    if (!load_remote(file, &code, error)) return Parsed::Error;
    // Measured with the function that builds the remote text, so the sum is its exact size: 38000
    // Hz with 100 and 200 is "38000:100,200" and a newline, 14 bytes.
    remote_text += remote_line(code).size();
    if (remote_text > kMaxRemoteText) {
      *error = "the codes of --learn-from " + file +
               " and the files before it take more than 1 MiB as the chip "
               "stand-in reads them: give fewer or shorter codes";
      return Parsed::Error;
    }
    s->remote_codes.push_back(std::move(code));
  }
  s->remote = !s->remote_codes.empty();
  // Emissions can be drawn only after the command has run, so a bad place is better found before
  // it starts.
  if (!s->plot.empty() && !writable_place(s->plot, error)) return Parsed::Error;
  // Tested last, so a bad option is reported even when the command is missing too.
  if (s->command.empty()) {
    *error = "no command given: nolu-sim [OPTIONS] -- COMMAND [ARGUMENTS]";
    return Parsed::Error;
  }
  return Parsed::Run;
}

}  // namespace nolu_sim
