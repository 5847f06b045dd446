// The generated parts of android.hardware.ir.IConsumerIr that a service
// links (NDK backend), for hosts.
#include <aidl/android/hardware/ir/BnConsumerIr.h>
#include <aidl/android/hardware/ir/IConsumerIr.h>

#include "host_binder.h"

namespace aidl {
namespace android {
namespace hardware {
namespace ir {

const char *IConsumerIr::descriptor = "android.hardware.ir.IConsumerIr";

IConsumerIr::IConsumerIr() = default;
IConsumerIr::~IConsumerIr() = default;

BnConsumerIr::BnConsumerIr() = default;
BnConsumerIr::~BnConsumerIr() = default;

::ndk::SpAIBinder BnConsumerIr::createBinder() {
  return ::ndk::SpAIBinder(host_binder::new_local(descriptor));
}

}  // namespace ir
}  // namespace hardware
}  // namespace android
}  // namespace aidl
