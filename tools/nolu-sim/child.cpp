#include "child.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nolu_sim {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Whether nolu-sim's caller ignored SIGPIPE; the command inherits that.
bool g_pipe_ignored = false;

// What run_command waits for: the stop signals and the end of a child.
sigset_t waited_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGCHLD);
  return set;
}

// Sends `sig` to each of nolu-sim's children: once the command has ended,
// those are the processes it left running (the kernel hands an orphan to
// its nearest subreaper).
void signal_children(int sig) {
  const std::string list =
      "/proc/self/task/" + std::to_string(getpid()) + "/children";
  const int fd = open(list.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  for (const char *at = text.c_str(); *at;) {
    char *end = nullptr;
    const long pid = strtol(at, &end, 10);
    if (end == at) break;
    if (pid > 0) kill(static_cast<pid_t>(pid), sig);
    at = end;
  }
}

}  // namespace

void ignore_sigpipe() {
  struct sigaction old;
  if (sigaction(SIGPIPE, nullptr, &old) == 0)
    g_pipe_ignored = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
  signal(SIGPIPE, SIG_IGN);
}

void catch_signals() {
  // Children must stay waitable whatever the caller did with SIGCHLD.
  signal(SIGCHLD, SIG_DFL);
  const sigset_t waited = waited_signals();
  sigprocmask(SIG_BLOCK, &waited, nullptr);
}

int run_command(const std::vector<std::string> &command,
                const std::vector<std::string> &environment,
                std::string *error) {
  std::vector<char *> argv, envp;
  for (const std::string &a : command)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string &e : environment)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  // Processes the command leaves running become nolu-sim's children when
  // their parents end, so that nolu-sim can wait for them.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
    *error = std::string(
                 "cannot wait for processes the command leaves "
                 "running (PR_SET_CHILD_SUBREAPER: ") +
             strerror(errno) + "): they may find the run directory gone";

  // The command starts with the stop signals at their defaults (SIGPIPE
  // too, unless nolu-sim's caller ignored it) and none blocked, whatever
  // nolu-sim does with them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : kStopSignals) sigaddset(&defaults, sig);
  sigaddset(&defaults, SIGCHLD);
  if (!g_pipe_ignored) sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The waited signals stay blocked (catch_signals) and are taken one by
  // one below; one that came before the command started is taken first.
  pid_t pid = -1;
  const int err =
      posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    *error = "cannot run " + command[0] + ": " + strerror(err);
    return err == ENOENT ? 127 : 126;
  }

  const sigset_t waited = waited_signals();
  bool command_ended = false;
  int status = 0;
  for (;;) {
    // Every child that has ended, until none is left.
    int st = 0;
    const pid_t got = waitpid(-1, &st, WNOHANG);
    if (got > 0) {
      if (got == pid) {
        command_ended = true;
        status = st;
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (errno == ECHILD && command_ended) break;
      *error = std::string("lost the command: ") + strerror(errno);
      return 126;
    }
    siginfo_t info;
    const int sig = sigwaitinfo(&waited, &info);
    if (sig < 0 || sig == SIGCHLD) continue;
    // A signal the terminal raised reached the command too (it is in the
    // same process group); one sent to nolu-sim alone is passed on.
    if (info.si_code == SI_KERNEL) continue;
    if (!command_ended)
      kill(pid, sig);
    else
      signal_children(sig);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 126;
}

}  // namespace nolu_sim
