/*
 * Turns option text and getopt's state into checked numbers and printable messages.
 * option_problem() reads getopt's globals optind and optopt, so it must run right after the call
 * that answered '?' or ':', before another call changes them. parse_long() fails without a reason;
 * refused_value() supplies the wording.
 */
#include "option_values.h"

#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace nolu_tool {

void reset_getopt() {
  // 0 makes both glibc's and bionic's getopt start afresh.
  optind = 0;
  opterr = 0;
}

bool parse_long(const char *text, long min, long max, long *value) {
  if (text == nullptr || *text == '\0') return false;
  // strtol sets errno on overflow but never clears it, so a stale value would refuse a good
  // number.
  errno = 0;
  char *end = nullptr;
  const long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

std::string option_problem(int answer, char **argv, const option *options) {
  const char *given = argv[optind - 1];
  if (answer == ':') return std::string("option ") + given + " needs a value";
  if (optopt && !(given[0] == '-' && given[1] == '-'))
    return std::string("unknown option -") + static_cast<char>(optopt);
  // A long option: name it without any "=value".
  std::string name = given;
  const size_t eq = name.find('=');
  if (eq != std::string::npos) name.resize(eq);
  // A known long option given an unwanted value, as in --name=5, leaves its val in optopt; an
  // unknown name leaves 0.
  if (optopt) return "option " + name + " takes no value";
  // getopt_long refuses an abbreviation that several names start with.
  std::vector<std::string> meant;
  const std::string typed = name.substr(2);
  for (const option *o = options; o && o->name; ++o)
    if (!typed.empty() && strncmp(o->name, typed.c_str(), typed.size()) == 0)
      meant.push_back(std::string("--") + o->name);
  if (meant.size() > 1) {
    std::string list;
    for (size_t i = 0; i < meant.size(); ++i)
      list += (i == 0 ? "" : i + 1 == meant.size() ? " or " : ", ") + meant[i];
    return "option " + name + " is ambiguous: it may be " + list;
  }
  return "unknown option " + name;
}

std::string refused_value(const std::string &wanted, const char *value) {
  return wanted + ", not \"" + value + "\"";
}

}  // namespace nolu_tool
