// Serving the configuration file at its fixed path: fopen() of that path
// opens a stream in memory on the text a test set, or on the file
// NOLU_SIM_CONFIG names, read afresh at every open so that an edited file
// takes effect (and read up to the size cap of every file the stand-in
// reads). In pass-through (NOLU_SIM_REAL) without NOLU_SIM_CONFIG the
// system's own file is opened by libc; either way each open tells the
// pass-through which node the text names.
#include <errno.h>
#include <string.h>

#include "real.h"
#include "state.h"
#include "trace.h"

namespace nolusim {
namespace internal {
namespace {

bool is_config(const char *path) {
  return path && strcmp(path, kConfigPath) == 0;
}

// The text the open reads; false with the errno it fails with. A file
// beyond the size cap is no configuration file: the program stops there.
bool config_text(std::string *text, int *err) {
  State &state = st();
  if (state.config_present) {
    *text = state.config;
    return true;
  }
  if (state.config_file.empty()) {
    *err = ENOENT;
    return false;
  }
  switch (read_whole(state.config_file, text)) {
    case FileRead::Read: return true;
    case FileRead::Failed: *err = errno; return false;
    case FileRead::TooLarge: break;
  }
  refuse("the configuration file " + state.config_file +
         " (NOLU_SIM_CONFIG) holds more than " + kMaxFileText +
         ": give a file of the module's settings");
}

// The system's own file, in pass-through without a file to serve: opened
// by libc as the caller asked, and read for the node it names (what cannot
// be read names none; the caller's open says why).
FILE *open_system_config(const char *path, const char *mode, bool large) {
  Guard g;
  std::string text;
  if (read_whole(kConfigPath, &text) == FileRead::Read) learn_real_nodes(text);
  else learn_real_nodes("");
  Event e{EventKind::ConfigOpen};
  e.path = kConfigPath;
  e.text = mode ? mode : "";
  FILE *f = large ? REAL(fopen64)(path, mode) : REAL(fopen)(path, mode);
  finish(e, f ? 0 : -1, f ? 0 : errno);
  return f;
}

bool passes_system_config() {
  Guard g;
  const State &state = st();
  return tracing_state().real && !state.config_present &&
         state.config_file.empty();
}

FILE *open_config(const char *mode) {
  Guard g;
  Event e{EventKind::ConfigOpen};
  e.path = kConfigPath;
  e.text = mode;  // as the caller asked, "re" for close-on-exec
  FILE *f = nullptr;
  int err = 0;
  std::string text;
  if (Fault *fault = fires(Call::ConfigOpen)) {
    err = fault->err;
  } else if (strcmp(mode, "r") != 0 && strcmp(mode, "re") != 0 &&
             strcmp(mode, "rb") != 0) {
    err = EROFS;
  } else if (config_text(&text, &err)) {
    if (tracing_state().real) learn_real_nodes(text);
    // A stream on a copy of the text in memory, kept for the stream's life.
    Stream s;
    s.text.reset(new char[text.size() + 1]);
    memcpy(s.text.get(), text.c_str(), text.size() + 1);
    f = fmemopen(s.text.get(), text.size(), "r");
    if (!f) {
      err = errno;
    } else {
      // A buffer of our own, so that reading allocates nothing on the
      // caller's side.
      s.buffer.reset(new char[BUFSIZ]);
      setvbuf(f, s.buffer.get(), _IOFBF, BUFSIZ);
      s.file = f;
      st().streams.push_back(std::move(s));
    }
  }
  finish(e, f ? 0 : -1, err);
  return f;
}

}  // namespace
}  // namespace internal
}  // namespace nolusim

using namespace nolusim;
using namespace nolusim::internal;

NOLU_SIM_EXPORT FILE *fopen(const char *path, const char *mode) {
  if (g_depth || !is_config(path)) return REAL(fopen)(path, mode);
  if (passes_system_config()) return open_system_config(path, mode, false);
  return open_config(mode ? mode : "");
}

// glibc's, and bionic's from API level 24 on.
NOLU_SIM_EXPORT FILE *fopen64(const char *path, const char *mode) {
  if (g_depth || !is_config(path)) return REAL(fopen64)(path, mode);
  if (passes_system_config()) return open_system_config(path, mode, true);
  return open_config(mode ? mode : "");
}

NOLU_SIM_EXPORT int fclose(FILE *f) {
  if (!g_depth) {
    Guard g;
    auto &streams = st().streams;
    for (auto it = streams.begin(); it != streams.end(); ++it) {
      if (it->file != f) continue;
      int r = REAL(fclose)(f);
      streams.erase(it);
      Event e{EventKind::ConfigClose};
      e.path = kConfigPath;
      e.result = r;
      record(std::move(e));
      return r;
    }
  }
  return REAL(fclose)(f);
}
