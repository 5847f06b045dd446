#include "option_values.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace nolu_tool {

void reset_getopt() {
  // 0 makes both glibc's and bionic's getopt start afresh.
  optind = 0;
  opterr = 0;
}

bool parse_long(const char *text, long min, long max, long *value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char *end = nullptr;
  const long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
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

std::string refused_value(const std::string &wanted, const char *value) {
  return wanted + ", not \"" + value + "\"";
}

bool read_file(const std::string &path, std::string *text, std::string *error,
               bool dash_is_stdin) {
  const bool from_stdin = dash_is_stdin && path == "-";
  FILE *f = from_stdin ? stdin : fopen(path.c_str(), "re");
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
  if (!from_stdin) fclose(f);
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
  FILE *f = fopen(path.c_str(), "we");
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

}  // namespace nolu_tool
