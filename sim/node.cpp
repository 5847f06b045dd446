// A node's descriptors: open and close, and the calls on an open node
// (ioctl, write, read). A node the stand-in models is served by its node
// type. In pass-through (NOLU_SIM_REAL) a path the configuration's
// DEVICE_NAME names, and that no modelled node has, is a real node: its
// calls go to the kernel unchanged, outside the lock, and are recorded and
// traced with their results as the kernel gave them. Both kinds are traced
// by the same code from what the caller handed over and got back. Every
// other path and descriptor goes to libc.
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "real.h"
#include "state.h"
#include "trace.h"

// The second parameter of ioctl() as the C library declares it.
#if defined(__BIONIC__)
using IoctlRequest = int;
#else
using IoctlRequest = unsigned long;
#endif

namespace nolusim {
namespace internal {
namespace {

constexpr unsigned long kIrtxPower = 0x40046B0A;  // _IOW('k', 10, __u32)
constexpr unsigned kI2cDevMajor = 89;

// A call on no node: made by libc outside the lock, as it may block, then
// recorded with its result and the errno it left.
template <typename Call>
long pass_through(Event &e, Call call) {
  const long r = call();
  const int err = r < 0 ? errno : 0;
  Guard g;
  return finish(e, r, err);
}

bool is_real_name(const char *path) {
  const Tracing &t = tracing_state();
  return t.real && path && t.real_names.count(path) > 0;
}

// The bus of a real node: an i2c-dev node by its major number, anything
// else SPI until an I2C request is made on it.
Bus real_bus(int fd) {
  struct stat sb;
  if (fstat(fd, &sb) == 0 && S_ISCHR(sb.st_mode) &&
      major(sb.st_rdev) == kI2cDevMajor)
    return Bus::I2c;
  return Bus::Spi;
}

void trace_open(const Event &e, long r, int err, Bus bus) {
  if (!tracing()) return;
  TraceCall t;
  t.kind = EventKind::Open;
  t.path = e.path;
  t.flags = e.flags;
  t.bus = bus;
  t.result = r;
  t.err = err;
  trace(t);
}

void trace_close(int fd, long r, int err) {
  if (!tracing()) return;
  TraceCall t;
  t.kind = EventKind::Close;
  t.fd = fd;
  t.result = r;
  t.err = err;
  trace(t);
}

// A node's path opens the node: a modelled one on /dev/null underneath, a
// real one (pass-through) by libc. Any other path is opened by libc
// outside the lock, and recorded.
int do_open(const char *path, int flags, mode_t mode, bool at, int dirfd) {
  auto real_open = REAL(open);
  auto real_openat = REAL(openat);
  auto open_real = [&] {
    return at ? real_openat(dirfd, path, flags, mode)
              : real_open(path, flags, mode);
  };
  if (g_depth) return open_real();
  Depth d;
  Event e{EventKind::Open};
  e.path = path ? path : "";
  e.flags = flags;
  const bool absolute = !at || dirfd == AT_FDCWD || (path && path[0] == '/');
  bool real_node = false;
  {
    Guard g;
    if (Node *node = absolute ? find_node(path) : nullptr) {
      e.on_node = true;
      int r;
      int err = 0;
      if (Fault *f = fires(Call::Open)) {
        r = -1;
        err = f->err;
      } else {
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
      e.fd = r;
      trace_open(e, r, err, node->type == &kSpidev ? Bus::Spi : Bus::I2c);
      return static_cast<int>(finish(e, r, err));
    }
    real_node = absolute && is_real_name(path);
  }
  const int r = open_real();
  const int err = r < 0 ? errno : 0;
  const Bus bus = real_node && r >= 0 ? real_bus(r) : Bus::Spi;
  Guard g;
  e.fd = r;
  // A number a close the stand-in did not see (dup2 over it, say) freed
  // is no real node any more.
  if (r >= 0) tracing_state().real_open.erase(r);
  if (real_node) {
    e.on_node = true;
    if (r >= 0) tracing_state().real_open[r] = e.path;
    trace_open(e, r, err, bus);
  }
  return static_cast<int>(finish(e, r, err));
}

mode_t mode_arg(int flags, va_list ap) {
  if (flags & (O_CREAT | __O_TMPFILE))
    return static_cast<mode_t>(va_arg(ap, int));
  return 0;
}

// The scalar an ioctl passes, as the record shows it, whichever node type
// knows the request.
uint64_t scalar_argument(unsigned long request, void *arg) {
  uint64_t value = 0;
  for (const NodeType *type : {&kSpidev, &kI2cDev})
    if (type->decode(request, arg, &value)) break;
  return value;
}

// A scalar behind a pointer, of the width the request gives.
bool peek_scalar(unsigned long request, const void *arg, uint64_t *value) {
  const size_t size = _IOC_SIZE(request);
  if (request == I2C_FUNCS) {
    unsigned long v = 0;
    if (!peek(arg, sizeof v, &v)) return false;
    *value = v;
    return true;
  }
  if (size == 1) {
    uint8_t v = 0;
    if (!peek(arg, 1, &v)) return false;
    *value = v;
    return true;
  }
  if (size == 4) {
    uint32_t v = 0;
    if (!peek(arg, 4, &v)) return false;
    *value = v;
    return true;
  }
  return false;
}

bool is_spi_setting(unsigned long request) {
  switch (request) {
    case SPI_IOC_WR_MODE:
    case SPI_IOC_WR_LSB_FIRST:
    case SPI_IOC_WR_BITS_PER_WORD:
    case SPI_IOC_WR_MAX_SPEED_HZ:
    case SPI_IOC_WR_MODE32:
    case kIrtxPower: return true;
    default: return false;
  }
}

bool is_spi_readback(unsigned long request) {
  switch (request) {
    case SPI_IOC_RD_MODE:
    case SPI_IOC_RD_LSB_FIRST:
    case SPI_IOC_RD_BITS_PER_WORD:
    case SPI_IOC_RD_MAX_SPEED_HZ:
    case SPI_IOC_RD_MODE32:
    case I2C_FUNCS: return true;
    default: return false;
  }
}

// What the trace shows of an ioctl on a node: gathered from the caller's
// memory before the call (what it passes; an SPI transfer's bytes, before
// they are overwritten by those received into the same buffer) and after
// it (what the kernel or the model handed back).
class IoctlTrace {
 public:
  IoctlTrace(int fd, unsigned long request, void *arg) : arg_(arg) {
    t_.kind = EventKind::Ioctl;
    t_.fd = fd;
    t_.request = request;
  }
  void before() {
    const unsigned long request = t_.request;
    if (request == SPI_IOC_MESSAGE(1)) {
      if (!peek(arg_, sizeof x_, &x_)) return;
      t_.transfer_read = true;
      t_.len = x_.len;
      t_.has_tx = x_.tx_buf != 0;
      t_.has_rx = x_.rx_buf != 0;
      if (t_.has_tx) {
        t_.out.resize(shown());
        if (!peek(reinterpret_cast<const void *>(x_.tx_buf), t_.out.size(),
                  t_.out.data()))
          t_.out.clear();
      }
    } else if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) {
      t_.has_value = true;
      t_.value = reinterpret_cast<uintptr_t>(arg_);
    } else if (is_spi_setting(request)) {
      t_.has_value = peek_scalar(request, arg_, &t_.value);
    }
  }
  void after(long r, int err) {
    t_.result = r;
    t_.err = err;
    if (r < 0) return;
    if (t_.request == SPI_IOC_MESSAGE(1) && t_.transfer_read && t_.has_rx) {
      t_.in.resize(shown());
      if (!peek(reinterpret_cast<const void *>(x_.rx_buf), t_.in.size(),
                t_.in.data()))
        t_.in.clear();
    } else if (is_spi_readback(t_.request)) {
      t_.has_value = peek_scalar(t_.request, arg_, &t_.value);
    }
  }
  const TraceCall &call() const { return t_; }

 private:
  size_t shown() const { return x_.len < kTraceBytes ? x_.len : kTraceBytes; }
  void *arg_;
  spi_ioc_transfer x_{};
  TraceCall t_;
};

// Common part of read and write on a node: access mode, the node type's
// own conditions, faults. Returns the byte count the transaction may move,
// or -1 with errno set.
long admit(OpenNode &on, Call call, size_t n) {
  const bool writing = call == Call::Write;
  if ((writing && on.access == O_RDONLY) ||
      (!writing && on.access == O_WRONLY)) {
    errno = EBADF;
    return -1;
  }
  if (const int err = on.node->type->admits(on, n)) {
    errno = err;
    return -1;
  }
  if (Fault *f = fires(call)) {
    if (!f->is_short) {
      errno = f->err;
      return -1;
    }
    return f->count < static_cast<long>(n) ? f->count : static_cast<long>(n);
  }
  return static_cast<long>(n);
}

// The trace of a write or read of n bytes: the bytes asked to go out, or
// those that came in.
void trace_transfer(EventKind kind, int fd, size_t n, const uint8_t *out,
                    const uint8_t *in, long r, int err) {
  if (!tracing()) return;
  TraceCall t;
  t.kind = kind;
  t.fd = fd;
  t.len = n;
  const size_t shown = n < kTraceBytes ? n : kTraceBytes;
  if (out) t.out.assign(out, out + shown);
  if (in && r > 0)
    t.in.assign(in, in + (static_cast<size_t>(r) < shown
                              ? static_cast<size_t>(r)
                              : shown));
  t.result = r;
  t.err = err;
  trace(t);
}

ssize_t node_write(OpenNode &on, int fd, const void *buf, size_t n) {
  Event e{EventKind::Write};
  e.on_node = true;
  e.fd = fd;
  const auto *bytes = static_cast<const uint8_t *>(buf);
  e.out.assign(bytes, bytes + n);
  long r = admit(on, Call::Write, n);
  const int err = r < 0 ? errno : 0;
  if (r >= 0)
    on.node->type->write(*on.node->chip, bytes, static_cast<size_t>(r));
  trace_transfer(EventKind::Write, fd, n, e.out.data(), nullptr, r, err);
  return finish(e, r, err);
}

ssize_t node_read(OpenNode &on, int fd, void *buf, size_t n) {
  Event e{EventKind::Read};
  e.on_node = true;
  e.fd = fd;
  long r = admit(on, Call::Read, n);
  const int err = r < 0 ? errno : 0;
  if (r >= 0) {
    e.in.assign(n, 0);
    on.node->type->read(*on.node->chip, e.in.data(), n);
    e.in.resize(static_cast<size_t>(r));
    memcpy(buf, e.in.data(), e.in.size());
  }
  trace_transfer(EventKind::Read, fd, n, nullptr, e.in.data(), r, err);
  return finish(e, r, err);
}

// A write or read on a real node, by libc outside the lock.
template <typename Call>
ssize_t real_transfer(EventKind kind, int fd, const void *buf, size_t n,
                      Call call) {
  Depth d;
  const ssize_t r = call();
  const int err = r < 0 ? errno : 0;
  Guard g;
  Event e{kind};
  e.on_node = true;
  e.fd = fd;
  if (tracing()) {
    // Read back from the caller's buffer as the trace of a modelled node
    // reads it; what cannot be read is left out.
    const size_t shown = n < kTraceBytes ? n : kTraceBytes;
    std::vector<uint8_t> bytes(shown);
    if (!peek(buf, shown, bytes.data())) bytes.clear();
    if (kind == EventKind::Write) {
      trace_transfer(kind, fd, n, bytes.size() == shown ? bytes.data() : nullptr,
                     nullptr, r, err);
    } else {
      const size_t got = r > 0 ? static_cast<size_t>(r) : 0;
      trace_transfer(kind, fd, n, nullptr,
                     bytes.size() == shown && got ? bytes.data() : nullptr, r,
                     err);
    }
  }
  return finish(e, r, err);
}

bool is_real_descriptor(int fd) {
  const Tracing &t = tracing_state();
  return t.real && t.real_open.count(fd) > 0;
}

}  // namespace

void learn_real_nodes(const std::string &text) {
  // The module takes the configuration a line at a time with fgets() into
  // 512 bytes (a longer line comes in pieces), skips a line with '#' in
  // it, and takes DEVICE_NAME's value from a line that holds the key: the
  // text after the first run of '=' up to the next '\n', ',' or '=', its
  // trailing carriage returns dropped. Where its lookup starts in the file
  // depends on the keys before it, so every line that gives a value here
  // names a node.
  std::set<std::string> names;
  constexpr size_t kLine = 512;
  for (size_t at = 0; at < text.size();) {
    size_t end = at;
    while (end < text.size() && end - at < kLine - 1)
      if (text[end++] == '\n') break;
    char line[kLine];
    memcpy(line, text.data() + at, end - at);
    line[end - at] = '\0';
    at = end;
    if (strchr(line, '#') != nullptr || strstr(line, "DEVICE_NAME") == nullptr)
      continue;
    char *save = nullptr;
    if (strtok_r(line, "=", &save) == nullptr) continue;
    char *value = strtok_r(nullptr, "\n,=", &save);
    if (value == nullptr) continue;
    size_t len = strlen(value);
    while (len > 0 && value[len - 1] == '\r') value[--len] = '\0';
    names.insert(value);
  }
  tracing_state().real_names = std::move(names);
}

}  // namespace internal
}  // namespace nolusim

