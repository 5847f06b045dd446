// The bus trace: one line per call on a node, as strace shows a call and a
// logic analyser decodes a frame with the chip's address map at hand
// (sim/CHIP.md). A node the stand-in models and a real one it passes
// through to the kernel (NOLU_SIM_REAL) are traced by the same code from
// the same things, what the caller handed over and what it got back, so
// that a trace taken on a board and one taken with the chip stood in
// compare line by line:
//
//   open /dev/spidev0.0 O_RDWR|O_CLOEXEC
//   ioctl SPI_IOC_WR_MODE 0
//   ioctl SPI_IOC_WR_MAX_SPEED_HZ 10000000
//   ioctl IRTX_IOC_WR_POWER 1
//   spi-read 5 CARRIER_DIVIDER 03 00 06 00 00 -> FF FF FF 3B 01
//   spi-write 1027 DATA+0 02 08 00 ...
//   close /dev/spidev0.0
//   ioctl I2C_SLAVE 0x48
//   i2c-write 0x48 4 DATA+512 0A 00 ...
//   i2c-read 0x48 5 STATUS -> FF FF FF 01 00
//   ioctl SPI_IOC_RD_MAX_SPEED_HZ -> 10000000
//
// Opens and closes name the node's path and the open's flags. An ioctl
// names its request (the hex number for one not known here) and the
// scalar it passes, or "->" and the one it reads back. A frame (an SPI
// message, a write or a read) gives its direction, its length in bytes
// (without the I2C address byte), the register it addresses (DATA+N for
// the data buffer at byte offset N, REGISTER+N inside a multi-byte
// register, the address for an unmapped one) and its bytes in hex, then
// "->" and the bytes received where it received any. An I2C frame names
// the address I2C_SLAVE set on its descriptor; an I2C read addresses the
// register that the last write of two address bytes or more on its
// descriptor set. Bytes past the first 65536 of a frame show as "…".
//
// A call that failed is the same line with its result and errno added at
// the end, so that the common part still compares:
//
//   open /dev/spidev1.0 O_RDWR|O_CLOEXEC = -1 EACCES (Permission denied)
//   ioctl SPI_IOC_WR_MODE 0 = -1 ENOTTY (Inappropriate ioctl for device)
//   spi-write 4 CONTROL 02 00 00 01 = -1 EMSGSIZE (Message too long)
//   i2c-write 0x50 NAK = -1 ENXIO (No such device or address)
//
// (an I2C transaction that nobody acknowledged, ENXIO or EREMOTEIO, shows
// as NAK without its bytes). A write or read that moved fewer bytes than
// asked shows those it moved and ends in "(short: N of M bytes)".
//
// Repeats collapse: a line, or a run of up to 16 lines, that comes again
// straight after itself is written once, and when the repeats end (a
// different line comes, or the process exits) one line gives how often it
// came in all and the time from its first start to its last:
//
//   spi-read 4 STATUS 03 00 01 00 -> FF FF FF 00
//   … ×101 over 2.0 s
//   i2c-write 0x48 2 STATUS 00 01
//   i2c-read 0x48 5 STATUS -> FF FF FF 00 00
//   … ×50 over 1.0 s (the 2 lines above)
//
// (a span below a second in whole milliseconds). A process that ends
// without exit() (a signal, _exit, exec) loses only such a count.
//
// With NOLU_SIM_TRACE_SINCE every line starts with the seconds since then
// and a blank ("0.012345 spi-read ..."; a count line with the time of the
// last repeat), which a comparison strips first.
#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <deque>

#include "state.h"
#include "trace.h"

