#include "cli.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include "option_values.h"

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
  return nolu_tool::option_problem(answer, argv);
}

bool parse_int(const char *text, long min, long max, long *value) {
  return nolu_tool::parse_long(text, min, max, value);
}

bool take_code_arguments(const Command &command, int argc, char **argv,
                         const std::string &file,
                         std::vector<std::string> *arguments) {
  arguments->assign(argv + optind, argv + argc);
  const std::vector<std::string> &given = *arguments;
  std::string problem;
  for (size_t i = 0; i < given.size() && problem.empty(); ++i) {
    const std::string &a = given[i];
    if (a.size() > 1 && a[0] == '-' &&
        !isdigit(static_cast<unsigned char>(a[1])))
      problem = "argument " + std::to_string(i + 1) + " \"" + a +
                "\" is not a duration: options go before the durations";
  }
  if (problem.empty() && !file.empty() && !given.empty())
    problem = "give durations or -f FILE, not both";
  if (problem.empty() && file.empty() && given.empty())
    problem = "no code given: durations or -f FILE";
  if (problem.empty()) return true;
  usage_error(command, problem);
  return false;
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
