/*
 * Turns a command's argv into checked values and reports mistakes on stderr. read_options has to
 * run first: it walks the options with getopt_long and leaves optind at the first operand, where
 * no_operands and take_code_arguments pick up. The int results share one convention: kRun means
 * carry on, anything else is the exit status to end with. Refusals pass through usage_error, so
 * its result can be returned directly.
 */
#include "cli.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include "option_values.h"
#include "text_lines.h"

namespace nolu_ir {

// Messages quote what they were given; a control character in it is shown
// escaped, so that the message is shown whole.
void complain(const Command &command, const std::string &message) {
  fprintf(stderr, "%s: %s\n", command.name.c_str(),
          nolu_tool::printable(message).c_str());
}

int usage_error(const Command &command, const std::string &message) {
  fprintf(stderr, "%s: %s\nTry '%s --help'.\n", command.name.c_str(),
          nolu_tool::printable(message).c_str(), command.name.c_str());
  return kExitUsage;
}

int refused_option(const Command &command, const char *wanted,
                   const char *value) {
  return usage_error(command, nolu_tool::refused_value(wanted, value));
}

int read_options(
    const Command &command, int argc, char **argv, const char *short_options,
    const option *options, const char *usage,
    const std::function<int(int answer, const char *value)> &on_option) {
  // getopt_long keeps its position in globals, so an earlier scan would otherwise carry over into
  // this one.
  nolu_tool::reset_getopt();
  int c;
  while ((c = getopt_long(argc, argv, short_options, options, nullptr)) != -1) {
    if (c == 'h') {
      fputs(usage, stdout);
      return kExitOk;
    }
    if (c == '?' || c == ':')
      return usage_error(command, nolu_tool::option_problem(c, argv, options));
    const int status = on_option(c, optarg);
    // The first handler result other than kRun ends the scan; later options are not looked at.
    if (status != kRun) return status;
  }
  return kRun;
}

int no_operands(const Command &command, int argc, char **argv) {
  if (optind >= argc) return kRun;
  return usage_error(
      command, std::string("unexpected argument \"") + argv[optind] + "\"");
}

bool take_code_arguments(const Command &command, int argc, char **argv,
                         const std::string &file,
                         std::vector<std::string> *arguments) {
  arguments->assign(argv + optind, argv + argc);
  const std::vector<std::string> &given = *arguments;
  std::string problem;
  for (size_t i = 0; i < given.size() && problem.empty(); ++i) {
    const std::string &a = given[i];
    // A minus before a digit is a space in compact form, so "-4500" passes while "-v" is refused;
    // a lone "-" is not caught here.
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
  // The exit status is dropped here: the message is already printed, and the caller learns only
  // false.
  usage_error(command, problem);
  return false;
}

std::string source_name(const std::string &file) {
  return file == "-" ? "stdin" : file;
}

bool parse_seconds(const char *text, double min, double max, double *value) {
  if (text == nullptr || *text == '\0') return false;
  // strtod reports overflow only through errno and never clears it, so a stale value would refuse
  // good input.
  errno = 0;
  char *end = nullptr;
  const double v = strtod(text, &end);
  // NaN compares false with both bounds, so only isfinite stops it; "5s" fails because end rests
  // on the "s".
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < min || v > max)
    return false;
  *value = v;
  return true;
}

int take_timeout(const Command &command, const char *value, double *timeout_s) {
  if (!parse_seconds(value, 0.001, 86400, timeout_s))
    return refused_option(command, "--timeout wants seconds (more than 0)",
                          value);
  return kRun;
}

int take_poll(const Command &command, const char *value, long *poll_ms) {
  if (!nolu_tool::parse_long(value, 1, 60000, poll_ms))
    return refused_option(command, "--poll wants milliseconds (1 to 60000)",
                          value);
  return kRun;
}

}  // namespace nolu_ir
