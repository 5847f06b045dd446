/*
 * Picks a module file, loads it through nolu_loader, opens its transmitter and turns its result
 * codes into sentences. The variants that take a Command print the reason themselves and return
 * false, so their callers only have to stop. A failure text that is given the module first has the
 * configuration, node and bus checked again, and falls back on the plain meaning of the code.
 */
#include "module.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "node_checks.h"
#include "nolu_results.h"

namespace nolu_ir {

std::vector<std::string> default_module_paths() {
  std::vector<std::string> paths = nolu_loader::platform_paths();
#ifdef NOLU_IR_BUILD_MODULE
  // Added last, so a module in the platform's places wins over the one in the build tree.
  paths.push_back(NOLU_IR_BUILD_MODULE);
#endif
  return paths;
}

bool load_module(const std::string &path, nolu_loader::Module *module,
                 std::string *error) {
  std::string chosen = path;
  if (chosen.empty()) {
    std::string looked;
    chosen = nolu_loader::first_existing(default_module_paths(), &looked);
    if (chosen.empty()) {
      *error = "no module found (looked for " + looked +
               "); name one with --hal PATH";
      return false;
    }
  }
  return nolu_loader::load(chosen, module, error);
}

bool load_module_for(const Command &command, const std::string &path,
                     nolu_loader::Module *module) {
  std::string error;
  if (load_module(path, module, &error)) return true;
  complain(command, error);
  return false;
}

bool open_transmitter_for(const Command &command,
                          const nolu_loader::Module &module,
                          consumerir_device_t **dev) {
  const int r = nolu_loader::open_transmitter(module, dev);
  if (r == 0) return true;
  complain(command, failure("open", r));
  return false;
}

std::string result_meaning(const std::string &function, int result) {
  return nolu_loader::result_meaning(function, result);
}

std::string failure(const std::string &function, int result) {
  return function + " returned " + std::to_string(result) + ": " +
         result_meaning(function, result);
}

std::string failure(const nolu_loader::Module &module,
                    const std::string &function, int result) {
  // The checks run now, after the failed call, so a fault that has cleared meanwhile yields an
  // empty cause.
  const std::string cause = failure_cause(module);
  if (cause.empty()) return failure(function, result);
  return function + " returned " + std::to_string(result) + ": " + cause;
}

std::vector<consumerir_freq_range_t> carrier_ranges(consumerir_device_t *dev) {
  const int count = dev->get_num_carrier_freqs(dev);
  // Stops a negative count before the cast to size_t would turn it into a huge size.
  if (count <= 0) return {};
  std::vector<consumerir_freq_range_t> ranges(static_cast<size_t>(count));
  const int got = dev->get_carrier_freqs(dev, ranges.size(), ranges.data());
  // The second answer is held between 0 and the size of the buffer: with a count of 4, an answer
  // of 6 keeps 4 ranges and -1 keeps none.
  ranges.resize(got > 0 ? std::min(got, count) : 0);
  return ranges;
}

}  // namespace nolu_ir
