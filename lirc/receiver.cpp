#include "receiver.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace nolu_lirc {

namespace {

// How often a session asks the chip whether it has learned a code, and how
// long the thread waits after a failed session before the next.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// The longest session: then the receiver is disarmed and the connection
// opened again. The module answers "not yet" also when the chip's status
// cannot be read, so a session without end would wait on a chip that went
// away without a word; a new connection says why it cannot open.
constexpr auto kLongestSession = std::chrono::seconds(1);
constexpr auto kRetryAfterFailure = std::chrono::seconds(1);

std::string errno_text(const char *what, int err) {
  return std::string(what) + ": " + strerror(err);
}

}  // namespace

std::vector<uint32_t> mode2_values(const uint32_t *durations, int count,
                                   uint64_t leading_space_us) {
  std::vector<uint32_t> values;
  if (count <= 0) return values;
  const int marks_and_spaces = count % 2 == 0 ? count - 1 : count;
  values.reserve(static_cast<size_t>(marks_and_spaces) + 1);
  const auto held = [](uint64_t us) {
    return static_cast<uint32_t>(
        std::min<uint64_t>(std::max<uint64_t>(us, 1), kDurationMask));
  };
  values.push_back(held(leading_space_us));
  for (int i = 0; i < marks_and_spaces; ++i)
    values.push_back(held(durations[i]) | (i % 2 == 0 ? kPulseBit : 0));
  return values;
}

int Receiver::start(const nolu_loader::Module &module, Log log,
                    Explain explain) {
  stop();
  log_ = log;
  explain_ = explain;
  module_ = &module;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    say(errno_text("cannot make the pipe lircd reads the receiver from", errno));
    return -1;
  }
  // The thread never blocks on a full pipe: it waits for room and looks
  // whether it is to stop meanwhile.
  if (fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
    say(errno_text("cannot make the receiver's pipe non-blocking", errno));
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  stop_ = false;
  have_previous_ = false;
  last_failure_.clear();
  thread_ = std::thread([this] { run(); });
  return read_fd_;
}

void Receiver::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  if (write_fd_ >= 0) close(write_fd_);
  if (read_fd_ >= 0) close(read_fd_);
  write_fd_ = read_fd_ = -1;
}

bool Receiver::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

void Receiver::say(const std::string &message) {
  if (log_) log_(message);
}

void Receiver::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    wake_.wait(lock, [this] { return stop_ || waiting_ == 0; });
    if (stop_) break;
    int count = 0;
    if (!session(lock, &count)) continue;
    const auto now = std::chrono::steady_clock::now();
    // The silence before the code: the time since the previous one was
    // handed over, less the code's own length (it was on the air before
    // the chip held it), at least the silence learned after the previous.
    uint64_t leading = kDurationMask;
    if (have_previous_) {
      const uint64_t elapsed = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(
              now - previous_end_)
              .count());
      uint64_t length = 0;
      for (int i = 0; i < count; ++i) length += code_[i];
      leading = std::max<uint64_t>(previous_silence_us_,
                                   elapsed > length ? elapsed - length : 0);
    }
    const std::vector<uint32_t> values =
        mode2_values(code_.data(), count, leading);
    previous_silence_us_ = count % 2 == 0 ? code_[count - 1] : 0;
    lock.unlock();
    hand_over(values);
    lock.lock();
    if (stop_) break;
    // A code the pipe did not take was said; the sessions go on.
    have_previous_ = true;
    previous_end_ = std::chrono::steady_clock::now();
  }
}

bool Receiver::session(std::unique_lock<std::mutex> &lock, int *count) {
  const nolu_loader::Module &m = *module_;
  std::string failure;
  const auto failed = [&](const char *function, int result) {
    failure = explain_ ? explain_(function, result)
                       : std::string(function) + " returned " +
                             std::to_string(result);
  };
  bool learned = false;
  const int init = m.DeviceInit();
  if (init != 0) {
    failed("DeviceInit", init);
  } else {
    session_open_ = true;
    int result = m.PowerOn();
    if (result != 0) failed("PowerOn", result);
    else if ((result = m.StartLearning()) != 0) failed("StartLearning", result);
    else {
      const auto until = std::chrono::steady_clock::now() + kLongestSession;
      while (!stop_ && waiting_ == 0 &&
             std::chrono::steady_clock::now() < until) {
        if (wake_.wait_for(lock, kPollInterval,
                           [this] { return stop_ || waiting_ != 0; }))
          break;
        if (m.GetLearningStatus() != 1) continue;
        // The carrier is not part of LIRC's stream; it is read as the
        // sequence of the module asks.
        const int carrier = m.ReadIRFrequency();
        if (carrier < 0) {
          failed("ReadIRFrequency", carrier);
          break;
        }
        const int entries = m.ReadIRCode(code_.data());
        if (entries < 0) failed("ReadIRCode", entries);
        else if (entries > 0) {
          *count = std::min(entries, NOLU_IR_MAX_LEARNED_ENTRIES);
          learned = true;
        }
        break;
      }
      if ((result = m.StopLearning()) != 0 && failure.empty())
        failed("StopLearning", result);
    }
    if ((result = m.PowerOff()) != 0 && failure.empty())
      failed("PowerOff", result);
    if ((result = m.DeviceExit()) != 0 && failure.empty())
      failed("DeviceExit", result);
    session_open_ = false;
    wake_.notify_all();
  }
  if (failure.empty()) {
    last_failure_.clear();
    return learned;
  }
  // Said once while it keeps failing the same way; the sessions go on, a
  // second apart, so that a chip that comes back is used again.
  if (failure != last_failure_) {
    last_failure_ = failure;
    say("learning session: " + failure +
        (learned ? " after the code was read: the code is delivered"
                 : "; the next session starts in a second"));
  }
  if (!learned)
    wake_.wait_for(lock, kRetryAfterFailure,
                   [this] { return stop_ || waiting_ != 0; });
  return learned;
}

bool Receiver::hand_over(const std::vector<uint32_t> &values) {
  // Whole values, at most PIPE_BUF bytes a write, so that each write goes
  // in whole and a reader never meets part of a value.
  constexpr size_t kPerWrite = PIPE_BUF / sizeof(uint32_t);
  size_t at = 0;
  while (at < values.size()) {
    const size_t n = std::min(kPerWrite, values.size() - at);
    const ssize_t written =
        write(write_fd_, values.data() + at, n * sizeof(uint32_t));
    if (written == static_cast<ssize_t>(n * sizeof(uint32_t))) {
      at += n;
      continue;
    }
    if (written >= 0) {
      say("the receiver's pipe took part of a write; the code is cut off");
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      say(errno_text("cannot hand a learned code to lircd (pipe write)",
                     errno));
      return false;
    }
    // Full: lircd has not read yet. Wait for room, looking whether to stop.
    pollfd p{write_fd_, POLLOUT, 0};
    if (poll(&p, 1, 100) < 0 && errno != EINTR) {
      say(errno_text("cannot wait for room in the receiver's pipe", errno));
      return false;
    }
    if (stopping()) return false;
  }
  return true;
}

}  // namespace nolu_lirc
