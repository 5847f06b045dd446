#include "child.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nolu_sim {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_pending = 0;

// A signal the terminal raised reached the command too (it is in the same
// process group); one sent to nolu-sim alone is passed on. One caught before
// the command started is passed on as it starts.
void on_signal(int sig, siginfo_t *info, void *) {
  if (info && info->si_code == SI_KERNEL) return;
  if (g_child > 0)
    kill(g_child, sig);
  else
    g_pending = sig;
}

}  // namespace

void catch_signals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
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

  // The command starts with the stop signals at their defaults and none
  // blocked, whatever nolu-sim does with them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : kStopSignals) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Signals wait until the child's id is known.
  sigset_t blocked, before;
  sigemptyset(&blocked);
  for (int sig : kStopSignals) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, &before);
  pid_t pid = -1;
  const int err =
      posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (err == 0) g_child = pid;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (err != 0) {
    *error = "cannot run " + command[0] + ": " + strerror(err);
    return err == ENOENT ? 127 : 126;
  }
  if (g_pending) kill(pid, g_pending);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = std::string("lost the command: ") + strerror(errno);
      return 126;
    }
  }
  g_child = 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 126;
}

}  // namespace nolu_sim