namespace nolusim {
namespace internal {
namespace {

constexpr unsigned long kIrtxPower = 0x40046B0A;  // _IOW('k', 10, __u32)
// The longest run of lines that collapses as one.
constexpr size_t kMaxPeriod = 16;

struct Register {
  uint16_t address;
  uint16_t width;
  const char *name;
};

constexpr Register kRegisters[] = {
    {Chip::kControl, 1, "CONTROL"},
    {Chip::kStatus, 1, "STATUS"},
    {Chip::kTxLength, 2, "TX_LENGTH"},
    {Chip::kRxLength, 2, "RX_LENGTH"},
    {Chip::kCarrierDivider, 2, "CARRIER_DIVIDER"},
    {Chip::kSystemFreq, 2, "SYSTEM_FREQ"},
};

// What a frame at `address` reaches; `sb_control` when its shape is the one
// the chip takes for the SB control register.
std::string register_name(uint16_t address, bool sb_control) {
  if (sb_control) return "SB_CONTROL";
  for (const Register &r : kRegisters)
    if (address >= r.address && address < r.address + r.width)
      return address == r.address ? r.name
                                  : std::string(r.name) + "+" +
                                        std::to_string(address - r.address);
  if (address >= Chip::kDataBuffer &&
      address < Chip::kDataBuffer + Chip::kDataSize)
    return "DATA+" + std::to_string(address - Chip::kDataBuffer);
  char text[16];
  snprintf(text, sizeof text, "0x%04X", address);
  return text;
}

// The bytes kept of a frame of `len`, "…" after them where more were
// asked.
std::string frame_bytes(const std::vector<uint8_t> &bytes, size_t len) {
  const size_t shown = bytes.size() < len ? bytes.size() : len;
  std::string s = hex_bytes(bytes.data(), shown);
  if (shown < len) s += shown ? " …" : "…";
  return s;
}

// A frame of `len` bytes clocked out and, where the transfer received,
// the bytes received (`in` is null where it did not).
std::string spi_line(const std::vector<uint8_t> &out, size_t len,
                     const std::vector<uint8_t> *in) {
  std::string head;
  if (len < 3 || out.size() < 3) {
    head = "spi-frame " + std::to_string(len) + " (no header)";
  } else {
    const uint16_t address = static_cast<uint16_t>(out[1] << 8 | out[2]);
    const bool writing = out[0] == Chip::kCmdWrite;
    const bool sb = (writing && Chip::is_sb_control_write(address, len - 3)) ||
                    (out[0] == Chip::kCmdRead &&
                     Chip::is_sb_control_read(Bus::Spi, address, len));
    if (writing || out[0] == Chip::kCmdRead) {
      head = std::string(writing ? "spi-write " : "spi-read ") +
             std::to_string(len) + " " + register_name(address, sb);
    } else {
      char text[48];
      snprintf(text, sizeof text, "spi-frame %zu (command 0x%02X)", len,
               out[0]);
      head = text;
    }
  }
  std::string line = head;
  if (len) line += " " + frame_bytes(out, len);
  if (in && len) line += " -> " + frame_bytes(*in, len);
  return line;
}

// What the trace knows of an open descriptor of a node.
struct Descriptor {
  std::string path;
  Bus bus = Bus::Spi;
  int i2c_address = -1;  // as the last I2C_SLAVE set it
  bool pointer_set = false;
  uint16_t pointer = 0;  // as the last I2C write set it
};

std::string i2c_head(const char *direction, const Descriptor &d) {
  if (d.i2c_address < 0) return std::string("i2c-") + direction + " (no address)";
  char text[32];
  snprintf(text, sizeof text, "i2c-%s 0x%02X", direction, d.i2c_address);
  return text;
}

std::string i2c_line(const TraceCall &c, Descriptor &d) {
  const bool writing = c.kind == EventKind::Write;
  std::string line = i2c_head(writing ? "write" : "read", d);
  if (c.result < 0 && (c.err == ENXIO || c.err == EREMOTEIO))
    return line + " NAK";
  // A failed transaction shows what it was asked to move.
  const bool moved = c.result >= 0;
  const size_t len = moved ? static_cast<size_t>(c.result) : c.len;
  line += " " + std::to_string(len);
  if (writing) {
    if (len < 2)
      return line + " (no register address)" +
             (len ? " " + frame_bytes(c.out, len) : "");
    if (c.out.size() < 2) return line + " " + frame_bytes(c.out, len);
    const uint16_t pointer = static_cast<uint16_t>(c.out[0] << 8 | c.out[1]);
    if (moved) {
      d.pointer_set = true;
      d.pointer = pointer;
    }
    return line + " " +
           register_name(pointer, Chip::is_sb_control_write(pointer, len - 2)) +
           " " + frame_bytes(c.out, len);
  }
  if (!d.pointer_set) {
    line += " (no register address)";
  } else {
    line += " " + register_name(d.pointer, Chip::is_sb_control_read(
                                               Bus::I2c, d.pointer, len));
  }
  if (moved && len) line += " -> " + frame_bytes(c.in, len);
  return line;
}

const char *request_name(unsigned long request) {
  switch (request) {
    case SPI_IOC_WR_MODE: return "SPI_IOC_WR_MODE";
    case SPI_IOC_RD_MODE: return "SPI_IOC_RD_MODE";
    case SPI_IOC_WR_LSB_FIRST: return "SPI_IOC_WR_LSB_FIRST";
    case SPI_IOC_RD_LSB_FIRST: return "SPI_IOC_RD_LSB_FIRST";
    case SPI_IOC_WR_BITS_PER_WORD: return "SPI_IOC_WR_BITS_PER_WORD";
    case SPI_IOC_RD_BITS_PER_WORD: return "SPI_IOC_RD_BITS_PER_WORD";
    case SPI_IOC_WR_MAX_SPEED_HZ: return "SPI_IOC_WR_MAX_SPEED_HZ";
    case SPI_IOC_RD_MAX_SPEED_HZ: return "SPI_IOC_RD_MAX_SPEED_HZ";
    case SPI_IOC_WR_MODE32: return "SPI_IOC_WR_MODE32";
    case SPI_IOC_RD_MODE32: return "SPI_IOC_RD_MODE32";
    case kIrtxPower: return "IRTX_IOC_WR_POWER";
    case I2C_SLAVE: return "I2C_SLAVE";
    case I2C_SLAVE_FORCE: return "I2C_SLAVE_FORCE";
    case I2C_FUNCS: return "I2C_FUNCS";
    case I2C_RDWR: return "I2C_RDWR";
    case I2C_TENBIT: return "I2C_TENBIT";
    case I2C_PEC: return "I2C_PEC";
    case I2C_RETRIES: return "I2C_RETRIES";
    case I2C_TIMEOUT: return "I2C_TIMEOUT";
    case I2C_SMBUS: return "I2C_SMBUS";
    default: return nullptr;
  }
}

// Requests whose scalar the kernel hands back.
bool reads_back(unsigned long request) {
  return _IOC_DIR(request) == _IOC_READ || request == I2C_FUNCS;
}

std::string ioctl_line(const TraceCall &c, Descriptor *d) {
  std::string line = "ioctl ";
  char text[64];
  if (const char *name = request_name(c.request)) {
    line += name;
  } else if (_IOC_TYPE(c.request) == SPI_IOC_MAGIC &&
             _IOC_NR(c.request) == 0 && _IOC_DIR(c.request) == _IOC_WRITE) {
    snprintf(text, sizeof text, "SPI_IOC_MESSAGE(%zu)",
             static_cast<size_t>(_IOC_SIZE(c.request)) /
                 sizeof(spi_ioc_transfer));
    line += text;
  } else {
    snprintf(text, sizeof text, "0x%08lX", c.request);
    line += text;
  }
  const bool address = c.request == I2C_SLAVE || c.request == I2C_SLAVE_FORCE;
  if (address && d) {
    d->bus = Bus::I2c;
    if (c.result >= 0) d->i2c_address = static_cast<int>(c.value);
  }
  if (!c.has_value) return line;
  const bool hex = address || c.request == I2C_FUNCS ||
                   c.request == SPI_IOC_WR_MODE32 ||
                   c.request == SPI_IOC_RD_MODE32;
  snprintf(text, sizeof text, hex ? "0x%02llX" : "%llu",
           static_cast<unsigned long long>(c.value));
  return line + (reads_back(c.request) ? " -> " : " ") + text;
}

std::string open_flags(int flags) {
  const int access = flags & O_ACCMODE;
  std::string s = access == O_RDONLY   ? "O_RDONLY"
                  : access == O_WRONLY ? "O_WRONLY"
                  : access == O_RDWR   ? "O_RDWR"
                                       : "O_ACCMODE";
  int rest = flags & ~O_ACCMODE;
  static constexpr struct {
    int flag;
    const char *name;
  } kFlags[] = {{O_CREAT, "O_CREAT"},       {O_EXCL, "O_EXCL"},
                {O_NOCTTY, "O_NOCTTY"},     {O_TRUNC, "O_TRUNC"},
                {O_APPEND, "O_APPEND"},     {O_NONBLOCK, "O_NONBLOCK"},
                {O_SYNC, "O_SYNC"},         {O_CLOEXEC, "O_CLOEXEC"}};
  for (const auto &f : kFlags)
    if ((rest & f.flag) == f.flag) {
      s += std::string("|") + f.name;
      rest &= ~f.flag;
    }
  if (rest) {
    char text[16];
    snprintf(text, sizeof text, "|0x%X", static_cast<unsigned>(rest));
    s += text;
  }
  return s;
}

// ---- repeats ---------------------------------------------------------------

struct Line {
  std::string text;
  uint64_t ns;
};

// The last lines written, for a repeat to be found among; a run of
// repeats in progress: its period, how far the repeat under way has come
// (its lines held back), how many whole repeats came, and its span.
struct Repeats {
  pid_t pid = 0;  // the process they are this one's in
  std::deque<Line> written;
  size_t period = 0;
  std::vector<Line> held;
  long repeats = 0;
  uint64_t first_ns = 0, last_ns = 0;
};

Repeats &repeats() {
  static Repeats *r = new Repeats;  // outlives the exit's last lines
  return *r;
}

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<uint64_t>(ts.tv_nsec);
}

// A failed write of the trace is said once, on standard error and in the
// status file, and ends the trace.
void trace_failed(int err) {
  State &state = st();
  const Tracing &t = tracing_state();
  const std::string what = "cannot write the bus trace to " + t.name +
                           " (NOLU_SIM_TRACE): " +
                           strerror(err) + "; the trace ends here";
  if (state.trace_to != stderr) say(what);
  if (t.status_fd >= 0) {
    const std::string line = "trace failed: " + what + "\n";
    if (!write_all(t.status_fd, line.data(), line.size())) {
      // Nowhere left to say it.
    }
  }
  state.trace_to = nullptr;
}

void put(const std::string &text, uint64_t ns) {
  State &state = st();
  if (!state.trace_to) return;
  const Tracing &t = tracing_state();
  std::string line;
  if (t.stamps) {
    const uint64_t since = ns > t.since_ns ? ns - t.since_ns : 0;
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%llu.%06llu ",
             static_cast<unsigned long long>(since / 1000000000u),
             static_cast<unsigned long long>(since % 1000000000u / 1000u));
    line = stamp;
  }
  line += text;
  line += "\n";
  // One write per line, so that the processes of a run appending to one
  // file do not cut into each other's lines.
  if (!write_all(fileno(state.trace_to), line.data(), line.size()))
    trace_failed(errno);
}

void write_line(Repeats &r, const Line &line) {
  put(line.text, line.ns);
  r.written.push_back(line);
  if (r.written.size() > kMaxPeriod) r.written.pop_front();
}

std::string span_text(uint64_t ns) {
  char text[32];
  if (ns < 1000000000u)
    snprintf(text, sizeof text, "%llu ms",
             static_cast<unsigned long long>(ns / 1000000u));
  else
    snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
  return text;
}

// The count of the run that ends, then the lines of a repeat it had
// begun.
void end_repeats(Repeats &r) {
  if (!r.period) return;
  std::vector<Line> held = std::move(r.held);
  r.held.clear();
  if (r.repeats > 0) {
    std::string count = "… ×" + std::to_string(r.repeats + 1) + " over " +
                        span_text(r.last_ns - r.first_ns);
    if (r.period > 1)
      count += " (the " + std::to_string(r.period) + " lines above)";
    put(count, r.last_ns);
    // A repeat found later never reaches back past the count.
    r.written.clear();
  }
  r.period = 0;
  r.repeats = 0;
  for (const Line &line : held) write_line(r, line);
}

void add_line(std::string text) {
  Repeats &r = repeats();
  const pid_t pid = getpid();
  if (r.pid != pid) {
    // A child after fork(): what the parent holds back is the parent's.
    r = Repeats{};
    r.pid = pid;
  }
  Line line{std::move(text), now_ns()};
  if (r.period) {
    const Line &expected =
        r.written[r.written.size() - r.period + r.held.size()];
    if (expected.text != line.text) {
      end_repeats(r);
    } else {
      r.held.push_back(std::move(line));
      if (r.held.size() == r.period) {
        ++r.repeats;
        r.last_ns = r.held.front().ns;
        r.held.clear();
      }
      return;
    }
  }
  for (size_t p = 1; p <= r.written.size(); ++p) {
    const Line &start = r.written[r.written.size() - p];
    if (start.text != line.text) continue;
    r.period = p;
    r.first_ns = start.ns;
    r.held.push_back(std::move(line));
    if (p == 1) {
      r.repeats = 1;
      r.last_ns = r.held.front().ns;
      r.held.clear();
    }
    return;
  }
  write_line(r, line);
}

// The descriptors the trace knows, by number.
std::map<int, Descriptor> &descriptors() {
  static auto *d = new std::map<int, Descriptor>;
  return *d;
}

}  // namespace