using namespace nolusim;
using namespace nolusim::internal;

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
// Both C libraries have open, openat and the fortified __open_2 and
// __openat_2; open64 and openat64 are glibc's (bionic has them as aliases).
NOLU_SIM_OPEN(open)
NOLU_SIM_OPEN(open64)
NOLU_SIM_OPENAT(openat)
NOLU_SIM_OPENAT(openat64)

NOLU_SIM_EXPORT int __open_2(const char *path, int flags) {
  return do_open(path, flags, 0, false, AT_FDCWD);
}

NOLU_SIM_EXPORT int __openat_2(int dirfd, const char *path, int flags) {
  return do_open(path, flags, 0, true, dirfd);
}

#if defined(__GLIBC__)
// glibc's fortified open64 and openat64.
NOLU_SIM_EXPORT int __open64_2(const char *path, int flags) {
  return do_open(path, flags, 0, false, AT_FDCWD);
}

NOLU_SIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags) {
  return do_open(path, flags, 0, true, dirfd);
}
#endif

// Calls on other descriptors go to libc outside the lock (they may block);
// close and ioctl are recorded all the same.
NOLU_SIM_EXPORT int close(int fd) {
  if (g_depth) return REAL(close)(fd);
  Depth d;
  Event e{EventKind::Close};
  e.fd = fd;
  bool real_node = false;
  {
    Guard g;
    if (st().open.erase(fd)) {
      e.on_node = true;
      int r = REAL(close)(fd);
      const int err = r < 0 ? errno : 0;
      trace_close(fd, r, err);
      return static_cast<int>(finish(e, r, err));
    }
    // Forgotten before the descriptor is, so that a number the close frees
    // and another thread's open takes at once stays that open's.
    real_node = tracing_state().real_open.erase(fd) > 0;
  }
  if (!real_node)
    return static_cast<int>(pass_through(e, [&] { return REAL(close)(fd); }));
  const int r = REAL(close)(fd);
  const int err = r < 0 ? errno : 0;
  Guard g;
  e.on_node = true;
  trace_close(fd, r, err);
  return static_cast<int>(finish(e, r, err));
}

