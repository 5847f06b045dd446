// nolu-ir probe: is the chip there and wired as the configuration says?
// The configuration, the node, the bus and the chip's answers, checked in
// that order; the first fault ends the probe with what to do about it.
#include <stdio.h>

#include <string>
#include <vector>

#include "bringup.h"
#include "module.h"
#include "node_checks.h"

namespace nolu_ir {

namespace {

// NOLU_IR_CONFIG_PATH is pasted in by joining adjacent literals, so it has to be a string literal
// macro, not a variable.
const char kUsage[] =
    "Usage: nolu-ir probe [--hal PATH]\n"
    "Checks, in this order, that the chip is there and wired as the\n"
    "configuration file " NOLU_IR_CONFIG_PATH
    " says, and stops at the first\n"
    "fault with its cause and what to do:\n"
    "  the configuration  the file, each key as the module reads it\n"
    "  the node           there, a spidev or i2c-dev, open to this process\n"
    "  the bus            SPI mode, bits and speed read back; on I2C the\n"
    "                     adapter's functionality, the address and an\n"
    "                     acknowledged read\n"
    "  the chip           its registers read through the module: answers\n"
    "                     that mean nothing is there, a clock that disagrees\n"
    "                     with SYSTEM_CLK, an SB control bit that disagrees\n"
    "                     with ENABLE_SB\n"
    "It opens a connection as the module does (in SB mode that sets and\n"
    "clears the SB control bit) and writes nothing else to the chip.\n"
    "\n"
    "      --hal PATH  the module to load\n"
    "  -h, --help      this help\n"
    "\n"
    "Exit status: 0 the chip answers as the configuration says, 1 a fault\n"
    "was found (or the module could not be loaded), 2 bad usage.\n";

void print(const Finding &f) {
  printf("%s\n", f.line.c_str());
  if (f.fault) printf("  to do: %s\n", f.todo.c_str());
}

// Prints the findings from `from` on; returns their count.
size_t print_from(const std::vector<Finding> &findings, size_t from) {
  for (size_t i = from; i < findings.size(); ++i) print(findings[i]);
  // This is the size of the whole list, not the number printed, so the caller can pass it back as
  // the next `from`: with 3 findings shown and 2 added, the next call prints indexes 3 and 4 and
  // returns 5.
  return findings.size();
}

// Faults of the configuration, the node, the bus and the chip all leave through here, so they
// share one closing line and one exit status.
int stopped() {
  printf("probe: stopped at the first fault\n");
  return kExitModule;
}

// The chip, read inside a connection the module opened: each register
// through the module's bus function on the probe's own descriptor, the
// clock, the learning status and the learned carrier through the module's
// own functions.
class ChipCheck {
 public:
  // Only references to the module and the wiring check are kept, so both must outlive this object.
  // The check must have passed node() already, because chip() reads on its descriptor.
  ChipCheck(const nolu_loader::Module &m, const WiringCheck &w)
      : m_(m), w_(w), protocol_(static_cast<uint16_t>(w.protocol())) {}

  // The reads sit in chip() so that its many early returns all come back here, where the
  // connection is closed. Only a failed DeviceInit returns without DeviceExit.
  int run() {
    const int init = m_.DeviceInit();
    if (init != 0)
      return fault("connection DeviceInit: " + failure("DeviceInit", init),
                   "the checks above passed, so the SB control write failed: "
                   "see the module's log (logcat -s \"ERROR : \")");
    say("connection DeviceInit: 0, the node opened as the configuration says");
    const int status = chip();
    const int exit = m_.DeviceExit();
    // A failed DeviceExit is reported only when the chip passed; otherwise chip() has already
    // printed the first fault and its closing line, and a second would contradict them.
    if (exit != 0 && status == kExitOk)
      return fault("connection DeviceExit: " + failure("DeviceExit", exit),
                   "see the module's log (logcat -s \"ERROR : \")");
    return status;
  }

 private:
  // The raw bytes are kept beside the decoded value because the test for an empty bus looks at
  // bytes. read_chip_register fills as many as the register is wide, so a register wider than two
  // bytes needs a larger array.
  struct Read {
    nolu_register_read read;
    unsigned value = 0;
    uint8_t bytes[2] = {};
  };

