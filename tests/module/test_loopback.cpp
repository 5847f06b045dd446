// A code learned through the exported functions, in the order an outside
// caller follows, comes back as it was sent: given to the chip directly or
// sent by the module's own transmitter, on every bus and transfer path, and
// a session that fails at any bus step reports it and leaves nothing open.
#include <linux/spi/spidev.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

constexpr unsigned long kSpiMessage = SPI_IOC_MESSAGE(1);
constexpr int kEntries = NOLU_IR_MAX_LEARNED_ENTRIES;
constexpr uint32_t kUntouched = 0xDEADBEEF;
constexpr int kMaxPolls = 8;

// What a learning session gave back, and the first step that failed.
struct Outcome {
  std::string failed_step;  // empty: every step succeeded
  int code = 0;             // that step's result
  int carrier = -100;
  int entries = -100;
  std::vector<uint32_t> durations;
  int nodes_open_after = -1;
};

// One learning session as the public header lays it out. `remote` runs
// once, after the first poll that finds nothing learned: that is when the
// code arrives at the receiver. On a failing step the session goes straight
// to DeviceExit.
Outcome learn(const std::function<void()> &remote) {
  rig::Module &m = rig::module();
  Outcome o;
  auto failed = [&o](const char *step, int code) {
    o.failed_step = step;
    o.code = code;
    return false;
  };
  int r = m.DeviceInit();
  if (r != 0) {
    failed("DeviceInit", r);
    o.nodes_open_after = nolusim::open_node_count();
    return o;
  }
  [&] {
    if ((r = m.PowerOn()) != 0) return failed("PowerOn", r);
    if ((r = m.StartLearning()) != 0) return failed("StartLearning", r);
    bool sent = false;
    int status = 0;
    for (int poll = 0; poll < kMaxPolls && status != 1; ++poll) {
      status = m.GetLearningStatus();
      if (status == 0 && !sent) {
        remote();
        sent = true;
      }
    }
    if (status != 1) return failed("GetLearningStatus", status);
    o.carrier = m.ReadIRFrequency();
    if (o.carrier < 0) return failed("ReadIRFrequency", o.carrier);
    std::vector<uint32_t> out(kEntries + 4, kUntouched);
    o.entries = m.ReadIRCode(out.data());
    if (o.entries < 0) return failed("ReadIRCode", o.entries);
    for (size_t k = static_cast<size_t>(o.entries); k < out.size(); ++k)
      EXPECT_EQ(out[k], kUntouched) << "entry " << k << " written";
    o.durations.assign(out.begin(), out.begin() + o.entries);
    if ((r = m.StopLearning()) != 0) return failed("StopLearning", r);
    if ((r = m.PowerOff()) != 0) return failed("PowerOff", r);
    return true;
  }();
  r = m.DeviceExit();
  if (r != 0 && o.failed_step.empty()) failed("DeviceExit", r);
  o.nodes_open_after = nolusim::open_node_count();
  return o;
}

// A code a remote might send: `count` durations in microseconds, covering
// the whole 16-bit range (low and high bytes that differ, 0xFF bytes,
// 65535 itself).
std::vector<uint32_t> remote_code(int count, uint32_t seed) {
  std::vector<uint32_t> d;
  uint32_t x = seed;
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    switch (i % 7) {
      case 3: d.push_back(65535); break;
      case 5: d.push_back(0xFF00u | (x >> 24)); break;
      default: d.push_back(1 + (x >> 16) % 65535); break;
    }
  }
  return d;
}

// The learned carrier may differ from the sent one by what an integer
// divider of the chip clock can resolve there: the step between
// clock / d and clock / (d + 1), plus the truncation of the quotient.
int carrier_step(uint32_t clock_hz, uint32_t carrier) {
  const uint32_t d = clock_hz / carrier;
  return static_cast<int>(clock_hz / d - clock_hz / (d + 1)) + 1;
}

// Addresses and data lengths of the data-buffer reads the module made.
struct DataRead {
  uint16_t address;
  size_t bytes;
};

