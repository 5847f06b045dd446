// Running the built programs from the end-to-end tests as a user runs them:
// fork and exec, no shell, with exactly the environment given, standard
// input fed and closed, both outputs collected, a signal sent on cue, and a
// run of more than 60 s ended as a hang.
#ifndef NOLU_TESTS_TOOLS_PROCESS_H
#define NOLU_TESTS_TOOLS_PROCESS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace tool_test {

struct Result {
  bool started = false;  // false: the program could not be executed
  bool exited = false;
  int code = -1;   // exit status when exited, else -1
  int signal = 0;  // the signal that ended it otherwise
  std::string out, err;
  double seconds = 0;
};

inline std::ostream &operator<<(std::ostream &os, const Result &r) {
  return os << "exit " << r.code << " signal " << r.signal << "\n--- stdout\n"
            << r.out << "--- stderr\n"
            << r.err;
}

// That the run ended with exit status `code` and `output` (r.out or r.err)
// holds `text`; the run's outputs are shown when it did not.
inline ::testing::AssertionResult ended(const Result &r, int code,
                                        const std::string &output,
                                        const std::string &text) {
  if (r.code == code && output.find(text) != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "wanted exit " << code << " and the text:\n"
         << text << "\n"
         << r;
}

struct Launch {
  Launch(std::vector<std::string> e = {}) : env(std::move(e)) {}
  std::vector<std::string> env;  // the program's whole environment
  std::string input;             // its standard input, then end of file
  // Standard input opened from this path instead (a directory too).
  std::string input_path;
  // Standard output written to this path instead of collected ("/dev/full").
  std::string output_path;
  // The directory the program starts in; the test's own when empty.
  std::string cwd;
  // Standard error on a terminal (a pseudo-terminal read by the test).
  bool stderr_terminal = false;
  // A program of the target: on a cross build it runs under the emulator.
  bool on_target = false;
  // `signal` is sent once, when either output shows `signal_when`, or
  // when no text is given, `signal_after_ms` after the start.
  int signal = 0;
  std::string signal_when;
  int signal_after_ms = 0;
};

// This process's environment without the variables that start with any of
// `prefixes` ("TMPDIR=", "NOLU_SIM_").
inline std::vector<std::string> environment_without(
    const std::vector<std::string> &prefixes) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    bool keep = true;
    for (const std::string &p : prefixes)
      if (strncmp(*e, p.c_str(), p.size()) == 0) keep = false;
    if (keep) env.push_back(*e);
  }
  return env;
}

// A program named without a directory (the emulator's "env"), looked up
// in this process's PATH, since the program's environment may have none.
inline std::string find_program(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;
  const char *path = getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// Runs `args` (the program, then its arguments) as `launch` says.
inline Result run_program(const std::vector<std::string> &args,
                          const Launch &launch) {
  Result r;
  int in[2], out[2], err[2], exec_failed[2];
  if (pipe(in) || pipe(out) || pipe2(exec_failed, O_CLOEXEC)) {
    ADD_FAILURE() << "cannot make pipes: " << strerror(errno);
    return r;
  }
  if (launch.stderr_terminal) {
    err[0] = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(err[0], 0);
    EXPECT_EQ(grantpt(err[0]), 0);
    EXPECT_EQ(unlockpt(err[0]), 0);
    err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY);
    EXPECT_GE(err[1], 0);
  } else {
    EXPECT_EQ(pipe(err), 0);
  }
  std::vector<std::string> argv_s, env_s = launch.env;
#ifdef NOLU_EMULATOR
  // A cross-built program runs under the emulator; qemu-user's -E hands
  // LD_PRELOAD to the program, not to the emulator.
  if (launch.on_target) {
    std::istringstream words(NOLU_EMULATOR);
    for (std::string w; words >> w;) argv_s.push_back(w);
    env_s.clear();
    for (const std::string &e : launch.env) {
      if (e.rfind("LD_PRELOAD=", 0) == 0)
        argv_s.insert(argv_s.end(), {"-E", e});
      else
        env_s.push_back(e);
    }
  }
#endif
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  const std::string program = find_program(argv_s[0]);
  std::vector<char *> argv, envp;
  for (std::string &a : argv_s) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string &e : env_s) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Every signal at its default and none blocked, as a login shell starts
    // a program, whatever the test runner inherited (nohup, a background
    // job's ignored SIGINT).
    struct sigaction defaults;
    memset(&defaults, 0, sizeof defaults);
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A file in place of a standard stream, and the starting directory.
    auto reopen = [&](const std::string &path, int flags, int stream) {
      const int fd = path.empty() ? stream : open(path.c_str(), flags);
      if (fd < 0 || (fd != stream && (dup2(fd, stream) < 0 || close(fd))))
        return false;
      return true;
    };
    if (!reopen(launch.input_path, O_RDONLY, 0) ||
        !reopen(launch.output_path, O_WRONLY, 1) ||
        (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0)) {
      const int e = errno;
      [[maybe_unused]] const ssize_t told = write(exec_failed[1], &e, sizeof e);
      _exit(127);
    }
    for (int fd :
         {in[0], in[1], out[0], out[1], err[0], err[1], exec_failed[0]})
      close(fd);
    execve(program.c_str(), argv.data(), envp.data());
    const int e = errno;
    [[maybe_unused]] const ssize_t told = write(exec_failed[1], &e, sizeof e);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(exec_failed[1]);
  int exec_errno = 0;
  r.started = read(exec_failed[0], &exec_errno, sizeof exec_errno) == 0;
  close(exec_failed[0]);
  if (r.started && !launch.input.empty() &&
      write(in[1], launch.input.data(), launch.input.size()) < 0)
    ADD_FAILURE() << "cannot feed " << args[0] << "'s input";
  close(in[1]);

  bool signalled = launch.signal == 0;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  for (int open_fds = 2; open_fds > 0;) {
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    if (!signalled &&
        (launch.signal_when.empty()
             ? ms >= launch.signal_after_ms
             : r.out.find(launch.signal_when) != std::string::npos ||
                   r.err.find(launch.signal_when) != std::string::npos)) {
      kill(pid, launch.signal);
      signalled = true;
    }
    if (ms > 60000) {
      kill(pid, SIGKILL);  // a hang: end it and fail
      ADD_FAILURE() << args[0] << " did not finish within 60 s";
      break;
    }
    if (poll(fds, 2, 10) <= 0) continue;
    for (pollfd &p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {  // end of a pipe; EIO once a terminal's last user is gone
        close(p.fd);
        p.fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd &p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  r.exited = WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // A terminal ends lines in "\r\n".
  if (launch.stderr_terminal)
    for (size_t at; (at = r.err.find("\r\n")) != std::string::npos;)
      r.err.erase(at, 1);
  return r;
}

}  // namespace tool_test

#endif
