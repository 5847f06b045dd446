// A node's descriptors: open and close, and the calls on an open node
// (ioctl, write, read), which its node type serves. Every other path and
// descriptor goes to libc.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "real.h"
#include "state.h"

namespace nolusim {
namespace internal {
namespace {

// A call on no node: made by libc outside the lock, as it may block, then
// recorded with its result and the errno it left.
template <typename Call>
long pass_through(Event &e, Call call) {
  const long r = call();
  const int err = r < 0 ? errno : 0;
  Guard g;
  return finish(e, r, err);
}

// A node's path opens the node (on /dev/null underneath); any other path is
// opened by libc outside the lock, and recorded.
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
      return static_cast<int>(finish(e, r, err));
    }
  }
  return static_cast<int>(pass_through(e, [&] { return e.fd = open_real(); }));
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

ssize_t node_write(OpenNode &on, int fd, const void *buf, size_t n) {
  Event e{EventKind::Write};
  e.on_node = true;
  e.fd = fd;
  const auto *bytes = static_cast<const uint8_t *>(buf);
  e.out.assign(bytes, bytes + n);
  long r = admit(on, Call::Write, n);
  if (r >= 0)
    on.node->type->write(*on.node->chip, bytes, static_cast<size_t>(r));
  return finish(e, r, r < 0 ? errno : 0);
}

ssize_t node_read(OpenNode &on, int fd, void *buf, size_t n) {
  Event e{EventKind::Read};
  e.on_node = true;
  e.fd = fd;
  long r = admit(on, Call::Read, n);
  if (r >= 0) {
    e.in.assign(n, 0);
    on.node->type->read(*on.node->chip, e.in.data(), n);
    e.in.resize(static_cast<size_t>(r));
    memcpy(buf, e.in.data(), e.in.size());
  }
  return finish(e, r, r < 0 ? errno : 0);
}

}  // namespace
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
NOLU_SIM_OPEN(open)
NOLU_SIM_OPEN(open64)
NOLU_SIM_OPENAT(openat)
NOLU_SIM_OPENAT(openat64)

NOLU_SIM_EXPORT int __open_2(const char *path, int flags) {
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

// Calls on other descriptors go to libc outside the lock (they may block);
// close and ioctl are recorded all the same.
NOLU_SIM_EXPORT int close(int fd) {
  if (g_depth) return REAL(close)(fd);
  Depth d;
  Event e{EventKind::Close};
  e.fd = fd;
  {
    Guard g;
    if (st().open.erase(fd)) {
      e.on_node = true;
      int r = REAL(close)(fd);
      return static_cast<int>(finish(e, r, r < 0 ? errno : 0));
    }
  }
  return static_cast<int>(pass_through(e, [&] { return REAL(close)(fd); }));
}

NOLU_SIM_EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (g_depth) return REAL(ioctl)(fd, request, arg);
  Depth d;
  Event e{EventKind::Ioctl};
  e.fd = fd;
  e.request = request;
  {
    Guard g;
    if (OpenNode *on = find_open(fd)) {
      e.on_node = true;
      // Decoded also for a failing call, so the record shows what was asked.
      e.value = scalar_argument(request, arg);
      int r;
      int err = 0;
      if (Fault *f = fires(Call::Ioctl, request)) {
        r = -1;
        err = f->err;
      } else {
        r = on->node->type->ioctl(*on, e, request, arg);
        if (r < 0) err = errno;
      }
      return static_cast<int>(finish(e, r, err));
    }
  }
  return static_cast<int>(
      pass_through(e, [&] { return REAL(ioctl)(fd, request, arg); }));
}

NOLU_SIM_EXPORT ssize_t write(int fd, const void *buf, size_t n) {
  if (!g_depth) {
    Guard g;
    if (OpenNode *on = find_open(fd)) return node_write(*on, fd, buf, n);
  }
  return REAL(write)(fd, buf, n);
}

NOLU_SIM_EXPORT ssize_t read(int fd, void *buf, size_t n) {
  if (!g_depth) {
    Guard g;
    if (OpenNode *on = find_open(fd)) return node_read(*on, fd, buf, n);
  }
  return REAL(read)(fd, buf, n);
}

NOLU_SIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t n, size_t) {
  return read(fd, buf, n);
}
