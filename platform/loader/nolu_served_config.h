// The module's configuration file served from another file: the module's
// path /system/etc/nolu_config is fixed (often on a read-only image), so a
// program that is asked to run the module with another configuration starts
// itself again with the chip stand-in's library preloaded in pass-through
// (NOLU_SIM_REAL=1, NOLU_SIM_CONFIG=FILE, sim/CHIP.md): the module then
// reads FILE and its every other call goes to the kernel unchanged. Under
// nolu-sim or nolu-trace (kStandInExpected set) their settings stay, the
// configuration replaced.
#ifndef NOLU_PLATFORM_LOADER_NOLU_SERVED_CONFIG_H
#define NOLU_PLATFORM_LOADER_NOLU_SERVED_CONFIG_H

#include <string>
#include <vector>

namespace nolu_loader {

// The file served in place of the configuration file in this process; ""
// when the module reads its own.
std::string served_config();

// Why serve_config() could not serve the file.
struct ServeFailure {
  enum Kind {
    kUnreadable,   // the file: `error` says why
    kPreloadLost,  // started again with it, and the preload did not take
    kNoStandIn,    // the stand-in's library is at none of `looked`
    kNoArguments,  // /proc/self/cmdline unreadable: `error`
    kNoRestart,    // the exec failed: `error`
  } kind = kUnreadable;
  int error = 0;
  std::string looked;  // the places looked at, ", " between them
};

// What serve_config() needs besides the file.
struct ServeSettings {
  // Where the stand-in's library may be, the first readable one taken.
  std::vector<std::string> stand_in_places;
  // A sanitizer's runtime to preload before the stand-in, "" for none.
  std::string sanitizer_runtime;
  // Mark every descriptor above standard error close-on-exec first (a
  // daemon's log and options file are not the new program's).
  bool close_inherited = false;
};

// True when `file` (not "") is served in this process. Otherwise starts
// this program again with it served, with the same arguments, and does not
// return; or returns false with *failure saying why it cannot.
bool serve_config(const std::string &file, const ServeSettings &settings,
                  ServeFailure *failure);

}  // namespace nolu_loader

#endif
