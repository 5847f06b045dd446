// The main of every test program.
//
// By default it is GoogleTest's own: the program runs the tests it is asked
// for, and CTest starts it once per test, so that each test has a process
// of its own (the module's settings live for the life of a process).
//
// With NOLU_TEST_SHARD=I/N in the environment it runs every N-th test of
// the program, starting at the I-th (counted from 0), each in a child
// forked before any test has run: each test still starts in a process that
// nothing has touched, without the cost of starting the program again.
// Under an emulator that start is most of the cost of a test: a sanitized
// program takes over a second to start under qemu-user, a test a fraction
// of it. A child that does not end within the hang limit is killed and its
// test counted as failed. The program fails when any test failed; it prints
// one line per test with how it ended and, last, the failed tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kHangLimitS = 240;

double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool parse_shard(const char *text, long *index, long *count) {
  char *end = nullptr;
  errno = 0;
  *index = std::strtol(text, &end, 10);
  if (errno || end == text || *end != '/') return false;
  const char *rest = end + 1;
  *count = std::strtol(rest, &end, 10);
  if (errno || end == rest || *end) return false;
  return *count > 0 && *index >= 0 && *index < *count;
}

// How the child of `name` ended, or "" when it passed.
std::string run_in_child(const std::string &name) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return std::string("fork failed: ") + std::strerror(errno);
  if (pid == 0) {
    signal(SIGALRM, SIG_DFL);
    unsetenv("NOLU_TEST_SHARD");
    GTEST_FLAG_SET(filter, name);
    std::exit(RUN_ALL_TESTS());
  }
  // The hang limit: SIGALRM, without SA_RESTART, interrupts the wait.
  struct sigaction alarm_action{};
  alarm_action.sa_handler = [](int) {};
  sigaction(SIGALRM, &alarm_action, nullptr);
  alarm(kHangLimitS);
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    const unsigned left = alarm(0);
    if (left) {
      alarm(left);  // another signal: wait on
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "killed: still running after " + std::to_string(kHangLimitS) + " s";
    }
  }
  alarm(0);
  if (got < 0) return std::string("waitpid failed: ") + std::strerror(errno);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

int run_shard(long index, long count) {
  std::vector<std::string> names;
  const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite &suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo &info = *suite.GetTestInfo(t);
      const std::string name = std::string(info.test_suite_name()) + "." + info.name();
      if (std::strncmp(info.name(), "DISABLED_", 9) == 0 ||
          std::strstr(info.test_suite_name(), "DISABLED_"))
        continue;
      names.push_back(name);
    }
  }
  std::vector<std::string> failed;
  size_t run = 0;
  for (size_t position = 0; position < names.size(); ++position) {
    if (static_cast<long>(position % static_cast<size_t>(count)) != index) continue;
    const std::string &name = names[position];
    const double start = now_s();
    const std::string ended = run_in_child(name);
    ++run;
    std::printf("[ in child ] %s: %s (%.2f s)\n", name.c_str(),
                ended.empty() ? "passed" : ended.c_str(), now_s() - start);
    if (!ended.empty()) failed.push_back(name + ": " + ended);
  }
  std::printf("[ in child ] shard %ld/%ld: %zu tests, %zu failed\n", index, count,
              run, failed.size());
  for (const std::string &f : failed) std::printf("[  FAILED  ] %s\n", f.c_str());
  std::fflush(stdout);
  return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  const char *shard = std::getenv("NOLU_TEST_SHARD");
  if (!shard || GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  long index = 0, count = 0;
  if (!parse_shard(shard, &index, &count)) {
    std::fprintf(stderr, "NOLU_TEST_SHARD=%s: expected I/N with 0 <= I < N\n", shard);
    return 2;
  }
  return run_shard(index, count);
}
