// The stand-in's side of the POSIX calls: each interposed function serves
// the stand-in's own paths and descriptors and hands everything else to the
// real libc.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "nolu_sim.h"

extern "C" {
// These are glibc's own names for its allocator. The malloc family at the end calls them directly,
// because looking the real functions up with dlsym could itself allocate and recurse.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}

// C linkage keeps the names unmangled and default visibility puts them in the dynamic symbol
// table; without both, the linker would not bind callers to these functions.
#define NOLU_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace nolusim {
namespace {

constexpr unsigned long kIrtxPower = 0x40046B0A;  // _IOW('k', 10, __u32)

// Depth of stand-in code on the stack: calls made while it is above zero
// come from the stand-in itself and go straight to libc.
int g_depth = 0;
// Tied to scope so that the depth drops again on each return path. Guards nest: an exported
// function and a helper it calls may each hold one.
struct Guard {
  Guard() { ++g_depth; }
  ~Guard() { --g_depth; }
};

// Allocation counting and failure stay free of any library state, since the
// allocator is reached from everywhere.
uint64_t g_allocs = 0;
// Baseline for alloc_count(): reset() copies g_allocs here instead of setting the running counter
// back.
uint64_t g_allocs_at_reset = 0;
// Calls still to go until the failing one; at 1 or below, the next counted allocation fails if
// g_alloc_times is not zero.
int g_alloc_countdown = 0;
// Failures left to deliver: 0 means disarmed, and a negative number never runs out.
int g_alloc_times = 0;
int g_alloc_err = ENOMEM;

// Decides the fate of one allocation using plain integers. With countdown 3 and times 2, the first
// two calls pass (3 to 2 to 1), the third and fourth fail, and the fifth passes because times has
// reached 0. Marked maybe_unused because its callers are compiled out under AddressSanitizer.
[[maybe_unused]] bool allocation_fails() {
  if (g_depth) return false;
  ++g_allocs;
  if (g_alloc_times == 0) return false;
  if (g_alloc_countdown > 1) {
    --g_alloc_countdown;
    return false;
  }
  if (g_alloc_times > 0) --g_alloc_times;
  return true;
}

// Finds the next definition of a symbol after this library in lookup order. RTLD_NEXT matters
// here: a default lookup could return the wrapper in this file and recurse without end.
template <typename F>
F next(const char *name) {
  void *sym = dlsym(RTLD_NEXT, name);
  if (!sym) {
    fprintf(stderr, "nolu sim: libc has no %s\n", name);
    abort();
  }
  return reinterpret_cast<F>(sym);
}

// Each place that uses the macro gets its own lambda and so its own static, which means dlsym runs
// once per use site and not once per call. The pointer type comes from the declaration in the libc
// header.
#define REAL(name)                                   \
  ([] {                                              \
    static auto fn = next<decltype(&::name)>(#name); \
    return fn;                                       \
  }())

// State holds nodes through unique_ptr, so a Node and its Chip keep their addresses while the list
// grows. OpenNode::node and the references given out by add_node() rely on that.
struct Node {
  std::string path;
  Bus bus;
  std::unique_ptr<Chip> chip;
};

// What belongs to one open descriptor and not to the chip: two opens of the same path have
// separate line settings and addresses. The address starts at -1, outside the 0 to 0x7F range that
// i2c_ioctl accepts.
struct OpenNode {
  Node *node = nullptr;
  int access = O_RDWR;
  SpiLine line;
  int i2c_address = -1;
};

// One armed failure. countdown is the number of matching calls up to and including the first hit,
// and times is how many hits remain. request 0 matches any ioctl; is_short turns the fault into a
// byte limit of count instead of an error; remaining_us is read for sleeps.
struct Fault {
  Call call;
  unsigned long request = 0;
  int countdown = 1;
  int times = 1;
  int err = EIO;
  bool is_short = false;
  long count = 0;
  uint64_t remaining_us = 0;
};

// stdio keeps using the buffer until the file is closed, so an entry must outlive its FILE. The
// fclose wrapper therefore closes first and erases afterwards.
struct Stream {
  FILE *file;
  std::unique_ptr<char[]> buffer;
};

struct State {
  std::vector<Event> events;
  std::vector<std::unique_ptr<Node>> nodes;
  // Keyed by a real descriptor number, which do_open obtains from the kernel, so a node's number
  // cannot clash with another file the process has open.
  std::map<int, OpenNode> open;
  // Kept apart from the text so that an empty configuration set by a test differs from having none
  // set.
  bool config_present = false;
  std::string config;
  std::vector<Stream> streams;
  std::vector<Fault> faults;
  // Sleeps are real until reset() switches them off, so a preloaded program keeps its timing while
  // a test that resets runs without waiting.
  bool real_sleep = true;
  bool log_to_stderr = false;
  bool report_at_exit = false;
  std::string config_file;  // served in place of the configuration text
};

void setup_from_environment(State &state);

// Built on first use, as an interposed call may come before this library's static constructors
// have run. It is never deleted, so report_at_exit() can still read it during shutdown. The set-up
// gets the state as an argument because calling st() from inside its own initialiser would
// re-enter it.
State &st() {
  static State *s = [] {
    Guard g;
    auto *state = new State;
    setup_from_environment(*state);
    return state;
  }();
  return *s;
}

// Works on the state passed in, so it can also be used while st() is still being initialised. A
// repeated path is appended like any other, and find_node() then keeps returning the earlier node.
Chip &new_node(State &state, const std::string &path, Bus bus) {
  auto n = std::make_unique<Node>();
  n->path = path;
  n->bus = bus;
  n->chip = std::make_unique<Chip>(bus);
  state.nodes.push_back(std::move(n));
  return *state.nodes.back()->chip;
}

// Compares the path text exactly: a relative path or another spelling of the same file does not
// match a node.
Node *find_node(const char *path) {
  if (!path) return nullptr;
  for (auto &n : st().nodes)
    if (n->path == path) return n.get();
  return nullptr;
}

// The pointer goes into a std::map, so it stays good while other descriptors come and go, until
// close() or reset() removes this entry.
OpenNode *find_open(int fd) {
  auto it = st().open.find(fd);
  return it == st().open.end() ? nullptr : &it->second;
}

// The fault that fires on this call, if any; every armed fault of the kind
// counts the call.
Fault *fires(Call call, unsigned long request = 0) {
  Fault *hit = nullptr;
  for (auto &f : st().faults) {
    if (f.call != call || f.times == 0) continue;
    // The request filter comes before the countdown, so an ioctl with a different request does not
    // use up a step of this fault.
    if (call == Call::Ioctl && f.request != 0 && f.request != request) continue;
    // With two write faults at countdown 2 and 3, the first write lowers them to 1 and 2, the
    // second write fires the first fault and lowers the other to 1, and the third write fires that
    // one.
    if (f.countdown > 1) {
      --f.countdown;
      continue;
    }
    // If two faults are due on the same call, the one armed earlier wins. The other keeps its
    // times and fires on the next matching call. A negative times is left alone, so such a fault
    // stays armed.
    if (!hit) {
      hit = &f;
      if (f.times > 0) --f.times;
    }
  }
  return hit;
}

void record(Event e) { st().events.push_back(std::move(e)); }

// Records a call's event with its result and errno, and hands the result
// back to the caller with errno as the call left it.
long finish(Event &e, long result, int err) {
  e.result = result;
  e.err = err;
  // Recording comes before errno is set, because growing the event list may allocate and disturb
  // errno. The event is moved from here, so callers must not use it afterwards.
  record(std::move(e));
  errno = err;
  return result;
}

// Common path of the open family. A node path gets a descriptor for /dev/null and an OpenNode
// entry under that number; other paths go to libc unchanged. Both kinds are recorded, and on_node
// tells them apart.
int do_open(const char *path, int flags, mode_t mode, bool at, int dirfd) {
  auto real_open = REAL(open);
  auto real_openat = REAL(openat);
  if (g_depth)
    return at ? real_openat(dirfd, path, flags, mode)
              : real_open(path, flags, mode);
  Guard g;
  // A path relative to a real directory descriptor cannot be matched by its text, so openat looks
  // for a node only with AT_FDCWD or an absolute path.
  Node *node = (!at || dirfd == AT_FDCWD || (path && path[0] == '/'))
                   ? find_node(path)
                   : nullptr;
  Event e{EventKind::Open};
  e.path = path ? path : "";
  e.flags = flags;
  int r;
  int err = 0;
  if (node) {
    e.on_node = true;
    // Checked before the real open, so an injected failure uses up no descriptor and leaves no
    // entry in the map.
    if (Fault *f = fires(Call::Open)) {
      r = -1;
      err = f->err;
    } else {
      // Opened read-write whatever the caller asked for; the requested access mode is kept in the
      // OpenNode and enforced by admit(). Close-on-exec is carried over because it acts on the
      // real descriptor.
      r = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
      if (r < 0) {
        err = errno;
      } else {
        OpenNode on;
        on.node = node;
        on.access = flags & O_ACCMODE;
        st().open[r] = on;
      }
    }
  } else {
    r = at ? real_openat(dirfd, path, flags, mode)
           : real_open(path, flags, mode);
    if (r < 0) err = errno;
  }
  e.fd = r;
  return static_cast<int>(finish(e, r, err));
}

mode_t mode_arg(int flags, va_list ap) {
  // Reading a variadic argument that was not passed is undefined, hence the test. __O_TMPFILE is
  // the bare bit: O_TMPFILE also contains O_DIRECTORY, so testing against it would match a plain
  // directory open.
  if (flags & (O_CREAT | __O_TMPFILE))
    return static_cast<mode_t>(va_arg(ap, int));
  return 0;
}

// The scalar an ioctl passes, as the record shows it: the value behind the
// pointer for the line settings and the power request, the argument itself
// for I2C_SLAVE.
uint64_t scalar_argument(unsigned long request, void *arg) {
  // Runs before the request is carried out, so a null pointer must be tolerated here: it is
  // recorded as 0, and spi_ioctl then answers it with EFAULT.
  switch (request) {
    case SPI_IOC_WR_MODE:
    case SPI_IOC_WR_LSB_FIRST:
    case SPI_IOC_WR_BITS_PER_WORD:
      return arg ? *static_cast<uint8_t *>(arg) : 0;
    case SPI_IOC_WR_MAX_SPEED_HZ:
    case kIrtxPower: return arg ? *static_cast<uint32_t *>(arg) : 0;
    case I2C_SLAVE: return reinterpret_cast<unsigned long>(arg);
    default: return 0;
  }
}

// Carries out one request on an SPI node. Setting requests change only this descriptor's line,
// while a message fills in the event's transfer and runs it on the chip. Failures return -1 with
// errno set, which the ioctl wrapper copies into the record.
int spi_ioctl(OpenNode &on, Event &e, unsigned long request, void *arg) {
  Chip &chip = *on.node->chip;
  // Shared by the one-byte settings. The value is stored without a range check; an unsuitable one
  // shows up as a chip note when a transfer runs.
  auto byte_arg = [&](uint8_t &slot) {
    if (!arg) {
      errno = EFAULT;
      return -1;
    }
    slot = *static_cast<uint8_t *>(arg);
    return 0;
  };
  switch (request) {
    case SPI_IOC_WR_MODE: return byte_arg(on.line.mode);
    case SPI_IOC_WR_LSB_FIRST: return byte_arg(on.line.lsb_first);
    case SPI_IOC_WR_BITS_PER_WORD: return byte_arg(on.line.bits_per_word);
    case SPI_IOC_WR_MAX_SPEED_HZ:
      if (!arg) {
        errno = EFAULT;
        return -1;
      }
      on.line.max_speed_hz = *static_cast<uint32_t *>(arg);
      return 0;
    case kIrtxPower: {
      if (!arg) {
        errno = EFAULT;
        return -1;
      }
      const uint32_t v = *static_cast<uint32_t *>(arg);
      if (v > 1) {
        errno = EINVAL;
        return -1;
      }
      // Power is a property of the chip, so it is seen through every descriptor open on the node,
      // unlike the line settings above.
      chip.power = static_cast<int>(v);
      return 0;
    }
    default: break;
  }
  // The request number encodes the size of the transfer array, so a message of two or more
  // transfers has a different number and gets ENOTTY here.
  if (request != SPI_IOC_MESSAGE(1)) {
    errno = ENOTTY;
    return -1;
  }
  if (!arg) {
    errno = EFAULT;
    return -1;
  }
  const auto &t = *static_cast<const spi_ioc_transfer *>(arg);
  // Filled in before the length check, so that a message refused as too long still shows in the
  // record what was asked.
  SpiTransfer &x = e.transfer;
  x.len = t.len;
  x.speed_hz = t.speed_hz;
  x.bits_per_word = t.bits_per_word;
  x.cs_change = t.cs_change;
  x.has_tx = t.tx_buf != 0;
  x.has_rx = t.rx_buf != 0;
  x.rx_is_tx = t.rx_buf != 0 && t.rx_buf == t.tx_buf;
  x.other_fields_zero = t.delay_usecs == 0 && t.tx_nbits == 0 &&
                        t.rx_nbits == 0 && t.word_delay_usecs == 0 &&
                        t.pad == 0;
  x.line = on.line;
  // A length of 65536 still passes and 65537 is refused, before any buffer of that size is
  // allocated.
  if (t.len > 65536) {
    errno = EMSGSIZE;
    return -1;
  }
  // The chip works on copies, so tx_buf and rx_buf may be the same memory. Without a tx_buf the
  // chip is clocked with zeros.
  std::vector<uint8_t> tx(t.len, 0), rx(t.len, 0);
  if (t.tx_buf)
    memcpy(tx.data(), reinterpret_cast<const void *>(t.tx_buf), t.len);
  // Zero in the transfer means the descriptor's own setting applies: 0 in the transfer and 8 on
  // the line gives 8.
  const uint8_t bits =
      t.bits_per_word ? t.bits_per_word : on.line.bits_per_word;
  // A mismatch only leaves a note; the transfer goes ahead and the caller sees no error.
  if (on.line.mode != 0 || on.line.lsb_first != 0 || bits != 8)
    chip.notes.push_back(
        "SPI transfer with line settings the chip does not "
        "speak (mode " +
        std::to_string(on.line.mode) + ", lsb-first " +
        std::to_string(on.line.lsb_first) + ", bits " + std::to_string(bits) +
        ")");
  chip.spi_transfer(tx.data(), rx.data(), t.len);
  // Holds t.len bytes even when the caller gave no tx_buf, in which case they are the zeros that
  // were clocked out.
  e.out = tx;
  if (t.rx_buf) {
    memcpy(reinterpret_cast<void *>(t.rx_buf), rx.data(), t.len);
    e.in = rx;
  }
  return static_cast<int>(t.len);
}

// Accepts any 7-bit address, whether or not the chip answers to it. A wrong one is noticed later,
// when admit() refuses the read or write with ENXIO.
int i2c_ioctl(OpenNode &on, unsigned long request, void *arg) {
  if (request != I2C_SLAVE) {
    errno = ENOTTY;
    return -1;
  }
  const unsigned long address = reinterpret_cast<unsigned long>(arg);
  if (address > 0x7F) {
    errno = EINVAL;
    return -1;
  }
  on.i2c_address = static_cast<int>(address);
  return 0;
}

// Common part of read and write on a node: access mode, address, faults.
// Returns the byte count the transaction may move, or -1 with errno set.
long admit(OpenNode &on, Call call, size_t n) {
  const bool writing = call == Call::Write;
  // Access mode and address are checked before fires(), so a call refused for either reason does
  // not count towards an armed fault.
  if ((writing && on.access == O_RDONLY) ||
      (!writing && on.access == O_WRONLY)) {
    errno = EBADF;
    return -1;
  }
  if (on.node->bus == Bus::I2c &&
      on.i2c_address != on.node->chip->i2c_address) {
    errno = ENXIO;  // nobody acknowledges the address
    return -1;
  }
  if (Fault *f = fires(call)) {
    if (!f->is_short) {
      errno = f->err;
      return -1;
    }
    // The limit never exceeds the request: a count of 3 on an 8-byte write moves 3 bytes, and a
    // count of 10 moves 8.
    return f->count < static_cast<long>(n) ? f->count : static_cast<long>(n);
  }
  return static_cast<long>(n);
}

ssize_t node_write(OpenNode &on, int fd, const void *buf, size_t n) {
  Event e{EventKind::Write};
  e.on_node = true;
  e.fd = fd;
  const auto *bytes = static_cast<const uint8_t *>(buf);
  // Records the n bytes offered, even if the call then fails or is cut short; the chip is given
  // just the first r of them.
  e.out.assign(bytes, bytes + n);
  long r = admit(on, Call::Write, n);
  if (r >= 0) {
    if (on.node->bus == Bus::I2c)
      on.node->chip->i2c_write(bytes, static_cast<size_t>(r));
    else
      on.node->chip->spi_transfer(bytes, nullptr, static_cast<size_t>(r));
  }
  // errno still holds what admit() set, since nothing runs in between when r is negative.
  return finish(e, r, r < 0 ? errno : 0);
}

ssize_t node_read(OpenNode &on, int fd, void *buf, size_t n) {
  Event e{EventKind::Read};
  e.on_node = true;
  e.fd = fd;
  long r = admit(on, Call::Read, n);
  if (r >= 0) {
    // The chip always delivers the full n bytes, even when a fault shortens the read. The caller
    // and the record get the first r, so the rest is gone from the chip's point of view.
    std::vector<uint8_t> in(n, 0);
    if (on.node->bus == Bus::I2c) {
      on.node->chip->i2c_read(in.data(), n);
    } else {
      // SPI moves data both ways at once, so reading means sending something; zeros are clocked
      // out here.
      std::vector<uint8_t> zeros(n, 0);
      on.node->chip->spi_transfer(zeros.data(), in.data(), n);
    }
    memcpy(buf, in.data(), static_cast<size_t>(r));
    e.in.assign(in.begin(), in.begin() + r);
  }
  return finish(e, r, r < 0 ? errno : 0);
}

// Sleeps: recorded, then either slept for real or returned at once. A fault
// interrupts the sleep as a signal would. Returns 0 or -1 with errno, and
// the time left in *left_us on interruption.
int do_sleep(uint64_t us, uint64_t *left_us, const timespec *real_req) {
  Event e{EventKind::Sleep};
  e.value = us;
  int r = 0;
  int err = 0;
  // A fault takes precedence over real sleeping and spends no time. The time left is capped at the
  // request: a fault with 800 us remaining on a 500 us sleep reports 500.
  if (Fault *f = fires(Call::Sleep)) {
    r = -1;
    err = EINTR;
    *left_us = f->remaining_us < us ? f->remaining_us : us;
  } else if (st().real_sleep && real_req) {
    timespec left{};
    // If a real signal cuts the sleep short, the remainder is converted to whole microseconds,
    // rounding down.
    r = REAL(nanosleep)(real_req, &left);
    if (r < 0) {
      err = errno;
      *left_us = static_cast<uint64_t>(left.tv_sec) * 1000000u +
                 static_cast<uint64_t>(left.tv_nsec) / 1000u;
    }
  }
  return static_cast<int>(finish(e, r, err));
}

// Rounds up, so a short but non-zero sleep is not recorded as 0: 1 ns gives 1 us, 1000 ns gives 1
// and 1001 ns gives 2.
uint64_t to_us(const timespec *t) {
  return static_cast<uint64_t>(t->tv_sec) * 1000000u +
         static_cast<uint64_t>(t->tv_nsec + 999) / 1000u;
}

// Splits into whole seconds and nanoseconds below one second, as nanosleep demands: 2500000 us
// becomes 2 s and 500000000 ns.
timespec from_us(uint64_t us) {
  timespec t;
  t.tv_sec = static_cast<time_t>(us / 1000000u);
  t.tv_nsec = static_cast<long>(us % 1000000u) * 1000;
  return t;
}

bool is_config(const char *path) {
  return path && strcmp(path, kConfigPath) == 0;
}

// The configuration text: set by a test, or read afresh from the file that
// NOLU_SIM_CONFIG names at every open, so that an edited file takes effect.
bool config_text(std::string *text, int *err) {
  State &state = st();
  // Text set by a test wins over the file from the environment.
  if (state.config_present) {
    *text = state.config;
    return true;
  }
  if (state.config_file.empty()) {
    *err = ENOENT;
    return false;
  }
  // Reaches libc's fopen through the wrapper, because the caller holds a Guard; without one, a
  // source file at the configuration path would lead back here.
  FILE *source = fopen(state.config_file.c_str(), "r");
  if (!source) {
    *err = errno;
    return false;
  }
  char chunk[4096];
  size_t n;
  text->clear();
  while ((n = fread(chunk, 1, sizeof chunk, source)) > 0)
    text->append(chunk, n);
  fclose(source);
  return true;
}

// Serves the configuration as a real FILE, so that the caller's stdio calls work on it unchanged.
// The text is copied at open, so a later set_config() does not alter a stream already open.
FILE *open_config(const char *mode) {
  Guard g;
  Event e{EventKind::ConfigOpen};
  e.path = kConfigPath;
  FILE *f = nullptr;
  int err = 0;
  std::string text;
  // An armed fault comes first, then the mode: anything other than the three plain read modes is
  // refused with EROFS.
  if (Fault *fault = fires(Call::ConfigOpen)) {
    err = fault->err;
  } else if (strcmp(mode, "r") != 0 && strcmp(mode, "re") != 0 &&
             strcmp(mode, "rb") != 0) {
    err = EROFS;
  } else if (config_text(&text, &err)) {
    f = tmpfile();
    if (!f) {
      err = errno;
    } else {
      fwrite(text.data(), 1, text.size(), f);
      // The write left the position at the end; without going back, the caller would read end of
      // file at once.
      rewind(f);
      // A buffer of our own, so that reading allocates nothing on the
      // caller's side.
      Stream s{f, std::unique_ptr<char[]>(new char[BUFSIZ])};
      setvbuf(f, s.buffer.get(), _IOFBF, BUFSIZ);
      // Moving the Stream moves only the pointer, not the array, so the address given to setvbuf
      // stays valid.
      st().streams.push_back(std::move(s));
    }
  }
  e.result = f ? 0 : -1;
  e.err = err;
  record(std::move(e));
  errno = err;
  return f;
}

// Set-up for runs under LD_PRELOAD, where no test drives the stand-in:
//   NOLU_SIM_CONFIG=FILE   serve FILE as the configuration file
//   NOLU_SIM_NODES=LIST    nodes, comma-separated: spi:PATH, spi-sb:PATH
//                          (chip strapped for SB mode) or i2c:PATH
//   NOLU_SIM_CHIP_KHZ=N    the chips' clock in kHz
//   NOLU_SIM_REMOTE=HZ:D1,D2,...
//                          a remote sends this code (microseconds) whenever
//                          learning starts
//   NOLU_SIM_LOG=stderr    copy every log line to standard error
//   NOLU_SIM_REPORT=stderr at exit, print what each chip emitted and noted
void setup_from_environment(State &state) {
  // An unset variable and an empty one both come back as an empty string, so the settings below
  // treat them alike.
  auto env = [](const char *name) {
    const char *v = getenv(name);
    return std::string(v ? v : "");
  };
  state.log_to_stderr = env("NOLU_SIM_LOG") == "stderr";
  state.report_at_exit = env("NOLU_SIM_REPORT") == "stderr";
  state.config_file = env("NOLU_SIM_CONFIG");
  const std::string khz = env("NOLU_SIM_CHIP_KHZ");

  // HZ:D1,D2,... parsed once for all chips.
  const std::string remote = env("NOLU_SIM_REMOTE");
  const size_t sep = remote.find(':');
  uint32_t remote_hz = 0;
  std::vector<uint32_t> remote_us;
  if (sep != std::string::npos) {
    remote_hz = static_cast<uint32_t>(strtoul(remote.c_str(), nullptr, 10));
    const char *p = remote.c_str() + sep + 1;
    // For "38000:900,450" the carrier is 38000, since strtoul stops at the colon. The loop then
    // reads 900, steps over the comma and reads 450. Text that is not a number ends the list;
    // without that break, p would never advance.
    while (*p) {
      char *end = nullptr;
      const unsigned long d = strtoul(p, &end, 10);
      if (end == p) break;
      remote_us.push_back(static_cast<uint32_t>(d));
      p = *end == ',' ? end + 1 : end;
    }
  }

  std::string nodes = env("NOLU_SIM_NODES");
  while (!nodes.empty()) {
    const size_t comma = nodes.find(',');
    const std::string item = nodes.substr(0, comma);
    // The entry is cut off the list before it is checked, so that skipping a bad one still makes
    // progress. A trailing comma leaves an empty list and ends the loop.
    nodes = comma == std::string::npos ? "" : nodes.substr(comma + 1);
    // Splits at the first colon, so the path itself may contain further colons.
    const size_t colon = item.find(':');
    const std::string kind = item.substr(0, colon);
    if (colon == std::string::npos ||
        (kind != "spi" && kind != "spi-sb" && kind != "i2c")) {
      fprintf(stderr,
              "nolu sim: NOLU_SIM_NODES entry \"%s\" is not spi:PATH, "
              "spi-sb:PATH or i2c:PATH\n",
              item.c_str());
      continue;
    }
    Chip &c = new_node(state, item.substr(colon + 1),
                       kind == "i2c" ? Bus::I2c : Bus::Spi);
    c.sb_mode = kind == "spi-sb";
    if (!khz.empty())
      c.system_freq_khz =
          static_cast<uint16_t>(strtoul(khz.c_str(), nullptr, 10));
    c.remote_on_learn = sep != std::string::npos;
    c.remote_carrier_hz = remote_hz;
    c.remote_durations_us = remote_us;
  }
}

// Runs when the process exits or the library is unloaded. The Guard sends its own output and
// allocations straight to libc.
__attribute__((destructor)) void report_at_exit() {
  Guard g;
  State &state = st();
  if (!state.report_at_exit) return;
  for (const auto &n : state.nodes) {
    const Chip &c = *n->chip;
    for (const Emission &e : c.emissions) {
      fprintf(stderr, "nolu sim: %s emitted at %u Hz, %zu entries (us):",
              n->path.c_str(), e.carrier_hz, e.durations_us.size());
      for (uint32_t d : e.durations_us) fprintf(stderr, " %u", d);
      fprintf(stderr, "%s%s\n",
              e.consistent ? "" : "; inconsistent: ", e.problem.c_str());
    }
    for (const std::string &note : c.notes)
      fprintf(stderr, "nolu sim: %s noted: %s\n", n->path.c_str(),
              note.c_str());
  }
}

}  // namespace

// ---- control API -------------------------------------------------------

void reset() {
  // Gives a test a fresh start. Environment settings are kept, and so are open configuration
  // streams, because a caller may still hold a FILE that uses one of their buffers.
  Guard g;
  State &s = st();
  s.events.clear();
  // Closes descriptors the test left open, through libc and so without an event or a flush. The
  // map is emptied before the nodes, as its entries point to them.
  for (auto &[fd, on] : s.open) REAL(close)(fd);
  s.open.clear();
  s.nodes.clear();
  s.faults.clear();
  s.config_present = false;
  s.config.clear();
  s.real_sleep = false;
  g_alloc_times = 0;
  g_alloc_countdown = 0;
  g_allocs_at_reset = g_allocs;
}

void set_config(const std::string &text) {
  Guard g;
  st().config_present = true;
  st().config = text;
}

// Drops only the text set by a test. If the environment names a file, the next open serves that;
// otherwise it fails with ENOENT.
void remove_config() {
  Guard g;
  st().config_present = false;
  st().config.clear();
}

// The reference stays valid until reset() destroys the nodes.
Chip &add_node(const std::string &path, Bus bus) {
  Guard g;
  return new_node(st(), path, bus);
}

// An empty path picks the first node registered. Having no match ends the process, since there is
// no chip to return.
Chip &chip(const std::string &path) {
  Guard g;
  for (auto &n : st().nodes)
    if (path.empty() || n->path == path) return *n->chip;
  fprintf(stderr, "nolu sim: no node %s registered\n", path.c_str());
  abort();
}

// A failure of the nth matching call from now on, for `times` calls.
static void arm_failure(Call call, unsigned long request, int nth, int err,
                        int times) {
  // Callers must hold a Guard, because adding to the list allocates and would otherwise count as
  // an allocation of the tested code.
  Fault f;
  f.call = call;
  f.request = request;
  f.countdown = nth;
  f.err = err;
  f.times = times;
  st().faults.push_back(f);
}

// Allocation failures live in plain counters because the allocator must not touch the fault list.
// A second call for Alloc therefore replaces the first, while faults of other kinds add up. nth
// counts from 1, the next matching call.
void fail(Call call, int nth, int err, int times) {
  Guard g;
  if (call == Call::Alloc) {
    g_alloc_countdown = nth;
    g_alloc_times = times;
    g_alloc_err = err;
    return;
  }
  arm_failure(call, 0, nth, err, times);
}

void fail_ioctl(unsigned long request, int nth, int err, int times) {
  Guard g;
  arm_failure(Call::Ioctl, request, nth, err, times);
}

// Leaves times at its default of 1, so just one call is cut short.
static void arm_short(Call call, int nth, long count) {
  Guard g;
  Fault f;
  f.call = call;
  f.countdown = nth;
  f.is_short = true;
  f.count = count;
  st().faults.push_back(f);
}

void short_write(int nth, long count) { arm_short(Call::Write, nth, count); }
void short_read(int nth, long count) { arm_short(Call::Read, nth, count); }

void interrupt_sleep(int nth, uint64_t remaining_us) {
  Guard g;
  Fault f;
  f.call = Call::Sleep;
  f.countdown = nth;
  f.err = EINTR;
  f.remaining_us = remaining_us;
  st().faults.push_back(f);
}

void set_real_sleep(bool real) { st().real_sleep = real; }

// Refers to the live list: a later recorded call may reallocate it, so do not keep references to
// its elements across such calls.
const std::vector<Event> &events() { return st().events; }

void clear_events() {
  Guard g;
  st().events.clear();
}

std::vector<Event> events_of(EventKind kind) {
  Guard g;
  std::vector<Event> out;
  for (const auto &e : st().events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

// Reduces the record to bus traffic on the nodes, in call order. A write that failed or was cut
// short still appears, with the bytes that were offered.
std::vector<Frame> frames() {
  Guard g;
  std::vector<Frame> out;
  for (const auto &e : st().events) {
    if (!e.on_node) continue;
    if (e.kind == EventKind::Ioctl && e.request == SPI_IOC_MESSAGE(1)) {
      // A transfer with a receive buffer counts as a read, even if it also sent data.
      out.push_back(
          {e.transfer.has_rx ? Frame::SpiRead : Frame::SpiWrite, e.out, e.in});
    } else if (e.kind == EventKind::Write) {
      out.push_back({Frame::I2cWrite, e.out, {}});
    } else if (e.kind == EventKind::Read) {
      out.push_back({Frame::I2cRead, {}, e.in});
    }
  }
  return out;
}

std::vector<LogLine> logs() {
  Guard g;
  std::vector<LogLine> out;
  for (const auto &e : st().events)
    if (e.kind == EventKind::Log) out.push_back({e.priority, e.tag, e.text});
  return out;
}

int open_node_count() { return static_cast<int>(st().open.size()); }

uint64_t alloc_count() { return g_allocs - g_allocs_at_reset; }

// Tells a test whether the allocator wrappers below are compiled in, and so whether alloc_count()
// and allocation faults mean anything.
bool alloc_tracking() {
#ifdef __SANITIZE_ADDRESS__
  return false;
#else
  return true;
#endif
}

std::string hex(const std::vector<uint8_t> &bytes) {
  Guard g;
  std::string s;
  // Room for a space, two digits and the terminator. The bytes 0A and FF come out as "0A FF", with
  // no space before the first.
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  return s;
}

}  // namespace nolusim

using namespace nolusim;

// ---- interposed calls ----------------------------------------------------

// open() and its variants: the mode argument is there only with O_CREAT or
// O_TMPFILE.
#define NOLU_SIM_OPEN(name)                                    \
  NOLU_SIM_EXPORT int name(const char *path, int flags, ...) { \
    va_list ap;                                                \
    va_start(ap, flags);                                       \
    mode_t mode = mode_arg(flags, ap);                         \
    va_end(ap);                                                \
    return do_open(path, flags, mode, false, AT_FDCWD);        \
  }
#define NOLU_SIM_OPENAT(name)                                             \
  NOLU_SIM_EXPORT int name(int dirfd, const char *path, int flags, ...) { \
    va_list ap;                                                           \
    va_start(ap, flags);                                                  \
    mode_t mode = mode_arg(flags, ap);                                    \
    va_end(ap);                                                           \
    return do_open(path, flags, mode, true, dirfd);                       \
  }
NOLU_SIM_OPEN(open)
NOLU_SIM_OPEN(open64)
NOLU_SIM_OPENAT(openat)
NOLU_SIM_OPENAT(openat64)

NOLU_SIM_EXPORT int __open_2(const char *path, int flags) {
  // glibc's fortified headers send an open() without a mode argument here when the flags are not
  // known at compile time, so there is no mode to pass on.
  return do_open(path, flags, 0, false, AT_FDCWD);
}

NOLU_SIM_EXPORT int __open64_2(const char *path, int flags) {
  return do_open(path, flags, 0, false, AT_FDCWD);
}

NOLU_SIM_EXPORT int __openat_2(int dirfd, const char *path, int flags) {
  return do_open(path, flags, 0, true, dirfd);
}

NOLU_SIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags) {
  return do_open(path, flags, 0, true, dirfd);
}

NOLU_SIM_EXPORT int close(int fd) {
  if (g_depth) return REAL(close)(fd);
  Guard g;
  Event e{EventKind::Close};
  e.fd = fd;
  // The chip is flushed while the entry still exists, since erasing it makes the pointer dangle.
  // The entry goes before the real close, after which the kernel may hand out the same number
  // again.
  if (OpenNode *on = find_open(fd)) {
    e.on_node = true;
    on->node->chip->flush();
    st().open.erase(fd);
  }
  int r = REAL(close)(fd);
  return static_cast<int>(finish(e, r, r < 0 ? errno : 0));
}

NOLU_SIM_EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  // The argument is always fetched as a pointer, which also carries the plain integer of
  // I2C_SLAVE; scalar_argument() and i2c_ioctl turn it back.
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (g_depth) return REAL(ioctl)(fd, request, arg);
  Guard g;
  Event e{EventKind::Ioctl};
  e.fd = fd;
  e.request = request;
  int r;
  int err = 0;
  OpenNode *on = find_open(fd);
  if (!on) {
    r = REAL(ioctl)(fd, request, arg);
    if (r < 0) err = errno;
  } else {
    e.on_node = true;
    // Decoded also for a failing call, so the record shows what was asked.
    e.value = scalar_argument(request, arg);
    // An injected failure replaces the handler altogether, so line settings, address and chip stay
    // as they were.
    if (Fault *f = fires(Call::Ioctl, request)) {
      r = -1;
      err = f->err;
    } else {
      r = on->node->bus == Bus::Spi ? spi_ioctl(*on, e, request, arg)
                                    : i2c_ioctl(*on, request, arg);
      if (r < 0) err = errno;
    }
  }
  return static_cast<int>(finish(e, r, err));
}

NOLU_SIM_EXPORT ssize_t write(int fd, const void *buf, size_t n) {
  if (g_depth) return REAL(write)(fd, buf, n);
  OpenNode *on = find_open(fd);
  // Traffic on other descriptors goes to libc without an event, unlike open, close and ioctl,
  // which are recorded for them too.
  if (!on) return REAL(write)(fd, buf, n);
  Guard g;
  return node_write(*on, fd, buf, n);
}

NOLU_SIM_EXPORT ssize_t read(int fd, void *buf, size_t n) {
  if (g_depth) return REAL(read)(fd, buf, n);
  OpenNode *on = find_open(fd);
  if (!on) return REAL(read)(fd, buf, n);
  Guard g;
  return node_read(*on, fd, buf, n);
}

NOLU_SIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t n, size_t) {
  // Fortified builds call this in place of read(). Forwarding to the wrapper above keeps node
  // descriptors working there as well.
  return read(fd, buf, n);
}

