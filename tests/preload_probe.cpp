// A native caller of the module with no stand-in linked in: run under
// LD_PRELOAD with the stand-in, it sends a pattern through the transmitter
// and then learns a code, printing what it got.
#include <dlfcn.h>
#include <hardware/consumerir.h>
#include <stdio.h>
#include <unistd.h>

#include "nolu_ir.h"

// Looks up `name` and casts the address to F. Callers pass decltype(&DeviceInit) and the like, so
// each call is type-checked against the header even though the module is reached only through
// dlsym.
template <typename F>
static F symbol(void *handle, const char *name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  void *handle = dlopen(argv[1], RTLD_NOW);
  if (!handle) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  auto *hmi =
      static_cast<hw_module_t *>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
  // hw_get_module normally fills this in; the probe loads the library by hand, so it does so
  // itself.
  hmi->dso = handle;
  hw_device_t *common = nullptr;
  if (hmi->methods->open(hmi, CONSUMERIR_TRANSMITTER, &common) != 0) return 1;
  auto *dev = reinterpret_cast<consumerir_device_t *>(common);
  // On and off times in microseconds, starting with on: 9000 on, 4500 off, and so on to 1690 off.
  const int pattern[] = {9000, 4500, 560, 560, 560, 1690};
  printf("transmit %d\n", dev->transmit(dev, 38000, pattern, 6));
  common->close(common);

  if (symbol<decltype(&DeviceInit)>(handle, "DeviceInit")() != 0) return 1;
  symbol<decltype(&PowerOn)>(handle, "PowerOn")();
  symbol<decltype(&StartLearning)>(handle, "StartLearning")();
  int status = 0;
  // Ends at the first status 1, or after ten polls with about 1 ms of sleep after each.
  for (int poll = 0; poll < 10 && status != 1; ++poll) {
    status =
        symbol<decltype(&GetLearningStatus)>(handle, "GetLearningStatus")();
    if (status != 1) usleep(1000);
  }
  const int carrier =
      symbol<decltype(&ReadIRFrequency)>(handle, "ReadIRFrequency")();
  // ReadIRCode is given no length, so the buffer has room for the header's maximum.
  uint32_t code[NOLU_IR_MAX_LEARNED_ENTRIES];
  const int n = symbol<decltype(&ReadIRCode)>(handle, "ReadIRCode")(code);
  printf("learned status %d carrier %d entries %d:", status, carrier, n);
  for (int i = 0; i < n; ++i) printf(" %u", code[i]);
  printf("\n");
  symbol<decltype(&StopLearning)>(handle, "StopLearning")();
  symbol<decltype(&PowerOff)>(handle, "PowerOff")();
  return symbol<decltype(&DeviceExit)>(handle, "DeviceExit")() == 0 ? 0 : 1;
}
