// The test control API of nolu_sim.h: resetting, nodes, configuration and
// what was recorded. Fault arming is in record.cpp, allocation counting in
// alloc.cpp.
#include <linux/spi/spidev.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "real.h"
#include "state.h"

namespace nolusim {

using namespace internal;

// Descriptors are closed before the map that lists them is cleared, or they would stay open with
// nothing left to find them by. With the nodes gone, chip() aborts until add_node() registers one
// again. The file named by NOLU_SIM_CONFIG is left alone, so later opens serve it.
void reset() {
  Guard g;
  State &s = st();
  s.keep_events = true;
  s.events.clear();
  forget_emissions_on_air();
  for (auto &[fd, on] : s.open) REAL(close)(fd);
  s.open.clear();
  s.nodes.clear();
  s.faults.clear();
  s.config_present = false;
  s.config.clear();
  s.real_sleep = false;
  reset_allocations();
}

// This text takes precedence over the file of NOLU_SIM_CONFIG. A stream that is already open keeps
// its own copy of the earlier text.
void set_config(const std::string &text) {
  Guard g;
  st().config_present = true;
  st().config = text;
}

// Opens then fall back to the file of NOLU_SIM_CONFIG, if one is set.
void remove_config() {
  Guard g;
  st().config_present = false;
  st().config.clear();
}

Chip &add_node(const std::string &path, Bus bus) {
  Guard g;
  return new_node(st(), path, bus);
}

namespace {

// The registered node at a path (the first one when path is empty); a test
// that names no such node is wrong, and stops here.
Node &node_at(const std::string &path) {
  for (auto &n : st().nodes)
    if (path.empty() || n->path == path) return *n;
  fprintf(stderr, "nolu sim: no node %s registered\n", path.c_str());
  abort();
}

}  // namespace

Chip &chip(const std::string &path) {
  Guard g;
  return *node_at(path).chip;
}

void set_spi_bufsiz(const std::string &path, size_t bytes) {
  Guard g;
  Node &n = node_at(path);
  // The type is told by the address of its object, not by its contents.
  if (n.type != &kSpidev) {
    fprintf(stderr, "nolu sim: %s is no spidev node\n", path.c_str());
    abort();
  }
  n.spi_bufsiz = bytes;
}

void set_real_sleep(bool real) {
  Guard g;
  st().real_sleep = real;
}

// The reference is to the live record: later calls add to it, and clear_events() or reset()
// empties it. Use events_of() for a copy that stays as it is.
const std::vector<Event> &events() {
  Guard g;
  return st().events;
}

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

std::vector<Frame> frames() {
  Guard g;
  std::vector<Frame> out;
  for (const auto &e : st().events) {
    if (!e.on_node) continue;
    // The request number encodes the transfer count, so only single-transfer messages match; mode
    // and speed ioctls are passed over.
    if (e.kind == EventKind::Ioctl && e.request == SPI_IOC_MESSAGE(1)) {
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

int open_node_count() {
  Guard g;
  return static_cast<int>(st().open.size());
}

std::string hex(const std::vector<uint8_t> &bytes) {
  Guard g;
  return hex_bytes(bytes.data(), bytes.size());
}

}  // namespace nolusim