NOLU_SIM_EXPORT int nanosleep(const timespec *req, timespec *rem) {
  if (g_depth) return REAL(nanosleep)(req, rem);
  Guard g;
  // A malformed request is refused before do_sleep(), so it leaves no event and does not count
  // towards a sleep fault.
  if (!req || req->tv_nsec < 0 || req->tv_nsec > 999999999 || req->tv_sec < 0) {
    errno = EINVAL;
    return -1;
  }
  uint64_t left = 0;
  int r = do_sleep(to_us(req), &left, req);
  if (r < 0 && errno == EINTR && rem) *rem = from_us(left);
  return r;
}

// Unlike nanosleep, this call returns the error number itself instead of -1 with errno, so results
// from do_sleep() are translated.
NOLU_SIM_EXPORT int clock_nanosleep(clockid_t clock, int flags,
                                    const timespec *req, timespec *rem) {
  if (g_depth) return REAL(clock_nanosleep)(clock, flags, req, rem);
  Guard g;
  if (!req) return EFAULT;
  uint64_t us;
  timespec rel = *req;
  // An absolute deadline is turned into a relative sleep. A deadline of 5.2 s at 4.9 s gives
  // 1000000000 - 700000000 = 300000000 ns; one already past gives 0.
  if (flags & TIMER_ABSTIME) {
    timespec now{};
    clock_gettime(clock, &now);
    int64_t ns = (req->tv_sec - now.tv_sec) * 1000000000LL +
                 (req->tv_nsec - now.tv_nsec);
    if (ns < 0) ns = 0;
    rel.tv_sec = ns / 1000000000LL;
    rel.tv_nsec = ns % 1000000000LL;
  }
  us = to_us(&rel);
  uint64_t left = 0;
  int r = do_sleep(us, &left, &rel);
  if (r < 0) {
    int err = errno;
    // For an absolute deadline the time left is not reported, as POSIX specifies; the caller can
    // simply repeat the call.
    if (err == EINTR && rem && !(flags & TIMER_ABSTIME)) *rem = from_us(left);
    return err;
  }
  return 0;
}

