// android.hardware.ir-service.nolu: serves IConsumerIr/default over the
// consumer-IR hardware module, on the main thread alone.
#define LOG_TAG "android.hardware.ir-service.nolu"

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <log/log.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "ConsumerIr.h"

int main() {
  std::string error;
  consumerir_device_t *device = nolu::openTransmitter(&error);
  if (device == nullptr) {
    // Serving without the module would report success for nothing sent.
    ALOGE("%s; not serving", error.c_str());
    return EXIT_FAILURE;
  }

  // The module takes one call at a time: no binder threads besides this one.
  ABinderProcess_setThreadPoolMaxThreadCount(0);

  std::shared_ptr<nolu::ConsumerIr> ir =
      ndk::SharedRefBase::make<nolu::ConsumerIr>(device);
  const std::string instance =
      std::string(nolu::ConsumerIr::descriptor) + "/default";
  const binder_status_t status =
      AServiceManager_addService(ir->asBinder().get(), instance.c_str());
  if (status != STATUS_OK) {
    ALOGE("cannot register %s with the service manager (%d); not serving",
          instance.c_str(), status);
    return EXIT_FAILURE;
  }
  ALOGI("serving %s", instance.c_str());

  ABinderProcess_joinThreadPool();
  return EXIT_FAILURE;  // joinThreadPool does not return
}