std::vector<DataRead> data_reads(Bus bus, bool sb, bool single) {
  std::vector<DataRead> out;
  const auto &ev = nolusim::events();
  for (size_t i = 0; i < ev.size(); ++i) {
    const Event &e = ev[i];
    if (!e.on_node) continue;
    if (bus == Bus::Spi) {
      if (e.kind != EventKind::Ioctl || e.request != kSpiMessage ||
          !e.transfer.has_rx || e.out.size() < 3)
        continue;
      const uint16_t a = static_cast<uint16_t>(e.out[1] << 8 | e.out[2]);
      // The SB control register lies in the data window; its read is the
      // bare 3-byte header.
      if (a < Chip::kDataBuffer ||
          Chip::is_sb_control_read(Bus::Spi, a, e.out.size()))
        continue;
      out.push_back({a, e.out.size() - 3 - (sb ? 1 : 0)});
    } else if (e.kind == EventKind::Write && e.out.size() == 2 &&
               i + 1 < ev.size() && ev[i + 1].kind == EventKind::Read) {
      // A read request is the address alone, then the bytes read: a chunk
      // reads its data, the single transfer header length plus N bytes.
      const uint16_t a = static_cast<uint16_t>(e.out[0] << 8 | e.out[1]);
      if (a < Chip::kDataBuffer ||
          Chip::is_sb_control_read(Bus::I2c, a, ev[i + 1].in.size()))
        continue;
      out.push_back({a, ev[i + 1].in.size() - (single ? 2 : 0)});
    }
  }
  return out;
}

// Data bytes one read-out transfer carries at most: the payload length,
// and on SPI what fits beside the header (and the byte the chip answers
// late in SB mode) in the 4096 bytes a stock spidev takes.
size_t chunk_limit(Bus bus, bool sb, int payload) {
  size_t p = static_cast<size_t>(payload);
  if (bus == Bus::Spi) p = std::min<size_t>(p, sb ? 4092 : 4093);
  return p;
}

// ---- a code given to the chip comes back ---------------------------------

struct LoopCase {
  Bus bus;
  bool sb;
  int payload;
  int count;  // entries of the code
  uint32_t carrier;
};

std::string loop_name(const LoopCase &c) {
  return std::string(c.bus == Bus::Spi ? "Spi" : "I2c") + (c.sb ? "Sb" : "") +
         "_Payload" + std::to_string(c.payload) + "_Entries" +
         std::to_string(c.count);
}

void PrintTo(const LoopCase &c, std::ostream *os) { *os << loop_name(c); }

std::vector<LoopCase> loop_cases() {
  std::vector<LoopCase> v;
  const int payloads[] = {4096, 4, 6, 7, 64, 1000, 2048, 4095};
  const struct {
    int count;
    uint32_t carrier;
  } codes[] = {{1, 56000}, {67, 38000}, {333, 30000}, {kEntries, 36000}};
  for (Bus bus : {Bus::Spi, Bus::I2c})
    for (bool sb : {false, true})
      for (int payload : payloads)
        for (const auto &code : codes)
          v.push_back({bus, sb, payload, code.count, code.carrier});
  return v;
}

class Loopback : public rig::Test,
                 public ::testing::WithParamInterface<LoopCase> {};

TEST_P(Loopback, LearnedCodeIsTheCodeSent) {
  const LoopCase &c = GetParam();
  Chip &chip = rig::setup_path(c.bus, c.sb, c.payload);
  // In SB mode the module takes the chip's clock, whatever is configured.
  if (c.sb) chip.system_freq_khz = 16000;
  const std::vector<uint32_t> code = remote_code(c.count, c.carrier);
  const Outcome o =
      learn([&] { EXPECT_TRUE(chip.remote_sends(c.carrier, code)); });

  ASSERT_EQ(o.failed_step, "") << "code " << o.code;
  EXPECT_EQ(o.entries, c.count);
  EXPECT_EQ(o.durations, code);
  EXPECT_NEAR(o.carrier, c.carrier,
              carrier_step(chip.system_clock_hz(), c.carrier));
  EXPECT_EQ(o.nodes_open_after, 0);
  EXPECT_TRUE(chip.notes.empty()) << chip.notes.front();
  EXPECT_FALSE(chip.learning());

  // The path taken: all 2N bytes fetched, one transfer or chunks of the
  // payload length (or of what fits in one SPI transfer) in address order.
  const size_t n = 2u * static_cast<size_t>(c.count);
  const size_t p = chunk_limit(c.bus, c.sb, c.payload);
  const bool single = n <= p;
  const std::vector<DataRead> reads = data_reads(c.bus, c.sb, single);
  size_t offset = 0;
  for (const DataRead &r : reads) {
    EXPECT_EQ(r.address, 0x0800 + offset);
    offset += r.bytes;
  }
  EXPECT_EQ(offset, n);
  EXPECT_EQ(reads.size(), single ? 1u : (n + p - 1) / p);
}

INSTANTIATE_TEST_SUITE_P(Learning, Loopback, ::testing::ValuesIn(loop_cases()),
                         [](const ::testing::TestParamInfo<LoopCase> &i) {
                           return loop_name(i.param);
                         });

// ---- the module's own emission comes back ----------------------------------

struct EchoCase {
  const char *name;
  Bus bus;
  bool sb;
  int payload;
  int carrier;
};

void PrintTo(const EchoCase &c, std::ostream *os) { *os << c.name; }

