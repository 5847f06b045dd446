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
//   stat.cpp       stat() and access() of the nodes
//   sleep.cpp      the sleep calls
//   config_file.cpp  serving the configuration file
//   environment.cpp  set-up from NOLU_SIM_*
//   report.cpp     the report, written as the run goes and at exit
//   remote.cpp     the remote played from the environment: its codes, the
//                  echo file and the receiver's distortion
//   trace.cpp      the bus trace, one line per call on a node (trace.h)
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
// on while it is asked for.
extern bool g_counting;

// Whether an emission is on the air with its end not yet reported
// (report.cpp); the report is brought up to date whenever the stand-in
// lets go of its state.
extern bool g_on_air;
void report_ended_emissions();

// Held by every piece of stand-in code that touches the state.
struct Guard {
  ~Guard() {
    if (g_on_air) report_ended_emissions();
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
  // spidev: the SPI device's line settings, shared by its descriptors and
  // kept between opens; they start as the board's device tree leaves them.
  SpiLine line{0, 0, 8, kSpidevDefaultSpeedHz};
};

// One open descriptor of a node.
struct OpenNode {
  Node *node = nullptr;
  int access = O_RDWR;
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
  // Kept from a test's first reset() on, for it to read; a run set up from
  // the environment keeps none (what it reports is written as it happens).
  bool keep_events = false;
  std::vector<Event> events;
  std::vector<std::unique_ptr<Node>> nodes;
  std::map<int, OpenNode> open;
  bool config_present = false;
  std::string config;
  std::vector<Stream> streams;
  std::vector<Fault> faults;
  bool real_sleep = true;
  FILE *log_to = nullptr;     // where log lines are copied to, if anywhere
  FILE *report_to = nullptr;  // where the report goes, if anywhere
  std::string report_name;    // as NOLU_SIM_REPORT gives it
  std::string config_file;    // served in place of the configuration text
  FILE *trace_to = nullptr;   // where bus frames are traced, if anywhere
};

// The state, set up from the environment on first use. Callers hold a
// Guard.
State &st();
void setup_from_environment(State &state);
// Stops the program for a setting it cannot run with: one line "nolu sim:
// WHAT" on standard error, exit status 125 (as env and timeout do when
// they themselves fail).
[[noreturn]] void refuse(const std::string &what);

Chip &new_node(State &state, const std::string &path, Bus bus);
Node *find_node(const char *path);
OpenNode *find_open(int fd);

// A whole number from least to most, all of the text in decimal digits.
bool whole(const std::string &text, unsigned long least, unsigned long most,
           unsigned long *value);
// Writes all n bytes, calling write() again after a partial write; false
// when a write fails (errno says why) or writes nothing.
bool write_all(int fd, const char *p, size_t n);
// One line "nolu sim: WHAT" on standard error, for what goes wrong while
// the program runs.
void say(const std::string &what);

// The files the stand-in reads whole (the configuration file, the echo
// file, the remote's codes) hold at most this much: far more than any of
// them needs (a code of the whole data buffer is some 20 kB of text).
constexpr size_t kMaxFileBytes = 1u << 20;
constexpr const char *kMaxFileText = "1 MiB";
enum class FileRead { Read, TooLarge, Failed };
// The whole of a file of at most kMaxFileBytes; Failed leaves errno saying
// why.
FileRead read_whole(const std::string &path, std::string *text);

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
// The echo file: an emission written to `file`, and each learning start
// receiving the code in it, distorted by `mark_us`: a transmitter held
// against the receiver, also across processes.
void write_echo(const std::string &file, const Emission &e);
void receive_echo(Chip &chip, const std::string &file, uint32_t mark_us);
// "HZ:D1,D2,..." as NOLU_SIM_REMOTE and the echo file hold a code: whole
// numbers, each at least `least`.
bool parse_code(const std::string &text, unsigned long least,
                uint32_t *carrier_hz, std::vector<uint32_t> *durations_us);

// A code a remote sends.
struct RemoteCode {
  uint32_t carrier_hz = 0;
  std::vector<uint32_t> durations_us;
};
// The codes of a file of one code a line in NOLU_SIM_REMOTE's form; false
// with what is wrong (its line named as FILE:LINE) in *problem.
bool read_remote_codes(const std::string &file, std::vector<RemoteCode> *codes,
                       std::string *problem);
// Each learning start of `chip` receives the next of `codes` in turn, the
// first again after the last.
void play_remote(Chip &chip, std::vector<RemoteCode> codes);

// The report (report.cpp), written to State::report_to as things happen:
// an emission as it starts and as its time has passed, a stop or the exit
// that cut it short; each note of the chip.
void report_emission(const Node &node, const Emission &e);
void report_stop(const Node &node);
void report_note(const Node &node, const std::string &note);
// The lines at exit, and the counting's last.
void report_exit();
// A line of the report, whole; a failed write is said once.
void report_line(const std::string &line);
// Forget the emissions on the air: the nodes they were on are gone (a
// test's reset), or they are another process's (a child after fork()).
void forget_emissions_on_air();

// The bus trace, written to State::trace_to, and the pass-through of a real
// node: trace.h.
// The bytes in hex, two digits each, one blank between them.
std::string hex_bytes(const uint8_t *bytes, size_t len);

// Allocation counting (alloc.cpp).
void reset_allocations();
void arm_allocation_failure(int nth, int err, int times);

// Counting (count.cpp): starts counting; each recorded event and the end
// of the run, whose stretches it writes to the report as they end; a
// child after fork() counts its own calls from the fork on.
void start_counting();
void count_event(const Event &e);
void finish_counting();
void restart_counting_in_child();

// Fork (state.cpp, alloc.cpp): every lock of the stand-in is taken before
// a fork() and let go in both processes after it, so that a child of a
// program with several threads finds none held by a thread it does not
// have.
void lock_allocations_for_fork();
void unlock_allocations_after_fork(bool child);

}  // namespace internal
}  // namespace nolusim

#pragma GCC visibility pop

#endif
