// Host stand-in for the platform's binder object header (NDK backend): the
// opaque binder object and its strong reference count.
#ifndef NOLU_PLATFORM_ANDROID_BINDER_IBINDER_H
#define NOLU_PLATFORM_ANDROID_BINDER_IBINDER_H

#include <android/binder_status.h>
#include <sys/cdefs.h>

__BEGIN_DECLS

struct AIBinder;
typedef struct AIBinder AIBinder;

void AIBinder_incStrong(AIBinder *binder);
void AIBinder_decStrong(AIBinder *binder);

__END_DECLS

#endif
