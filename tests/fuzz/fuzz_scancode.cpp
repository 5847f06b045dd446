// Codes by name over any text: the "PROTOCOL:SCANCODE" syntax as ir-ctl
// reads it, the check and rewrite of the value, and encoding: whatever is
// read and accepted, encoded (with repeats or not) and decoded, gives the
// same scancode back, as the Linux decoder reports it. On the way:
//  - a request is refused with a message, or read with a protocol of the
//    table, and its name and value written out read back the same;
//  - an accepted value lies inside its protocol's mask, and is rewritten
//    only with a warning that says so;
//  - a frame has the protocol's carrier and ends on a mark, each entry
//    more than 0, and has no more entries than the protocol's frames do.
//
// Input: the request on the first line; on the second, "toggle" sets the
// toggle bit and a digit asks for that many repeats.
#include <string>
#include <vector>

#include "decode.h"
#include "fuzz_input.h"
#include "protocols.h"

namespace {

using fuzz::check;
using namespace nolu_tool;

void check_decodes_to(const Code &code, const Scancode &sent,
                      unsigned repeats, const std::string &what) {
  const std::vector<Decoded> messages = decode_messages(code);
  check(messages.size() == 1, "an encoded code is one message",
        what + ": " + std::to_string(messages.size()) + " messages");
  const Decoded &got = messages.front();
  check(got.code.protocol == sent.protocol && got.code.value == sent.value &&
            (!sent.protocol->has_toggle || got.code.toggle == sent.toggle),
        "encode then decode gives the same scancode",
        what + " decoded as " + format_decoded(got));
  check(got.repeats == repeats && got.begin == 0,
        "the repeats sent are the repeats decoded",
        what + " decoded as " + format_decoded(got));
  check(format_decoded(got).rfind(format_scancode(sent), 0) == 0,
        "a decoded message is written as its scancode", format_decoded(got));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const size_t newline = text.find('\n');
  const std::string request = text.substr(0, newline);
  const std::string options =
      newline == std::string::npos ? "" : text.substr(newline + 1);
  unsigned repeats = 0;
  for (char c : options)
    if (c >= '0' && c <= '3') repeats = static_cast<unsigned>(c - '0');

  Scancode code;
  std::string error;
  if (!parse_scancode(request, &code, &error)) {
    check(!error.empty(), "a request refused says why", request);
    return 0;
  }
  check(code.protocol != nullptr &&
            find_protocol(code.protocol->name) == code.protocol,
        "a request names a protocol of the table", request);
  code.toggle = options.find("toggle") != std::string::npos;

  Scancode again;
  check(parse_scancode(format_scancode(code), &again, &error) &&
            again.protocol == code.protocol && again.value == code.value,
        "a scancode written reads back the same",
        request + " written as " + format_scancode(code) + ": " + error);

  const Scancode asked = code;
  std::string warning;
  if (!check_scancode(&code, &warning, &error)) {
    check(!error.empty(), "a value refused says why", request);
    return 0;
  }
  const Protocol &p = *code.protocol;
  check((code.value & ~p.scancode_mask) == 0,
        "an accepted value lies inside its protocol's mask",
        format_scancode(code));
  // The toggle is no part of a request (a frame without one drops it).
  const bool rewritten =
      code.protocol != asked.protocol || code.value != asked.value;
  check(rewritten == !warning.empty(), "a value is rewritten with a warning",
        request + " sent as " + format_scancode(code) + ", warning \"" +
            warning + "\"");

  const std::string what = format_scancode(code) +
                           (code.toggle ? " toggle 1" : " toggle 0") +
                           " repeat " + std::to_string(repeats);
  const Code frame = encode(code);
  check(frame.carrier_hz == p.carrier_hz, "a frame has its protocol's carrier",
        what);
  check(frame.durations_us.size() % 2 == 1 &&
            frame.durations_us.size() <= p.max_entries,
        "a frame ends on a mark, within its protocol's entries",
        what + ": " + std::to_string(frame.durations_us.size()) + " entries");
  for (uint32_t d : frame.durations_us)
    check(d > 0, "every entry of a frame lasts", what);
  check_decodes_to(frame, code, 0, what);
  if (repeats > 0) {
    const Code repeated = encode_repeated(code, repeats);
    check(repeated.durations_us.size() % 2 == 1,
          "a repeated code ends on a mark", what);
    for (uint32_t d : repeated.durations_us)
      check(d > 0, "every entry of a repeated code lasts", what);
    check_decodes_to(repeated, code, repeats, what);
  }
  return 0;
}
