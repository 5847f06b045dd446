// Key lookup in the configuration file. Stored files depend on every quirk
// of this lookup (ordering, comment lines, substring matches), so it stays
// exactly as it has always behaved.
#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config.h"

namespace {

constexpr int kLineSize = 512;

// Decimal value as atoi reads it, without atoi's overflow behaviour.
int decimal(const char *text) {
  return static_cast<int>(strtol(text, nullptr, 10));
}

}  // namespace

namespace nolu {

FILE *open_config_file() {
  FILE *file = fopen(NOLU_IR_CONFIG_PATH, "re");
  if (file == nullptr)
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "while opening %s file \n", NOLU_IR_CONFIG_PATH);
  return file;
}

int config_lookup(FILE *stream, char *key) {
  int result = -1;
  char line[kLineSize];
  if (stream == nullptr || key == nullptr) return result;
  while (fgets(line, sizeof line, stream) != nullptr) {
    if (strchr(line, '#') != nullptr) return result;
    if (strstr(line, key) == nullptr) continue;
    char *save = nullptr;
    if (strtok_r(line, "=", &save) == nullptr) return -1;
    char *value = strtok_r(nullptr, "\n,=", &save);
    if (value == nullptr) return -1;
    if (strcmp(key, "DEVICE_NAME") == 0) {
      // A file saved with CRLF line ends still names the right node.
      size_t len = strlen(value);
      while (len > 0 && value[len - 1] == '\r') value[--len] = '\0';
      memcpy(key, value, len + 1);
      return 0;
    }
    if (strcmp(key, "I2C_DEVICE_ADDRESS") == 0) {
      unsigned int address = 0;
      if (sscanf(value, "%x", &address) == 1)
        result = static_cast<int>(address);
      return result;
    }
    return decimal(value);
  }
  return result;
}

int config_self_learning() {
  __android_log_print(ANDROID_LOG_DEBUG, kTagDebug, "self_learning_support");
  FILE *file = open_config_file();
  if (file == nullptr) return -1;
  char line[kLineSize];
  while (fgets(line, sizeof line, file) != nullptr) {
    if (strchr(line, '#') != nullptr) break;
    if (strstr(line, "SELF_LEARNING") == nullptr) continue;
    char *save = nullptr;
    if (strtok_r(line, "=", &save) == nullptr) break;
    char *value = strtok_r(nullptr, "=", &save);
    if (value == nullptr) break;
    const int v = decimal(value);
    self_ln_vl = v;
    __android_log_print(ANDROID_LOG_DEBUG, kTagSelfLearning, " %d\n", v);
    fclose(file);
    return v;
  }
  fclose(file);
  return self_ln_vl;
}

}  // namespace nolu

extern "C" {

NOLU_EXPORT int read_config_file(FILE *stream, char *key) {
  ModuleLock lock;
  return nolu::config_lookup(stream, key);
}

NOLU_EXPORT int self_learning_support(void) {
  ModuleLock lock;
  return nolu::config_self_learning();
}

}  // extern "C"
