// nolu-ir info: the module as the platform sees it, its configuration as
// the module reads it, and the limits a sender must respect.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "commands.h"
#include "config_option.h"
#include "config_warnings.h"
#include "module.h"
#include "settings.h"

namespace nolu_ir {

namespace {

// Prints a report on the module in the order descriptor, carrier ranges, self-learning, settings,
// warnings and limits. run_info loads the module, opens the transmitter only long enough to fetch
// its ranges, then has print_configuration fill a Settings through the module's own
// read_config_file. print_limits takes that Settings, or null when the file could not be read, and
// works out the carriers from it. read_settings and print_settings can be called from outside this
// file; the other printing helpers are private to it.
const char kUsage[] =
    "Usage: nolu-ir info [--hal PATH] [--config FILE]\n"
    "Shows the module as the platform sees it (descriptor, carrier ranges),\n"
    "whether self-learning is configured, the settings as the configuration\n"
    "file " NOLU_IR_CONFIG_PATH
    " gives them, and the limits a code must\n"
    "keep to. Warns, line by line, where the module will not read the file\n"
    "as it is written, and of values no chip works with; checks that the\n"
    "node DEVICE_NAME names is there, and opens nothing.\n"
    "\n"
    "      --hal PATH     the module to load\n"
    "      --config FILE  the module reads FILE in place of that file\n"
    "  -h, --help         this help\n";

constexpr int kMaxEntries = nolu::kMaxPatternEntries;

// The major number is in the high byte and the minor in the low one: 0x0103 gives "1.3".
std::string version(uint16_t v) {
  return std::to_string(v >> 8) + "." + std::to_string(v & 0xFF);
}

}  // namespace

// Calls m.read_config_file without a null test, so the caller must have checked that the module
// exports it. On failure *s is untouched and *error holds the system's reason.
bool read_settings(const nolu_loader::Module &m, Settings *s,
                   std::string *error) {
  FILE *f = fopen(NOLU_IR_CONFIG_PATH, "r");
  if (f == nullptr) {
    *error = strerror(errno);
    return false;
  }
  char key[64];
  // The lookup is given a writable buffer, so the name is copied in afresh each time and nothing
  // left by the previous lookup is taken for a key.
  auto look = [&](const char *name) {
    snprintf(key, sizeof key, "%s", name);
    return static_cast<long>(m.read_config_file(f, key));
  };
  // The order of these lookups is part of the result: all share one stream, and each goes on from
  // where the last one stopped. Sorting or regrouping them would find other keys than the module
  // does.
  s->system_clk = look("SYSTEM_CLK");
  // Here the buffer is both question and answer: no key is copied in, so s->device must still hold
  // what Settings was created with, and the device name comes back in it. Pass a fresh Settings
  // for each read.
  s->device_found = m.read_config_file(f, s->device) == 0;
  s->i2c_addr = look("I2C_DEVICE_ADDRESS");
  s->protocol = look("PROTOCOL");
  s->power_mgmt = look("POWER_MANAGEMENT");
  s->payload_len = look("PAYLOAD_LENGTH");
  s->self_learning = look("SELF_LEARNING");
  s->enable_sb = look("ENABLE_SB");
  fclose(f);
  return true;
}

namespace {

// A negative value means the key was not found, and then `shown` is ignored. Callers can therefore
// build `shown` without testing the value first.
void setting(const char *key, long value, const std::string &shown,
             const char *fallback) {
  if (value < 0)
    printf("  %-20s not found: %s\n", key, fallback);
  else
    printf("  %-20s %s\n", key, shown.c_str());
}

// Only 2 and 3 lead away from SPI, so 0 or 7 is reported as SPI too, with the remark that says
// why.
std::string bus_name(long protocol) {
  if (protocol == 1) return "SPI";
  if (protocol == 2) return "I2C";
  if (protocol == 3) return "no bus";
  return "SPI (any value but 2 and 3)";
}

// The module's descriptor and the exports it lacks.
void print_module(const nolu_loader::Module &m) {
  const hw_module_t *hmi = m.hmi;
  printf("module              %s\n", m.path.c_str());
  printf("  id                %s\n", hmi->id);
  printf("  name              %s\n", hmi->name ? hmi->name : "");
  printf("  author            %s\n", hmi->author ? hmi->author : "");
  printf("  module API        %s\n", version(hmi->module_api_version).c_str());
  printf("  HAL API           %s\n", version(hmi->hal_api_version).c_str());
  const std::vector<std::string> missing = nolu_loader::missing_symbols(m);
  if (!missing.empty()) {
    std::string list;
    for (const std::string &s : missing) list += " " + s;
    printf("  missing exports   %s\n", list.c_str());
  }
}

void print_carrier_ranges(const std::vector<consumerir_freq_range_t> &ranges) {
  printf("carrier ranges     ");
  if (ranges.empty()) printf(" none reported");
  for (const consumerir_freq_range_t &range : ranges)
    printf(" %d-%d Hz", range.min, range.max);
  printf("\n");
}

void print_self_learning(const nolu_loader::Module &m) {
  // This export is optional: without it the line is left out and nothing is called through a null
  // pointer.
  if (!m.self_learning_support) return;
  const int s = m.self_learning_support();
  // Negative means the file could not be read. Of the other values only 1 counts as configured,
  // and the number itself is printed beside the verdict.
  if (s < 0)
    printf(
        "self-learning       unknown: the configuration file cannot be "
        "read\n");
  else
    printf("self-learning       %s (SELF_LEARNING %d)\n",
           s == 1 ? "configured" : "not configured", s);
}

}  // namespace

// Each setting as the module reads it, or what it does without it.
void print_settings(const Settings &s) {
  setting("SYSTEM_CLK", s.system_clk, std::to_string(s.system_clk) + " Hz",
          "the clock stays 0");
  // The device is text, not a number, so it has its own found flag and does not go through
  // setting().
  if (s.device_found)
    printf("  %-20s %s\n", "DEVICE_NAME", s.device);
  else
    printf(
        "  %-20s not found: the module opens no node, and every "
        "connection fails (DeviceInit and transmit return -1)\n",
        "DEVICE_NAME");
  char hex[16];
  // At least two digits, so 5 is shown as 0x05. A missing address is negative and would be cut to
  // fit the buffer, but setting() does not print it in that case.
  snprintf(hex, sizeof hex, "0x%02lx", s.i2c_addr);
  setting("I2C_DEVICE_ADDRESS", s.i2c_addr, hex, "the address stays 0");
  setting("PROTOCOL", s.protocol,
          std::to_string(s.protocol) + " (" + bus_name(s.protocol) + ")",
          "the bus stays SPI");
  // Only 1 is on. With PROTOCOL 2 the remark adds that the setting has no effect on an I2C chip.
  setting("POWER_MANAGEMENT", s.power_mgmt,
          std::to_string(s.power_mgmt) +
              (s.power_mgmt != 1 ? " (off)"
               : s.protocol == 2 ? " (on, but only a chip on SPI is switched)"
                                 : " (on)"),
          "stays on");
  setting("PAYLOAD_LENGTH", s.payload_len,
          std::to_string(s.payload_len) + " bytes per transfer",
          "stays 4096 bytes");
  setting("SELF_LEARNING", s.self_learning, std::to_string(s.self_learning),
          "stays 1");
  setting("ENABLE_SB", s.enable_sb,
          std::to_string(s.enable_sb) +
              (s.enable_sb == 1 ? " (SB mode)" : " (off)"),
          "0 (off)");
}

namespace {

// The configuration file: its settings into *s when it can be read. False
// when it cannot, which is said.
bool print_configuration(const nolu_loader::Module &m, Settings *s) {
  printf("configuration file  %s\n", NOLU_IR_CONFIG_PATH);
  const std::string served = served_config();
  if (!served.empty()) printf("  served from %s (--config)\n", served.c_str());
  // Tested before read_settings, which calls through this pointer.
  if (!m.read_config_file) {
    printf("  cannot be shown: the module does not export read_config_file\n");
    return false;
  }
  std::string error;
  if (!read_settings(m, s, &error)) {
    printf(
        "  missing or unreadable (%s): every connection fails until it "
        "exists\n",
        error.c_str());
    return false;
  }
  print_settings(*s);
  // Needs the settings just read, and so comes after them. Warnings do not change the result: the
  // settings are still usable for the limits.
  const std::vector<std::string> warnings = config_warnings(m, *s);
  if (!warnings.empty()) {
    printf("warnings\n");
    for (const std::string &w : warnings) printf("  %s\n", w.c_str());
  }
  return true;
}

// What a code must keep to; the carriers from the settings, when known.
void print_limits(const Settings *s) {
  printf("limits of a code\n");
  printf("  entries             at most %d per pattern\n", kMaxEntries);
  printf(
      "  total               at most %llu us per transmit (the platform's "
      "limit)\n",
      static_cast<unsigned long long>(kPlatformMaxTotalUs));
  // The cases are tried in this order: no settings, then SB mode, which goes before SYSTEM_CLK
  // because the clock then comes from the chip, then a known clock.
  if (s == nullptr) {
    printf("  carriers            unknown without the configuration file\n");
  } else if (s->enable_sb == 1) {
    printf(
        "  carriers            the chip clock is read from the chip in SB "
        "mode\n");
  } else if (s->system_clk > 0) {
    // divider = clock / carrier must be 1 to 65535; the carrier is 16-bit.
    const long lowest = s->system_clk / 65536 + 1;
    // Worked through for a 24000000 Hz clock: 24000000 / 65536 is 366, plus 1 gives 367 as the
    // lowest carrier. 24000000 / 367 is 65395 and fits the divider, while 24000000 / 366 is 65573
    // and does not. The highest is 65535 here; a 40000 Hz clock would stop at 40000, where the
    // divider is 1.
    const long highest = s->system_clk < 65535 ? s->system_clk : 65535;
    printf(
        "  carriers            %ld to %ld Hz at the %ld Hz chip clock "
        "(sent as clock / divider)\n",
        lowest, highest, s->system_clk);
  } else {
    // Covers a key that was not found (negative) as well as a clock written as 0.
    printf("  carriers            none: SYSTEM_CLK is not set\n");
  }
  printf("  each entry          1 to 65535 carrier cycles\n");
}

}  // namespace

// The path given before the subcommand is the default, and --hal after it replaces it. 'H' and 'C'
// are missing from the short option string, so these two exist only in their long form.
int parse_info(const Command &command, int argc, char **argv,
               InfoRequest *request) {
  request->hal = command.hal;
  static const option options[] = {{"hal", required_argument, nullptr, 'H'},
                                   {"config", required_argument, nullptr, 'C'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  const int status = read_options(
      command, argc, argv, "+:h", options, kUsage,
      [request, &command](int answer, const char *value) {
        if (answer == 'H') request->hal = value;
        // As nolu-ir --config FILE info.
        if (answer == 'C') return serve_config(command, value);
        return kRun;
      });
  return status != kRun ? status : no_operands(command, argc, argv);
}

int run_info(const Command &command, const InfoRequest &request) {
  nolu_loader::Module m;
  if (!load_module_for(command, request.hal, &m)) return kExitModule;
  print_module(m);
  consumerir_device_t *dev = nullptr;
  if (!open_transmitter_for(command, m, &dev)) return kExitModule;
  const std::vector<consumerir_freq_range_t> ranges = carrier_ranges(dev);
  // The device is needed only for its ranges, so it is closed before the rest of the report.
  // Everything below works from the module and the configuration file.
  dev->common.close(&dev->common);
  print_carrier_ranges(ranges);
  print_self_learning(m);
  Settings s;
  const bool have_settings = print_configuration(m, &s);
  // Null stands for settings that could not be read, so that print_limits does not take the
  // defaults of `s` for real values.
  print_limits(have_settings ? &s : nullptr);
  // A missing configuration file or warnings about it are part of the report, not a failure. Only
  // a module that cannot be loaded or opened gives another status.
  return kExitOk;
}

}  // namespace nolu_ir
