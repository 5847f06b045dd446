#include "nolu_loader.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace nolu_loader {

namespace {

// A symbol only the chip stand-in defines: nolusim::reset().
constexpr const char *kStandInSymbol = "_ZN7nolusim5resetEv";

}  // namespace

bool stand_in_missing(std::string *error) {
  const char *expected = getenv(kStandInExpected);
  if (expected == nullptr || *expected == '\0') return false;
  if (dlsym(RTLD_DEFAULT, kStandInSymbol) != nullptr) return false;
  const char *runner = getenv(kStandInRunner);
  const std::string program =
      runner != nullptr && *runner != '\0' ? runner : "nolu-sim";
  *error = std::string("the chip stand-in ") + expected +
           " is not loaded in this process, although it runs under " +
           program + " (" + kStandInExpected +
           "): the module is not loaded, so that it cannot reach a real "
           "chip; keep the LD_PRELOAD " +
           program + " sets (outside " + program + ", unset " +
           kStandInExpected + ")";
  return true;
}

bool load(const std::string &path, Module *out, std::string *error) {
  *out = Module{};
  // This has to come before dlopen, which already runs the library's initialisers.
  if (stand_in_missing(error)) return false;
  void *handle = dlopen(path.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    const char *why = dlerror();
    *error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return false;
  }
  auto *hmi =
      static_cast<hw_module_t *>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
  // From here on each failure closes the handle, and *out is still the empty Module set at the
  // top.
  if (hmi == nullptr) {
    *error = path + " has no module descriptor " HAL_MODULE_INFO_SYM_AS_STR
                    ": it is not a hardware module";
    dlclose(handle);
    return false;
  }
  if (hmi->id == nullptr ||
      strcmp(hmi->id, CONSUMERIR_HARDWARE_MODULE_ID) != 0) {
    *error = path + " is the hardware module \"" +
             std::string(hmi->id ? hmi->id : "") + "\", not \"" +
             CONSUMERIR_HARDWARE_MODULE_ID "\"";
    dlclose(handle);
    return false;
  }
  // hmi points into the library's own data, so it is valid only while the handle stays open.
  hmi->dso = handle;
  out->path = path;
  out->handle = handle;
  out->hmi = hmi;
// PowerOn, for example, becomes out->PowerOn = dlsym(handle, "PowerOn"). A failed lookup leaves
// null and does not fail the load.
#define NOLU_LOADER_FN(name) \
  out->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));
  NOLU_EXPORTED_FUNCTIONS(NOLU_LOADER_FN)
#undef NOLU_LOADER_FN
#define NOLU_LOADER_VAR(name) \
  out->name = static_cast<int32_t *>(dlsym(handle, #name));
  NOLU_EXPORTED_VARIABLES(NOLU_LOADER_VAR)
#undef NOLU_LOADER_VAR
  return true;
}

std::vector<std::string> missing_symbols(const Module &module) {
  std::vector<std::string> out;
#define NOLU_LOADER_CHECK(name) \
  if (module.name == nullptr) out.push_back(#name);
  NOLU_EXPORTED_FUNCTIONS(NOLU_LOADER_CHECK)
  NOLU_EXPORTED_VARIABLES(NOLU_LOADER_CHECK)
#undef NOLU_LOADER_CHECK
  return out;
}

std::vector<std::string> platform_paths() {
#ifdef __LP64__
  const char *lib = "lib64";
#else
  const char *lib = "lib";
#endif
  std::vector<std::string> out;
  for (const char *root : {"/vendor", "/system"})
    out.push_back(std::string(root) + "/" + lib + "/hw/consumerir.default.so");
  return out;
}

std::string first_existing(const std::vector<std::string> &paths,
                           std::string *looked) {
  looked->clear();
  for (const std::string &path : paths) {
    if (access(path.c_str(), F_OK) == 0) return path;
    *looked += (looked->empty() ? "" : ", ") + path;
  }
  return "";
}

// Needs a Module that load() filled, since hmi is null in a default one. *device is left untouched
// on failure.
int open_transmitter(const Module &module, consumerir_device_t **device) {
  hw_device_t *common = nullptr;
  const int r =
      module.hmi->methods->open(module.hmi, CONSUMERIR_TRANSMITTER, &common);
  if (r == 0) *device = reinterpret_cast<consumerir_device_t *>(common);
  return r;
}

}  // namespace nolu_loader