NOLU_SIM_EXPORT int ioctl(int fd, IoctlRequest request_arg, ...) {
  va_list ap;
  va_start(ap, request_arg);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (g_depth) return REAL(ioctl)(fd, request_arg, arg);
  // The kernel takes the request as 32 bits, whatever type the C library
  // gives it (bionic's int may reach here sign-extended).
  const unsigned long request = static_cast<unsigned int>(request_arg);
  Depth d;
  Event e{EventKind::Ioctl};
  e.fd = fd;
  e.request = request;
  IoctlTrace shown(fd, request, arg);
  bool real_node = false;
  {
    Guard g;
    if (OpenNode *on = find_open(fd)) {
      e.on_node = true;
      // Decoded also for a failing call, so the record shows what was asked.
      e.value = scalar_argument(request, arg);
      const bool traced = tracing();
      if (traced) shown.before();
      int r;
      int err = 0;
      if (Fault *f = fires(Call::Ioctl, request)) {
        r = -1;
        err = f->err;
      } else {
        r = on->node->type->ioctl(*on, e, request, arg);
        if (r < 0) err = errno;
      }
      if (traced) {
        shown.after(r, err);
        trace(shown.call());
      }
      return static_cast<int>(finish(e, r, err));
    }
    real_node = is_real_descriptor(fd);
    if (real_node && tracing()) shown.before();
  }
  if (!real_node)
    return static_cast<int>(
        pass_through(e, [&] { return REAL(ioctl)(fd, request_arg, arg); }));
  // A real node: the kernel's answer, traced.
  const int r = REAL(ioctl)(fd, request_arg, arg);
  const int err = r < 0 ? errno : 0;
  Guard g;
  e.on_node = true;
  shown.after(r, err);
  e.value = shown.call().value;
  if (tracing()) trace(shown.call());
  return static_cast<int>(finish(e, r, err));
}

