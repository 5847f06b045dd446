// Counting, for NOLU_SIM_COUNT: what the program did in each transmit of
// the module and around it, as lines of the exit report. A transmit runs
// from the module's log line "Nolu Consumer IR Transmit\n" (tag
// "ConsumerIrHal") to the end of the first sleep after it; the lines
// count the recorded calls by kind in each transmit, before the first and
// after each, and the heap allocations made meanwhile outside the
// stand-in. The allocation count is noted as each event is recorded (by
// the guard, as it lets go), since the allocator has no place in the
// event list.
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

const std::vector<Event> *g_events = nullptr;
// The allocation count as each event was noted, by the event's index.
std::vector<uint64_t> g_alloc_at;

enum Stdio { kFread, kFflush };

// A stdio call, made after the first `at` events were recorded.
struct StdioCall {
  size_t at;
  Stdio call;
};
std::vector<StdioCall> g_stdio;

bool transmit_start(const Event &e) {
  return e.kind == EventKind::Log && e.tag == "ConsumerIrHal" &&
         e.text == "Nolu Consumer IR Transmit\n";
}

// What happened in one stretch of the run.
struct Counts {
  uint64_t allocations = 0;
  int open = 0, node_open = 0, close = 0, node_close = 0, ioctl = 0, write = 0,
      read = 0, sleep = 0, log = 0, config_open = 0, config_close = 0,
      fread = 0, fflush = 0;
  std::vector<unsigned long> ioctls;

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
        ioctls.push_back(e.request);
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

void print(FILE *out, const std::string &what, const Counts &c) {
  if (alloc_tracking())
    fprintf(out, "nolu sim: count %s: allocations %llu", what.c_str(),
            static_cast<unsigned long long>(c.allocations));
  else
    fprintf(out,
            "nolu sim: count %s: allocations not counted (a sanitizer owns "
            "the allocator)",
            what.c_str());
  fprintf(out,
          ", open %d (%d on a node), close %d (%d on a node), ioctl %d, "
          "write %d, read %d, sleep %d, log %d, config-open %d, "
          "config-close %d, fread %d, fflush %d; ioctl requests:",
          c.open, c.node_open, c.close, c.node_close, c.ioctl, c.write, c.read,
          c.sleep, c.log, c.config_open, c.config_close, c.fread, c.fflush);
  for (unsigned long r : c.ioctls) fprintf(out, " 0x%lx", r);
  fprintf(out, "%s\n", c.ioctls.empty() ? " none" : "");
}

}  // namespace

void note_stdio(Stdio call) {
  Guard g;
  g_stdio.push_back({g_events->size(), call});
}

void start_counting(State &state) {
  g_events = &state.events;
  g_counting = true;
}

void note_events() {
  const size_t n = g_events->size();
  if (n < g_alloc_at.size()) g_alloc_at.resize(n);  // the events cleared
  while (g_alloc_at.size() < n) g_alloc_at.push_back(alloc_count());
}

void report_counts(FILE *out) {
  note_events();
  const std::vector<Event> &events = *g_events;
  // Each transmit: [first, last] event indices.
  struct Window {
    size_t first, last;
    bool slept;
  };
  std::vector<Window> windows;
  for (size_t i = 0; i < events.size(); ++i) {
    if (!transmit_start(events[i])) continue;
    Window w{i, events.size() - 1, false};
    for (size_t j = i + 1; j < events.size(); ++j) {
      if (transmit_start(events[j])) {
        w.last = j - 1;
        break;
      }
      if (events[j].kind == EventKind::Sleep) {
        w.last = j;
        w.slept = true;
        break;
      }
    }
    windows.push_back(w);
    i = w.last;
  }
  // The stretches in order: before the first transmit, then each transmit
  // and what follows it. Each covers the events [from, to) and the stdio
  // calls made after `lo` to `hi` events, with the allocations from
  // `allocs_from` to `allocs_to`.
  auto allocs_at = [&](size_t index) {
    return index < g_alloc_at.size() ? g_alloc_at[index] : alloc_count();
  };
  auto stretch = [&](const std::string &what, size_t from, size_t to, size_t lo,
                     size_t hi, uint64_t allocs_from, uint64_t allocs_to) {
    Counts c;
    c.allocations = allocs_to - allocs_from;
    for (size_t i = from; i < to; ++i) c.add(events[i]);
    for (const StdioCall &s : g_stdio)
      if (s.at >= lo && s.at <= hi) ++(s.call == kFread ? c.fread : c.fflush);
    print(out, what, c);
  };
  const size_t end = events.size();
  if (windows.empty()) {
    stretch("without a transmit", 0, end, 0, SIZE_MAX, 0, alloc_count());
    return;
  }
  stretch("before transmit 1", 0, windows[0].first, 0, windows[0].first, 0,
          allocs_at(windows[0].first));
  for (size_t k = 0; k < windows.size(); ++k) {
    const Window &w = windows[k];
    const std::string n = std::to_string(k + 1);
    stretch("in transmit " + n + (w.slept ? "" : " (no sleep ended it)"),
            w.first, w.last + 1, w.first + 1, w.last, allocs_at(w.first),
            allocs_at(w.last));
    const bool last = k + 1 == windows.size();
    const size_t next = last ? end : windows[k + 1].first;
    stretch("after transmit " + n, w.last + 1, next, w.last + 1,
            last ? SIZE_MAX : next, allocs_at(w.last),
            last ? alloc_count() : allocs_at(next));
  }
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
