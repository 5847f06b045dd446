// Capture of the platform log: every line becomes a Log event, and is also
// copied where NOLU_SIM_LOG says.
#include <stdarg.h>
#include <stdio.h>

#include "state.h"

namespace nolusim {
namespace internal {
namespace {

// Formats in two passes, one to measure and one to fill, and returns 1 whatever the outcome, not a
// byte count.
int capture_log(int prio, const char *tag, const char *fmt, va_list ap) {
  Guard g;
  // Measuring uses up a va_list, so it runs on a copy and leaves ap intact for the second pass.
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt ? fmt : "", copy);
  va_end(copy);
  // A formatting error (negative n) gives empty text, and the event is still recorded.
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own. A null fmt measured 0,
  // so it never gets here.
  if (n > 0) vsnprintf(&text[0], static_cast<size_t>(n) + 1, fmt, ap);
  Event e{EventKind::Log};
  e.priority = prio;
  e.tag = tag ? tag : "";
  e.text = text;
  if (FILE *out = st().log_to) {
    static const char kLevels[] = "??VDIWEF";
    // Priority 4 gives 'I'; 8 or -1 gives '?'.
    const char level = prio >= 0 && prio < 8 ? kLevels[prio] : '?';
    fprintf(out, "%c %s%s%s", level, e.tag.c_str(), text.c_str(),
            !text.empty() && text.back() == '\n' ? "" : "\n");
    fflush(out);
  }
  record(std::move(e));
  return 1;
}

}  // namespace
}  // namespace internal
}  // namespace nolusim

using nolusim::internal::capture_log;

NOLU_SIM_EXPORT int __android_log_print(int prio, const char *tag,
                                        const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = capture_log(prio, tag, fmt, ap);
  va_end(ap);
  return r;
}

NOLU_SIM_EXPORT int __android_log_vprint(int prio, const char *tag,
                                         const char *fmt, va_list ap) {
  return capture_log(prio, tag, fmt, ap);
}

NOLU_SIM_EXPORT int __android_log_write(int prio, const char *tag,
                                        const char *text) {
  // Going through "%s" keeps any percent sign in text literal.
  return __android_log_print(prio, tag, "%s", text ? text : "");
}
