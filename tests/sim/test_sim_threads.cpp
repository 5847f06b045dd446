// The stand-in with callers on several threads at once: every call on a
// node is modelled and recorded whole, in an order that each descriptor's
// own calls keep, one thread's real sleep neither stops the others nor lets
// their calls slip past the model, and a child forked meanwhile finds the
// stand-in free to use.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

constexpr int kThreads = 4;
constexpr int kRounds = 100;

std::string i2c_node(int thread) {
  return "/dev/i2c-" + std::to_string(10 + thread);
}

// Data a thread writes in a round: its own four bytes.
std::vector<uint8_t> data_of(int thread, int round) {
  return {static_cast<uint8_t>(thread), static_cast<uint8_t>(round),
          static_cast<uint8_t>(0xA5 ^ round),
          static_cast<uint8_t>(0x10 + thread)};
}

int spi_message(int fd, std::vector<uint8_t> &tx, std::vector<uint8_t> *rx) {
  spi_ioc_transfer t{};
  t.tx_buf = reinterpret_cast<uintptr_t>(tx.data());
  t.rx_buf = rx ? reinterpret_cast<uintptr_t>(rx->data()) : 0;
  t.len = static_cast<uint32_t>(tx.size());
  return ioctl(fd, SPI_IOC_MESSAGE(1), &t);
}

// One round on the shared SPI node: write the thread's bytes into its own
// part of the data buffer, read them back.
void spi_round(int thread, int round) {
  const int fd = open(rig::kSpiNode, O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  uint8_t bits = 8;
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);
  const uint16_t address = static_cast<uint16_t>(0x0800 + 8 * thread);
  const std::vector<uint8_t> data = data_of(thread, round);
  std::vector<uint8_t> write_frame = {0x02, static_cast<uint8_t>(address >> 8),
                                      static_cast<uint8_t>(address & 0xFF)};
  write_frame.insert(write_frame.end(), data.begin(), data.end());
  EXPECT_EQ(spi_message(fd, write_frame, nullptr), 7);
  std::vector<uint8_t> read_frame = {0x03,
                                     static_cast<uint8_t>(address >> 8),
                                     static_cast<uint8_t>(address & 0xFF),
                                     0,
                                     0,
                                     0,
                                     0};
  std::vector<uint8_t> rx(read_frame.size(), 0);
  EXPECT_EQ(spi_message(fd, read_frame, &rx), 7);
  EXPECT_EQ(std::vector<uint8_t>(rx.begin() + 3, rx.end()), data);
  EXPECT_EQ(close(fd), 0);
}

// One round on the thread's own I2C node: a write with data, then a read
// request (the address alone) and the read.
void i2c_round(int thread, int round) {
  const int fd = open(i2c_node(thread).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ioctl(fd, I2C_SLAVE, 0x48), 0);
  const std::vector<uint8_t> data = data_of(thread, round);
  std::vector<uint8_t> frame = {0x08, 0x00};
  frame.insert(frame.end(), data.begin(), data.end());
  EXPECT_EQ(write(fd, frame.data(), frame.size()), 6);
  EXPECT_EQ(write(fd, frame.data(), 2), 2);
  std::vector<uint8_t> in(4, 0);
  EXPECT_EQ(read(fd, in.data(), in.size()), 4);
  EXPECT_EQ(in, data);
  EXPECT_EQ(close(fd), 0);
}

class SimThreads : public rig::Test {};

TEST_F(SimThreads, CallsOnNodesFromSeveralThreadsAreEachRecordedWhole) {
  nolusim::Chip &spi = nolusim::add_node(rig::kSpiNode, Bus::Spi);
  std::vector<nolusim::Chip *> i2c;
  for (int t = 0; t < kThreads; ++t)
    i2c.push_back(&nolusim::add_node(i2c_node(t), Bus::I2c));

  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ready] {
      // All threads start together, so that their calls overlap.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        spi_round(t, round);
        i2c_round(t, round);
      }
    });
  }
  for (std::thread &t : threads) t.join();

  EXPECT_EQ(nolusim::open_node_count(), 0);
  // Every call on a node is there once, and succeeded.
  std::map<EventKind, int> counts;
  // Each descriptor's calls lie between its open and its close.
  std::map<int, bool> open;
  for (const Event &e : nolusim::events()) {
    if (!e.on_node) continue;
    ++counts[e.kind];
    EXPECT_GE(e.result, 0) << "a call on fd " << e.fd << " failed";
    switch (e.kind) {
      case EventKind::Open:
        EXPECT_FALSE(open[e.fd]) << "fd " << e.fd << " opened twice";
        open[e.fd] = true;
        break;
      case EventKind::Close:
        EXPECT_TRUE(open[e.fd]) << "fd " << e.fd << " closed while not open";
        open[e.fd] = false;
        break;
      default:
        EXPECT_TRUE(open[e.fd]) << "a call on fd " << e.fd << " outside "
                                << "its open and close";
        break;
    }
  }
  const int rounds = kThreads * kRounds;
  EXPECT_EQ(counts[EventKind::Open], 2 * rounds);
  EXPECT_EQ(counts[EventKind::Close], 2 * rounds);
  // SPI: word size and two transfers; I2C: the address.
  EXPECT_EQ(counts[EventKind::Ioctl], 4 * rounds);
  EXPECT_EQ(counts[EventKind::Write], 2 * rounds);
  EXPECT_EQ(counts[EventKind::Read], rounds);
  EXPECT_EQ(nolusim::frames().size(), 5u * rounds);

  // Each chip holds the last round of each thread.
  for (int t = 0; t < kThreads; ++t) {
    const std::vector<uint8_t> last = data_of(t, kRounds - 1);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), spi.data.begin() + 8 * t))
        << "thread " << t << " on SPI";
    EXPECT_TRUE(std::equal(last.begin(), last.end(), i2c[t]->data.begin()))
        << "thread " << t << " on I2C";
    EXPECT_TRUE(i2c[t]->notes.empty()) << i2c[t]->notes.front();
  }
  EXPECT_TRUE(spi.notes.empty()) << spi.notes.front();
}

