// The chip's receiver as LIRC's mode2 stream: a thread runs one learning
// session after another on the module and hands each learned code over as
// pulse/space values through a pipe, whose read end lircd polls.
//
// The chip learns one code per session and keeps nothing between sessions,
// so the stream differs from a free-running receiver's: each code arrives
// whole once its session has seen it, led by a space of the time since the
// previous code was handed over less the code's own length (at least the
// silence the chip learned after the previous code; 0xFFFFFF, "long ago",
// before the first), and ends without a trailing space, which readers take
// from the timeout that follows.
// A session lasts at most a second without a code, then the next starts.
// Whatever the remote sends while one session ends and the next starts is
// not received.
#ifndef NOLU_LIRC_RECEIVER_H
#define NOLU_LIRC_RECEIVER_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nolu_loader.h"

namespace nolu_lirc {

// A pulse of LIRC's mode2 stream has this bit set; the low 24 bits are the
// duration in microseconds.
constexpr uint32_t kPulseBit = 0x01000000;
constexpr uint32_t kDurationMask = 0x00FFFFFF;

// The learned durations (alternately mark and space, from a mark) as the
// stream's values: `leading_space_us` first as a space, then each entry,
// marks with kPulseBit; a trailing space is left out (the caller keeps it
// for the next code's leading space). Durations are held to 1 ..
// kDurationMask, 0 being no value in the stream.
std::vector<uint32_t> mode2_values(const uint32_t *durations, int count,
                                   uint64_t leading_space_us);

class Receiver {
 public:
  using Log = void (*)(const std::string &message);
  // "FUNCTION returned RESULT: " and what it means or what caused it.
  using Explain = std::string (*)(const char *function, int result);

  Receiver() = default;
  ~Receiver() { stop(); }
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;

  // Makes the pipe and starts the learning thread on `module`; failures,
  // said by `explain`, go to `log`. Returns the pipe's read end, or -1
  // after saying why (the errno's words).
  int start(const nolu_loader::Module &module, Log log, Explain explain);

  // Ends the session under way (the receiver disarmed, the chip powered
  // off and its connection closed), joins the thread and closes the pipe.
  // Values not yet read go with it. Does nothing when not started.
  void stop();

  // Runs `work` on the module between learning sessions: the session under
  // way is ended first and the next waits until `work` has returned, since
  // a transmit takes the module's one connection.
  template <typename Work>
  auto between_sessions(Work work) -> decltype(work()) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    wake_.notify_all();
    wake_.wait(lock, [this] { return !session_open_; });
    struct Done {
      Receiver *self;
      ~Done() {
        --self->waiting_;
        self->wake_.notify_all();
      }
    } done{this};
    return work();
  }

 private:
  void run();
  // One session: true with the code in `code_`/`count` when one was
  // learned. Called and returns with `lock` held.
  bool session(std::unique_lock<std::mutex> &lock, int *count);
  // Writes the values into the pipe, waiting while it is full; false when
  // stopped meanwhile or the write failed (said).
  bool hand_over(const std::vector<uint32_t> &values);
  bool stopping();
  void say(const std::string &message);

  const nolu_loader::Module *module_ = nullptr;
  Log log_ = nullptr;
  Explain explain_ = nullptr;
  std::thread thread_;
  int read_fd_ = -1, write_fd_ = -1;

  std::mutex mutex_;  // guards what follows, and the module's connection
  std::condition_variable wake_;
  bool stop_ = false;
  bool session_open_ = false;
  int waiting_ = 0;  // work waiting for the sessions to pause
  std::string last_failure_;  // said once until something succeeds

  std::vector<uint32_t> code_ = std::vector<uint32_t>(NOLU_IR_MAX_LEARNED_ENTRIES);
  bool have_previous_ = false;
  std::chrono::steady_clock::time_point previous_end_;
  uint64_t previous_silence_us_ = 0;
};

}  // namespace nolu_lirc

#endif
