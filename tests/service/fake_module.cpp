// A consumer-IR module for the service paths the real module never takes:
// an open that fails, a device without its entries, ranges counted but not
// all filled, a transmit result of the test's choosing. Each call reads its
// behaviour from the environment:
//   NOLU_FAKE_OPEN=N      open returns N and hands out no device
//   NOLU_FAKE_SLOTS=none  the device has no transmit or range entries
//   NOLU_FAKE_RANGES=C/F  get_num_carrier_freqs returns C; get_carrier_freqs
//                         fills at most F rows (never more than it is given
//                         room for) and returns F; default 2/2
//   NOLU_FAKE_TRANSMIT=N  transmit returns N; default 0
// Row i is {20000 + 30000 i, 30000 + 30000 i} Hz. Every transmit logs
// "transmit <carrier> <entries>" with the tag "FakeIr" at info level.
#include <android/log.h>
#include <hardware/consumerir.h>
#include <hardware/hardware.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

int env_int(const char *name, int fallback) {
  const char *value = getenv(name);
  return value != nullptr && *value != '\0' ? atoi(value) : fallback;
}

void env_ranges(int *counted, int *filled) {
  *counted = 2;
  *filled = 2;
  const char *value = getenv("NOLU_FAKE_RANGES");
  if (value != nullptr) sscanf(value, "%d/%d", counted, filled);
}

int fake_transmit(consumerir_device_t *, int carrier, const int *,
                  int pattern_len) {
  __android_log_print(ANDROID_LOG_INFO, "FakeIr", "transmit %d %d", carrier,
                      pattern_len);
  return env_int("NOLU_FAKE_TRANSMIT", 0);
}

int fake_count(consumerir_device_t *) {
  int counted, filled;
  env_ranges(&counted, &filled);
  return counted;
}

int fake_ranges(consumerir_device_t *, size_t len,
                consumerir_freq_range_t *ranges) {
  int counted, filled;
  env_ranges(&counted, &filled);
  for (int i = 0; i < filled && static_cast<size_t>(i) < len; ++i) {
    ranges[i].min = 20000 + 30000 * i;
    ranges[i].max = 30000 + 30000 * i;
  }
  return filled;
}

int fake_close(hw_device_t *device) {
  free(device);
  return 0;
}

int fake_open(const hw_module_t *module, const char *name,
              hw_device_t **device) {
  const int result = env_int("NOLU_FAKE_OPEN", 0);
  if (result != 0) return result;
  if (strcmp(name, CONSUMERIR_TRANSMITTER) != 0) return -22;
  auto *dev = static_cast<consumerir_device_t *>(
      calloc(1, sizeof(consumerir_device_t)));
  if (dev == nullptr) return -12;
  dev->common.tag = HARDWARE_DEVICE_TAG;
  dev->common.module = const_cast<hw_module_t *>(module);
  dev->common.close = fake_close;
  const char *slots = getenv("NOLU_FAKE_SLOTS");
  if (slots == nullptr || strcmp(slots, "none") != 0) {
    dev->transmit = fake_transmit;
    dev->get_num_carrier_freqs = fake_count;
    dev->get_carrier_freqs = fake_ranges;
  }
  *device = &dev->common;
  return 0;
}

hw_module_methods_t fake_methods = {fake_open};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG,
    CONSUMERIR_MODULE_API_VERSION_1_0,
    HARDWARE_HAL_API_VERSION,
    CONSUMERIR_HARDWARE_MODULE_ID,
    "Fake IR module",
    "tests",
    &fake_methods,
    nullptr,
    {},
};
}
