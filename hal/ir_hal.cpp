// The module descriptor and the transmitter device the platform opens.
#include <android/log.h>
#include <errno.h>
#include <hardware/consumerir.h>
#include <hardware/hardware.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "../device/device.h"
#include "nolu_ir_checks.h"
#include "nolu_ir_limits.h"

namespace {

using nolu::kTagHal;
using nolu::kMaxCarrierHz;
using nolu::kMaxPatternEntries;
using nolu::kMaxTicks;

// Filled by sendable and then read by connection_send. Both run under the one lock ir_hal_transmit
// holds, so two transmits cannot mix their ticks.
uint32_t tick_buffer[kMaxPatternEntries];

// This is what callers are told, not what is enforced: sendable accepts any carrier from 1 to
// kMaxCarrierHz.
const consumerir_freq_range_t supported_carrier_ranges[] = {{30000, 56000}};

// What the chip can send as asked: a length of 0 or more, a carrier it can
// count in 16 bits, and entries that are each 1 to 65535 carrier cycles
// long. Logs what is wrong and returns false otherwise. On the way it puts
// each entry's carrier cycles into tick_buffer (as far as the buffer goes).
bool sendable(int carrier_freq, const int pattern[], int pattern_len) {
  if (pattern_len < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagHal,
                        "Transmit refused: pattern length %d is negative",
                        pattern_len);
    return false;
  }
  if (carrier_freq <= 0 || carrier_freq > kMaxCarrierHz) {
    __android_log_print(ANDROID_LOG_ERROR, kTagHal,
                        "Transmit refused: carrier %d Hz is outside 1 to %d Hz",
                        carrier_freq, kMaxCarrierHz);
    return false;
  }
  // A null pattern passes only with length 0, where the loop below never reads it.
  if (pattern_len > 0 && pattern == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTagHal,
                        "Transmit refused: no pattern for length %d",
                        pattern_len);
    return false;
  }
  // Depends on the carrier alone, so it is computed once for the whole pattern, after the carrier
  // is known to be positive.
  const int64_t factor = nolu::tick_factor(carrier_freq);
  for (int i = 0; i < pattern_len; ++i) {
    if (!nolu::entry_positive(pattern[i])) {
      __android_log_print(ANDROID_LOG_ERROR, kTagHal,
                          "Transmit refused: entry %d is %d us; every "
                          "duration must be positive",
                          i, pattern[i]);
      return false;
    }
    const int64_t ticks = nolu::ticks_for(factor, pattern[i]);
    // At 38000 Hz an entry of 560 us is about 21 cycles and passes, while one of 2000000 us is
    // about 76000 cycles and is refused.
    if (!nolu::ticks_countable(ticks)) {
      __android_log_print(ANDROID_LOG_ERROR, kTagHal,
                          "Transmit refused: entry %d is %d us, %lld carrier "
                          "cycles at %d Hz; the chip sends 1 to %lld",
                          i, pattern[i], static_cast<long long>(ticks),
                          carrier_freq, static_cast<long long>(kMaxTicks));
      return false;
    }
    // Entries past the buffer are still checked but not stored, so an overlong pattern of good
    // entries passes here and gets its -2 in ir_hal_transmit.
    if (i < kMaxPatternEntries) tick_buffer[i] = static_cast<uint32_t>(ticks);
  }
  return true;
}

// Waits the whole time, also when a signal cuts a sleep short.
void wait_us(uint64_t us) {
  timespec request;
  // nanosleep requires the nanoseconds to stay below one second, hence the split: 2500000 us
  // becomes 2 s and 500000000 ns.
  request.tv_sec = static_cast<time_t>(us / 1000000u);
  request.tv_nsec = static_cast<long>(us % 1000000u) * 1000;
  timespec left;
  while (nanosleep(&request, &left) != 0 && errno == EINTR) request = left;
}

int ir_hal_transmit(consumerir_device *, int carrier_freq, const int pattern[],
                    int pattern_len) {
  // Held until the wait has ended: the chip is on the air until then.
  ModuleLock lock;
  __android_log_print(ANDROID_LOG_DEBUG, kTagHal,
                      "Nolu Consumer IR Transmit\n");
  // Checked before the connection opens, so a refused pattern leaves the node, the settings and a
  // running learning session untouched.
  if (!sendable(carrier_freq, pattern, pattern_len)) return -EINVAL;
  // Reloads the configuration and closes a node that is still open, which ends any learning
  // session on it.
  int r = nolu::connection_open();
  if (r != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagHal,
                        "Nolu Consumer IR Device Init failed: %d", r);
    return r;
  }
  // The ticks past the buffer were never stored, so an overlong pattern must not reach
  // connection_send.
  if (pattern_len > kMaxPatternEntries) {
    r = -2;
  } else {
    r = nolu::connection_send(tick_buffer, carrier_freq, pattern_len);
  }
  if (r != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagHal,
                        "Nolu Consumer IR Transmit failed: %d", r);
    // The result of closing is dropped so that the caller gets the code of the send that failed.
    nolu::connection_close();
    return r;
  }
  // The upload has returned and the chip plays the pattern by itself, so the node is not needed
  // during the wait. A failed close does not turn the transmit into a failure.
  nolu::connection_close();
  // Up to 2048 entries of about 2.2 s each: more than 32 bits of
  // microseconds. The log line shows the sum as a 32-bit value.
  uint64_t total = 0;
  for (int i = 0; i < pattern_len; ++i)
    total += static_cast<uint64_t>(pattern[i]);
  __android_log_print(ANDROID_LOG_DEBUG, kTagHal, "transmit for %d uS at %d Hz",
                      static_cast<int>(static_cast<uint32_t>(total)),
                      carrier_freq);
  wait_us(total);
  return 0;
}

