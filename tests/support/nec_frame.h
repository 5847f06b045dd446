// NEC frames as a remote sends them, for the tests that count what one
// transmit costs: in the module's own tests and through the tool. Header
// only, so that the tool's tests, which do not link the test rig, share it.
#ifndef NOLU_TESTS_SUPPORT_NEC_FRAME_H
#define NOLU_TESTS_SUPPORT_NEC_FRAME_H

#include <cstdint>
#include <vector>

namespace nec_test {

// Leader, 32 bits (address, its inverse, command, its inverse; least
// significant bit first) and the stop mark: 67 entries.
inline std::vector<int> nec_frame(uint8_t address, uint8_t command) {
  std::vector<int> p = {9000, 4500};
  const uint8_t bytes[] = {address, static_cast<uint8_t>(~address), command,
                           static_cast<uint8_t>(~command)};
  for (uint8_t b : bytes)
    for (int bit = 0; bit < 8; ++bit) {
      p.push_back(560);
      p.push_back((b >> bit) & 1 ? 1690 : 560);
    }
  p.push_back(560);
  return p;
}

// An NEC frame with the space that fills it to its 108 ms repeat period:
// 68 entries.
inline std::vector<int> nec_frame_with_gap(uint8_t address, uint8_t command) {
  std::vector<int> p = nec_frame(address, command);
  int sum = 0;
  for (int d : p) sum += d;
  p.push_back(108000 - sum);
  return p;
}

// The same frame as the kernel's NEC encoder makes it: 9008/4504 leader,
// the bytes as 563 marks with 563 (0) or 1689 (1) spaces, a closing 563
// mark: 67 entries.
inline std::vector<uint32_t> nec_encoder_frame(uint8_t address,
                                               uint8_t command) {
  std::vector<uint32_t> d = {9008, 4504};
  const uint8_t bytes[] = {address, static_cast<uint8_t>(~address), command,
                           static_cast<uint8_t>(~command)};
  for (uint8_t b : bytes)
    for (int bit = 0; bit < 8; ++bit)
      d.insert(d.end(), {563, (b >> bit) & 1 ? 1689u : 563u});
  d.push_back(563);
  return d;
}

}  // namespace nec_test

#endif
