// What the module's result codes mean, per function, as the module
// documents them: said the same way by every program that reports one.
#ifndef NOLU_PLATFORM_LOADER_NOLU_RESULTS_H
#define NOLU_PLATFORM_LOADER_NOLU_RESULTS_H

#include <string>

namespace nolu_loader {

// The meaning of `result` from `function` ("transmit", "DeviceInit",
// "ReadIRCode", ...): "done" for an undocumented 0, and so said for any
// other result the function does not document.
std::string result_meaning(const std::string &function, int result);

}  // namespace nolu_loader

#endif
