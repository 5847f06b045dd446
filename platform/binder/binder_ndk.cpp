// The host binder library: call statuses, binder objects with a strong
// count, a service registry local to the process and a thread pool that
// only waits. There is no binder driver on a host; a service started here
// registers, says so on stderr and waits until it is stopped.
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_status.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "host_binder.h"

// Allocated in new_status and freed in AStatus_delete; the text AStatus_getMessage returns lives
// inside it and ends with it.
struct AStatus {
  binder_exception_t exception = EX_NONE;
  int32_t service_specific = 0;
  std::string message;
};

struct AIBinder {
  // Starts at 1 for the creator, whose reference SpAIBinder's pointer constructor takes over
  // without counting again.
  std::atomic<int> strong{1};
  const char *descriptor = "";
};

namespace {

// Every status constructor below ends here, so the rule that the service-specific value is 0 for
// any other exception is kept in one place.
AStatus *new_status(binder_exception_t exception, int32_t service_specific,
                    const char *message) {
  auto *status = new AStatus;
  status->exception = exception;
  status->service_specific =
      exception == EX_SERVICE_SPECIFIC ? service_specific : 0;
  // A std::string must not be assigned a null pointer; without a message the text stays empty.
  if (message != nullptr) status->message = message;
  return status;
}

const char *exception_name(binder_exception_t exception) {
  switch (exception) {
    case EX_NONE: return "EX_NONE";
    case EX_ILLEGAL_ARGUMENT: return "EX_ILLEGAL_ARGUMENT";
    case EX_ILLEGAL_STATE: return "EX_ILLEGAL_STATE";
    case EX_UNSUPPORTED_OPERATION: return "EX_UNSUPPORTED_OPERATION";
    case EX_SERVICE_SPECIFIC: return "EX_SERVICE_SPECIFIC";
    default: return "exception";
  }
}

// The mutex guards all the other fields. Each binder in the map holds one strong reference owned
// by the registry.
struct Registry {
  std::mutex mutex;
  std::map<std::string, AIBinder *> services;
  uint32_t max_threads = 15;
  bool max_threads_set = false;
};

Registry &registry() {
  // Allocated once and never deleted, so it stays usable while static objects are being destroyed
  // at exit.
  static Registry *r = new Registry;
  return *r;
}

}  // namespace

extern "C" {

AStatus *AStatus_newOk(void) { return new_status(EX_NONE, 0, nullptr); }

AStatus *AStatus_fromExceptionCode(binder_exception_t exception) {
  return new_status(exception, 0, nullptr);
}

AStatus *AStatus_fromExceptionCodeWithMessage(binder_exception_t exception,
                                              const char *message) {
  return new_status(exception, 0, message);
}

AStatus *AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
  return new_status(EX_SERVICE_SPECIFIC, serviceSpecific, nullptr);
}

AStatus *AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                     const char *message) {
  return new_status(EX_SERVICE_SPECIFIC, serviceSpecific, message);
}

bool AStatus_isOk(const AStatus *status) {
  return status->exception == EX_NONE;
}

binder_exception_t AStatus_getExceptionCode(const AStatus *status) {
  return status->exception;
}

int32_t AStatus_getServiceSpecificError(const AStatus *status) {
  return status->service_specific;
}

const char *AStatus_getMessage(const AStatus *status) {
  return status->message.c_str();
}

// Builds the text in parts: service-specific error 5 with the message "busy" gives
// "EX_SERVICE_SPECIFIC (-8): 5: 'busy'". An empty message leaves out the quoted part, and EX_NONE
// ignores any message.
const char *AStatus_getDescription(const AStatus *status) {
  std::string text;
  if (status->exception == EX_NONE) {
    text = "No error";
  } else {
    text = std::string(exception_name(status->exception)) + " (" +
           std::to_string(status->exception) + ")";
    if (status->exception == EX_SERVICE_SPECIFIC)
      text += ": " + std::to_string(status->service_specific);
    if (!status->message.empty()) text += ": '" + status->message + "'";
  }
  // The copy comes from malloc, which is why AStatus_deleteDescription uses free and not delete.
  return strdup(text.c_str());
}

void AStatus_deleteDescription(const char *description) {
  free(const_cast<char *>(description));
}

void AStatus_delete(AStatus *status) { delete status; }

void AIBinder_incStrong(AIBinder *binder) {
  // Relaxed order is enough because the caller already holds a reference, so the object cannot go
  // away during the call.
  binder->strong.fetch_add(1, std::memory_order_relaxed);
}

void AIBinder_decStrong(AIBinder *binder) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order makes other owners' earlier writes visible before the delete.
  if (binder->strong.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete binder;
}

binder_status_t AServiceManager_addService(AIBinder *binder,
                                           const char *instance) {
  if (binder == nullptr || instance == nullptr || *instance == '\0')
    return -EINVAL;
  Registry &r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  // The new reference is taken before the old one is dropped. If the same binder is registered
  // again while only the registry holds it, the count goes 1, 2, 1; the other order would reach 0
  // and delete it.
  AIBinder_incStrong(binder);
  // A name not seen before gets a null slot; a known name has its binder replaced, not refused.
  AIBinder *&slot = r.services[instance];
  if (slot != nullptr) AIBinder_decStrong(slot);
  slot = binder;
  return STATUS_OK;
}

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
  Registry &r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  // Only the first call sets the limit; later ones return false and change nothing.
  if (r.max_threads_set) return false;
  r.max_threads = numThreads;
  r.max_threads_set = true;
  return true;
}

// The inner block releases the registry's mutex before the endless wait, so other threads can
// still register services.
void ABinderProcess_joinThreadPool(void) {
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    std::string names;
    for (const auto &service : r.services)
      names += (names.empty() ? "" : ", ") + service.first + " (" +
               service.second->descriptor + ")";
    fprintf(stderr,
            "host binder: serving %s on the calling thread, thread pool "
            "max %u; no binder driver on this host, waiting until "
            "stopped\n",
            names.empty() ? "nothing" : names.c_str(), r.max_threads);
    fflush(stderr);
  }
  // pause returns after a signal handler has run, so the loop goes back to waiting.
  for (;;) pause();
}

}  // extern "C"

namespace host_binder {

AIBinder *new_local(const char *descriptor) {
  auto *binder = new AIBinder;
  binder->descriptor = descriptor;
  return binder;
}

}  // namespace host_binder
