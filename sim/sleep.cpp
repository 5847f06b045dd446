// The sleep calls: recorded, then either slept for real or returned at
// once (after a reset, until set_real_sleep(true)). A fault interrupts a
// sleep as a signal would.
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "real.h"
#include "state.h"

namespace nolusim {
namespace internal {
namespace {

// Returns 0 or -1 with errno, and the time left in *left_us on
// interruption. A real sleep lets go of the caller's guard meanwhile, so
// that other threads go on.
int do_sleep(Guard &g, uint64_t us, uint64_t *left_us,
             const timespec *real_req) {
  Event e{EventKind::Sleep};
  e.value = us;
  int r = 0;
  int err = 0;
  if (Fault *f = fires(Call::Sleep)) {
    r = -1;
    err = EINTR;
    *left_us = f->remaining_us < us ? f->remaining_us : us;
  } else if (st().real_sleep && real_req) {
    timespec left{};
    g.lock.unlock();
    r = REAL(nanosleep)(real_req, &left);
    const int slept = errno;
    g.lock.lock();
    errno = slept;
    if (r < 0) {
      err = errno;
      *left_us = static_cast<uint64_t>(left.tv_sec) * 1000000u +
                 static_cast<uint64_t>(left.tv_nsec) / 1000u;
    }
  }
  return static_cast<int>(finish(e, r, err));
}

uint64_t to_us(const timespec *t) {
  return static_cast<uint64_t>(t->tv_sec) * 1000000u +
         static_cast<uint64_t>(t->tv_nsec + 999) / 1000u;
}

timespec from_us(uint64_t us) {
  timespec t;
  t.tv_sec = static_cast<time_t>(us / 1000000u);
  t.tv_nsec = static_cast<long>(us % 1000000u) * 1000;
  return t;
}

}  // namespace
}  // namespace internal
}  // namespace nolusim

using namespace nolusim::internal;

NOLU_SIM_EXPORT int nanosleep(const timespec *req, timespec *rem) {
  if (g_depth) return REAL(nanosleep)(req, rem);
  Guard g;
  if (!req || req->tv_nsec < 0 || req->tv_nsec > 999999999 || req->tv_sec < 0) {
    errno = EINVAL;
    return -1;
  }
  uint64_t left = 0;
  int r = do_sleep(g, to_us(req), &left, req);
  if (r < 0 && errno == EINTR && rem) *rem = from_us(left);
  return r;
}

NOLU_SIM_EXPORT int clock_nanosleep(clockid_t clock, int flags,
                                    const timespec *req, timespec *rem) {
  if (g_depth) return REAL(clock_nanosleep)(clock, flags, req, rem);
  Guard g;
  if (!req) return EFAULT;
  uint64_t us;
  timespec rel = *req;
  if (flags & TIMER_ABSTIME) {
    timespec now{};
    clock_gettime(clock, &now);
    int64_t ns = (req->tv_sec - now.tv_sec) * 1000000000LL +
                 (req->tv_nsec - now.tv_nsec);
    if (ns < 0) ns = 0;
    rel.tv_sec = ns / 1000000000LL;
    rel.tv_nsec = ns % 1000000000LL;
  }
  us = to_us(&rel);
  uint64_t left = 0;
  int r = do_sleep(g, us, &left, &rel);
  if (r < 0) {
    int err = errno;
    if (err == EINTR && rem && !(flags & TIMER_ABSTIME)) *rem = from_us(left);
    return err;
  }
  return 0;
}

NOLU_SIM_EXPORT int usleep(useconds_t usec) {
  if (g_depth) return REAL(usleep)(usec);
  Guard g;
  uint64_t left = 0;
  timespec req = from_us(usec);
  return do_sleep(g, usec, &left, &req);
}

NOLU_SIM_EXPORT unsigned int sleep(unsigned int seconds) {
  if (g_depth) return REAL(sleep)(seconds);
  Guard g;
  uint64_t left = 0;
  const uint64_t us = uint64_t{seconds} * 1000000u;
  timespec req = from_us(us);
  if (do_sleep(g, us, &left, &req) < 0)
    return static_cast<unsigned>((left + 999999) / 1000000);
  return 0;
}
