// What the host binder library shares between its parts: creating a local
// binder object for an interface descriptor.
#ifndef NOLU_PLATFORM_BINDER_HOST_BINDER_H
#define NOLU_PLATFORM_BINDER_HOST_BINDER_H

#include <android/binder_ibinder.h>

namespace host_binder {

// A binder object with one strong reference, for the interface named by the
// descriptor (kept, not copied: generated descriptors are static).
AIBinder *new_local(const char *descriptor);

}  // namespace host_binder

#endif