NOLU_SIM_EXPORT int usleep(useconds_t usec) {
  if (g_depth) return REAL(usleep)(usec);
  Guard g;
  uint64_t left = 0;
  timespec req = from_us(usec);
  return do_sleep(usec, &left, &req);
}

NOLU_SIM_EXPORT unsigned int sleep(unsigned int seconds) {
  if (g_depth) return REAL(sleep)(seconds);
  Guard g;
  uint64_t left = 0;
  // Widened to 64 bits before multiplying: 5000 seconds are already 5000000000 us, more than 32
  // bits hold.
  const uint64_t us = uint64_t{seconds} * 1000000u;
  timespec req = from_us(us);
  // The unslept time is returned in whole seconds, rounded up: 1 us left gives 1 and 1500000 us
  // gives 2, so an interruption with time left is never reported as a full sleep.
  if (do_sleep(us, &left, &req) < 0)
    return static_cast<unsigned>((left + 999999) / 1000000);
  return 0;
}

NOLU_SIM_EXPORT FILE *fopen(const char *path, const char *mode) {
  if (g_depth || !is_config(path)) return REAL(fopen)(path, mode);
  // A null mode becomes an empty string, which open_config() refuses with EROFS.
  return open_config(mode ? mode : "");
}

NOLU_SIM_EXPORT FILE *fopen64(const char *path, const char *mode) {
  if (g_depth || !is_config(path)) return REAL(fopen64)(path, mode);
  return open_config(mode ? mode : "");
}

