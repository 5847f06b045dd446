// The IConsumerIr service over the consumer-IR hardware module: it reaches
// the module only through the transmitter device the module hands out.
#ifndef NOLU_SERVICE_CONSUMERIR_H
#define NOLU_SERVICE_CONSUMERIR_H

#include <aidl/android/hardware/ir/BnConsumerIr.h>
#include <aidl/android/hardware/ir/ConsumerIrFreqRange.h>
#include <hardware/consumerir.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nolu_ir_limits.h"

namespace nolu {

// Loads the module by its id "consumerir" as the platform loader does and
// opens its "transmitter" device. Returns the device, or null with *error
// saying what went wrong and what to check.
consumerir_device_t *openTransmitter(std::string *error);

class ConsumerIr : public ::aidl::android::hardware::ir::BnConsumerIr {
 public:
  using FreqRange = ::aidl::android::hardware::ir::ConsumerIrFreqRange;

  // Most entries and longest pattern one transmit may carry: what the
  // framework lets through, and what the chip's data buffer holds.
  static constexpr size_t kMaxPatternEntries = ::nolu::kMaxPatternEntries;
  static constexpr int64_t kMaxPatternUs = ::nolu::kMaxPatternUs;

  // Takes over an open transmitter device; closes it when destroyed.
  explicit ConsumerIr(consumerir_device_t *device);
  ~ConsumerIr() override;

  ::ndk::ScopedAStatus getCarrierFreqs(
      std::vector<FreqRange> *_aidl_return) override;
  ::ndk::ScopedAStatus transmit(
      int32_t in_carrierFreqHz,
      const std::vector<int32_t> &in_pattern) override;

 private:
  // The ranges the module reports; the caller holds mLock.
  ::ndk::ScopedAStatus readRanges(std::vector<FreqRange> *out);

  // The module keeps process-wide state and one bus connection: one call
  // at a time.
  std::mutex mLock;
  consumerir_device_t *const mDevice;
};

}  // namespace nolu

#endif
