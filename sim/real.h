// Forwarding to the real libc: REAL(name) is the next definition of `name`
// after the stand-in's own, looked up once.
#ifndef NOLU_SIM_REAL_H
#define NOLU_SIM_REAL_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#pragma GCC visibility push(hidden)

namespace nolusim {
namespace internal {

template <typename F>
F next(const char *name) {
  void *sym = dlsym(RTLD_NEXT, name);
  if (!sym) {
    fprintf(stderr, "nolu sim: libc has no %s\n", name);
    abort();
  }
  return reinterpret_cast<F>(sym);
}

}  // namespace internal
}  // namespace nolusim

#pragma GCC visibility pop

#define REAL(name)                                                        \
  ([] {                                                                   \
    static auto fn = ::nolusim::internal::next<decltype(&::name)>(#name); \
    return fn;                                                            \
  }())

#endif
