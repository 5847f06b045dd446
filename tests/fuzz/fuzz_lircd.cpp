// The lircd.conf reader over any bytes: liblirc's reader runs guarded,
// so that the tool never aborts, hangs or reaches undefined behaviour,
// and what it answers holds together. A file is read or refused with a
// message that names it; every remote it lists is usable or says why
// not; a usable button is a code the platform can send, which is that
// button again when matched against the file, and a remote written from
// such buttons (raw, or NEC where they are NEC frames) reads back to them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lircd.h"

namespace {

const char kPath[] = "fuzz.conf";

void check(bool holds, const char *promise, const std::string &detail) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s: %s\n", promise, detail.c_str());
  std::abort();
}

// Matching and writing back is the costly part: a few buttons per input.
constexpr size_t kButtonsChecked = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace nolu_tool;
  const std::string text(reinterpret_cast<const char *>(data), size);
  // An "include" line makes liblirc open the file it names, which is no
  // part of the input (a device that never ends is stopped only after the
  // reader's time limit).
  if (text.find("include") != std::string::npos) return 0;
  LircdFile file;
  std::string error;
  if (!parse_lircd(text, kPath, &file, &error)) {
    check(error.rfind(kPath, 0) == 0, "an error names the file", error);
    return 0;
  }
  check(!file.remotes.empty(), "a file read has remotes", kPath);
  std::vector<NamedCode> written;
  for (const LircdRemote &remote : file.remotes) {
    check(remote.line > 0, "a remote has its line", remote.name);
    bool usable = false;
    for (const LircdButton &button : remote.buttons) {
      if (!button.unusable.empty()) continue;
      usable = true;
      const std::vector<uint32_t> &d = button.press.durations_us;
      check(!d.empty() && d.size() % 2 == 1,
            "a button's press ends on a mark", button.name);
      for (uint32_t v : d) check(v > 0, "every entry is more than 0", button.name);
      if (written.size() == kButtonsChecked || !remote.refused.empty()) continue;
      bool found = false;
      for (const LircdMatch &m : lircd_matches(file, button.frame))
        found = found || m.button == &button;
      check(found, "a button's frame matches that button", button.name);
      bool again = false;
      for (const NamedCode &w : written) again = again || w.name == button.name;
      if (!again) written.push_back({button.name, button.press});
    }
    check(usable || !remote.refused.empty(),
          "a remote no button of which can be sent says why", remote.name);
  }
  if (written.empty()) return 0;
  std::string conf;
  if (!format_lircd("fuzz", written, &conf, &error)) return 0;
  LircdFile back;
  check(parse_lircd(conf, "written.conf", &back, &error),
        "a written remote reads back", error);
  check(back.remotes.size() == 1 &&
            back.remotes[0].buttons.size() == written.size(),
        "a written remote has its buttons", conf);
  for (size_t i = 0; i < written.size(); ++i)
    check(back.remotes[0].buttons[i].press.durations_us ==
              written[i].code.durations_us,
          "a written button reads back as its code", written[i].name);
  // NEC frames written as a protocol remote read back as buttons that are
  // those codes again.
  if (!format_lircd_protocol("fuzz", written, &conf, &error)) return 0;
  check(parse_lircd(conf, "written.conf", &back, &error),
        "a written protocol remote reads back", error);
  for (const NamedCode &w : written) {
    bool found = false;
    for (const LircdMatch &m : lircd_matches(back, w.code))
      found = found || m.button->name == w.name;
    check(found, "a written protocol button is its code", w.name);
  }
  return 0;
}