std::string hex_bytes(const uint8_t *bytes, size_t len) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < len; ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  return s;
}

std::string errno_text(int err) {
  static constexpr struct {
    int err;
    const char *name;
  } kNames[] = {
      {EPERM, "EPERM"},         {ENOENT, "ENOENT"},
      {EINTR, "EINTR"},         {EIO, "EIO"},
      {ENXIO, "ENXIO"},         {EBADF, "EBADF"},
      {EAGAIN, "EAGAIN"},       {ENOMEM, "ENOMEM"},
      {EACCES, "EACCES"},       {EFAULT, "EFAULT"},
      {EBUSY, "EBUSY"},         {EEXIST, "EEXIST"},
      {ENODEV, "ENODEV"},       {ENOTDIR, "ENOTDIR"},
      {EISDIR, "EISDIR"},       {EINVAL, "EINVAL"},
      {ENFILE, "ENFILE"},       {EMFILE, "EMFILE"},
      {ENOTTY, "ENOTTY"},       {ETXTBSY, "ETXTBSY"},
      {ENOSPC, "ENOSPC"},       {EROFS, "EROFS"},
      {EPIPE, "EPIPE"},         {ENAMETOOLONG, "ENAMETOOLONG"},
      {ENOSYS, "ENOSYS"},       {ELOOP, "ELOOP"},
      {EPROTO, "EPROTO"},       {EMSGSIZE, "EMSGSIZE"},
      {EOPNOTSUPP, "EOPNOTSUPP"}, {ETIMEDOUT, "ETIMEDOUT"},
      {EREMOTEIO, "EREMOTEIO"}, {ESHUTDOWN, "ESHUTDOWN"},
      {ECOMM, "ECOMM"},         {EILSEQ, "EILSEQ"},
  };
  for (const auto &n : kNames)
    if (n.err == err) return std::string(n.name) + " (" + strerror(err) + ")";
  return "errno " + std::to_string(err) + " (" + strerror(err) + ")";
}

