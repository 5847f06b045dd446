// The stand-in's shared state, internal to the stand-in (tests include
// nolu_sim.h): the nodes and their open descriptors, the event list, the
// armed faults, the configuration, and the node types that serve the calls
// on a descriptor. Each part of the stand-in has its own file:
//   real.h         forwarding to the real libc
//   state.cpp      the state and the guard, and small helpers
//   record.cpp     the event recorder and fault arming
//   node.cpp       open and close, and the calls on a node's descriptor
//   spidev.cpp     the spidev node type
//   i2c_dev.cpp    the i2c-dev node type
//   sleep.cpp      the sleep calls
//   config_file.cpp  serving the configuration file
//   environment.cpp  set-up from NOLU_SIM_* and the exit report
//   remote.cpp     the remote played from the environment: the echo file
//                  and the receiver's distortion
//   trace.cpp      the bus trace, one line per frame
//   control.cpp    the test control API of nolu_sim.h
//   log.cpp        capture of the platform log
//   alloc.cpp      allocation counting and failure
//   count.cpp      what each transmit did, for the exit report
#ifndef NOLU_SIM_STATE_H
#define NOLU_SIM_STATE_H

#include <fcntl.h>
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nolu_sim.h"

#define NOLU_SIM_EXPORT extern "C" __attribute__((visibility("default")))

// Nothing here is part of the library's interface.
#pragma GCC visibility push(hidden)

namespace nolusim {
namespace internal {

// Depth of stand-in code on this thread's stack: calls made while it is
// above zero come from the stand-in itself and go straight to libc. Per
// thread, so that another thread's calls are still modelled meanwhile.
extern __thread int g_depth __attribute__((tls_model("initial-exec")));
struct Depth {
  Depth() { ++g_depth; }
  ~Depth() { --g_depth; }
};

// The one lock around the state. Recursive, since interposed calls nest
// (a test's control call, the module's calls under a log line...).
std::recursive_mutex &state_lock();

// Counting of what happens in each transmit (count.cpp, NOLU_SIM_COUNT):
// on while it is asked for; notes the allocation count at each event
// recorded since it last looked.
extern bool g_counting;
void note_events();

// Held by every piece of stand-in code that touches the state. Every event
// is recorded under one, so that as it lets go counting notes the events.
struct Guard {
  ~Guard() {
    if (g_counting) note_events();
  }
  std::unique_lock<std::recursive_mutex> lock{state_lock()};
  Depth depth;
};

struct NodeType;

struct Node {
  std::string path;
  const NodeType *type;
  std::unique_ptr<Chip> chip;
  size_t spi_bufsiz = kSpidevBufsiz;  // spidev's transfer limit
};

// One open descriptor of a node.
struct OpenNode {
  Node *node = nullptr;
  int access = O_RDWR;
  SpiLine line;
  int i2c_address = -1;
};

struct Fault {
  Call call;
  unsigned long request = 0;
  int countdown = 1;
  int times = 1;
  int err = 5;  // EIO
  bool is_short = false;
  long count = 0;
  uint64_t remaining_us = 0;
};

// An open configuration stream.
struct Stream {
  FILE *file = nullptr;
  std::unique_ptr<char[]> text;    // what it reads, as long as it is open
  std::unique_ptr<char[]> buffer;  // its stdio buffer
};

struct State {
  std::vector<Event> events;
  std::vector<std::unique_ptr<Node>> nodes;
  std::map<int, OpenNode> open;
  bool config_present = false;
  std::string config;
  std::vector<Stream> streams;
  std::vector<Fault> faults;
  bool real_sleep = true;
  FILE *log_to = nullptr;     // where log lines are copied to, if anywhere
  FILE *report_to = nullptr;  // where the exit report goes, if anywhere
  std::string config_file;    // served in place of the configuration text
  FILE *trace_to = nullptr;   // where bus frames are traced, if anywhere
};

// The state, set up from the environment on first use. Callers hold a
// Guard.
State &st();
void setup_from_environment(State &state);

Chip &new_node(State &state, const std::string &path, Bus bus);
Node *find_node(const char *path);
OpenNode *find_open(int fd);

// A whole number from least to most, all of the text in decimal digits.
bool whole(const std::string &text, unsigned long least, unsigned long most,
           unsigned long *value);
// Writes all n bytes, calling write() again after a partial write; false
// when a write fails (errno says why) or writes nothing.
bool write_all(int fd, const char *p, size_t n);

// The fault that fires on this call, if any; every armed fault of the kind
// counts the call.
Fault *fires(Call call, unsigned long request = 0);
void record(Event e);
// Records a call's event with its result and errno, and hands the result
// back to the caller with errno as the call left it.
long finish(Event &e, long result, int err);

// What a node of one bus does with the calls on its descriptors. Each
// returns -1 with errno set on failure.
struct NodeType {
  // An ioctl, its scalar already decoded into e.value; SPI transfers fill
  // e.transfer, e.out and e.in.
  int (*ioctl)(OpenNode &on, Event &e, unsigned long request, void *arg);
  // The scalar of a request of this type as the record shows it; false for
  // a request the type does not know.
  bool (*decode)(unsigned long request, void *arg, uint64_t *value);
  // 0 when a read or write of `len` bytes may reach the chip, else the
  // errno it fails with (before any armed fault counts it).
  int (*admits)(const OpenNode &on, size_t len);
  void (*write)(Chip &chip, const uint8_t *bytes, size_t len);
  void (*read)(Chip &chip, uint8_t *bytes, size_t len);
};
extern const NodeType kSpidev;
extern const NodeType kI2cDev;

// The remote played from the environment (remote.cpp). What a receiver
// delivers of a code: marks `mark_us` longer, spaces as much shorter, marks
// that then touch merged into one.
std::vector<uint32_t> distort(const std::vector<uint32_t> &durations_us,
                              uint32_t mark_us);
// Each emission goes to `file` and each learning start receives the code in
// it, distorted by `mark_us`: a transmitter held against the receiver, also
// across processes.
void echo_through(Chip &chip, const std::string &file, uint32_t mark_us);
// "HZ:D1,D2,..." as NOLU_SIM_REMOTE and the echo file hold a code: whole
// numbers, each at least `least`.
bool parse_code(const std::string &text, unsigned long least,
                uint32_t *carrier_hz, std::vector<uint32_t> *durations_us);

// The bus trace (trace.cpp): the line for a recorded event that put a frame
// on a node's bus, written to State::trace_to.
void trace(const Event &e);
// The bytes in hex, two digits each, one blank between them.
std::string hex_bytes(const uint8_t *bytes, size_t len);

// Allocation counting (alloc.cpp).
void reset_allocations();
void arm_allocation_failure(int nth, int err, int times);

// Counting (count.cpp): starts noting, from the events recorded so far on;
// the report's lines for it.
void start_counting(State &state);
void report_counts(FILE *out);

}  // namespace internal
}  // namespace nolusim

#pragma GCC visibility pop

#endif
