// The stand-in's state and the guard that marks its own calls, and small
// helpers the other parts share.
#include "state.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

namespace nolusim {
namespace internal {

__thread int g_depth = 0;

std::recursive_mutex &state_lock() {
  // Never destroyed, so that calls made while the process exits (the exit
  // report, other threads) still find it.
  alignas(std::recursive_mutex) static unsigned char
      storage[sizeof(std::recursive_mutex)];
  static std::recursive_mutex *lock = new (storage) std::recursive_mutex;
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
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace internal
}  // namespace nolusim
