// The stand-in's state and the guard that marks its own calls.
#include "state.h"

namespace nolusim {
namespace internal {

int g_depth = 0;

State &st() {
  static State *s = [] {
    Guard g;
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

}  // namespace internal
}  // namespace nolusim
