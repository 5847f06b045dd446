// Every function name the module exports, defined again with its own
// signature; linked into a test program ahead of the module.
#include "namesake.h"

#include <stdint.h>
#include <stdio.h>

#include "nolu_ir.h"

namespace {

// Each exported definition hands its own __func__ to one helper, which raises a shared counter,
// keeps the first name it sees and returns -99. A test clears both values with namesake_forget,
// runs the module, then reads the count and the name; the count stays zero as long as no call
// lands here. The state is not locked, so calls are expected from one thread at a time.
int calls = 0;
const char *first = nullptr;

// The old count decides: the call that finds zero stores its name, later ones just add to the
// count. Keeping the bare pointer works because __func__ is a static array.
int called(const char *name) {
  if (calls++ == 0) first = name;
  return -99;
}

}  // namespace

extern "C" {

int namesake_calls(void) { return calls; }
const char *namesake_first(void) { return first; }
// With the count back at zero, the next call records its name again.
void namesake_forget(void) {
  calls = 0;
  first = nullptr;
}

int irtransmit_slave_init(void) { return called(__func__); }
int DeviceInit(void) { return called(__func__); }
int DeviceExit(void) { return called(__func__); }
int PowerOn(void) { return called(__func__); }
int PowerOff(void) { return called(__func__); }
int read_config_file(FILE *, char *) { return called(__func__); }
int self_learning_support(void) { return called(__func__); }
int SendIR(const uint32_t *, int, int) { return called(__func__); }
int start_transmission(int, int, uint16_t, uint16_t) {
  return called(__func__);
}
int ReadIRSystemFrequency(void) { return called(__func__); }
int start_learning(int, uint16_t) { return called(__func__); }
int stop_learning(int, uint16_t) { return called(__func__); }
int StartLearning(void) { return called(__func__); }
int StopLearning(void) { return called(__func__); }
int GetLearningStatus(void) { return called(__func__); }
int ReadIRFrequency(void) { return called(__func__); }
int ReadIRCode(uint32_t *) { return called(__func__); }
int nolu_read(int, unsigned char *, int, int, uint16_t) {
  return called(__func__);
}
int nolu_write(int, unsigned char *, int, uint16_t) { return called(__func__); }
int irtransmit_spi_read(int, unsigned char *, int, int) {
  return called(__func__);
}
int irtransmit_spi_write(int, unsigned char *, int) { return called(__func__); }
int irtransmit_i2c_read(int, unsigned char *, int, int) {
  return called(__func__);
}
int irtransmit_i2c_write(int, unsigned char *, int) { return called(__func__); }

}  // extern "C"