  int chip() {
    const Settings &s = w_.settings();
    // ENABLE_SB may be missing from the module, and then SB mode counts as off. This is the
    // module's own variable and decides how answers are shifted; the comparison further down uses
    // the setting from the configuration.
    const bool sb = m_.ENABLE_SB && *m_.ENABLE_SB == 1;
    // The order matters: the code below picks registers by index, 0 for STATUS, 4 for SYSTEM_FREQ
    // and 5 for SB_CONTROL. A register added in the middle shifts them.
    Read reads[] = {{NOLU_READ_STATUS},      {NOLU_READ_TX_LENGTH},
                    {NOLU_READ_RX_LENGTH},   {NOLU_READ_CARRIER_DIVIDER},
                    {NOLU_READ_SYSTEM_FREQ}, {NOLU_READ_SB_CONTROL}};
    bool all_zero = true, all_ones = true;
    for (Read &r : reads) {
      if (!read_chip_register(m_, w_.fd(), protocol_, sb, r.read, &r.value,
                              r.bytes))
        return fault(std::string("chip ") + r.read.name +
                         ": nolu_read failed",
                     "the bus took the checks above but not this transfer: "
                     "see the module's log (logcat -s \"ERROR : \" ERROR "
                     "\"LOG_TAG : \") and dmesg");
      // Only the bytes the register really has are tested. The second byte of a one-byte register
      // stays 0 from its initialiser and would wrongly clear all_ones on a bus that reads 0xFF
      // throughout.
      for (int i = 0; i < r.read.width; ++i) {
        all_zero = all_zero && r.bytes[i] == 0x00;
        all_ones = all_ones && r.bytes[i] == 0xFF;
      }
    }
    const Read &status = reads[0], &freq = reads[4], &sb_control = reads[5];
    // All values are printed before any is judged, so a fault found below still leaves the full
    // set of readings above it.
    say("chip STATUS: " + hex(status.value, 2) +
        (status.value & NOLU_STATUS_LEARNED ? ", a code learned"
                                            : ", no code learned") +
        "; GetLearningStatus " + std::to_string(m_.GetLearningStatus()));
    say("chip TX_LENGTH: " + std::to_string(reads[1].value) + " bytes");
    say("chip RX_LENGTH: " + std::to_string(reads[2].value) + " bytes");
    say("chip CARRIER_DIVIDER: " + std::to_string(reads[3].value) +
        "; ReadIRFrequency " + std::to_string(m_.ReadIRFrequency()) + " Hz");
    const int clock_hz = m_.ReadIRSystemFrequency();
    say("chip SYSTEM_FREQ: " + std::to_string(freq.value) +
        " kHz; ReadIRSystemFrequency " + std::to_string(clock_hz) + " Hz");
    say("chip SB_CONTROL: " + hex(sb_control.value, 2));

    const std::string bus = protocol_ == NOLU_PROTOCOL_I2C ? "I2C" : "SPI";
    const std::string wiring =
        protocol_ == NOLU_PROTOCOL_I2C
            ? "check the chip's power and reset, and that "
              "DEVICE_NAME and I2C_DEVICE_ADDRESS name the bus and address "
              "it is on"
            : "check the chip's power, reset and chip select, and that "
              "DEVICE_NAME names the bus and chip select it is wired to";
    // This goes before the test for a zero clock, since a bus that reads all zeros also gives a
    // clock of 0 and would be reported as a chip without a clock. A single differing byte in any
    // register clears the flag.
    if (all_zero || all_ones)
      return fault(std::string("chip: every answer byte is ") +
                       (all_zero ? "0x00" : "0xFF") +
                       ", which is what a bus with nothing on it reads",
                   "no chip answers on " + bus + ": " + wiring);
    if (freq.value == 0)
      return fault("chip SYSTEM_FREQ: 0 kHz, which a chip that runs never "
                   "reports",
                   "the chip is not clocked or not out of reset: " + wiring);
    const bool sb_bit = (sb_control.value & NOLU_SB_CONTROL_ON) != 0;
    // Any setting other than 1 counts as SB mode off; a negative one is shown as 0 in the message
    // below.
    const bool sb_wanted = s.enable_sb == 1;
    // The SB bit is compared before the clock because answers shifted by one byte spoil the clock
    // value too, and the advice would then be to change SYSTEM_CLK.
    if (sb_bit != sb_wanted)
      return fault(
          "chip SB_CONTROL: bit 0 " + std::string(sb_bit ? "set" : "clear") +
              ", but ENABLE_SB is " + std::to_string(s.enable_sb < 0 ? 0 : s.enable_sb),
          sb_wanted ? "the module set the bit as the connection opened and the "
                      "chip does not keep it: the chip is not in SB mode, so "
                      "set ENABLE_SB=0"
                    : "the chip answers one byte late, as one in SB mode "
                      "does: set ENABLE_SB=1 if it runs in SB mode, else " +
                          wiring);
    // This only chooses the wording of the advice. A SYSTEM_CLK of 500 divides to 0 and gives "as
    // 0", while 12000000 divides to 12000 and gives "wrong".
    const long khz_configured = s.system_clk / 1000;
    // The match is exact, in Hz: 12000 kHz agrees with 12000000 only, and a SYSTEM_CLK that is not
    // a whole number of kHz, such as 12000500, can never agree.
    if (static_cast<long>(freq.value) * 1000 != s.system_clk)
      return fault(
          "chip SYSTEM_FREQ: " + std::to_string(freq.value) +
              " kHz, but SYSTEM_CLK is " + std::to_string(s.system_clk) +
              " Hz",
          "set SYSTEM_CLK=" + std::to_string(freq.value * 1000) +
              " if the chip runs at " + std::to_string(freq.value) +
              " kHz (the module programs carriers as SYSTEM_CLK / carrier, "
              "which come out " +
              (khz_configured > 0 ? "wrong" : "as 0") + " otherwise)" +
              (protocol_ != NOLU_PROTOCOL_I2C
                   ? "; a clock that makes no sense can also be answers one "
                     "byte off: ENABLE_SB must say whether the chip runs in "
                     "SB mode"
                   : ""));
    say("probe: the chip answers as the configuration says (" + bus + ", " +
        std::to_string(freq.value) + " kHz clock" +
        (sb_wanted ? ", SB mode" : "") + ")");
    return kExitOk;
  }