bool peek(const void *from, size_t n, void *to) {
  if (n == 0) return true;
  if (from == nullptr) return false;
  const int saved = errno;
  iovec local{to, n};
  iovec remote{const_cast<void *>(from), n};
  const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  bool ok = got == static_cast<ssize_t>(n);
  if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
    // Where a process may not read itself this way (an emulator that does
    // not have the call, a sandbox that forbids it), as a driver does.
    memcpy(to, from, n);
    ok = true;
  }
  errno = saved;
  return ok;
}

Tracing &tracing_state() {
  static Tracing *t = new Tracing;  // outlives the exit's last lines
  return *t;
}

bool tracing() { return st().trace_to != nullptr; }

void trace(const TraceCall &c) {
  if (!tracing()) return;
  auto &known = descriptors();
  Descriptor *d = nullptr;
  if (c.kind == EventKind::Open) {
    if (c.result >= 0) {
      Descriptor fresh;
      fresh.path = c.path;
      fresh.bus = c.bus;
      d = &(known[static_cast<int>(c.result)] = fresh);
    }
  } else {
    auto it = known.find(c.fd);
    if (it != known.end()) d = &it->second;
  }
  std::string line;
  switch (c.kind) {
    case EventKind::Open: line = "open " + c.path + " " + open_flags(c.flags); break;
    case EventKind::Close:
      line = "close " + (d ? d->path : "descriptor " + std::to_string(c.fd));
      break;
    case EventKind::Ioctl:
      if (c.request == SPI_IOC_MESSAGE(1) && c.transfer_read) {
        // A transfer without a transmit buffer clocks zeros out.
        const std::vector<uint8_t> zeros(
            c.has_tx ? 0 : (c.len < kTraceBytes ? c.len : kTraceBytes), 0);
        line = spi_line(c.has_tx ? c.out : zeros, c.len,
                        c.result >= 0 && c.has_rx ? &c.in : nullptr);
      } else {
        line = ioctl_line(c, d);
      }
      break;
    case EventKind::Write:
    case EventKind::Read:
      if (d && d->bus == Bus::I2c) {
        line = i2c_line(c, *d);
      } else if (c.result < 0) {
        // A failed SPI write or read: what it was asked to clock.
        line = c.kind == EventKind::Write
                   ? spi_line(c.out, c.len, nullptr)
                   : "spi-frame " + std::to_string(c.len) + " (read)";
      } else if (c.kind == EventKind::Write) {
        line = spi_line(c.out, static_cast<size_t>(c.result), nullptr);
      } else {
        // A read clocks zeros out.
        const std::vector<uint8_t> zeros(c.in.size(), 0);
        line = spi_line(zeros, static_cast<size_t>(c.result), &c.in);
      }
      if (c.result >= 0 && static_cast<size_t>(c.result) < c.len)
        line += " (short: " + std::to_string(c.result) + " of " +
                std::to_string(c.len) + " bytes)";
      break;
    default: return;
  }
  if (c.result < 0)
    line += " = " + std::to_string(c.result) + " " + errno_text(c.err);
  if (c.kind == EventKind::Close) known.erase(c.fd);
  add_line(std::move(line));
}

void trace_flush() {
  Repeats &r = repeats();
  if (r.pid == getpid()) end_repeats(r);
}

}  // namespace internal
}  // namespace nolusim
