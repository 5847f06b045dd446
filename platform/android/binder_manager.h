// Host stand-in for the platform's service manager header (NDK backend).
#ifndef NOLU_PLATFORM_ANDROID_BINDER_MANAGER_H
#define NOLU_PLATFORM_ANDROID_BINDER_MANAGER_H

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <sys/cdefs.h>

__BEGIN_DECLS

// Registers the binder under the instance name ("<descriptor>/<instance>"):
// STATUS_OK on success. On a host there is no service manager: the binder is
// recorded in this process only.
binder_status_t AServiceManager_addService(AIBinder *binder,
                                           const char *instance);

__END_DECLS

#endif
