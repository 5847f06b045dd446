// The keymap reader over any bytes: it never aborts, hangs or reaches
// undefined behaviour, and what it answers holds together. A keymap is
// loaded or refused with a message that names the file; every key of a
// loaded keymap is found by its name, and a key's scancode, sent and
// decoded, is a key of that keymap again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "keymap.h"

namespace {

const char kPath[] = "fuzz.toml";

void check(bool holds, const char *promise, const std::string &detail) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s: %s\n", promise, detail.c_str());
  std::abort();
}

// Encoding and decoding is the costly part: a few keys per input.
constexpr size_t kKeysSent = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace nolu_tool;
  const std::string text(reinterpret_cast<const char *>(data), size);
  Keymap keymap;
  std::string error;
  if (!parse_keymap(text, kPath, &keymap, &error)) {
    check(error.rfind(kPath, 0) == 0, "an error names the keymap", error);
    return 0;
  }
  check(error.empty(), "a loaded keymap comes without an error", error);
  size_t sent = 0;
  for (const KeymapTable &table : keymap.tables) {
    if (!table.unsupported.empty()) continue;
    for (const KeymapKey &key : table.keys) {
      const KeymapKey *found = find_key(keymap, key.name, &error);
      check(found != nullptr, "every key is found by its name", key.name);
      if (sent == kKeysSent) continue;
      ++sent;
      const Code code = key_code(key, 0);
      check(!code.durations_us.empty(), "a key sends something", key.name);
      if (key.raw) continue;
      const KeymapKey *back = key_for_code(keymap, code);
      check(back != nullptr && !back->raw &&
                back->scancode.value == key.scancode.value,
            "a key's code is that scancode's key",
            key.name + " " + format_scancode(key.scancode));
    }
  }
  return 0;
}