// Must equal the number of entries in supported_carrier_ranges.
int ir_hal_get_num_carrier_freqs(consumerir_device *) { return 1; }

int ir_hal_get_carrier_freqs(consumerir_device *, size_t len,
                             consumerir_freq_range_t *ranges) {
  // With no room nothing is written, so ranges is not touched. A larger len still yields one
  // range, and the return value tells how many were filled.
  if (len == 0) return 0;
  ranges[0] = supported_carrier_ranges[0];
  return 1;
}

// The pointer is &dev->common from ir_hal_open. As common is the first member, it is also the
// address calloc returned, so freeing it releases the whole device.
int ir_hal_close(hw_device_t *device) {
  free(device);
  return 0;
}

int ir_hal_open(const hw_module_t *module, const char *name,
                hw_device_t **device) {
  if (name == nullptr || strcmp(name, CONSUMERIR_TRANSMITTER) != 0)
    return -EINVAL;
  if (device == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTagHal, "NULL device on open");
    return -EINVAL;
  }
  // Zero-filled, so the fields not set below read as zero or null. The caller owns the device
  // until it calls close.
  auto *dev = static_cast<consumerir_device_t *>(
      calloc(1, sizeof(consumerir_device_t)));
  if (dev == nullptr) {
    __android_log_print(
        ANDROID_LOG_ERROR, kTagHal,
        "Cannot allocate the transmitter device: out of memory\n");
    return -ENOMEM;
  }
  __android_log_print(ANDROID_LOG_DEBUG, kTagHal, "Open Consumer IR HAL\n");
  dev->common.tag = HARDWARE_DEVICE_TAG;
  dev->common.version = 0;
  dev->common.module = const_cast<hw_module_t *>(module);
  dev->common.close = ir_hal_close;
  dev->transmit = ir_hal_transmit;
  dev->get_num_carrier_freqs = ir_hal_get_num_carrier_freqs;
  dev->get_carrier_freqs = ir_hal_get_carrier_freqs;
  *device = &dev->common;
  return 0;
}

hw_module_methods_t ir_hal_module_methods = {ir_hal_open};

}  // namespace

#ifdef __LP64__
// The platform reads these structures by fixed offsets, so a header with a different layout stops
// the build here instead of sending calls through the wrong pointers.
static_assert(sizeof(hw_module_t) == 248, "hw_module_t layout");
static_assert(offsetof(hw_module_t, dso) == 40, "hw_module_t.dso");
static_assert(sizeof(hw_device_t) == 120, "hw_device_t layout");
static_assert(offsetof(hw_device_t, close) == 112, "hw_device_t.close");
static_assert(sizeof(consumerir_device_t) == 184, "consumerir_device_t layout");
static_assert(offsetof(consumerir_device_t, transmit) == 120,
              "consumerir_device_t.transmit");
#else
static_assert(sizeof(hw_module_t) == 128, "hw_module_t layout");
static_assert(offsetof(hw_module_t, dso) == 24, "hw_module_t.dso");
static_assert(sizeof(hw_device_t) == 64, "hw_device_t layout");
static_assert(offsetof(hw_device_t, close) == 60, "hw_device_t.close");
static_assert(sizeof(consumerir_device_t) == 96, "consumerir_device_t layout");
static_assert(offsetof(consumerir_device_t, transmit) == 64,
              "consumerir_device_t.transmit");
#endif
static_assert(sizeof(consumerir_freq_range_t) == 8, "consumerir_freq_range_t");

// The loader stores its library handle into dso, so the descriptor must be
// writable.
extern "C" {
// The macro expands to HMI, the symbol the platform's loader looks up by name. It therefore needs
// C linkage and default visibility.
NOLU_EXPORT hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG,
    CONSUMERIR_MODULE_API_VERSION_1_0,
    HARDWARE_HAL_API_VERSION,
    CONSUMERIR_HARDWARE_MODULE_ID,
    "Demo IR HAL",
    "The consumer IR module developers",
    &ir_hal_module_methods,
    nullptr,
    {},
};
}