namespace {

// A write or read: the chip's on a modelled node, libc's traced on a real
// one, libc's alone on anything else.
template <typename Buffer, typename OnNode, typename Real>
ssize_t transfer(EventKind kind, int fd, Buffer buf, size_t n, OnNode on_node,
                 Real real) {
  if (!g_depth) {
    bool real_node;
    {
      Guard g;
      if (OpenNode *on = find_open(fd)) return on_node(*on, fd, buf, n);
      real_node = is_real_descriptor(fd);
    }
    if (real_node) return real_transfer(kind, fd, buf, n, real);
  }
  return real();
}

}  // namespace

NOLU_SIM_EXPORT ssize_t write(int fd, const void *buf, size_t n) {
  return transfer(EventKind::Write, fd, buf, n, node_write,
                  [&] { return REAL(write)(fd, buf, n); });
}

NOLU_SIM_EXPORT ssize_t read(int fd, void *buf, size_t n) {
  return transfer(EventKind::Read, fd, buf, n, node_read,
                  [&] { return REAL(read)(fd, buf, n); });
}

// The fortified read of both C libraries, and bionic's fortified write.
NOLU_SIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t n, size_t) {
  return read(fd, buf, n);
}

#if defined(__BIONIC__)
NOLU_SIM_EXPORT ssize_t __write_chk(int fd, const void *buf, size_t n,
                                    size_t) {
  return write(fd, buf, n);
}
#endif
