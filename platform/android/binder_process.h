// Host stand-in for the platform's binder thread-pool header (NDK backend).
#ifndef NOLU_PLATFORM_ANDROID_BINDER_PROCESS_H
#define NOLU_PLATFORM_ANDROID_BINDER_PROCESS_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/cdefs.h>

__BEGIN_DECLS

// Most threads the binder driver may start in this process besides the ones
// that join the pool; 0 leaves only the joining thread.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
// Makes the calling thread serve incoming calls; does not return. On a host
// there is no binder driver: it says what is registered on stderr and waits
// until the process is stopped.
void ABinderProcess_joinThreadPool(void);

__END_DECLS

#endif
