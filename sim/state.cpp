// The stand-in's state and the guard that marks its own calls, its safety
// across fork(), and small helpers the other parts share.
#include "state.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

namespace nolusim {
namespace internal {

__thread int g_depth = 0;

namespace {

// Never destroyed, so that calls made while the process exits (the exit
// report, other threads) still find it.
alignas(std::recursive_mutex) unsigned char g_lock_storage[sizeof(
    std::recursive_mutex)];

// fork() copies the process with only the thread that called it: a lock
// another thread held at that moment would stay held in the child for
// ever. So the forking thread takes every lock first, and lets go of them
// after the fork in the parent; the child makes them anew, since the
// recursive lock's owner is a thread id the child's thread no longer has.
// Meanwhile the forking thread counts as stand-in code (its depth is up),
// and both processes go on at the depth it had before.
void before_fork() {
  ++g_depth;
  state_lock().lock();
  lock_allocations_for_fork();
}

void after_fork_in_parent() {
  unlock_allocations_after_fork(false);
  state_lock().unlock();
  --g_depth;
}

void after_fork_in_child() {
  unlock_allocations_after_fork(true);
  new (g_lock_storage) std::recursive_mutex;
  {
    Guard g;
    // The emissions and the counting so far are the parent's to report.
    forget_emissions_on_air();
    restart_counting_in_child();
  }
  --g_depth;
}

}  // namespace

std::recursive_mutex &state_lock() {
  static std::recursive_mutex *lock = [] {
    auto *made = new (g_lock_storage) std::recursive_mutex;
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return made;
  }();
  return *lock;
}

State &st() {
  static State *s = [] {
    Depth d;
    auto *state = new State;
    setup_from_environment(*state);
    return state;
  }();
  return *s;
}

Chip &new_node(State &state, const std::string &path, Bus bus) {
  auto n = std::make_unique<Node>();
  n->path = path;
  n->type = bus == Bus::Spi ? &kSpidev : &kI2cDev;
  n->chip = std::make_unique<Chip>(bus);
  state.nodes.push_back(std::move(n));
  return *state.nodes.back()->chip;
}

Node *find_node(const char *path) {
  if (!path) return nullptr;
  for (auto &n : st().nodes)
    if (n->path == path) return n.get();
  return nullptr;
}

OpenNode *find_open(int fd) {
  auto it = st().open.find(fd);
  return it == st().open.end() ? nullptr : &it->second;
}

bool whole(const std::string &text, unsigned long least, unsigned long most,
           unsigned long *value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  *value = strtoul(text.c_str(), nullptr, 10);
  return errno == 0 && *value >= least && *value <= most;
}

bool write_all(int fd, const char *p, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t r = write(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

void say(const std::string &what) {
  const std::string line = "nolu sim: " + what + "\n";
  if (!write_all(STDERR_FILENO, line.data(), line.size())) {
    // Nowhere left to say it.
  }
}

FileRead read_whole(const std::string &path, std::string *text) {
  text->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileRead::Failed;
  char buf[65536];
  FileRead result = FileRead::Read;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = FileRead::Failed;
      break;
    }
    if (n == 0) break;
    if (text->size() + static_cast<size_t>(n) > kMaxFileBytes) {
      result = FileRead::TooLarge;
      break;
    }
    text->append(buf, static_cast<size_t>(n));
  }
  const int err = errno;
  close(fd);
  if (result != FileRead::Read) text->clear();
  errno = err;
  return result;
}

}  // namespace internal
}  // namespace nolusim