// While one thread sleeps for real inside the stand-in, another thread's
// calls on a node are still modelled (the guard that sends the stand-in's
// own calls to libc is per thread) and are not held up by the sleep (the
// lock is not held across it).
TEST_F(SimThreads, RealSleepOnOneThreadLeavesTheOthersModelled) {
  nolusim::add_node(rig::kSpiNode, Bus::Spi);
  nolusim::set_real_sleep(true);
  constexpr useconds_t kLongSleep = 400000;
  constexpr int kOpens = 50;
  std::atomic<bool> sleeping{false};
  std::thread sleeper([&] {
    sleeping = true;
    EXPECT_EQ(usleep(kLongSleep), 0);
  });
  std::vector<int> results;
  std::thread caller([&] {
    while (!sleeping) std::this_thread::yield();
    // Give the sleeper time to be inside its sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < kOpens; ++i) {
      const int fd = open(rig::kSpiNode, O_RDWR);
      results.push_back(fd);
      uint8_t mode = 0;
      if (fd >= 0) {
        ioctl(fd, SPI_IOC_WR_MODE, &mode);
        close(fd);
      }
    }
  });
  sleeper.join();
  caller.join();

  EXPECT_EQ(std::count_if(results.begin(), results.end(),
                          [](int fd) { return fd < 0; }),
            0)
      << "opens of the node went past the model";
  int node_opens = 0;
  bool long_sleep_ended = false;
  for (const Event &e : nolusim::events()) {
    if (e.kind == EventKind::Sleep && e.value == kLongSleep)
      long_sleep_ended = true;
    if (e.kind == EventKind::Open && e.on_node) {
      ++node_opens;
      EXPECT_FALSE(long_sleep_ended)
          << "an open waited for the other thread's sleep to end";
    }
  }
  EXPECT_TRUE(long_sleep_ended);
  EXPECT_EQ(node_opens, kOpens);
}

// What a child forked by a program with several threads does with the
// stand-in before it ends: a node's calls, modelled (its open would fail
// on the host otherwise, and /dev/null knows no SPI request), and a file's.
// Its exit status says which failed: 0 for none.
int child_uses_the_stand_in() {
  const int fd = open(rig::kSpiNode, O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  uint8_t mode = 0;
  if (ioctl(fd, SPI_IOC_WR_MODE, &mode) != 0) return 2;
  if (close(fd) != 0) return 3;
  const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (file < 0 || close(file) != 0) return 4;
  return 0;
}

// Children forked while another thread opens, drives and closes a node and
// a file without pause: each child finishes, none held up by a lock that
// the other thread had at the fork.
TEST_F(SimThreads, ChildForkedWhileAnotherThreadUsesTheStandInFinishes) {
#ifdef NOLU_EMULATOR
  // Under qemu-user a share of the children stay waiting on a futex (most
  // for 32-bit ARM, now and then one in a hundred for arm64; a plain
  // program forking under the same load does not); never seen on the
  // host, and not yet explained.
  GTEST_SKIP() << "children hang now and then under qemu-user; see the "
                  "comment above";
#endif
  nolusim::add_node(rig::kSpiNode, Bus::Spi);
  constexpr int kChildren = 100;
  std::atomic<bool> done{false};
  std::thread busy([&done] {
    while (!done) {
      const int fd = open(rig::kSpiNode, O_RDWR | O_CLOEXEC);
      uint8_t mode = 0;
      ioctl(fd, SPI_IOC_WR_MODE, &mode);
      close(fd);
      close(open("/dev/null", O_RDONLY | O_CLOEXEC));
      nolusim::clear_events();  // for a memory that does not grow
    }
  });
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = fork();
    if (pid == 0) _exit(child_uses_the_stand_in());
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  done = true;
  busy.join();

  // Every child has 5 s to end; one that has not is hung, and is killed.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int hung = 0, failed = 0;
  for (const pid_t pid : children) {
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ended == 0) {
      ++hung;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  EXPECT_EQ(hung, 0) << "of " << kChildren << " children";
  EXPECT_EQ(failed, 0) << "of " << kChildren << " children";
}

}  // namespace
