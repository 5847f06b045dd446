// Counting, for NOLU_SIM_COUNT: what the program did in each transmit of
// the module and around it, as lines of the report. A transmit runs from
// the module's log line "Nolu Consumer IR Transmit\n" (tag
// "ConsumerIrHal") to the end of the first sleep after it; the lines
// count the recorded calls by kind in each transmit, before the first and
// after each, and the heap allocations made meanwhile outside the
// stand-in. Each stretch is counted as its events are recorded and its
// line written as it ends, so that only the stretch in progress is held.
//
// libc's stdio makes its system calls inside libc, out of the stand-in's
// reach; so that a program's own reading of a file and writing of its
// output can be placed too, counting also notes the calls to fread and
// fflush (each passed on to libc unchanged).
#include <stdio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "real.h"
#include "state.h"

namespace nolusim {
namespace internal {

bool g_counting = false;

namespace {

// The ioctl requests a line lists; the rest of a stretch's are counted.
constexpr size_t kListedIoctls = 4096;

enum Stdio { kFread, kFflush };

bool transmit_start(const Event &e) {
  return e.kind == EventKind::Log && e.tag == "ConsumerIrHal" &&
         e.text == "Nolu Consumer IR Transmit\n";
}

// What happened in one stretch of the run.
struct Counts {
  int open = 0, node_open = 0, close = 0, node_close = 0, ioctl = 0, write = 0,
      read = 0, sleep = 0, log = 0, config_open = 0, config_close = 0,
      fread = 0, fflush = 0;
  std::vector<unsigned long> ioctls;
  uint64_t unlisted_ioctls = 0;

  void add(const Event &e) {
    switch (e.kind) {
      case EventKind::Open:
        ++open;
        if (e.on_node) ++node_open;
        break;
      case EventKind::Close:
        ++close;
        if (e.on_node) ++node_close;
        break;
      case EventKind::Ioctl:
        ++ioctl;
        if (ioctls.size() < kListedIoctls)
          ioctls.push_back(e.request);
        else
          ++unlisted_ioctls;
        break;
      case EventKind::Write: ++write; break;
      case EventKind::Read: ++read; break;
      case EventKind::Sleep: ++sleep; break;
      case EventKind::Log: ++log; break;
      case EventKind::ConfigOpen: ++config_open; break;
      case EventKind::ConfigClose: ++config_close; break;
    }
  }
};

void print(const std::string &what, const Counts &c, uint64_t allocations) {
  char text[512];
  std::string line;
  if (alloc_tracking()) {
    snprintf(text, sizeof text, "nolu sim: count %s: allocations %llu",
             what.c_str(), static_cast<unsigned long long>(allocations));
    line = text;
  } else {
#ifdef __GLIBC__
    line = "nolu sim: count " + what +
           ": allocations not counted (a sanitizer owns the allocator)";
#else
    line = "nolu sim: count " + what +
           ": allocations not counted (the C library's allocator is not "
           "interposed)";
#endif
  }
  snprintf(text, sizeof text,
           ", open %d (%d on a node), close %d (%d on a node), ioctl %d, "
           "write %d, read %d, sleep %d, log %d, config-open %d, "
           "config-close %d, fread %d, fflush %d; ioctl requests:",
           c.open, c.node_open, c.close, c.node_close, c.ioctl, c.write, c.read,
           c.sleep, c.log, c.config_open, c.config_close, c.fread, c.fflush);
  line += text;
  for (unsigned long r : c.ioctls) {
    snprintf(text, sizeof text, " 0x%lx", r);
    line += text;
  }
  if (c.ioctls.empty()) line += " none";
  if (c.unlisted_ioctls)
    line += " (and " + std::to_string(c.unlisted_ioctls) + " more)";
  report_line(line + "\n");
}

// The stretch in progress.
enum class Place { Before, In, After };
Place g_place = Place::Before;
int g_transmits = 0;
Counts g_counts;
uint64_t g_allocs_from = 0;  // the allocation count as the stretch began
uint64_t g_allocs_at_last_event = 0;
// fread and fflush since the last event: a transmit that no sleep ended
// ends at its last event, and leaves these to the stretch after it.
int g_freads_since_event = 0, g_fflushes_since_event = 0;

void take_stdio_calls(Counts *c) {
  c->fread += g_freads_since_event;
  c->fflush += g_fflushes_since_event;
  g_freads_since_event = g_fflushes_since_event = 0;
}

// Writes the stretch in progress as `what`, its allocations up to `allocs`,
// and begins the next one at `place` from there.
void end_stretch(const std::string &what, uint64_t allocs, Place place) {
  print(what, g_counts, allocs - g_allocs_from);
  g_counts = Counts{};
  g_allocs_from = allocs;
  g_place = place;
}

std::string nth(int n) { return " " + std::to_string(n); }

// A transmit that no sleep ended: it ends at its last event, and the
// stretch after it holds what came after that.
void end_unslept_transmit() {
  end_stretch("in transmit" + nth(g_transmits) + " (no sleep ended it)",
              g_allocs_at_last_event, Place::After);
  take_stdio_calls(&g_counts);
}

}  // namespace

void note_stdio(Stdio call) {
  Guard g;
  ++(call == kFread ? g_freads_since_event : g_fflushes_since_event);
}

void start_counting() {
  g_counting = true;
  // The first stretch holds the allocations from the program's start on.
  g_allocs_from = 0;
  g_allocs_at_last_event = alloc_count();
}

void count_event(const Event &e) {
  const uint64_t allocs = alloc_count();
  if (transmit_start(e)) {
    if (g_place == Place::In) end_unslept_transmit();
    take_stdio_calls(&g_counts);
    end_stretch(g_place == Place::Before ? std::string("before transmit 1")
                                         : "after transmit" + nth(g_transmits),
                allocs, Place::In);
    ++g_transmits;
    g_counts.add(e);
    g_allocs_at_last_event = allocs;
    return;
  }
  take_stdio_calls(&g_counts);
  g_counts.add(e);
  g_allocs_at_last_event = allocs;
  if (g_place == Place::In && e.kind == EventKind::Sleep)
    end_stretch("in transmit" + nth(g_transmits), allocs, Place::After);
}

void finish_counting() {
  if (g_transmits == 0) {
    take_stdio_calls(&g_counts);
    end_stretch("without a transmit", alloc_count(), Place::Before);
    return;
  }
  if (g_place == Place::In) end_unslept_transmit();
  take_stdio_calls(&g_counts);
  end_stretch("after transmit" + nth(g_transmits), alloc_count(), Place::After);
}

void restart_counting_in_child() {
  if (!g_counting) return;
  g_counts = Counts{};
  g_freads_since_event = g_fflushes_since_event = 0;
  g_allocs_from = g_allocs_at_last_event = alloc_count();
}

}  // namespace internal
}  // namespace nolusim

using namespace nolusim::internal;

NOLU_SIM_EXPORT size_t fread(void *to, size_t size, size_t n, FILE *f) {
  decltype(&fread) real;
  {
    Depth d;  // looking libc's up is the stand-in's own doing
    real = REAL(fread);
  }
  if (!g_depth && g_counting) note_stdio(kFread);
  return real(to, size, n, f);
}

NOLU_SIM_EXPORT int fflush(FILE *f) {
  decltype(&fflush) real;
  {
    Depth d;
    real = REAL(fflush);
  }
  if (!g_depth && g_counting) note_stdio(kFflush);
  return real(f);
}
