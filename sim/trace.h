// The bus trace and the pass-through, internal to the stand-in like
// state.h: what node.cpp hands the trace for each call on a node, the
// pass-through's nodes, and the settings both take from the environment.
//   trace.cpp   the trace: one line per call on a node, repeats collapsed
//   node.cpp    the calls on a node, modelled or passed through
#ifndef NOLU_SIM_TRACE_H
#define NOLU_SIM_TRACE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "state.h"

#pragma GCC visibility push(hidden)

namespace nolusim {
namespace internal {

// Set up from the environment (environment.cpp); callers hold a Guard.
struct Tracing {
  std::string name;  // DEST as NOLU_SIM_TRACE gives it (State::trace_to)
  // Lines start with the seconds since this CLOCK_MONOTONIC time, in
  // nanoseconds, when `stamps` is set.
  bool stamps = false;
  uint64_t since_ns = 0;
  // NOLU_SIM_STATUS, where a process says that its trace failed; -1 for
  // none.
  int status_fd = -1;
  // Pass-through (NOLU_SIM_REAL): the paths the configuration's
  // DEVICE_NAME lines give are real nodes, and the descriptors open on
  // them.
  bool real = false;
  std::set<std::string> real_names;
  std::map<int, std::string> real_open;
};
Tracing &tracing_state();

// One call on a node as the trace shows it, made from what the caller
// handed over and got back, so that a modelled node and a real one read
// alike.
constexpr size_t kTraceBytes = 65536;  // bytes of one call kept at most
struct TraceCall {
  EventKind kind = EventKind::Open;  // Open, Close, Ioctl, Write or Read
  int fd = -1;
  std::string path;    // Open
  int flags = 0;       // Open
  Bus bus = Bus::Spi;  // Open: the node's bus (I2C also once asked for)
  unsigned long request = 0;  // Ioctl
  bool has_value = false;     // Ioctl: the scalar passed or read back
  uint64_t value = 0;
  // SPI_IOC_MESSAGE(1), Write and Read: the bytes asked to move (`len`
  // in all, the first kTraceBytes of them kept) and those received.
  size_t len = 0;
  bool transfer_read = false;  // the spi_ioc_transfer could be read
  bool has_tx = false, has_rx = false;
  std::vector<uint8_t> out, in;
  long result = 0;
  int err = 0;
};
void trace(const TraceCall &call);
// Whether anything is traced: the details of a call are gathered only
// then.
bool tracing();
// Writes the count of a run of repeated lines still held back (at exit).
void trace_flush();
// "ENOENT (No such file or directory)", or "errno N (...)" for one
// without a name here.
std::string errno_text(int err);
// Copies n bytes at `from` in the caller's memory to `to`; false, with
// nothing read, where they are not all readable.
bool peek(const void *from, size_t n, void *to);

// Pass-through (node.cpp): the paths the configuration text's DEVICE_NAME
// lines give become the real nodes.
void learn_real_nodes(const std::string &config_text);

}  // namespace internal
}  // namespace nolusim

#pragma GCC visibility pop

#endif
