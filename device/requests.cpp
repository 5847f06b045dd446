// The chip's functions on the connection's node: the pattern upload, the
// chip's clock, and the steps of a learning session.
#include "device.h"

namespace nolu {

// The link is built afresh on every call, so a setting changed since the last call takes effect
// here. With no connection open it carries descriptor -1.
int connection_send(const uint32_t *ticks, int carrier, int count) {
  return send_pattern(connection_link(), ticks, carrier, count);
}

int connection_clock() { return chip_clock(connection_link()); }

int connection_learning(bool on) {
  const Link link = connection_link();
  // Whatever nonzero code the chip function gives, callers see one value: a -2 from a failed
  // control write comes out as -7.
  return (on ? learning_start(link) : learning_stop(link)) != 0 ? -7 : 0;
}

int connection_learning_status() { return learning_status(connection_link()); }

int connection_learned_carrier() { return learned_carrier(connection_link()); }

int connection_learned_code(uint32_t *out) {
  return learned_code(connection_link(), out);
}

}  // namespace nolu

extern "C" {

NOLU_EXPORT int SendIR(const uint32_t *ticks, int carrier, int count) {
  ModuleLock lock;
  return nolu::connection_send(ticks, carrier, count);
}

NOLU_EXPORT int ReadIRSystemFrequency(void) {
  ModuleLock lock;
  return nolu::connection_clock();
}

NOLU_EXPORT int StartLearning(void) {
  ModuleLock lock;
  return nolu::connection_learning(true);
}

NOLU_EXPORT int StopLearning(void) {
  ModuleLock lock;
  return nolu::connection_learning(false);
}

NOLU_EXPORT int GetLearningStatus(void) {
  ModuleLock lock;
  return nolu::connection_learning_status();
}

NOLU_EXPORT int ReadIRFrequency(void) {
  ModuleLock lock;
  return nolu::connection_learned_carrier();
}

// The lock covers one call only. Between the polls and this read-out, a transmit from another
// thread can close the session's node.
NOLU_EXPORT int ReadIRCode(uint32_t *out) {
  ModuleLock lock;
  return nolu::connection_learned_code(out);
}

}  // extern "C"
