#include "option_values.h"

#include <errno.h>
#include <getopt.h>
#include <stdlib.h>

namespace nolu_tool {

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

}  // namespace nolu_tool
