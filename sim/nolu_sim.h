// The chip stand-in: interposes the POSIX calls the IR module makes so that
// the unmodified module runs on a host. Link it into a test executable (it
// must come before libc in the link order, which the build arranges) or load
// it with LD_PRELOAD.
//
// What it does:
//  - serves the configuration file at its fixed path from a text set here;
//  - models spidev and i2c-dev nodes at registered paths, each with a chip
//    (sim/chip.h, sim/CHIP.md);
//  - captures the platform log;
//  - records every call in one ordered list of events, from the first
//    reset() on (a run set up from the environment keeps none);
//  - fails calls on request, by kind and occurrence.
// Everything else goes to the real libc.
// Calls may come from several threads at once: one lock serialises the
// stand-in's state, each call's event is recorded whole, and a real sleep
// or a call that libc serves does not hold it. What these functions return
// by reference (events(), chip()) is for reading once the other threads
// are done.
// Under LD_PRELOAD it is set up from the environment instead (NOLU_SIM_*,
// see sim/environment.cpp and the README).
#ifndef NOLU_SIM_NOLU_SIM_H
#define NOLU_SIM_NOLU_SIM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chip.h"

namespace nolusim {

constexpr const char *kConfigPath = "/system/etc/nolu_config";

enum class EventKind {
  Open,         // open() of any path: path, flags, result
  Close,        // close() of any descriptor: fd, result
  Ioctl,        // request, decoded value; SPI transfers fill `transfer`
  Write,        // write(): fd, bytes offered in `out`, result
  Read,         // read(): fd, bytes delivered in `in`, result
  Sleep,        // any sleep call: usec requested
  Log,          // __android_log_print: priority, tag, text
  ConfigOpen,   // fopen() of the configuration path: mode in `text`,
                // result 0 or -1
  ConfigClose,  // fclose() of the configuration stream
};

// Line settings of a spidev node.
struct SpiLine {
  uint8_t mode = 0;
  uint8_t lsb_first = 0;
  uint8_t bits_per_word = 0;
  uint32_t max_speed_hz = 0;
  bool operator==(const SpiLine &o) const {
    return mode == o.mode && lsb_first == o.lsb_first &&
           bits_per_word == o.bits_per_word && max_speed_hz == o.max_speed_hz;
  }
};

// One SPI_IOC_MESSAGE(1) record as the caller filled it.
struct SpiTransfer {
  uint32_t len = 0;
  uint32_t speed_hz = 0;
  uint8_t bits_per_word = 0;
  uint8_t cs_change = 0;
  bool has_tx = false;
  bool has_rx = false;
  bool rx_is_tx = false;          // received bytes land in the transmit buffer
  bool other_fields_zero = true;  // delays, nbits, word delay, pad
  SpiLine line;                   // line settings in force at the transfer
};

struct Event {
  explicit Event(EventKind k = EventKind::Open) : kind(k) {}
  EventKind kind;
  bool on_node = false;  // the descriptor is one of the stand-in's nodes
  int fd = -1;
  long result = 0;
  int err = 0;  // errno when result < 0
  std::string path;
  int flags = 0;
  unsigned long request = 0;
  uint64_t value = 0;        // ioctl scalar argument; sleep in microseconds
  std::vector<uint8_t> out;  // bytes towards the chip
  std::vector<uint8_t> in;   // bytes from the chip
  SpiTransfer transfer;
  int priority = 0;
  std::string tag;
  std::string text;
};

// One bus transaction on a node, taken from the events.
struct Frame {
  enum Kind { SpiRead, SpiWrite, I2cWrite, I2cRead } kind;
  std::vector<uint8_t> out;  // clocked or written towards the chip
  std::vector<uint8_t> in;   // received (SPI with rx buffer, I2C read)
};

struct LogLine {
  int priority;
  std::string tag;
  std::string text;
  bool operator==(const LogLine &o) const {
    return priority == o.priority && tag == o.tag && text == o.text;
  }
};

enum class Call { Open, Ioctl, Write, Read, Sleep, Alloc, ConfigOpen };

// Forget everything: events, nodes, faults, configuration (missing).
// Sleeps return at once after a reset; set_real_sleep(true) restores them.
// Events are kept from the first reset on, until the next one or
// clear_events().
void reset();

void set_config(const std::string &text);
void remove_config();

// Registers a device node; its chip lives until the next reset.
Chip &add_node(const std::string &path, Bus bus);
// The kernel's spidev buffer size: the longest transfer a spidev node takes
// (SPI_IOC_MESSAGE, read or write); longer ones fail with EMSGSIZE. A test
// can give a registered spidev node another limit.
constexpr size_t kSpidevBufsiz = 4096;
// The SPI clock a spidev node starts with, as a board's device tree gives
// it (spi-max-frequency), until SPI_IOC_WR_MAX_SPEED_HZ sets another.
constexpr uint32_t kSpidevDefaultSpeedHz = 1000000;
void set_spi_bufsiz(const std::string &path, size_t bytes);
// The chip behind a registered node (the first one when path is empty).
Chip &chip(const std::string &path = "");

// The nth matching call from now on fails (nth counts from 1). A failing
// call returns -1 with `err`, except short transfers (below). `times` is how
// many consecutive matching calls fail, -1 for all.
void fail(Call call, int nth, int err = 5 /* EIO */, int times = 1);
// The nth ioctl with this request (0: any request) fails.
void fail_ioctl(unsigned long request, int nth, int err = 5, int times = 1);
// The nth write/read on a node moves only `count` bytes.
void short_write(int nth, long count);
void short_read(int nth, long count);
// The nth sleep is cut short by a signal, `remaining_us` before its end.
void interrupt_sleep(int nth, uint64_t remaining_us);

void set_real_sleep(bool real);

const std::vector<Event> &events();
void clear_events();
std::vector<Frame> frames();
std::vector<LogLine> logs();
// Events of one kind.
std::vector<Event> events_of(EventKind kind);
// Descriptors of the stand-in's nodes open right now.
int open_node_count();
// Heap allocations made outside the stand-in since the last reset.
uint64_t alloc_count();
// Whether allocations are counted and can be failed (with glibc, and not
// under a sanitizer that owns the allocator).
bool alloc_tracking();

// "02 08 00" for {0x02, 0x08, 0x00}.
std::string hex(const std::vector<uint8_t> &bytes);

}  // namespace nolusim

#endif