NOLU_SIM_EXPORT int fclose(FILE *f) {
  if (g_depth) return REAL(fclose)(f);
  auto &streams = st().streams;
  for (auto it = streams.begin(); it != streams.end(); ++it) {
    if (it->file != f) continue;
    Guard g;
    // The stream must be closed before its entry is erased, because the entry owns the buffer
    // stdio is using. Erasing also invalidates the iterator, so the loop is left right after.
    int r = REAL(fclose)(f);
    streams.erase(it);
    Event e{EventKind::ConfigClose};
    e.path = kConfigPath;
    e.result = r;
    record(std::move(e));
    return r;
  }
  return REAL(fclose)(f);
}

static int capture_log(int prio, const char *tag, const char *fmt, va_list ap) {
  Guard g;
  va_list copy;
  // The text is formatted twice, first to measure it and then to write it. A va_list can be walked
  // once, so the measuring pass gets a copy.
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt ? fmt : "", copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own closing null. A null
  // format measured 0 above and so never gets here.
  if (n > 0) vsnprintf(&text[0], static_cast<size_t>(n) + 1, fmt, ap);
  Event e{EventKind::Log};
  e.priority = prio;
  e.tag = tag ? tag : "";
  e.text = text;
  if (st().log_to_stderr) {
    // Indexed by Android priority: 2 is V, 6 is E and 7 is F. Values outside 0 to 7 print as a
    // question mark.
    static const char kLevels[] = "??VDIWEF";
    const char level = prio >= 0 && prio < 8 ? kLevels[prio] : '?';
    fprintf(stderr, "%c %s%s%s", level, e.tag.c_str(), text.c_str(),
            !text.empty() && text.back() == '\n' ? "" : "\n");
  }
  record(std::move(e));
  return 1;
}

