// The silence a learned code is written with in Pronto when it has none of
// its own. Pronto ends a code on an off time, its lead-out; written as 0000
// it becomes a 0 us entry (LIRC's pronto2lirc makes it "gap 0"), which the
// platform refuses. A code that decodes ends with its protocol's frame gap:
// the space that pads its last frame (or repeat frame), as long as the code
// has it, to the protocol's period from start to start, and at least the
// space the protocol's encoder ends a frame with. Any other code ends with
// kDefaultLeadOutUs, rc-core's default receiver timeout, so that a Linux
// receiver sees the code end before the next one starts.
#ifndef NOLU_TOOLS_LIB_LEAD_OUT_H
#define NOLU_TOOLS_LIB_LEAD_OUT_H

#include <cstdint>

#include "code.h"
#include "protocols.h"

namespace nolu_tool {

constexpr uint32_t kDefaultLeadOutUs = 125000;

struct LeadOut {
  uint32_t us = 0;
  // The protocol whose frame gap it is; nullptr for the default.
  const Protocol *protocol = nullptr;
};

// The lead-out for a code that ends on a mark: the frame gap of the
// message that ends the code, when one does, else the default; never more
// than 65535 cycles of the code's carrier, the most one Pronto word holds
// (a carrier of 0 is taken as 38000 Hz).
LeadOut pronto_lead_out(const Code &code);

// The code as Pronto writes it: its own trailing silence where it has one,
// otherwise pronto_lead_out() as its trailing silence. *used, when given,
// says what was added (us 0 when nothing was).
Code with_pronto_lead_out(const Code &code, LeadOut *used = nullptr);

}  // namespace nolu_tool

#endif
