// Allocation counting and failure. It stays free of any library state and
// of the stand-in's lock, since the allocator is reached from everywhere:
// the count is atomic, and an armed failure has a small lock of its own,
// taken only while one is armed. Under a sanitizer that owns the allocator
// allocations are neither counted nor failed.
//
// The stand-in's malloc, calloc and realloc forward to glibc's own entry
// points (__libc_malloc and the others), which reach the allocator without
// coming back through the interposed names. Bionic has no such entry points:
// built against it (on the device) the stand-in leaves the allocator alone,
// and allocations are neither counted nor failed there either
// (alloc_tracking() says so).
#include <errno.h>
#include <stddef.h>

#include <atomic>
#include <mutex>
#include <new>

#include "state.h"

// gcc and clang say in their own ways that a sanitizer that owns the
// allocator (AddressSanitizer, ThreadSanitizer) is on.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NOLU_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NOLU_SIM_ASAN 1
#endif
#endif

// Whether the allocator is interposed: with glibc, and no sanitizer owns it.
#if defined(__GLIBC__) && !defined(NOLU_SIM_ASAN)
#define NOLU_SIM_ALLOCATOR 1
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}
#endif

namespace nolusim {
namespace internal {
namespace {

std::atomic<uint64_t> g_allocs{0};
std::atomic<uint64_t> g_allocs_at_reset{0};
std::atomic<bool> g_alloc_armed{false};
std::mutex g_alloc_lock;
int g_alloc_countdown = 0;  // these three under g_alloc_lock
int g_alloc_times = 0;
int g_alloc_err = ENOMEM;

}  // namespace

void reset_allocations() {
  std::lock_guard<std::mutex> l(g_alloc_lock);
  g_alloc_times = 0;
  g_alloc_countdown = 0;
  g_alloc_armed = false;
  g_allocs_at_reset = g_allocs.load();
}

void lock_allocations_for_fork() { g_alloc_lock.lock(); }

void unlock_allocations_after_fork(bool child) {
  if (child)
    new (&g_alloc_lock) std::mutex;  // its owner is a thread of the parent
  else
    g_alloc_lock.unlock();
}

void arm_allocation_failure(int nth, int err, int times) {
  std::lock_guard<std::mutex> l(g_alloc_lock);
  g_alloc_countdown = nth;
  g_alloc_times = times;
  g_alloc_err = err;
  g_alloc_armed = times != 0;
}

namespace {

[[maybe_unused]] bool allocation_fails() {
  if (g_depth) return false;
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (!g_alloc_armed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> l(g_alloc_lock);
  if (g_alloc_times == 0) return false;
  if (g_alloc_countdown > 1) {
    --g_alloc_countdown;
    return false;
  }
  if (g_alloc_times > 0 && --g_alloc_times == 0) g_alloc_armed = false;
  errno = g_alloc_err;
  return true;
}

}  // namespace
}  // namespace internal

uint64_t alloc_count() {
  return internal::g_allocs.load() - internal::g_allocs_at_reset.load();
}

bool alloc_tracking() {
#ifdef NOLU_SIM_ALLOCATOR
  return true;
#else
  return false;
#endif
}

}  // namespace nolusim

#ifdef NOLU_SIM_ALLOCATOR
using nolusim::internal::allocation_fails;

NOLU_SIM_EXPORT void *malloc(size_t n) {
  return allocation_fails() ? nullptr : __libc_malloc(n);
}

NOLU_SIM_EXPORT void *calloc(size_t n, size_t size) {
  return allocation_fails() ? nullptr : __libc_calloc(n, size);
}

NOLU_SIM_EXPORT void *realloc(void *p, size_t n) {
  return allocation_fails() ? nullptr : __libc_realloc(p, n);
}
#endif
