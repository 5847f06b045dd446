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
#include "module.h"
#include "scancodes.h"
#include "signals.h"
#include "svg.h"
#include "textforms.h"

namespace nolu_ir {

namespace {

const char kUsage[] =
    "Usage: nolu-ir send [OPTIONS] DURATION...   (options first)\n"
    "       nolu-ir send [OPTIONS] -f FILE\n"
    "       nolu-ir send [OPTIONS] PROTOCOL:SCANCODE...\n"
    "       nolu-ir send [OPTIONS] --keymap FILE KEY_NAME\n"
    "Transmits a code: HMI, open \"transmitter\", transmit, close.\n"
    "\n"
    "DURATION values are microseconds, marks and spaces alternating from a\n"
    "mark, separated by blanks or commas; '+' before a mark and '-' before a\n"
    "space are optional (9000 4500 560 or +9000 -4500 +560).\n"
    "FILE ('-' for standard input) holds codes in any of these forms, found\n"
    "out by itself: compact (+9000 -4500 +560, one code per line), lines\n"
    "(carrier/pulse/space/timeout), Pronto hex (0000 006D ...) or JSON\n"
    "({\"carrier_hz\": 38000, \"durations_us\": [9000, 4500, 560]}).\n"
    "PROTOCOL:SCANCODE is a remote-control code as ir-ctl -S takes it, e.g.\n"
    "nec:0x0408 or rc5:0x1e01: the protocol's name (case, spaces, - and _\n"
    "ignored) and the scancode in hex (0x..), octal (0..) or decimal. The\n"
    "line form takes it as a \"scancode nec:0x0408\" line. A scancode\n"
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
    "  -g, --gap US         silence between sends (default 125000 us)\n"
    "  -k, --keymap FILE    send the key KEY_NAME of this ir-keytable keymap\n"
    "                       (TOML, as under /lib/udev/rc_keymaps/)\n"
    "      --plot FILE.svg  draw the code as a waveform\n"
    "      --hal PATH       the module to load\n"
    "  -h, --help           this help\n"
    "\n"
    "Every entry must be more than 0 and a code at most 2000000 us long, as\n"
    "the platform requires. A space at the end of a code is its trailing\n"
    "silence and is not sent.\n";

constexpr uint32_t kDefaultCarrier = 38000;
constexpr long kDefaultGapUs = 125000;

// The platform IR service's checks: every entry > 0, total at most 2 s.
bool platform_checks(const std::vector<nolu_tool::Code> &codes,
                     std::string *error) {
  for (size_t c = 0; c < codes.size(); ++c) {
    const std::string which =
        codes.size() > 1 ? "code " + std::to_string(c + 1) + ": " : "";
    const std::vector<uint32_t> &d = codes[c].durations_us;
    for (size_t i = 0; i < d.size(); ++i) {
      if (d[i] == 0) {
        *error = which + "entry " + std::to_string(i + 1) +
                 " is 0 us; every entry must be more than 0";
        return false;
      }
    }
    const uint64_t t = nolu_tool::total_us(codes[c].durations_us);
    if (t > kPlatformMaxTotalUs) {
      *error = which + "the code lasts " + std::to_string(t) +
               " us; the platform sends at most " +
               std::to_string(kPlatformMaxTotalUs) + " us in one transmit";
      return false;
    }
  }
  return true;
}

void sleep_us(long us) {
  timespec t;
  t.tv_sec = us / 1000000;
  t.tv_nsec = (us % 1000000) * 1000;
  // A stop signal ends the wait early; the caller looks at it.
  while (nanosleep(&t, &t) != 0 && stop_signal() == 0) {
  }
}

// What --plot draws: the codes one after another, the gap between them.
nolu_tool::Code plotted(const std::vector<nolu_tool::Code> &codes,
                        const std::vector<uint32_t> &carriers, long gap_us) {
  nolu_tool::Code all;
  all.carrier_hz = carriers[0];
  for (size_t c = 0; c < codes.size(); ++c) {
    if (c) all.durations_us.push_back(static_cast<uint32_t>(gap_us));
    all.durations_us.insert(all.durations_us.end(),
                            codes[c].durations_us.begin(),
                            codes[c].durations_us.end());
  }
  all.timeout_us = codes.back().timeout_us;
  return all;
}

}  // namespace

int run_send(const Command &command, int argc, char **argv) {
  std::string hal = command.hal, file, plot, keymap;
  std::vector<std::string> arguments;
  long carrier = 0, repeat = 1, gap = kDefaultGapUs;
  bool repeat_given = false;
  bool any_carrier = false;
  enum { kHal = 256, kAnyCarrier, kPlot };
  static const option options[] = {
      {"file", required_argument, nullptr, 'f'},
      {"carrier", required_argument, nullptr, 'c'},
      {"any-carrier", no_argument, nullptr, kAnyCarrier},
      {"repeat", required_argument, nullptr, 'r'},
      {"gap", required_argument, nullptr, 'g'},
      {"plot", required_argument, nullptr, kPlot},
      {"hal", required_argument, nullptr, kHal},
      {"keymap", required_argument, nullptr, 'k'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  nolu_tool::reset_getopt();
  int c;
  // Options end at the first duration, so that "-4500" is a space.
  while ((c = getopt_long(argc, argv, "+:f:c:r:g:k:h", options, nullptr)) !=
         -1) {
    switch (c) {
      case 'f': file = optarg; break;
      case 'c':
        if (!nolu_tool::parse_long(optarg, 1, 2147483647, &carrier))
          return usage_error(command,
                             nolu_tool::refused_value(
                                 "--carrier wants a frequency in Hz", optarg));
        break;
      case kAnyCarrier: any_carrier = true; break;
      case 'r':
        // 0 is for scancodes: the frame without repeats.
        if (!nolu_tool::parse_long(optarg, 0, 1000000, &repeat))
          return usage_error(
              command, nolu_tool::refused_value(
                           "--repeat wants a count of 0 or more", optarg));
        repeat_given = true;
        break;
      case 'k': keymap = optarg; break;
      case 'g':
        if (!nolu_tool::parse_long(optarg, 0, 2147483647, &gap))
          return usage_error(command, nolu_tool::refused_value(
                                          "--gap wants microseconds", optarg));
        break;
      case kPlot: plot = optarg; break;
      case kHal: hal = optarg; break;
      case 'h': fputs(kUsage, stdout); return kExitOk;
      default:
        return usage_error(command,
                           nolu_tool::option_problem(c, argv, options));
    }
  }
  if (!take_code_arguments(command, argc, argv, file, &arguments))
    return kExitUsage;
  if (!keymap.empty() && arguments.size() != 1)
    return usage_error(command,
                       "--keymap FILE takes one key name, as in "
                       "\"--keymap tv.toml KEY_POWER\"");

  // The input, parsed and checked before the module is touched.
  std::vector<nolu_tool::Code> codes;
  std::string error;
  bool by_name = false;
  if (!send_codes(
          command,
          SendInput{file, keymap, arguments, repeat_given ? repeat : -1},
          &codes, &by_name))
    return kExitUsage;
  // Codes given by name carry their repeats; each is sent once.
  if (by_name) {
    repeat = 1;
  } else if (repeat == 0) {
    return usage_error(command,
                       "--repeat wants a count of 1 or more for "
                       "durations (0 is for scancodes and keys)");
  }
  if (!platform_checks(codes, &error)) {
    complain(command, error + "; nothing sent");
    return kExitUsage;
  }
  std::vector<uint32_t> carriers;
  for (const nolu_tool::Code &code : codes)
    carriers.push_back(carrier           ? static_cast<uint32_t>(carrier)
                       : code.carrier_hz ? code.carrier_hz
                                         : kDefaultCarrier);

  nolu_loader::Module m;
  if (!load_module(hal, &m, &error)) {
    complain(command, error);
    return kExitModule;
  }
  consumerir_device_t *dev = nullptr;
  int r = nolu_loader::open_transmitter(m, &dev);
  if (r != 0) {
    complain(command, failure("open", r));
    return kExitModule;
  }
  if (!any_carrier) {
    const std::vector<consumerir_freq_range_t> ranges = carrier_ranges(dev);
    for (uint32_t hz : carriers) {
      bool inside = false;
      std::string list;
      for (const consumerir_freq_range_t &range : ranges) {
        inside = inside || (static_cast<int64_t>(hz) >= range.min &&
                            static_cast<int64_t>(hz) <= range.max);
        list += (list.empty() ? "" : ", ") + std::to_string(range.min) + "-" +
                std::to_string(range.max) + " Hz";
      }
      if (!inside) {
        dev->common.close(&dev->common);
        complain(command, "carrier " + std::to_string(hz) +
                              " Hz is outside the module's range" +
                              (ranges.size() == 1 ? " " : "s ") +
                              (list.empty() ? "(none reported)" : list) +
                              "; nothing sent (--any-carrier sends it "
                              "anyway)");
        return kExitUsage;
      }
    }
  }

  // Everything the transmit calls use is ready before the first one.
  std::vector<std::vector<int>> patterns;
  for (const nolu_tool::Code &code : codes)
    patterns.emplace_back(code.durations_us.begin(), code.durations_us.end());
  if (!plot.empty() &&
      !nolu_tool::write_file(
          plot, nolu_tool::waveform_svg(plotted(codes, carriers, gap)),
          &error)) {
    dev->common.close(&dev->common);
    complain(command, error);
    return kExitUsage;
  }

  catch_stop_signals();
  int status = kExitOk;
  bool output_failed = false;
  bool first = true;
  for (size_t i = 0; i < codes.size() && status == kExitOk; ++i) {
    for (long k = 0; k < repeat && status == kExitOk; ++k) {
      if (!first && gap > 0) sleep_us(gap);
      first = false;
      if (stop_signal()) break;
      r = dev->transmit(dev, static_cast<int>(carriers[i]), patterns[i].data(),
                        static_cast<int>(patterns[i].size()));
      std::string what = codes.size() > 1
                             ? "code " + std::to_string(i + 1) + ": "
                             : std::string();
      if (repeat > 1)
        what += "send " + std::to_string(k + 1) + " of " +
                std::to_string(repeat) + ": ";
      what += std::to_string(patterns[i].size()) + " entries, " +
              std::to_string(nolu_tool::total_us(codes[i].durations_us)) +
              " us at " + std::to_string(carriers[i]) + " Hz" +
              (codes[i].timeout_us
                   ? " (its trailing silence of " +
                         std::to_string(codes[i].timeout_us) + " us not sent)"
                   : std::string()) +
              ": ";
      if (r == 0) {
        // A line standard output does not take goes to standard error.
        const std::string line =
            what + "transmit returned 0: " + result_meaning("transmit", 0);
        std::string why;
        if (!nolu_tool::write_standard_output(line + "\n", &why)) {
          complain(command, why + "; " + line);
          output_failed = true;
        }
      } else {
        complain(command, what + failure("transmit", r));
        status = kExitModule;
      }
    }
    if (stop_signal()) break;
  }
  dev->common.close(&dev->common);
  if (stop_signal()) {
    complain(command, "stopped by a signal");
    return stop_exit_status(stop_signal());
  }
  return status == kExitOk && output_failed ? kExitOutput : status;
}

}  // namespace nolu_ir
