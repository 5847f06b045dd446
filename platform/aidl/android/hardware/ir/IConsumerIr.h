// Host stand-in for the header generated from the stable AIDL interface
// android.hardware.ir.IConsumerIr (version 1, NDK backend).
#ifndef NOLU_PLATFORM_AIDL_ANDROID_HARDWARE_IR_ICONSUMERIR_H
#define NOLU_PLATFORM_AIDL_ANDROID_HARDWARE_IR_ICONSUMERIR_H

#include <aidl/android/hardware/ir/ConsumerIrFreqRange.h>
#include <android/binder_interface_utils.h>

#include <cstdint>
#include <vector>

namespace aidl {
namespace android {
namespace hardware {
namespace ir {

class IConsumerIr : public ::ndk::ICInterface {
 public:
  // "android.hardware.ir.IConsumerIr"
  static const char *descriptor;
  static const int32_t version = 1;

  IConsumerIr();
  ~IConsumerIr() override;

  // Every carrier range the transmitter supports.
  virtual ::ndk::ScopedAStatus getCarrierFreqs(
      std::vector<::aidl::android::hardware::ir::ConsumerIrFreqRange>
          *_aidl_return) = 0;
  // Sends alternating on and off periods in microseconds at the carrier and
  // returns when the transmit has completed or failed. An unsupported
  // carrier fails with EX_UNSUPPORTED_OPERATION.
  virtual ::ndk::ScopedAStatus transmit(
      int32_t in_carrierFreqHz, const std::vector<int32_t> &in_pattern) = 0;
};

}  // namespace ir
}  // namespace hardware
}  // namespace android
}  // namespace aidl

#endif
