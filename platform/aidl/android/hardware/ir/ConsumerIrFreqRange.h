// Host stand-in for the header generated from the stable AIDL parcelable
// android.hardware.ir.ConsumerIrFreqRange (version 1, NDK backend): a range
// of carrier frequencies in Hz, both ends included.
#ifndef NOLU_PLATFORM_AIDL_ANDROID_HARDWARE_IR_CONSUMERIRFREQRANGE_H
#define NOLU_PLATFORM_AIDL_ANDROID_HARDWARE_IR_CONSUMERIRFREQRANGE_H

#include <cstdint>
#include <string>
#include <tuple>

namespace aidl {
namespace android {
namespace hardware {
namespace ir {

class ConsumerIrFreqRange {
 public:
  int32_t minHz = 0;
  int32_t maxHz = 0;

  inline bool operator==(const ConsumerIrFreqRange &rhs) const {
    return std::tie(minHz, maxHz) == std::tie(rhs.minHz, rhs.maxHz);
  }
  inline bool operator!=(const ConsumerIrFreqRange &rhs) const {
    return !(*this == rhs);
  }
  inline bool operator<(const ConsumerIrFreqRange &rhs) const {
    return std::tie(minHz, maxHz) < std::tie(rhs.minHz, rhs.maxHz);
  }

  inline std::string toString() const {
    return "ConsumerIrFreqRange{minHz: " + std::to_string(minHz) +
           ", maxHz: " + std::to_string(maxHz) + "}";
  }
};

}  // namespace ir
}  // namespace hardware
}  // namespace android
}  // namespace aidl

#endif
