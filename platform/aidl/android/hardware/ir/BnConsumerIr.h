// Host stand-in for the generated service-side base of
// android.hardware.ir.IConsumerIr (NDK backend). A service derives from it
// and overrides the interface's methods.
#ifndef NOLU_PLATFORM_AIDL_ANDROID_HARDWARE_IR_BNCONSUMERIR_H
#define NOLU_PLATFORM_AIDL_ANDROID_HARDWARE_IR_BNCONSUMERIR_H

#include <aidl/android/hardware/ir/IConsumerIr.h>
#include <android/binder_interface_utils.h>

namespace aidl {
namespace android {
namespace hardware {
namespace ir {

class BnConsumerIr : public ::ndk::BnCInterface<IConsumerIr> {
 public:
  BnConsumerIr();
  ~BnConsumerIr() override;

 protected:
  ::ndk::SpAIBinder createBinder() override;
};

}  // namespace ir
}  // namespace hardware
}  // namespace android
}  // namespace aidl

#endif
