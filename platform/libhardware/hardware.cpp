// The platform loader's entry for hosts, on the shared module loader. The
// platform searches its hardware-module directories; a host has no module
// installed there, so the directory can be named in the environment:
// NOLU_HW_MODULE_DIR=DIR makes hw_get_module("consumerir", ...) load
// DIR/consumerir.default.so and nothing else. Without it the platform's
// paths are tried in the platform's order.
#include <errno.h>
#include <hardware/consumerir.h>
#include <hardware/hardware.h>
#include <log/log.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nolu_loader.h"

#undef LOG_TAG
#define LOG_TAG "hw_get_module"

extern "C" int hw_get_module(const char *id, const hw_module_t **module) {
  if (id == nullptr || module == nullptr) return -EINVAL;
  if (strcmp(id, CONSUMERIR_HARDWARE_MODULE_ID) != 0) {
    ALOGE("no hardware module \"%s\" on this host: only \"%s\" can be loaded",
          id, CONSUMERIR_HARDWARE_MODULE_ID);
    return -ENOENT;
  }
  std::vector<std::string> candidates;
  const char *dir = getenv("NOLU_HW_MODULE_DIR");
  if (dir != nullptr && *dir != '\0')
    candidates.push_back(std::string(dir) + "/" + id + ".default.so");
  else
    candidates = nolu_loader::platform_paths();

  std::string tried;
  for (const std::string &path : candidates) {
    if (access(path.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    nolu_loader::Module loaded;
    std::string error;
    if (!nolu_loader::load(path, &loaded, &error)) {
      ALOGE("%s", error.c_str());
      return -EINVAL;
    }
    *module = loaded.hmi;
    return 0;
  }
  ALOGE(
      "hardware module \"%s\" not found: no %s%s", id, tried.c_str(),
      dir != nullptr && *dir != '\0'
          ? ""
          : " (on a host, name the module's directory in NOLU_HW_MODULE_DIR)");
  return -ENOENT;
}