NOLU_SIM_EXPORT int __android_log_print(int prio, const char *tag,
                                        const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = capture_log(prio, tag, fmt, ap);
  va_end(ap);
  return r;
}

NOLU_SIM_EXPORT int __android_log_vprint(int prio, const char *tag,
                                         const char *fmt, va_list ap) {
  return capture_log(prio, tag, fmt, ap);
}

NOLU_SIM_EXPORT int __android_log_write(int prio, const char *tag,
                                        const char *text) {
  // Passed as an argument and not as the format, so percent signs in the text stay as they are.
  return __android_log_print(prio, tag, "%s", text ? text : "");
}

// Under AddressSanitizer the sanitizer owns the allocator; allocations are
// then neither counted nor failed.
#ifndef __SANITIZE_ADDRESS__
NOLU_SIM_EXPORT void *malloc(size_t n) {
  // No Guard and no st() here: building the state allocates, which would lead straight back into
  // this function.
  if (allocation_fails()) {
    errno = g_alloc_err;
    return nullptr;
  }
  // The block comes from glibc's own allocator, so the ordinary free(), which is not interposed,
  // can release it.
  return __libc_malloc(n);
}

NOLU_SIM_EXPORT void *calloc(size_t n, size_t size) {
  if (allocation_fails()) {
    errno = g_alloc_err;
    return nullptr;
  }
  return __libc_calloc(n, size);
}

NOLU_SIM_EXPORT void *realloc(void *p, size_t n) {
  // On an injected failure the old block is left untouched and still belongs to the caller, as
  // with a real failed realloc.
  if (allocation_fails()) {
    errno = g_alloc_err;
    return nullptr;
  }
  return __libc_realloc(p, n);
}
#endif
