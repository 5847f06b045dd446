/*
 * The handler only records the first stop signal in a shared flag; callers poll it between
 * interruptible waits and clean up in ordinary code.
 */
#include "signals.h"

#include <signal.h>
#include <string.h>
#include <time.h>

namespace nolu_ir {

namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

// volatile makes a polling loop reread what the handler stored.
volatile sig_atomic_t g_signal = 0;

void on_signal(int signal) {
  if (g_signal == 0) g_signal = signal;
}

}  // namespace

void catch_stop_signals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait returns at once
  for (int sig : kStopSignals) {
    struct sigaction old;
    // sa_handler holds a valid value only without SA_SIGINFO.
    if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &action, nullptr);
  }
}

int stop_signal() { return g_signal; }

int stop_exit_status(int signal) { return 128 + signal; }

void sleep_ms(long ms) {
  timespec t;
  t.tv_sec = ms / 1000;
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a full second here.
  t.tv_nsec = (ms % 1000) * 1000000;
  nanosleep(&t, nullptr);  // a stop signal cuts it short
}

}  // namespace nolu_ir
