// What a modelled node looks like to stat() and access(): a character
// device of its kind, as devtmpfs shows one, so that a program that checks
// a node before it opens it (nolu-ir probe) finds what it finds on a board.
// spidev nodes are major 153, i2c-dev nodes major 89 (/dev/i2c-N minor N);
// each is owned by the user the program runs as, mode 0660 (crw-rw----), as
// a udev or ueventd rule gives the user of the chip its node; so access()
// grants reading and writing, and opening the node (which the stand-in
// always lets a program do) agrees with it.
//
// The stat family (stat, lstat, fstat, fstatat, statx and their 64-bit
// forms) and access (access, faccessat, euidaccess, eaccess) answer so for
// a modelled node's path and for a descriptor of a modelled node (which is
// /dev/null underneath); every other path and descriptor goes to libc.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "real.h"
#include "state.h"

namespace nolusim {
namespace internal {
namespace {

constexpr unsigned kSpidevMajor = 153;
constexpr unsigned kI2cDevMajor = 89;
constexpr mode_t kNodeMode = S_IFCHR | 0660;

// What stat() says of one node.
struct NodeStat {
  dev_t dev;  // the file system: devtmpfs
  ino_t ino;
  dev_t rdev;  // the device: major and minor
  uid_t uid;
  gid_t gid;
  time_t time;
};

// The time the nodes appeared: when the stand-in was set up, as devtmpfs
// makes a node when its driver binds.
time_t nodes_made() {
  static const time_t made = time(nullptr);
  return made;
}

// /dev/i2c-N has minor N; other nodes are numbered in the order listed.
unsigned minor_of(const Node &node, unsigned index) {
  const char *base = strrchr(node.path.c_str(), '/');
  base = base ? base + 1 : node.path.c_str();
  if (node.type == &kI2cDev && strncmp(base, "i2c-", 4) == 0) {
    char *end = nullptr;
    const unsigned long n = strtoul(base + 4, &end, 10);
    if (end != base + 4 && *end == '\0' && n < 256) return static_cast<unsigned>(n);
  }
  return index;
}

NodeStat describe(const Node &node) {
  unsigned index = 0, same_kind = 0;
  for (const auto &n : st().nodes) {
    if (n.get() == &node) break;
    ++index;
    if (n->type == node.type) ++same_kind;
  }
  const unsigned major = node.type == &kSpidev ? kSpidevMajor : kI2cDevMajor;
  return {makedev(0, 5), static_cast<ino_t>(1000 + index),
          makedev(major, minor_of(node, same_kind)), geteuid(), getegid(),
          nodes_made()};
}

// The modelled node a path names (absolute, or from the working
// directory); null for every other path.
Node *node_at(int dirfd, const char *path) {
  if (!path) return nullptr;
  if (path[0] != '/' && dirfd != AT_FDCWD) return nullptr;
  return find_node(path);
}

template <typename Stat>
void fill(const NodeStat &n, Stat *out) {
  memset(out, 0, sizeof *out);
  out->st_dev = n.dev;
  out->st_ino = n.ino;
  out->st_mode = kNodeMode;
  out->st_nlink = 1;
  out->st_uid = n.uid;
  out->st_gid = n.gid;
  out->st_rdev = n.rdev;
  out->st_size = 0;
  out->st_blksize = 4096;
  out->st_blocks = 0;
  out->st_atim.tv_sec = n.time;
  out->st_mtim.tv_sec = n.time;
  out->st_ctim.tv_sec = n.time;
}

#ifdef STATX_BASIC_STATS
void fill_statx(const NodeStat &n, struct statx *out) {
  memset(out, 0, sizeof *out);
  out->stx_mask = STATX_BASIC_STATS;
  out->stx_blksize = 4096;
  out->stx_nlink = 1;
  out->stx_uid = n.uid;
  out->stx_gid = n.gid;
  out->stx_mode = kNodeMode;
  out->stx_ino = n.ino;
  out->stx_atime.tv_sec = n.time;
  out->stx_ctime.tv_sec = n.time;
  out->stx_mtime.tv_sec = n.time;
  out->stx_rdev_major = major(n.rdev);
  out->stx_rdev_minor = minor(n.rdev);
  out->stx_dev_major = major(n.dev);
  out->stx_dev_minor = minor(n.dev);
}
#endif

// A stat of a path: 0 with *out filled for a modelled node, 1 for any other
// path (libc's to answer).
template <typename Stat>
int stat_path(int dirfd, const char *path, Stat *out) {
  if (g_depth) return 1;
  Guard g;
  Node *node = node_at(dirfd, path);
  if (!node) return 1;
  if (!out) {
    errno = EFAULT;
    return -1;
  }
  fill(describe(*node), out);
  return 0;
}

template <typename Stat>
int stat_fd(int fd, Stat *out) {
  if (g_depth) return 1;
  Guard g;
  OpenNode *on = find_open(fd);
  if (!on) return 1;
  if (!out) {
    errno = EFAULT;
    return -1;
  }
  fill(describe(*on->node), out);
  return 0;
}

// Whether this process may use a node for `how` (R_OK, W_OK, X_OK or
// F_OK), by the kernel's rule for its owner, group and others bits; 1 for a
// path that is no modelled node.
int access_path(int dirfd, const char *path, int how, bool effective) {
  if (g_depth) return 1;
  Guard g;
  Node *node = node_at(dirfd, path);
  if (!node) return 1;
  if (how == F_OK) return 0;
  const NodeStat n = describe(*node);
  const uid_t uid = effective ? geteuid() : getuid();
  const gid_t gid = effective ? getegid() : getgid();
  mode_t granted;
  if (uid == 0) {
    // Root may read and write anything, and execute what anyone may.
    granted = 06 | ((kNodeMode & 0111) ? 01 : 0);
  } else if (uid == n.uid) {
    granted = (kNodeMode >> 6) & 07;
  } else if (gid == n.gid) {
    granted = (kNodeMode >> 3) & 07;
  } else {
    granted = kNodeMode & 07;
  }
  const mode_t wanted = static_cast<mode_t>(how & (R_OK | W_OK | X_OK));
  if ((wanted & granted) != wanted) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

}  // namespace
}  // namespace internal
}  // namespace nolusim

using namespace nolusim::internal;

NOLU_SIM_EXPORT int stat(const char *path, struct stat *out) {
  const int r = stat_path(AT_FDCWD, path, out);
  return r != 1 ? r : REAL(stat)(path, out);
}

NOLU_SIM_EXPORT int lstat(const char *path, struct stat *out) {
  const int r = stat_path(AT_FDCWD, path, out);
  return r != 1 ? r : REAL(lstat)(path, out);
}

NOLU_SIM_EXPORT int fstat(int fd, struct stat *out) {
  const int r = stat_fd(fd, out);
  return r != 1 ? r : REAL(fstat)(fd, out);
}

NOLU_SIM_EXPORT int fstatat(int dirfd, const char *path, struct stat *out,
                            int flags) {
  int r = (flags & AT_EMPTY_PATH) && path[0] == '\0'
              ? stat_fd(dirfd, out)
              : stat_path(dirfd, path, out);
  return r != 1 ? r : REAL(fstatat)(dirfd, path, out, flags);
}

#if defined(__USE_LARGEFILE64) || defined(__BIONIC__)
NOLU_SIM_EXPORT int stat64(const char *path, struct stat64 *out) {
  const int r = stat_path(AT_FDCWD, path, out);
  return r != 1 ? r : REAL(stat64)(path, out);
}

NOLU_SIM_EXPORT int lstat64(const char *path, struct stat64 *out) {
  const int r = stat_path(AT_FDCWD, path, out);
  return r != 1 ? r : REAL(lstat64)(path, out);
}

NOLU_SIM_EXPORT int fstat64(int fd, struct stat64 *out) {
  const int r = stat_fd(fd, out);
  return r != 1 ? r : REAL(fstat64)(fd, out);
}

NOLU_SIM_EXPORT int fstatat64(int dirfd, const char *path, struct stat64 *out,
                              int flags) {
  int r = (flags & AT_EMPTY_PATH) && path[0] == '\0'
              ? stat_fd(dirfd, out)
              : stat_path(dirfd, path, out);
  return r != 1 ? r : REAL(fstatat64)(dirfd, path, out, flags);
}
#endif

#ifdef STATX_BASIC_STATS
NOLU_SIM_EXPORT int statx(int dirfd, const char *path, int flags,
                          unsigned int mask, struct statx *out) {
  if (!g_depth) {
    Guard g;
    Node *node = nullptr;
    if ((flags & AT_EMPTY_PATH) && path[0] == '\0') {
      if (OpenNode *on = find_open(dirfd)) node = on->node;
    } else {
      node = node_at(dirfd, path);
    }
    if (node) {
      fill_statx(describe(*node), out);
      return 0;
    }
  }
  return REAL(statx)(dirfd, path, flags, mask, out);
}
#endif

NOLU_SIM_EXPORT int access(const char *path, int how) {
  const int r = access_path(AT_FDCWD, path, how, false);
  return r != 1 ? r : REAL(access)(path, how);
}

NOLU_SIM_EXPORT int faccessat(int dirfd, const char *path, int how,
                              int flags) {
  const int r = access_path(dirfd, path, how, (flags & AT_EACCESS) != 0);
  return r != 1 ? r : REAL(faccessat)(dirfd, path, how, flags);
}

#ifdef __GLIBC__
NOLU_SIM_EXPORT int euidaccess(const char *path, int how) {
  const int r = access_path(AT_FDCWD, path, how, true);
  return r != 1 ? r : REAL(euidaccess)(path, how);
}

NOLU_SIM_EXPORT int eaccess(const char *path, int how) {
  const int r = access_path(AT_FDCWD, path, how, true);
  return r != 1 ? r : REAL(eaccess)(path, how);
}
#endif