  // The digits are a minimum width padded with zeros: 5 with two digits gives "0x05", and a larger
  // value is not cut.
  static std::string hex(unsigned value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
  }

  void say(const std::string &line) { print({false, line, ""}); }

  int fault(const std::string &line, const std::string &todo) {
    print({true, line, todo});
    return stopped();
  }

  const nolu_loader::Module &m_;
  const WiringCheck &w_;
  uint16_t protocol_;
};

}  // namespace

int parse_probe(const Command &command, int argc, char **argv,
                ProbeRequest *request) {
  // The command's own choice of module goes in first, so that a --hal read below replaces it.
  request->hal = command.hal;
  static const option options[] = {{"hal", required_argument, nullptr, 'H'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  // In the option string, "+" ends parsing at the first operand and ":" has getopt tell a missing
  // argument from an unknown option. 'H' is not in it, so only the long --hal gives that answer.
  const int status = read_options(command, argc, argv, "+:h", options, kUsage,
                                  [request](int answer, const char *value) {
                                    if (answer == 'H') request->hal = value;
                                    return kRun;
                                  });
  return status != kRun ? status : no_operands(command, argc, argv);
}

int run_probe(const Command &command, const ProbeRequest &request) {
  nolu_loader::Module m;
  if (!load_module_for(command, request.hal, &m)) return kExitModule;
  // ChipCheck calls the module's functions without testing each for null, so a module that lacks
  // one has to be turned away here.
  const std::vector<std::string> missing = nolu_loader::missing_symbols(m);
  if (!missing.empty()) {
    std::string list;
    for (const std::string &s : missing) list += " " + s;
    complain(command, "the module lacks exports the probe uses:" + list);
    return kExitModule;
  }
  WiringCheck w;
  const bool configured = w.configuration(m);
  size_t shown = print_from(w.findings(), 0);
  if (!configured && w.findings().size() == 1) return stopped();
  // Each key as the module reads it, after the line that says so.
  print_settings(w.settings());
  print_from(w.findings(), shown);
  if (!configured) return stopped();
  shown = w.findings().size();
  // node() leaves the descriptor open in w, and both bus() and ChipCheck work on it, so these
  // steps cannot change places. It is closed when w goes out of scope.
  const bool node = w.node();
  shown = print_from(w.findings(), shown);
  if (!node) return stopped();
  const bool bus = w.bus();
  print_from(w.findings(), shown);
  if (!bus) return stopped();
  return ChipCheck(m, w).run();
}

}  // namespace nolu_ir
