// The event recorder and fault arming: every interposed call ends in one
// recorded event, and armed faults decide which calls fail. Each event goes
// to the counting as it is recorded (the calls on a node go to the bus
// trace from node.cpp, with what the trace shows of them); it is kept only
// for a test to read.
#include <errno.h>

#include "state.h"

namespace nolusim {
namespace internal {

Fault *fires(Call call, unsigned long request) {
  Fault *hit = nullptr;
  for (auto &f : st().faults) {
    if (f.call != call || f.times == 0) continue;
    if (call == Call::Ioctl && f.request != 0 && f.request != request) continue;
    if (f.countdown > 1) {
      --f.countdown;
      continue;
    }
    if (!hit) {
      hit = &f;
      if (f.times > 0) --f.times;
    }
  }
  return hit;
}

void record(Event e) {
  if (g_counting) count_event(e);
  if (st().keep_events) st().events.push_back(std::move(e));
}

long finish(Event &e, long result, int err) {
  e.result = result;
  e.err = err;
  record(std::move(e));
  errno = err;
  return result;
}

namespace {

void arm(const Fault &f) {
  Guard g;
  st().faults.push_back(f);
}

// A failure of the nth matching call from now on, for `times` calls.
void arm_failure(Call call, unsigned long request, int nth, int err,
                 int times) {
  Fault f;
  f.call = call;
  f.request = request;
  f.countdown = nth;
  f.err = err;
  f.times = times;
  arm(f);
}

void arm_short(Call call, int nth, long count) {
  Fault f;
  f.call = call;
  f.countdown = nth;
  f.is_short = true;
  f.count = count;
  arm(f);
}

}  // namespace
}  // namespace internal

using namespace internal;

void fail(Call call, int nth, int err, int times) {
  if (call == Call::Alloc)
    arm_allocation_failure(nth, err, times);
  else
    arm_failure(call, 0, nth, err, times);
}

void fail_ioctl(unsigned long request, int nth, int err, int times) {
  arm_failure(Call::Ioctl, request, nth, err, times);
}

void short_write(int nth, long count) { arm_short(Call::Write, nth, count); }
void short_read(int nth, long count) { arm_short(Call::Read, nth, count); }

void interrupt_sleep(int nth, uint64_t remaining_us) {
  Fault f;
  f.call = Call::Sleep;
  f.countdown = nth;
  f.err = EINTR;
  f.remaining_us = remaining_us;
  arm(f);
}

}  // namespace nolusim
