#include "cli.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

namespace nolu_ir {

namespace {
// Far more than the longest code file; stops reading a device or a stream
// that never ends.
constexpr size_t kMaxInputBytes = 16u << 20;
}  // namespace

void complain(const Command &command, const std::string &message) {
  fprintf(stderr, "%s: %s\n", command.name.c_str(), message.c_str());
}

int usage_error(const Command &command, const std::string &message) {
  fprintf(stderr, "%s: %s\nTry '%s --help'.\n", command.name.c_str(),
          message.c_str(), command.name.c_str());
  return kExitUsage;
}

void reset_getopt() {
  // 0 makes both glibc's and bionic's getopt start afresh.
  optind = 0;
  opterr = 0;
}

std::string option_problem(int answer, char **argv) {
  const char *given = argv[optind - 1];
  if (answer == ':') return std::string("option ") + given + " needs a value";
  if (optopt && !(given[0] == '-' && given[1] == '-'))
    return std::string("unknown option -") + static_cast<char>(optopt);
  // A long option: name it without any "=value".
  std::string name = given;
  const size_t eq = name.find('=');
  if (eq != std::string::npos) name.resize(eq);
  if (optopt) return "option " + name + " takes no value";
  return "unknown option " + name;
}

bool parse_int(const char *text, long min, long max, long *value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char *end = nullptr;
  const long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

bool parse_seconds(const char *text, double min, double max, double *value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char *end = nullptr;
  const double v = strtod(text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < min || v > max)
    return false;
  *value = v;
  return true;
}

bool read_file(const std::string &path, std::string *text, std::string *error) {
  FILE *f = path == "-" ? stdin : fopen(path.c_str(), "r");
  if (f == nullptr) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  text->clear();
  char buf[4096];
  size_t n;
  bool too_large = false;
  while (!too_large && (n = fread(buf, 1, sizeof buf, f)) > 0) {
    text->append(buf, n);
    too_large = text->size() > kMaxInputBytes;
  }
  const bool failed = ferror(f) != 0;
  const int err = errno;
  if (f != stdin) fclose(f);
  if (too_large) {
    *error = path + " is larger than " + std::to_string(kMaxInputBytes >> 20) +
             " MiB: that is no file of codes";
    return false;
  }
  if (failed) {
    *error = "cannot read " + path + ": " + strerror(err);
    return false;
  }
  return true;
}

bool write_file(const std::string &path, const std::string &text,
                std::string *error) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) {
    *error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  const int err = errno;
  if (fclose(f) != 0 || !ok) {
    *error = "cannot write " + path + ": " + strerror(ok ? errno : err);
    return false;
  }
  return true;
}

}  // namespace nolu_ir