const EchoCase kEchoCases[] = {
    {"Spi", Bus::Spi, false, 4096, 38000},
    {"I2c", Bus::I2c, false, 4096, 38000},
    {"SpiSb", Bus::Spi, true, 4096, 36000},
    {"I2cSb", Bus::I2c, true, 4096, 40000},
    {"SpiChunked", Bus::Spi, false, 64, 56000},
    {"I2cChunked", Bus::I2c, false, 7, 30000},
};

// A remote's frame: leader, 32 bits, stop mark.
std::vector<int> remote_frame() {
  std::vector<int> p = {9000, 4500};
  const uint32_t bits = 0x20DF10EF;
  for (int i = 0; i < 32; ++i) {
    p.push_back(560);
    p.push_back((bits >> i) & 1 ? 1690 : 560);
  }
  p.push_back(560);
  return p;
}

class Echo : public rig::Test,
             public ::testing::WithParamInterface<EchoCase> {};

TEST_P(Echo, TransmittedPatternIsLearnedBack) {
  const EchoCase &c = GetParam();
  Chip &chip = rig::setup_path(c.bus, c.sb, c.payload);
  const std::vector<int> pattern = remote_frame();
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->transmit(dev, c.carrier, pattern.data(),
                          static_cast<int>(pattern.size())),
            0);
  EXPECT_EQ(dev->common.close(&dev->common), 0);
  ASSERT_EQ(chip.emissions.size(), 1u);
  EXPECT_TRUE(chip.emissions[0].consistent) << chip.emissions[0].problem;

  const Outcome o = learn([&] { EXPECT_TRUE(chip.feed_back_last_emission()); });
  ASSERT_EQ(o.failed_step, "") << "code " << o.code;
  ASSERT_EQ(o.durations.size(), pattern.size());
  // Each duration was sent as whole carrier cycles: it comes back within
  // one period.
  const int period_us = (1000000 + c.carrier - 1) / c.carrier;
  for (size_t i = 0; i < pattern.size(); ++i)
    EXPECT_NEAR(static_cast<int>(o.durations[i]), pattern[i], period_us)
        << "entry " << i;
  // Sent through one divider, learned through another: twice the step.
  EXPECT_NEAR(o.carrier, c.carrier,
              2 * carrier_step(chip.system_clock_hz(), c.carrier));
  EXPECT_EQ(o.nodes_open_after, 0);
}

INSTANTIATE_TEST_SUITE_P(Learning, Echo, ::testing::ValuesIn(kEchoCases),
                         [](const ::testing::TestParamInfo<EchoCase> &i) {
                           return i.param.name;
                         });

// ---- a session failing at any bus step -------------------------------------

// One bus exchange of the session and what the caller sees when it fails.
enum class Op { Open, I2cAddress, Power, Read, Write };

struct Step {
  const char *step;
  Op op;
  int code;    // the step's result when this exchange fails
  bool stops;  // false: the step still succeeds (the session goes on)
};

// The session's exchanges in order. SB mode adds the SB control accesses
// at open and close and the clock reads; the power requests exist on SPI
// only.
std::vector<Step> session_steps(Bus bus, bool sb, int data_reads) {
  const bool spi = bus == Bus::Spi;
  std::vector<Step> v = {{"DeviceInit", Op::Open, -1, true}};
  if (!spi) v.push_back({"DeviceInit", Op::I2cAddress, -1, true});
  if (sb) {
    // A failed read leaves the connection without the control bit.
    v.push_back({"DeviceInit", Op::Read, 0, false});
    v.push_back({"DeviceInit", Op::Write, -7, true});
  }
  if (spi) v.push_back({"PowerOn", Op::Power, -7, true});
  v.push_back({"StartLearning", Op::Write, -7, true});
  v.push_back({"StartLearning", Op::Write, -7, true});
  // A failed status read reads as "not yet": the caller polls again.
  v.push_back({"GetLearningStatus", Op::Read, 0, false});
  v.push_back({"GetLearningStatus", Op::Read, 0, false});
  if (sb) v.push_back({"ReadIRFrequency", Op::Read, -3, true});
  // A failed divider read reads as an unknown carrier, 0.
  v.push_back({"ReadIRFrequency", Op::Read, 0, false});
  v.push_back({"ReadIRCode", Op::Read, -1, true});
  for (int i = 0; i < data_reads; ++i)
    v.push_back({"ReadIRCode", Op::Read, -3, true});
  if (sb) v.push_back({"ReadIRCode", Op::Read, -3, true});
  v.push_back({"StopLearning", Op::Write, -7, true});
  if (spi) v.push_back({"PowerOff", Op::Power, -7, true});
  if (sb) {
    v.push_back({"DeviceExit", Op::Read, 0, false});
    v.push_back({"DeviceExit", Op::Write, -7, true});
  }
  return v;
}

