// Puts binder calls through to the transmitter device, one at a time under mLock.
// openTransmitter() hands out only a device whose needed entries are present, and ConsumerIr
// relies on that and closes the device at its end. A transmit asks the module for its carrier
// ranges afresh, then checks the carrier, the pattern's size, its durations and its cycle counts
// before anything reaches the chip. Bad input comes back as a binder exception, a module failure
// as a service-specific error carrying the module's code.
#define LOG_TAG "android.hardware.ir-service.nolu"

#include "ConsumerIr.h"

#include <errno.h>
#include <hardware/hardware.h>
#include <inttypes.h>
#include <log/log.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <cstdarg>

#include "nolu_ir_checks.h"

namespace nolu {
namespace {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats twice: the first pass only measures, the second writes into a string of that size. The
// first pass uses up args, hence the copy. A formatting error gives an empty string.
std::string format(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The extra byte is for the terminating NUL, which lands on the string's own terminator.
  if (length > 0) vsnprintf(&text[0], text.size() + 1, fmt, again);
  va_end(again);
  return text;
}

// A refused or failed call: logged, and handed back with the same text.
::ndk::ScopedAStatus refuse(binder_exception_t exception,
                            const std::string &why) {
  // Logged as a warning because the caller's input is at fault; moduleFailed() logs an error.
  ALOGW("%s", why.c_str());
  return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(exception,
                                                            why.c_str());
}

::ndk::ScopedAStatus moduleFailed(int32_t code, const std::string &why) {
  ALOGE("%s", why.c_str());
  return ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(code,
                                                                   why.c_str());
}

// The chip takes a carrier it can count in 16 bits and counts each on and
// off period in carrier cycles, 1 to 65535 of them. The module refuses a
// pattern outside that with -EINVAL; the service refuses it first, counting
// the cycles with the module's own arithmetic (nolu_ir_limits.h).
int64_t carrierCycles(int32_t carrierHz, int32_t us) {
  return ticks_for(tick_factor(carrierHz), us);
}

// The shortest period (in us) that counts at least `cycles` cycles at the
// carrier; carrierCycles grows with the duration.
int64_t shortestCounting(int32_t carrierHz, int64_t cycles) {
  // Binary search: the answer stays within low to high, and at most 31 probes cover the whole
  // range of positive 32-bit durations.
  int64_t low = 1, high = INT32_MAX;
  // If even the longest duration counts too few cycles, the result is 2147483648, one more than an
  // entry can hold. That is why the function returns 64 bits.
  if (carrierCycles(carrierHz, INT32_MAX) < cycles) return high + 1;
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (carrierCycles(carrierHz, static_cast<int32_t>(mid)) >= cycles)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

}  // namespace

consumerir_device_t *openTransmitter(std::string *error) {
#ifdef __LP64__
  // Used only in the error text; hw_get_module does its own search.
  constexpr const char *kModuleDir = "/vendor/lib64/hw";
#else
  constexpr const char *kModuleDir = "/vendor/lib/hw";
#endif
  const hw_module_t *module = nullptr;
  int r = hw_get_module(CONSUMERIR_HARDWARE_MODULE_ID, &module);
  // Errors arrive as negative errno values and strerror takes positive ones, so -2 is shown with
  // the text for 2.
  if (r != 0 || module == nullptr) {
    *error = format(
        "cannot load the consumer-IR module \"%s\" (%d: %s; the loader "
        "logged why): install a consumerir.default.so built for this device "
        "in %s",
        CONSUMERIR_HARDWARE_MODULE_ID, r, strerror(r < 0 ? -r : r), kModuleDir);
    return nullptr;
  }
  if (module->methods == nullptr || module->methods->open == nullptr) {
    *error = format("the consumer-IR module \"%s\" has no open method",
                    module->name ? module->name : "");
    return nullptr;
  }
  hw_device_t *common = nullptr;
  r = module->methods->open(module, CONSUMERIR_TRANSMITTER, &common);
  if (r != 0 || common == nullptr) {
    *error = format(
        "the consumer-IR module \"%s\" did not open its \"%s\" device "
        "(%d): see its log lines above",
        module->name ? module->name : "", CONSUMERIR_TRANSMITTER, r);
    return nullptr;
  }
  // The cast holds because common is the first member of consumerir_device_t.
  auto *device = reinterpret_cast<consumerir_device_t *>(common);
  // Checked once here so that ConsumerIr can call these entries without testing them each time.
  if (device->transmit == nullptr || device->get_num_carrier_freqs == nullptr ||
      device->get_carrier_freqs == nullptr) {
    *error = format(
        "the \"%s\" device of the consumer-IR module \"%s\" lacks its "
        "transmit, get_num_carrier_freqs or get_carrier_freqs entry",
        CONSUMERIR_TRANSMITTER, module->name ? module->name : "");
    // The caller gets null and could not close the device, so it is released here.
    if (common->close != nullptr) common->close(common);
    return nullptr;
  }
  return device;
}

// The device must not be null, since the other methods and the destructor use it unchecked.
ConsumerIr::ConsumerIr(consumerir_device_t *device) : mDevice(device) {}

ConsumerIr::~ConsumerIr() {
  if (mDevice->common.close != nullptr) mDevice->common.close(&mDevice->common);
}

::ndk::ScopedAStatus ConsumerIr::readRanges(std::vector<FreqRange> *out) {
  // Clearing first means that *out is empty whenever the result is an error.
  out->clear();
  const int count = mDevice->get_num_carrier_freqs(mDevice);
  if (count < 0)
    return moduleFailed(
        count,
        format("the IR module could not count its carrier ranges (%d)", count));
  // No ranges is a valid answer here; transmit() then finds each carrier unsupported.
  if (count == 0) return ::ndk::ScopedAStatus::ok();
  std::vector<consumerir_freq_range_t> ranges(static_cast<size_t>(count));
  const int filled =
      mDevice->get_carrier_freqs(mDevice, ranges.size(), ranges.data());
  if (filled < 0)
    return moduleFailed(
        filled, format("the IR module could not report its carrier ranges (%d)",
                       filled));
  // Only the rows the module filled, and never more than it was given room
  // for.
  const size_t rows = std::min(static_cast<size_t>(filled), ranges.size());
  for (size_t i = 0; i < rows; ++i) {
    FreqRange range;
    range.minHz = ranges[i].min;
    range.maxHz = ranges[i].max;
    out->push_back(range);
  }
  return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus ConsumerIr::getCarrierFreqs(
    std::vector<FreqRange> *_aidl_return) {
  // The lock is taken here and in transmit(), not in readRanges(). It is not recursive, so
  // transmit() must call readRanges() and not this method.
  std::lock_guard<std::mutex> hold(mLock);
  return readRanges(_aidl_return);
}

::ndk::ScopedAStatus ConsumerIr::transmit(
    int32_t in_carrierFreqHz, const std::vector<int32_t> &in_pattern) {
  std::lock_guard<std::mutex> hold(mLock);

  std::vector<FreqRange> ranges;
  ::ndk::ScopedAStatus status = readRanges(&ranges);
  if (!status.isOk()) return status;
  // The helper works on any range type, so it is told which members hold the two limits.
  const bool supported =
      carrier_in_ranges(in_carrierFreqHz, ranges.data(), ranges.size(),
                        &FreqRange::minHz, &FreqRange::maxHz);
  if (!supported) {
    // Two ranges might read "30000-60000 Hz, 70000-80000 Hz"; an empty list reads "no carrier".
    std::string list;
    for (const FreqRange &r : ranges)
      list += format("%s%" PRId32 "-%" PRId32 " Hz", list.empty() ? "" : ", ",
                     r.minHz, r.maxHz);
    return refuse(
        EX_UNSUPPORTED_OPERATION,
        format("carrier %" PRId32
               " Hz is not supported: the transmitter sends at %s",
               in_carrierFreqHz, list.empty() ? "no carrier" : list.c_str()));
  }

  // This comes after the carrier check, so an empty pattern succeeds without reaching the module's
  // transmit, but only at a supported carrier.
  if (in_pattern.empty()) return ::ndk::ScopedAStatus::ok();
  if (in_pattern.size() > kMaxPatternEntries)
    return refuse(EX_ILLEGAL_ARGUMENT,
                  format("pattern has %zu entries; at most %zu can be sent "
                         "at once",
                         in_pattern.size(), kMaxPatternEntries));
  // The fault decides which other field is used below: entry for a duration that is not positive,
  // total_us for a pattern that is too long.
  const PatternCheck check = check_pattern(in_pattern.data(), in_pattern.size());
  if (check.fault == PatternCheck::kEntryNotPositive)
    return refuse(EX_ILLEGAL_ARGUMENT,
                  format("pattern entry %zu is %" PRId32
                         " us; every on and off period must last at least "
                         "1 us",
                         check.entry, in_pattern[check.entry]));
  if (check.fault == PatternCheck::kTooLong)
    return refuse(EX_ILLEGAL_ARGUMENT,
                  format("pattern lasts %" PRIu64 " us; at most %" PRId64
                         " us can be sent at once",
                         check.total_us, kMaxPatternUs));

  // Entries are numbered from 0 here, as in the module's log. A carrier the
  // chip cannot count at all lies outside the module's ranges; should a
  // module report one, its own check refuses it.
  if (0 < in_carrierFreqHz && in_carrierFreqHz <= kMaxCarrierHz) {
    // Limits in microseconds are not enough, because the cycle count depends on the carrier. At
    // 38000 Hz a cycle lasts about 26.3 us, so a 1 us entry is a small fraction of one, and 65535
    // cycles last about 1.72 s; at 60000 Hz they last about 1.09 s.
    for (size_t i = 0; i < in_pattern.size(); ++i) {
      const int64_t cycles = carrierCycles(in_carrierFreqHz, in_pattern[i]);
      if (ticks_countable(cycles)) continue;
      // The upper limit in the message is one less than the shortest duration that counts
      // kMaxTicks + 1 cycles. Where no duration gets that far, as at 1 Hz, it comes out as
      // 2147483647, the largest entry possible.
      return refuse(
          EX_ILLEGAL_ARGUMENT,
          format("pattern entry %zu is %" PRId32 " us, %" PRId64
                 " carrier cycles at %" PRId32
                 " Hz; the chip counts every on and off period in 1 to "
                 "%" PRId64 " cycles: from %" PRId64 " to %" PRId64
                 " us at this carrier",
                 i, in_pattern[i], cycles, in_carrierFreqHz, kMaxTicks,
                 shortestCounting(in_carrierFreqHz, 1),
                 shortestCounting(in_carrierFreqHz, kMaxTicks + 1) - 1));
    }
  }

  // Blocks until the chip has sent the pattern.
  const int r = mDevice->transmit(mDevice, in_carrierFreqHz, in_pattern.data(),
                                  static_cast<int>(in_pattern.size()));
  // -EINVAL is the module refusing the carrier or an entry: neither the
  // node nor the configuration is to blame.
  if (r == -EINVAL)
    return moduleFailed(
        r, format("the IR module refused to transmit %zu entries at %" PRId32
                  " Hz (%d): see its log lines above for the carrier or the "
                  "entry it cannot send",
                  in_pattern.size(), in_carrierFreqHz, r));
  // Any other nonzero result is a failure, positive ones included, and the client receives the
  // number unchanged.
  if (r != 0)
    return moduleFailed(
        r, format("the IR module failed to transmit %zu entries at %" PRId32
                  " Hz (%d): see its log lines above; check the chip's node "
                  "and /system/etc/nolu_config",
                  in_pattern.size(), in_carrierFreqHz, r));
  return ::ndk::ScopedAStatus::ok();
}

}  // namespace nolu
