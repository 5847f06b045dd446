// A native caller of the module with no stand-in linked in: run under
// LD_PRELOAD with the stand-in, it sends a pattern through the transmitter
// and then learns a code, printing what it got.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "nolu_loader.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  nolu_loader::Module m;
  std::string error;
  if (!nolu_loader::load(argv[1], &m, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  consumerir_device_t *dev = nullptr;
  if (nolu_loader::open_transmitter(m, &dev) != 0) return 1;
  const int pattern[] = {9000, 4500, 560, 560, 560, 1690};
  printf("transmit %d\n", dev->transmit(dev, 38000, pattern, 6));
  dev->common.close(&dev->common);

  if (m.DeviceInit() != 0) return 1;
  m.PowerOn();
  m.StartLearning();
  int status = 0;
  for (int poll = 0; poll < 10 && status != 1; ++poll) {
    status = m.GetLearningStatus();
    if (status != 1) usleep(1000);
  }
  const int carrier = m.ReadIRFrequency();
  uint32_t code[NOLU_IR_MAX_LEARNED_ENTRIES];
  const int n = m.ReadIRCode(code);
  printf("learned status %d carrier %d entries %d:", status, carrier, n);
  for (int i = 0; i < n; ++i) printf(" %u", code[i]);
  printf("\n");
  m.StopLearning();
  m.PowerOff();
  return m.DeviceExit() == 0 ? 0 : 1;
}
