// Test rig: loads consumerir.default.so the way the platform's loader does
// and reaches its exported functions by name, with the chip stand-in linked
// into the test executable underneath.
#ifndef NOLU_TESTS_SUPPORT_RIG_H
#define NOLU_TESTS_SUPPORT_RIG_H

#include <android/log.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hardware/consumerir.h>
#include <hardware/hardware.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "nolu_ir.h"
#include "nolu_loader.h"
#include "nolu_sim.h"
#include "support/config_text.h"
#include "support/nec_frame.h"

// Heap counting and allocation failures need the stand-in's allocator; a
// sanitizer build brings its own.
#define NOLU_REQUIRE_ALLOC_TRACKING()                              \
  do {                                                             \
    if (!nolusim::alloc_tracking())                                \
      GTEST_SKIP() << "allocations are not tracked in this build"; \
  } while (0)

// The build says when it is sanitized; the compiler says so too (gcc and
// clang in their own ways), for builds made outside CMake.
#ifndef NOLU_SANITIZED
#if defined(__SANITIZE_ADDRESS__)
#define NOLU_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOLU_SANITIZED 1
#endif
#endif
#endif

// A sanitizer build exports the sanitizer's symbols besides the module's.
#ifdef NOLU_SANITIZED
#define NOLU_REQUIRE_PLAIN_BUILD() \
  GTEST_SKIP() << "the sanitizer adds its own symbols to the library"
#else
#define NOLU_REQUIRE_PLAIN_BUILD() \
  do {                             \
  } while (0)
#endif

namespace nolusim {
// Readable names in test failure messages.
void PrintTo(const LogLine &line, std::ostream *os);
void PrintTo(Bus bus, std::ostream *os);
}  // namespace nolusim

namespace rig {

using Module = nolu_loader::Module;

// The module, loaded once per process: dlopen with RTLD_NOW, HMI looked up,
// its id checked and the library handle stored into HMI.dso, as the
// platform's loader does.
Module &module();

// Opens the transmitter through HMI's open method.
consumerir_device_t *open_transmitter();

// The eight keys in the order the module looks them up.
using Config = support::ConfigText;

constexpr const char *kSpiNode = "/dev/spidev0.0";
constexpr const char *kI2cNode = "/dev/i2c-1";

// A configuration for the bus, written to the stand-in, and a node with a
// chip behind it. The chip's clock matches the configured one.
nolusim::Chip &setup_spi(Config config = {});
nolusim::Chip &setup_i2c(Config config = {});
nolusim::Chip &setup(nolusim::Bus bus, Config config = {});
// The same with the defaults but for SB mode and the payload length: the
// transfer path a read or upload takes.
nolusim::Chip &setup_path(nolusim::Bus bus, bool sb, int payload = 4096);

std::vector<uint8_t> bytes(std::initializer_list<int> list);

// Bytes of a frame header: command and address on SPI, address on I2C.
int header_length(nolusim::Bus bus);

// Data-buffer writes among the frames: the chip address of each frame and
// the bytes after its header. One-byte writes at 0x1002 are the SB control
// register, which shares the window, and are left out.
struct BufferWrite {
  uint16_t address;
  std::vector<uint8_t> data;
  size_t frame_len;
};
std::vector<BufferWrite> buffer_writes(nolusim::Bus bus);

// The data buffer as those writes fill it, from offset 0 up to the last
// byte written; -1 where nothing was written.
std::vector<int> carried(const std::vector<BufferWrite> &writes);

// Bus transactions since the events were last cleared: "spi <out> -> <in>"
// for an SPI read, "spi <out>" for an SPI write, "write <out>" and
// "read <in>" on I2C.
std::vector<std::string> transactions();

// The same, as one line joined by " | ", with failures shown:
//   "spi-read 03 00 01 00"  SPI transfer with a receive buffer (bytes clocked)
//   "spi-write 02 00 00 00" SPI transfer without a receive buffer
//   "spi-failed"            SPI transfer the driver refused
//   "i2c-write 00 01 00"    write() on an I2C node ("i2c-write-failed ...")
//   "i2c-read 4"            read() of 4 bytes ("i2c-read-failed")
// Line settings and power requests are left out.
std::string traffic();

// Output of a shell command run on the build host (the binary tools of the
// toolchain: nm, readelf). Without `status` it fails the test when the
// command does; with it, *status is the shell's wait status.
std::string run(const std::string &command, int *status = nullptr);

// The whole of a file; fails the test when it cannot be read.
std::string read_file(const std::string &path);

// The names under "global:" of a linker version script, comments left out;
// fails the test when the script cannot be read or lacks "global:" or
// "local:".
std::set<std::string> version_script_globals(const std::string &path);

// The texts of the lines logged with this tag, in order.
std::vector<std::string> texts_with_tag(const std::string &tag);

// Whether this exact line was logged, and how often.
bool logged(const nolusim::LogLine &line);
int count_logged(const nolusim::LogLine &line);

// Whether the text has the number as a word of its own ("length 0" names
// 0, "length 10" does not).
bool names_number(const std::string &text, long number);

// An NEC frame as a remote sends it (nec_frame.h).
using nec_test::nec_frame;
std::string hex_frames(const std::vector<nolusim::Frame> &frames);

// Fails the nth bus frame from now on, for `times` frames (-1: all): the
// SPI message on SPI, the write() of the frame on I2C.
void fail_frame(nolusim::Bus bus, int nth, int times = 1);

// Descriptor of the chip's node in the connection opened last (-1: none).
int node_fd();

// Fresh stand-in before each test; after each, no node may be left open.
class Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Module &m() { return module(); }
};

// A test that works inside a connection: the stand-in set up for the bus,
// DeviceInit done and the events cleared, so that the record holds only
// what the test's own calls did. A connection still open at the end is
// closed.
class Connected : public Test {
 protected:
  nolusim::Chip &connect(nolusim::Bus bus, Config config = {});
  // With the defaults but for SB mode and the payload length.
  nolusim::Chip &connect_path(nolusim::Bus bus, bool sb, int payload = 4096);
  void disconnect();
  void TearDown() override;

  nolusim::Bus bus_ = nolusim::Bus::Spi;
  nolusim::Chip *chip_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace rig

#endif
