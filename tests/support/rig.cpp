#include "support/rig.h"

#include <linux/spi/spidev.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/process.h"

namespace nolusim {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads have to sit in the
// namespace of the types they print.
void PrintTo(const LogLine &l, std::ostream *os) {
  *os << "{" << l.priority << ", \"" << l.tag << "\", \"" << l.text << "\"}";
}

void PrintTo(Bus bus, std::ostream *os) {
  *os << (bus == Bus::Spi ? "SPI" : "I2C");
}

}  // namespace nolusim

namespace rig {

Module &module() {
  // The static's initializer runs once, so every test in the process shares one loaded module. It
  // is never deleted, which keeps the reference valid until exit.
  static Module *loaded = [] {
    auto *m = new Module;
    std::string error;
    if (!nolu_loader::load(NOLU_MODULE_PATH, m, &error)) {
      ADD_FAILURE() << error;
      // There is no module to return a reference to, so the whole process stops here rather than
      // just the current test.
      abort();
    }
    return m;
  }();
  return *loaded;
}

consumerir_device_t *open_transmitter() {
  consumerir_device_t *device = nullptr;
  // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
  // returns a value. The caller has to be ready for a null device.
  EXPECT_EQ(nolu_loader::open_transmitter(module(), &device), 0);
  return device;
}

static nolusim::Chip &setup_node(Config config, nolusim::Bus bus,
                                 const char *node) {
  nolusim::set_config(config.text());
  nolusim::Chip &chip = nolusim::add_node(node, bus);
  const long clock = strtol(config.system_clk.c_str(), nullptr, 10);
  // The chip takes its clock as 16-bit kHz, so only whole kHz values up to 65535 are copied:
  // "12000000" gives 12000, while "12000500" and "70000000" leave the chip's own value in place.
  if (clock > 0 && clock % 1000 == 0 && clock / 1000 <= 0xFFFF)
    chip.system_freq_khz = static_cast<uint16_t>(clock / 1000);
  chip.sb_mode = config.enable_sb == "1";
  return chip;
}

nolusim::Chip &setup_spi(Config config) {
  return setup_node(config, nolusim::Bus::Spi, kSpiNode);
}

nolusim::Chip &setup_i2c(Config config) {
  config.protocol = "2";
  // Only the SPI default is replaced, so a test can configure another device name; the node itself
  // is still added at kI2cNode.
  if (config.device_name == "/dev/spidev0.0") config.device_name = kI2cNode;
  return setup_node(config, nolusim::Bus::I2c, kI2cNode);
}

nolusim::Chip &setup(nolusim::Bus bus, Config config) {
  return bus == nolusim::Bus::Spi ? setup_spi(config) : setup_i2c(config);
}

// The defaults but for SB mode and the payload length.
static Config path_config(bool sb, int payload) {
  Config config;
  config.enable_sb = sb ? "1" : "0";
  config.payload_length = std::to_string(payload);
  return config;
}

nolusim::Chip &setup_path(nolusim::Bus bus, bool sb, int payload) {
  return setup(bus, path_config(sb, payload));
}

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

int header_length(nolusim::Bus bus) { return bus == nolusim::Bus::Spi ? 3 : 2; }

std::vector<BufferWrite> buffer_writes(nolusim::Bus bus) {
  using nolusim::Frame;
  const size_t h = static_cast<size_t>(header_length(bus));
  std::vector<BufferWrite> out;
  for (const Frame &f : nolusim::frames()) {
    if (f.kind == Frame::SpiRead || f.kind == Frame::I2cRead) continue;
    // A frame shorter than its header has no complete address, and the indexing below would run
    // past its end.
    if (f.out.size() < h) continue;
    if (bus == nolusim::Bus::Spi && f.out[0] != nolusim::Chip::kCmdWrite)
      continue;
    // The address is the last two header bytes, high byte first: out[1] and out[2] on SPI, out[0]
    // and out[1] on I2C. Bytes 10 20 (hex) give 0x1020.
    const uint16_t address =
        static_cast<uint16_t>(f.out[h - 2] << 8 | f.out[h - 1]);
    if (address < nolusim::Chip::kDataBuffer) continue;
    if (nolusim::Chip::is_sb_control_write(address, f.out.size() - h)) continue;
    out.push_back({address, {f.out.begin() + h, f.out.end()}, f.out.size()});
  }
  return out;
}

// Replays the writes in order, so a later one overwrites an earlier one where they overlap. Two
// bytes at offset 0 and one at offset 3 give four entries, the third being -1. The elements are
// int so that -1 stays distinct from the byte 0xFF.
std::vector<int> carried(const std::vector<BufferWrite> &writes) {
  std::vector<int> buf;
  for (const BufferWrite &w : writes) {
    const size_t at = w.address - nolusim::Chip::kDataBuffer;
    if (buf.size() < at + w.data.size()) buf.resize(at + w.data.size(), -1);
    for (size_t i = 0; i < w.data.size(); ++i) buf[at + i] = w.data[i];
  }
  return buf;
}

std::string hex_frames(const std::vector<nolusim::Frame> &frames) {
  std::string s;
  for (const auto &f : frames) {
    if (!s.empty()) s += " | ";
    s += nolusim::hex(f.kind == nolusim::Frame::I2cRead ? f.in : f.out);
  }
  return s;
}

std::vector<std::string> transactions() {
  std::vector<std::string> out;
  for (const auto &f : nolusim::frames()) {
    switch (f.kind) {
      case nolusim::Frame::SpiRead:
        out.push_back("spi " + nolusim::hex(f.out) + " -> " +
                      nolusim::hex(f.in));
        break;
      case nolusim::Frame::SpiWrite:
        out.push_back("spi " + nolusim::hex(f.out));
        break;
      case nolusim::Frame::I2cWrite:
        out.push_back("write " + nolusim::hex(f.out));
        break;
      case nolusim::Frame::I2cRead:
        out.push_back("read " + nolusim::hex(f.in));
        break;
    }
  }
  return out;
}

std::string traffic() {
  std::string s;
  auto add = [&s](const std::string &item) {
    s += (s.empty() ? "" : " | ") + item;
  };
  for (const nolusim::Event &e : nolusim::events()) {
    // Events on other descriptors would otherwise mix into the chip's traffic.
    if (!e.on_node) continue;
    if (e.kind == nolusim::EventKind::Ioctl &&
        e.request == SPI_IOC_MESSAGE(1)) {
      if (e.result < 0)
        add("spi-failed");
      else
        add(std::string(e.transfer.has_rx ? "spi-read " : "spi-write ") +
            nolusim::hex(e.out));
    } else if (e.kind == nolusim::EventKind::Write) {
      add(std::string(e.result < 0 ? "i2c-write-failed " : "i2c-write ") +
          nolusim::hex(e.out));
    } else if (e.kind == nolusim::EventKind::Read) {
      add(e.result < 0 ? std::string("i2c-read-failed")
                       : "i2c-read " + std::to_string(e.in.size()));
    }
  }
  return s;
}

std::string run(const std::string &command, int *status) {
  const support::Result r = support::run_program(
      {"/bin/sh", "-c", command}, support::environment_without({}));
  if (!r.started) ADD_FAILURE() << "cannot run " << command << ": " << r.error;
  // A caller that passes status takes over judging the result, so a non-zero exit adds no failure
  // here.
  if (status)
    *status = r.status;
  else
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return r.out;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

std::set<std::string> version_script_globals(const std::string &path) {
  std::string text = read_file(path);
  // Comments go first, since one could contain "global:", "local:" or a semicolon. An unterminated
  // comment is erased through to the end of the text, so the loop still finishes.
  for (size_t c; (c = text.find("/*")) != std::string::npos;) {
    const size_t end = text.find("*/", c);
    text.erase(c, end == std::string::npos ? end : end + 2 - c);
  }
  const size_t from = text.find("global:");
  const size_t to = text.find("local:");
  EXPECT_NE(from, std::string::npos) << path;
  EXPECT_NE(to, std::string::npos) << path;
  std::set<std::string> names;
  if (from == std::string::npos || to == std::string::npos || to < from)
    return names;
  // The 7 is the length of "global:". Extraction with >> drops the whitespace around a name, and
  // the blank piece after the last semicolon yields no name.
  std::istringstream entries(text.substr(from + 7, to - from - 7));
  for (std::string entry; std::getline(entries, entry, ';');) {
    std::istringstream word(entry);
    std::string name;
    if (word >> name) names.insert(name);
  }
  return names;
}

std::vector<std::string> texts_with_tag(const std::string &tag) {
  std::vector<std::string> out;
  for (const nolusim::LogLine &l : nolusim::logs())
    if (l.tag == tag) out.push_back(l.text);
  return out;
}

bool logged(const nolusim::LogLine &line) {
  // The iterators passed to the algorithm must come from one container, hence the single local
  // copy.
  const auto logs = nolusim::logs();
  return std::find(logs.begin(), logs.end(), line) != logs.end();
}

int count_logged(const nolusim::LogLine &line) {
  const auto logs = nolusim::logs();
  return static_cast<int>(std::count(logs.begin(), logs.end(), line));
}

bool names_number(const std::string &text, long number) {
  const std::string n = std::to_string(number);
  // A hit inside a longer number does not end the search: looking for 0 in "10 of 0", the first
  // hit is rejected because a 1 precedes it, and the second one counts.
  for (size_t at = text.find(n); at != std::string::npos;
       at = text.find(n, at + 1)) {
    const bool starts =
        at == 0 || !isdigit(static_cast<unsigned char>(text[at - 1]));
    const size_t end = at + n.size();
    const bool ends =
        end == text.size() || !isdigit(static_cast<unsigned char>(text[end]));
    if (starts && ends) return true;
  }
  return false;
}

void fail_frame(nolusim::Bus bus, int nth, int times) {
  if (bus == nolusim::Bus::Spi)
    nolusim::fail_ioctl(SPI_IOC_MESSAGE(1), nth, 5, times);
  else
    nolusim::fail(nolusim::Call::Write, nth, 5, times);
}

int node_fd() {
  int fd = -1;
  // Later opens overwrite earlier ones, so the last successful open wins. Closes are not
  // considered: the descriptor may no longer be open.
  for (const nolusim::Event &e : nolusim::events())
    if (e.kind == nolusim::EventKind::Open && e.on_node && e.result >= 0)
      fd = e.fd;
  return fd;
}

nolusim::Chip &Connected::connect(nolusim::Bus bus, Config config) {
  bus_ = bus;
  chip_ = &setup(bus, config);
  EXPECT_EQ(module().DeviceInit(), 0);
  // Set even when DeviceInit failed, as EXPECT does not stop the function, so TearDown calls
  // DeviceExit in that case too.
  connected_ = true;
  // Has to come before clear_events, because the descriptor is read from the recorded open event.
  fd_ = node_fd();
  EXPECT_GE(fd_, 0);
  nolusim::clear_events();
  return *chip_;
}

nolusim::Chip &Connected::connect_path(nolusim::Bus bus, bool sb, int payload) {
  return connect(bus, path_config(sb, payload));
}

void Connected::disconnect() {
  // Cleared first, so that TearDown does not call DeviceExit a second time, whatever this call
  // returns.
  connected_ = false;
  EXPECT_EQ(module().DeviceExit(), 0);
}

void Connected::TearDown() {
  // The connection must be closed before Test::TearDown counts the open nodes, or a test that ends
  // while connected would fail there.
  if (connected_) module().DeviceExit();
  connected_ = false;
  Test::TearDown();
}

void Test::SetUp() {
  nolusim::reset();
  module();
}

void Test::TearDown() {
  EXPECT_EQ(nolusim::open_node_count(), 0) << "a device node was left open";
}

}  // namespace rig