// The POSIX calls an exchange makes on the node: on SPI the four line
// settings and the transfer; on I2C a write, and a read for a read.
std::vector<Call> calls_of(Bus bus, Op op) {
  switch (op) {
    case Op::Open: return {Call::Open};
    case Op::I2cAddress:
    case Op::Power: return {Call::Ioctl};
    case Op::Read:
      if (bus == Bus::I2c) return {Call::Write, Call::Read};
      break;
    case Op::Write:
      if (bus == Bus::I2c) return {Call::Write};
      break;
  }
  return std::vector<Call>(5, Call::Ioctl);
}

const char *call_name(Call c) {
  switch (c) {
    case Call::Open: return "open";
    case Call::Ioctl: return "ioctl";
    case Call::Write: return "write";
    case Call::Read: return "read";
    default: return "?";
  }
}

// The calls the session made on the node, in order.
std::vector<Call> observed_calls() {
  std::vector<Call> v;
  for (const Event &e : nolusim::events()) {
    if (!e.on_node) continue;
    switch (e.kind) {
      case EventKind::Open: v.push_back(Call::Open); break;
      case EventKind::Ioctl: v.push_back(Call::Ioctl); break;
      case EventKind::Write: v.push_back(Call::Write); break;
      case EventKind::Read: v.push_back(Call::Read); break;
      default: break;
    }
  }
  return v;
}

struct FaultCase {
  const char *name;
  Bus bus;
  bool sb;
  int payload;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

const FaultCase kFaultCases[] = {
    {"Spi", Bus::Spi, false, 4096},  {"SpiChunked", Bus::Spi, false, 6},
    {"SpiSb", Bus::Spi, true, 4096}, {"SpiSbChunked", Bus::Spi, true, 6},
    {"I2c", Bus::I2c, false, 4096},  {"I2cChunked", Bus::I2c, false, 6},
    {"I2cSb", Bus::I2c, true, 4096}, {"I2cSbChunked", Bus::I2c, true, 6},
};

class FailingSession : public rig::Test,
                       public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FailingSession, EachBusCallInTurn) {
  const FaultCase &c = GetParam();
  const uint32_t carrier = 38000;
  const std::vector<uint32_t> code = remote_code(10, 7);  // 20 bytes
  const int n = 20;
  const int data_reads = n <= c.payload ? 1 : (n + c.payload - 1) / c.payload;
  const std::vector<Step> steps = session_steps(c.bus, c.sb, data_reads);

  auto run = [&]() {
    Chip &chip = rig::setup_path(c.bus, c.sb, c.payload);
    return learn([&] { chip.remote_sends(carrier, code); });
  };

  // Without faults: the session succeeds and makes exactly these calls.
  {
    const Outcome o = run();
    ASSERT_EQ(o.failed_step, "") << "code " << o.code;
    ASSERT_EQ(o.durations, code);
    std::vector<Call> expected;
    for (const Step &s : steps)
      for (Call call : calls_of(c.bus, s.op)) expected.push_back(call);
    ASSERT_EQ(observed_calls(), expected) << "the session's calls changed";
  }

  int seen[4] = {};  // occurrences so far of open, ioctl, write, read
  auto slot = [](Call call) {
    return call == Call::Open    ? 0
           : call == Call::Ioctl ? 1
           : call == Call::Write ? 2
                                 : 3;
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step &s = steps[i];
    for (Call call : calls_of(c.bus, s.op)) {
      const int nth = ++seen[slot(call)];
      SCOPED_TRACE(testing::Message()
                   << s.step << ", exchange " << i << ": " << call_name(call)
                   << " #" << nth << " fails");
      nolusim::reset();
      // Arm the fault once the node exists, before the session starts.
      Chip &chip = rig::setup_path(c.bus, c.sb, c.payload);
      nolusim::fail(call, nth);
      const Outcome o = learn([&] { chip.remote_sends(carrier, code); });
      if (s.stops) {
        EXPECT_EQ(o.failed_step, s.step);
        EXPECT_EQ(o.code, s.code);
      } else {
        EXPECT_EQ(o.failed_step, "") << "code " << o.code;
        EXPECT_EQ(o.durations, code);
        if (std::string(s.step) == "ReadIRFrequency")
          EXPECT_EQ(o.carrier, s.code);
        else
          EXPECT_NEAR(o.carrier, carrier,
                      carrier_step(chip.system_clock_hz(), carrier));
      }
      EXPECT_EQ(o.nodes_open_after, 0) << "a descriptor was left open";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Learning, FailingSession,
                         ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &i) {
                           return i.param.name;
                         });

}  // namespace
