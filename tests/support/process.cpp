/*
 * Starts a program by fork and exec, feeds and collects its streams, and turns its end into a
 * Result. run_program builds the argument and environment arrays before the fork; the child then
 * rearranges its own descriptors, directory and user, and reports a failed step through a
 * close-on-exec pipe. The parent learns from that pipe whether the exec happened, writes the
 * input, then polls the outputs while watching for the signal's cue and the time limit. It reaps
 * the child after the loop, so the exit fields are filled in last.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char **environ;

namespace support {

std::ostream &operator<<(std::ostream &os, const Result &r) {
  return os << "exit " << r.code << " signal " << r.signal << "\n--- stdout\n"
            << r.out << "--- stderr\n"
            << r.err;
}

::testing::AssertionResult ended(const Result &r, int code,
                                 const std::string &output,
                                 const std::string &text) {
  // A run ended by a signal has code -1, so it matches no wanted exit status from 0 up. An empty
  // text is found in every output, which leaves only the code to decide.
  if (r.code == code && output.find(text) != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "wanted exit " << code << " and the text:\n"
         << text << "\n"
         << r;
}

std::vector<std::string> environment_without(
    const std::vector<std::string> &prefixes) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    bool keep = true;
    // A plain prefix match: "TMPDIR=" drops that one variable, while "NOLU_SIM_" drops each
    // variable whose name starts so.
    for (const std::string &p : prefixes)
      if (strncmp(*e, p.c_str(), p.size()) == 0) keep = false;
    if (keep) env.push_back(*e);
  }
  return env;
}

std::string find_program(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;
  const char *path = getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Nothing executable found: the bare name goes back, and run_program's execve then takes it as a
  // path relative to the child's directory, since execve does not search PATH.
  return name;
}

// The build gives the emulator as words separated by spaces, the first an
// absolute path.
std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
#ifdef NOLU_EMULATOR
  std::istringstream emulator(NOLU_EMULATOR);
  for (std::string w; emulator >> w;) words.push_back(w);
#endif
  return words;
}

std::string this_program() {
  char self[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  return len > 0 ? std::string(self, static_cast<size_t>(len)) : "";
}

namespace {

// What the child tells the parent when it cannot become the program.
struct Failure {
  int stage;  // 1 its streams or directory, 2 its user, 3 the exec
  int error;
};

// A file that cannot be opened reads as empty, so a program that has not created it yet simply
// does not match a non-empty text.
bool file_holds(const std::string &path, const std::string &text) {
  std::ifstream in(path, std::ios::binary);
  const std::string held((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  return held.find(text) != std::string::npos;
}

}  // namespace

Result run_program(const std::vector<std::string> &args,
                   const Launch &launch) {
  Result r;
  int in[2], out[2], err[2] = {-1, -1}, told[2];
  // Close-on-exec on `told` makes a successful exec close the child's write end, which the parent
  // sees as end of file.
  if (pipe(in) || pipe(out) || pipe2(told, O_CLOEXEC)) {
    ADD_FAILURE() << "cannot make pipes: " << strerror(errno);
    return r;
  }
  if (launch.merge_output) {
    // With -1 here poll() skips the second stream, and the loop below counts one open stream
    // instead of two.
    err[0] = -1;
    err[1] = dup(out[1]);
    EXPECT_GE(err[1], 0) << strerror(errno);
  } else if (launch.stderr_terminal) {
    // The parent reads the master side and the child gets the slave as its stderr; O_NOCTTY keeps
    // either from becoming the test's controlling terminal.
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
  // A cross-built program runs under the emulator; qemu-user's -E hands
  // LD_PRELOAD to the program, not to the emulator.
  const std::vector<std::string> emulator = emulator_words();
  if (launch.on_target && !emulator.empty()) {
    // With emulator words {E}, args {"tool"} and LD_PRELOAD=x in the environment, the command
    // becomes E -E LD_PRELOAD=x tool, and the variable leaves the emulator's own environment.
    argv_s = emulator;
    env_s.clear();
    for (const std::string &e : launch.env) {
      if (e.rfind("LD_PRELOAD=", 0) == 0)
        argv_s.insert(argv_s.end(), {"-E", e});
      else
        env_s.push_back(e);
    }
  }
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  const std::string program = find_program(argv_s[0]);
  std::vector<char *> argv, envp;
  // These pointers reach into argv_s and env_s, so neither vector may change from here until the
  // exec.
  for (std::string &a : argv_s) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string &e : env_s) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    auto fail = [&](int stage) {
      // errno is taken before write() can change it. _exit skips the exit handlers and stdio
      // buffers copied from the test process.
      const Failure f{stage, errno};
      [[maybe_unused]] const ssize_t n = write(told[1], &f, sizeof f);
      _exit(127);
    };
    // Every signal at its default and none blocked, as a login shell starts
    // a program, whatever the test runner inherited (nohup, a background
    // job's ignored SIGINT).
    struct sigaction defaults;
    memset(&defaults, 0, sizeof defaults);
    defaults.sa_handler = SIG_DFL;
    // An exec resets caught signals but keeps ignored ones and the blocked mask, hence both steps.
    // The calls for SIGKILL and SIGSTOP fail, with no effect.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A file in place of a standard stream, and the starting directory.
    auto reopen = [&](const std::string &path, int flags, int stream) {
      // An empty path leaves fd equal to stream, so the pipe or terminal set up above stays.
      const int fd = path.empty() ? stream : open(path.c_str(), flags);
      if (fd < 0 || (fd != stream && (dup2(fd, stream) < 0 || close(fd))))
        return false;
      return true;
    };
    // The files are opened before chdir, so relative paths count from the test's directory, not
    // from launch.cwd.
    if (!reopen(launch.input_path, O_RDONLY, 0) ||
        !reopen(launch.output_path, O_WRONLY, 1) ||
        (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0))
      fail(1);
    // Were in[1] left open, the program would hold the write end of its own input and never see
    // end of file. told[1] stays open for fail().
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], told[0]})
      if (fd >= 0) close(fd);
    // Groups go before the user: once setuid has given up root, the other two calls would be
    // refused.
    if (launch.uid >= 0 && static_cast<uid_t>(launch.uid) != geteuid() &&
        (setgroups(0, nullptr) != 0 ||
         setgid(static_cast<gid_t>(launch.gid)) != 0 ||
         setuid(static_cast<uid_t>(launch.uid)) != 0))
      fail(2);
    execve(program.c_str(), argv.data(), envp.data());
    fail(3);
  }
  // The parent's copies of the write ends must go, or the reads below would never reach end of
  // file, the one on told[0] first.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(told[1]);
  Failure failure{0, 0};
  // Blocks until the child execs (0 bytes) or sends a Failure. After a failure the code still goes
  // on to the loop and waitpid, so the child is reaped with code 127.
  r.started = pid > 0 && read(told[0], &failure, sizeof failure) == 0;
  close(told[0]);
  if (!r.started) {
    const int e = pid < 0 ? errno : failure.error;
    r.error = "cannot start " + args[0] +
              (failure.stage == 2 ? " as uid " + std::to_string(launch.uid)
                                  : std::string()) +
              ": " + strerror(e) + " (errno " + std::to_string(e) + ")";
  }
  if (r.started && !launch.input.empty() &&
      write(in[1], launch.input.data(), launch.input.size()) < 0)
    ADD_FAILURE() << "cannot feed " << args[0] << "'s input: "
                  << strerror(errno);
  close(in[1]);
  if (pid < 0) {
    for (int fd : {out[0], err[0]})
      if (fd >= 0) close(fd);
    return r;
  }

  // Signal 0 means none is wanted and counts as already sent.
  bool signalled = launch.signal == 0;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = err[0] >= 0 ? 2 : 1;
  while (open_fds > 0) {
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    if (!signalled) {
      bool now;
      if (launch.signal_when.empty())
        now = ms >= launch.signal_after_ms;
      else if (!launch.signal_file.empty())
        now = file_holds(launch.signal_file, launch.signal_when);
      else
        now = r.out.find(launch.signal_when) != std::string::npos ||
              r.err.find(launch.signal_when) != std::string::npos;
      // With a text and 2000 ms the signal goes at whichever comes first; with a text and 0 ms,
      // only the text triggers it.
      if (!launch.signal_when.empty() && launch.signal_after_ms > 0 &&
          ms >= launch.signal_after_ms)
        now = true;
      if (now) {
        kill(pid, launch.signal);
        signalled = r.signalled = true;
      }
    }
    if (ms > launch.time_limit_ms) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      if (!launch.time_limit_reported)  // a hang: end it and fail
        ADD_FAILURE() << args[0] << " did not finish within "
                      << launch.time_limit_ms / 1000.0 << " s";
      break;
    }
    // The 10 ms timeout keeps the cue and the time limit checked while the program prints nothing.
    if (poll(fds, 2, 10) <= 0) continue;
    for (pollfd &p : fds) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN; it must still be read to
      // be counted as closed.
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {  // end of a pipe; EIO once a terminal's last user is gone
        close(p.fd);
        // poll() ignores a negative descriptor, and the cleanup after the loop skips it, so it is
        // not closed twice.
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
  r.status = status;
  r.exited = WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // A terminal ends lines in "\r\n".
  if (launch.stderr_terminal)
    for (size_t at; (at = r.err.find("\r\n")) != std::string::npos;)
      r.err.erase(at, 1);
  return r;
}

}  // namespace support
