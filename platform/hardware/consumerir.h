// Host stand-in for the platform's consumer-IR module header.
#ifndef NOLU_PLATFORM_HARDWARE_CONSUMERIR_H
#define NOLU_PLATFORM_HARDWARE_CONSUMERIR_H

#include <hardware/hardware.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONSUMERIR_MODULE_API_VERSION_1_0 HARDWARE_MODULE_API_VERSION(1, 0)
#define CONSUMERIR_HARDWARE_MODULE_ID "consumerir"
#define CONSUMERIR_TRANSMITTER "transmitter"

typedef struct consumerir_freq_range {
  int min;
  int max;
} consumerir_freq_range_t;

// common must stay the first member: a hw_device_t pointer, as the module's open hands out, can
// then be cast to this type and back.
typedef struct consumerir_device {
  struct hw_device_t common;
  int (*transmit)(struct consumerir_device *dev, int carrier_freq,
                  const int pattern[], int pattern_len);
  int (*get_num_carrier_freqs)(struct consumerir_device *dev);
  int (*get_carrier_freqs)(struct consumerir_device *dev, size_t len,
                           consumerir_freq_range_t *ranges);
  // The three function pointers above plus these five make eight slots; a new function must take
  // one from here to keep the record's size.
  void *reserved[8 - 3];
} consumerir_device_t;

#ifdef __cplusplus
}
#endif

#endif
