// nolu-ir regs: what the chip's registers hold, as i2cdump shows a device's
// bytes, each by its name and address, in hex and decoded; with --data the
// data buffer. It only reads: every register through the module's exported
// nolu_read on a descriptor of its own, with the frames of the chip's map
// (nolu_chip.h). The module's chip functions work only inside its
// connection, whose opening and closing write the SB control register in
// SB mode.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bringup.h"
#include "module.h"
#include "node_checks.h"

namespace nolu_ir {

namespace {

// The usage text states the exit statuses that parse_regs and run_regs return, so the two have to
// change together. The path of the configuration file is pasted in from its macro.
const char kUsage[] =
    "Usage: nolu-ir regs [--hal PATH] [--data [--all]]\n"
    "Shows every readable register of the chip on the node the\n"
    "configuration file " NOLU_IR_CONFIG_PATH
    " names, by name and address, its\n"
    "value in hex and decoded (the system frequency in kHz, the divider and\n"
    "the carrier it gives at the chip clock, status bits, lengths). Only\n"
    "reads: nothing is written to the chip.\n"
    "\n"
    "      --data      also the data buffer in hex: the learned code (as many\n"
    "                  bytes as RX_LENGTH says) when STATUS says a code was\n"
    "                  learned, else the last upload (TX_LENGTH)\n"
    "      --all       the whole data buffer, all 4096 bytes (with --data)\n"
    "      --hal PATH  the module to load\n"
    "  -h, --help      this help\n"
    "\n"
    "Exit status: 0 read, 1 the configuration, the node or a read failed\n"
    "(or the module could not be loaded), 2 bad usage.\n";

// Data bytes one read of the data buffer carries at most.
constexpr int kDataChunk = 256;

// digits is a minimum width, filled with zeros: hex(5, 4) gives "0x0005", while a value that needs
// more digits is printed whole.
std::string hex(unsigned value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

// The length registers count bytes and an entry takes two of them: 2 gives "2 bytes, 1 entry" and
// 7 gives "7 bytes, 3 entries and an odd byte".
std::string entries(unsigned bytes) {
  return std::to_string(bytes) + " bytes, " + std::to_string(bytes / 2) +
         (bytes / 2 == 1 ? " entry" : " entries") +
         (bytes % 2 ? " and an odd byte" : "");
}

// The value comes from the chip and can be any number, so the default case has to give a text too.
std::string control_meaning(unsigned v) {
  switch (v) {
    case NOLU_CONTROL_IDLE: return "idle";
    case NOLU_CONTROL_TRANSMIT: return "transmission started";
    case NOLU_CONTROL_LEARN: return "learning";
    default: return "no control value the module writes";
  }
}

// A register's description and the value read from it. The list in run_regs sets only `read`, and
// value stays 0 until read_chip_register fills it.
struct Register {
  nolu_register_read read;
  unsigned value = 0;
};

// Reads len bytes of the data buffer from offset on into out, in chunks
// of at most `chunk` bytes. False when a read fails.
bool read_data(const nolu_loader::Module &m, int fd, uint16_t protocol,
               bool sb, int offset, int len, int chunk, uint8_t *out) {
  const int h = nolu_header_length(protocol);
  // One buffer, sized for the header and the largest chunk, serves all rounds; n below is never
  // more than chunk.
  std::vector<uint8_t> buf(static_cast<size_t>(NOLU_SPI_HEADER + chunk + 2));
  // done moves both the address on the chip and the place in out. With a chunk of 256, a len of
  // 600 is read as 256, 256 and 88 bytes; a len of 0 reads nothing and counts as success.
  for (int done = 0; done < len;) {
    const int n = std::min(chunk, len - done);
    // The request and its answer share this buffer, so the bytes of the round before are cleared
    // before a new header goes in.
    std::fill(buf.begin(), buf.end(), 0);
    nolu_put_header(buf.data(), NOLU_CMD_READ,
                    static_cast<uint16_t>(NOLU_REG_DATA_BUFFER + offset + done),
                    protocol);
    // On I2C the header alone is written and the n data bytes alone are read. Otherwise the read
    // length covers header and data together, and the write length is worked out from that same
    // sum.
    const int rlen = protocol == NOLU_PROTOCOL_I2C ? n : h + n;
    const int wlen = protocol == NOLU_PROTOCOL_I2C
                         ? h
                         : nolu_clocked_length(protocol, sb, h + n, h + n);
    if (m.nolu_read(fd, buf.data(), wlen, rlen, protocol) != 0) return false;
    // Where the data starts in the answer depends on the protocol, so the copy skips to that place
    // and takes only this round's n bytes.
    std::copy_n(buf.begin() + nolu_data_answer_at(protocol), n, out + done);
    done += n;
  }
  return true;
}

// Prints 16 bytes a row, labelled with the chip's address, so bytes must start at the beginning of
// the data buffer. 20 bytes give a full row and one of 4, and a len of 0 prints nothing.
void dump(const uint8_t *bytes, int len) {
  for (int line = 0; line < len; line += 16) {
    printf("  %s ", hex(static_cast<unsigned>(NOLU_REG_DATA_BUFFER + line), 4).c_str());
    for (int i = line; i < std::min(len, line + 16); ++i)
      printf(" %02x", bytes[i]);
    printf("\n");
  }
}

}  // namespace

// Fills *request from the command line. Returns kRun when the command should go on, else the exit
// status to end with.
int parse_regs(const Command &command, int argc, char **argv,
               RegsRequest *request) {
  // The command's own module path is the default, set before the options are read so that --hal
  // can replace it.
  request->hal = command.hal;
  static const option options[] = {{"hal", required_argument, nullptr, 'H'},
                                   {"data", no_argument, nullptr, 'd'},
                                   {"all", no_argument, nullptr, 'a'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  const int status = read_options(command, argc, argv, "+:h", options, kUsage,
                                  [request](int answer, const char *value) {
                                    if (answer == 'H') request->hal = value;
                                    if (answer == 'd') request->data = true;
                                    if (answer == 'a') request->all = true;
                                    return kRun;
                                  });
  if (status != kRun) return status;
  // Checked after all options are read, so --all may stand before --data.
  if (request->all && !request->data)
    return usage_error(command, "--all goes with --data");
  return no_operands(command, argc, argv);
}

// All registers are read before the first line is printed, so a failed read leaves no half table
// on standard output.
int run_regs(const Command &command, const RegsRequest &request) {
  nolu_loader::Module m;
  if (!load_module_for(command, request.hal, &m)) return kExitModule;
  if (!m.read_config_file || !m.nolu_read || !m.ENABLE_SB) {
    complain(command,
             "the module lacks read_config_file, nolu_read or ENABLE_SB, "
             "which regs reads the chip with");
    return kExitModule;
  }
  WiringCheck w;
  // The steps run in this order and the first one that fails ends the chain, so the fault told is
  // the earliest one.
  if (!w.configuration(m, false) || !w.node() || !w.bus()) {
    const Finding *f = w.fault();
    complain(command, f ? f->line + "; to do: " + f->todo : "cannot read");
    return kExitModule;
  }
  const Settings &s = w.settings();
  const uint16_t protocol = static_cast<uint16_t>(w.protocol());
  // The module's bus shifts SPI answers in SB mode as its own load of the
  // configuration would have it.
  const bool sb = s.enable_sb == 1;
  // ENABLE_SB is the module's own variable. Its old value is kept here, and each way out from this
  // point on must put it back.
  const int32_t sb_before = *m.ENABLE_SB;
  *m.ENABLE_SB = sb ? 1 : 0;

  // The order matters: status, tx, rx and khz below are taken by their index (1, 2, 3 and 5).
  Register regs[] = {{NOLU_READ_CONTROL},      {NOLU_READ_STATUS},
                     {NOLU_READ_TX_LENGTH},    {NOLU_READ_RX_LENGTH},
                     {NOLU_READ_CARRIER_DIVIDER}, {NOLU_READ_SYSTEM_FREQ},
                     {NOLU_READ_SB_CONTROL}};
  for (Register &r : regs)
    if (!read_chip_register(m, w.fd(), protocol, sb, r.read, &r.value)) {
      *m.ENABLE_SB = sb_before;
      complain(command, std::string("reading ") + r.read.name + " (" +
                            hex(r.read.address, 4) +
                            ") failed: nolu_read returned an error; "
                            "nolu-ir probe tells why");
      return kExitModule;
    }
  // Kept apart because other registers' lines and the data buffer need them: khz for the carrier,
  // the other three for the length of the dump.
  const unsigned status = regs[1].value, tx = regs[2].value,
                 rx = regs[3].value, khz = regs[5].value;

  // Gives "(I2C at 0x..)", "(SPI)" or "(SPI, SB mode)". The string made by hex lives until printf
  // returns, so its c_str() can be passed on here.
  printf("%s (%s%s), as %s names it\n", s.device,
         protocol == NOLU_PROTOCOL_I2C ? "I2C at " : "SPI",
         protocol == NOLU_PROTOCOL_I2C
             ? hex(static_cast<unsigned>(s.i2c_addr), 2).c_str()
             : (sb ? ", SB mode" : ""),
         NOLU_IR_CONFIG_PATH);
  printf("%-16s %-7s %-6s  %s\n", "register", "address", "value", "decoded");
  for (const Register &r : regs) {
    std::string decoded;
    switch (r.read.address) {
      case NOLU_REG_CONTROL:
        decoded = std::to_string(r.value) + ": " + control_meaning(r.value);
        break;
      case NOLU_REG_STATUS:
        decoded = std::string("bit 0 ") +
                  (r.value & NOLU_STATUS_LEARNED ? "set: a code learned"
                                                 : "clear: no code learned");
        break;
      case NOLU_REG_TX_LENGTH:
      case NOLU_REG_RX_LENGTH: decoded = entries(r.value); break;
      case NOLU_REG_CARRIER_DIVIDER:
        decoded = std::to_string(r.value);
        // A divider of 0 must not reach the division. The result is rounded down: a clock of 12000
        // kHz and a divider of 315 give 38095 Hz. With a clock of 0 only the divider is shown.
        if (r.value == 0)
          decoded += ": no carrier";
        else if (khz != 0)
          decoded += ": " + std::to_string(khz * 1000u / r.value) +
                     " Hz at the " + std::to_string(khz) + " kHz chip clock";
        break;
      case NOLU_REG_SYSTEM_FREQ:
        decoded = std::to_string(r.value) + " kHz, the chip clock";
        break;
      case NOLU_REG_SB_CONTROL:
        decoded = std::string("bit 0 ") +
                  (r.value & NOLU_SB_CONTROL_ON ? "set: SB mode on"
                                                : "clear: SB mode off");
        break;
      default: break;
    }
    // Two hex digits for each byte of the register's width, so a register of 2 bytes holding 5
    // shows as 0x0005.
    printf("%-16s %-7s %-6s  %s\n", r.read.name,
           hex(r.read.address, 4).c_str(),
           hex(r.value, r.read.width * 2).c_str(), decoded.c_str());
  }

  int status_code = kExitOk;
  if (request.data) {
    const bool learned = (status & NOLU_STATUS_LEARNED) != 0;
    // --all wins over both lengths; without it the learned bit chooses between RX_LENGTH and
    // TX_LENGTH.
    unsigned len = request.all ? NOLU_DATA_BUFFER_SIZE : learned ? rx : tx;
    std::string why = request.all ? "all of it"
                      : learned   ? "as RX_LENGTH says (a code learned)"
                                  : "as TX_LENGTH says (the last upload)";
    // The length comes from the chip and may be larger than the buffer, so it is cut before it
    // sizes the vector and the read. The printed reason says so.
    if (len > NOLU_DATA_BUFFER_SIZE) {
      why += ", cut to the buffer's " + std::to_string(NOLU_DATA_BUFFER_SIZE);
      len = NOLU_DATA_BUFFER_SIZE;
    }
    int chunk = kDataChunk;
    const long h = nolu_header_length(protocol);
    // payload_len has to hold header and data together: 64 with a header of 4 would leave chunks
    // of 60. A payload_len no larger than the header is not used, and the chunk stays at 256.
    if (s.payload_len > h && s.payload_len - h < chunk)
      chunk = static_cast<int>(s.payload_len - h);
    printf("data buffer at %s: %u bytes, %s\n",
           hex(NOLU_REG_DATA_BUFFER, 4).c_str(), len, why.c_str());
    std::vector<uint8_t> data(len);
    if (!read_data(m, w.fd(), protocol, sb, 0, static_cast<int>(len), chunk,
                   data.data())) {
      complain(command,
               "reading the data buffer failed: nolu_read returned an "
               "error; nolu-ir probe tells why");
      // The registers are already printed, so this failure only changes the exit status and runs
      // on to the line that restores ENABLE_SB.
      status_code = kExitModule;
    } else {
      dump(data.data(), static_cast<int>(len));
    }
  }
  *m.ENABLE_SB = sb_before;
  return status_code;
}

}  // namespace nolu_ir
