// Every call a transmit or a learning session makes, failed in turn: the
// configuration stream's open, the node's open, each ioctl, each write and
// read. One run without faults counts the calls and tells each one's part
// (the configuration, the node, the I2C address, power, or the chip frame
// it carries); then a child process per position (see kInChildren) runs
// the same with that call failing (on I2C also with its write or read cut
// one byte short), and checks that
//  - the function whose call failed returns the code its documentation
//    gives for that failure, or absorbs it where it says so, and every
//    other function returns what it returns without the fault (or what
//    follows from it: a receiver never armed learns nothing);
//  - the failure was logged as an error (power requests log nothing);
//  - no node is left open;
//  - nothing half-sent is reported as sent: a transmit that returns 0
//    emitted its ticks and waited its length, one that failed emitted
//    nothing and did not wait; a code read is the code the remote sent.
// The count of positions swept is printed for each case.
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "nolu_chip.h"
#include "support/rig.h"

namespace {

using nolusim::Bus;
using nolusim::Call;
using nolusim::Event;
using nolusim::EventKind;

constexpr unsigned long kSpiMessage = SPI_IOC_MESSAGE(1);
constexpr unsigned long kIrtxPower = 0x40046B0A;

// What a failing call was doing.
enum class Part {
  Configuration,  // fopen() of the configuration file
  NodeOpen,
  I2cAddress,     // I2C_SLAVE
  Power,          // IRTX_IOC_WR_POWER
  SbRead,
  SbWrite,
  ClockRead,      // REG_SYSTEM_FREQ
  Upload,         // a data-buffer write
  TxLength,
  DividerWrite,
  Control,        // REG_CONTROL, the value in Position::control
  StatusRead,
  DividerRead,
  RxLengthRead,
  DataRead,
  Unknown,
};

const char *part_name(Part p) {
  switch (p) {
    case Part::Configuration: return "configuration open";
    case Part::NodeOpen: return "node open";
    case Part::I2cAddress: return "I2C_SLAVE";
    case Part::Power: return "power request";
    case Part::SbRead: return "SB control read";
    case Part::SbWrite: return "SB control write";
    case Part::ClockRead: return "system clock read";
    case Part::Upload: return "upload";
    case Part::TxLength: return "TX length write";
    case Part::DividerWrite: return "divider write";
    case Part::Control: return "control write";
    case Part::StatusRead: return "status read";
    case Part::DividerRead: return "divider read";
    case Part::RxLengthRead: return "RX length read";
    case Part::DataRead: return "data read";
    case Part::Unknown: break;
  }
  return "unknown call";
}

// The exported functions of a learning session, in the order a caller
// runs them; a transmit is one step.
enum Step {
  kTransmit,
  kDeviceInit,
  kPowerOn,
  kStartLearning,
  kGetLearningStatus,
  kReadIRFrequency,
  kReadIRCode,
  kStopLearning,
  kPowerOff,
  kDeviceExit,
  kSteps
};
const char *const kStepNames[kSteps] = {
    "transmit",          "DeviceInit",      "PowerOn",
    "StartLearning",     "GetLearningStatus", "ReadIRFrequency",
    "ReadIRCode",        "StopLearning",    "PowerOff",
    "DeviceExit"};

// A call that the stand-in can fail: which kind, the how-manieth of its
// kind, and what it was doing.
struct Position {
  Call call;
  int nth;
  size_t event;  // its place in the record of the run without faults
  Step step;
  Part part;
  int control = -1;       // the value of a control write
  bool after_start = false;  // after the transmission started (DeviceExit)
  size_t bytes = 0;       // a write's or read's length, for a short one
  std::string what;
};

struct Case {
  const char *name;
  bool learn;
  Bus bus;
  bool sb;
  int payload;
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

const std::vector<int> kPattern = {9000, 4500, 560, 1690, 560, 560};
const int kCarrier = 38000;
// What the remote sends while the chip learns.
const std::vector<uint32_t> kRemoteCode = {9000, 4500, 560, 1690, 560, 560};

// The frame a chip access carries: command (SPI), address, data.
Part frame_part(const std::vector<uint8_t> &out, bool spi, bool read,
                int *control) {
  const size_t h = spi ? NOLU_SPI_HEADER : NOLU_I2C_HEADER;
  if (out.size() < h) return Part::Unknown;
  const uint16_t address = static_cast<uint16_t>(out[h - 2] << 8 | out[h - 1]);
  if (spi) read = out[0] == NOLU_CMD_READ;
  const size_t data = out.size() - h;
  if (read) {
    switch (address) {
      case NOLU_REG_SB_CONTROL: return Part::SbRead;
      case NOLU_REG_SYSTEM_FREQ: return Part::ClockRead;
      case NOLU_REG_STATUS: return Part::StatusRead;
      case NOLU_REG_CARRIER_DIVIDER: return Part::DividerRead;
      case NOLU_REG_RX_LENGTH: return Part::RxLengthRead;
      default:
        return address >= NOLU_REG_DATA_BUFFER ? Part::DataRead : Part::Unknown;
    }
  }
  if (address == NOLU_REG_SB_CONTROL && data == 1) return Part::SbWrite;
  if (address >= NOLU_REG_DATA_BUFFER) return Part::Upload;
  switch (address) {
    case NOLU_REG_TX_LENGTH: return Part::TxLength;
    case NOLU_REG_CARRIER_DIVIDER: return Part::DividerWrite;
    case NOLU_REG_CONTROL:
      if (data >= 1) *control = out[h];
      return Part::Control;
    default: return Part::Unknown;
  }
}

// The calls a fault can be armed on, in the order they were made.
bool countable(const Event &e) {
  if (e.kind == EventKind::ConfigOpen) return true;
  return e.on_node && (e.kind == EventKind::Open ||
                       e.kind == EventKind::Ioctl ||
                       e.kind == EventKind::Write || e.kind == EventKind::Read);
}

Call call_of(EventKind kind) {
  switch (kind) {
    case EventKind::ConfigOpen: return Call::ConfigOpen;
    case EventKind::Open: return Call::Open;
    case EventKind::Ioctl: return Call::Ioctl;
    case EventKind::Write: return Call::Write;
    default: return Call::Read;
  }
}

// Each countable call of a run, with its part. `step_ends[s]` is the count
// of events recorded when step s returned.
std::vector<Position> positions(const std::vector<Event> &events,
                                const std::vector<size_t> &step_ends,
                                bool learn, Bus bus) {
  const bool spi = bus == Bus::Spi;
  std::vector<Position> out;
  int nth[7] = {};
  bool started = false;
  for (size_t i = 0; i < events.size(); ++i) {
    const Event &e = events[i];
    if (!countable(e)) continue;
    Position p{call_of(e.kind), ++nth[static_cast<int>(call_of(e.kind))], i,
               kTransmit, Part::Unknown, -1, false, 0, ""};
    if (learn) {
      int s = kDeviceInit;
      while (s < kSteps - 1 && i >= step_ends[s]) ++s;
      p.step = static_cast<Step>(s);
    }
    switch (e.kind) {
      case EventKind::ConfigOpen: p.part = Part::Configuration; break;
      case EventKind::Open: p.part = Part::NodeOpen; break;
      case EventKind::Ioctl:
        if (e.request == I2C_SLAVE) {
          p.part = Part::I2cAddress;
        } else if (e.request == kIrtxPower) {
          p.part = Part::Power;
        } else {
          // A line setting belongs to the transfer it prepares.
          for (size_t j = i; j < events.size(); ++j)
            if (events[j].on_node && events[j].kind == EventKind::Ioctl &&
                events[j].request == kSpiMessage) {
              p.part = frame_part(events[j].out, true, false, &p.control);
              break;
            }
        }
        break;
      case EventKind::Write:
        p.bytes = e.out.size();
        // The address alone asks for a read.
        p.part = frame_part(e.out, spi, e.out.size() == NOLU_I2C_HEADER,
                            &p.control);
        break;
      default:
        p.bytes = e.in.size();
        for (size_t j = i; j-- > 0;)
          if (events[j].on_node && events[j].kind == EventKind::Write) {
            p.part = frame_part(events[j].out, false, true, &p.control);
            break;
          }
        break;
    }
    p.after_start = started;
    if (p.part == Part::Control && p.control == NOLU_CONTROL_TRANSMIT)
      started = true;
    char what[160];
    snprintf(what, sizeof what, "call %zu (%s %d of its kind%s%s): %s",
             out.size() + 1,
             e.kind == EventKind::ConfigOpen ? "configuration open"
             : e.kind == EventKind::Open     ? "open"
             : e.kind == EventKind::Ioctl    ? "ioctl"
             : e.kind == EventKind::Write    ? "write"
                                             : "read",
             p.nth, learn ? ", in " : "", learn ? kStepNames[p.step] : "",
             part_name(p.part));
    p.what = what;
    if (p.part == Part::Control) p.what += " " + std::to_string(p.control);
    out.push_back(p);
  }
  return out;
}

// What each step returns when nothing fails.
int normal_result(Step s) {
  switch (s) {
    case kGetLearningStatus: return 1;
    case kReadIRFrequency: return 12000000 / (12000000 / kCarrier);
    case kReadIRCode: return static_cast<int>(kRemoteCode.size());
    default: return 0;
  }
}

// What the step whose call fails returns, as the module's documentation
// (nolu_ir.h, the transmit's) gives it; `known` false where the sweep has
// no answer for that call in that step, which fails the sweep.
int failed_result(const Position &p, bool *known) {
  *known = true;
  switch (p.step) {
    case kTransmit:
      switch (p.part) {
        // DeviceInit failed: its code is returned.
        case Part::Configuration:
        case Part::NodeOpen:
        case Part::I2cAddress: return -1;
        // The connection stands without the bit; DeviceExit's failures
        // after a sent pattern do not change the result.
        case Part::SbRead: return 0;
        case Part::SbWrite: return p.after_start ? 0 : -7;
        // SendIR: the clock read, an upload or start frame.
        case Part::ClockRead: return -3;
        case Part::Upload:
        case Part::TxLength:
        case Part::DividerWrite:
        case Part::Control: return -7;
        default: break;
      }
      break;
    case kDeviceInit:
      if (p.part == Part::Configuration || p.part == Part::NodeOpen ||
          p.part == Part::I2cAddress)
        return -1;
      if (p.part == Part::SbRead) return 0;
      if (p.part == Part::SbWrite) return -7;
      break;
    case kPowerOn:
    case kPowerOff:
      if (p.part == Part::Power) return -7;
      break;
    case kStartLearning:
    case kStopLearning:
      if (p.part == Part::Control) return -7;
      break;
    case kGetLearningStatus:
      if (p.part == Part::StatusRead) return 0;
      break;
    case kReadIRFrequency:
      if (p.part == Part::ClockRead) return -3;
      if (p.part == Part::DividerRead) return 0;
      break;
    case kReadIRCode:
      if (p.part == Part::RxLengthRead) return -1;
      if (p.part == Part::DataRead || p.part == Part::ClockRead) return -3;
      break;
    case kDeviceExit:
      if (p.part == Part::SbRead) return 0;
      if (p.part == Part::SbWrite) return -7;
      break;
    default: break;
  }
  *known = false;
  return 0;
}

struct Outcome {
  int results[kSteps];
  bool ran[kSteps] = {};
  std::vector<uint32_t> code;
};

// One transmit, or one learning session as nolu-ir learn runs it.
Outcome run_case(const Case &c, consumerir_device_t *dev,
             std::vector<size_t> *step_ends) {
  rig::Module &m = rig::module();
  Outcome run;
  auto done = [&](Step s, int result) {
    run.results[s] = result;
    run.ran[s] = true;
    if (step_ends) (*step_ends)[s] = nolusim::events().size();
  };
  if (!c.learn) {
    done(kTransmit, dev->transmit(dev, kCarrier, kPattern.data(),
                                  static_cast<int>(kPattern.size())));
    return run;
  }
  done(kDeviceInit, m.DeviceInit());
  if (run.results[kDeviceInit] != 0) return run;
  done(kPowerOn, m.PowerOn());
  done(kStartLearning, m.StartLearning());
  nolusim::Chip &chip = nolusim::chip();
  if (chip.learning()) chip.remote_sends(kCarrier, kRemoteCode);
  done(kGetLearningStatus, m.GetLearningStatus());
  done(kReadIRFrequency, m.ReadIRFrequency());
  run.code.assign(NOLU_IR_MAX_LEARNED_ENTRIES, 0);
  done(kReadIRCode, m.ReadIRCode(run.code.data()));
  done(kStopLearning, m.StopLearning());
  done(kPowerOff, m.PowerOff());
  done(kDeviceExit, m.DeviceExit());
  return run;
}

rig::Config config_of(const Case &c) {
  rig::Config config;
  config.enable_sb = c.sb ? "1" : "0";
  config.payload_length = std::to_string(c.payload);
  return config;
}

// What is wrong with a run with the call at `p` failed (short: cut one
// byte short instead); empty when nothing is.
std::string check_run(const Case &c, const Position &p, bool short_transfer,
                      const std::vector<Event> &counted, const Outcome &run) {
  std::string problems;
  auto problem = [&problems](const std::string &text) {
    problems += "  " + text + "\n";
  };
  bool known;
  const int failed = failed_result(p, &known);
  if (!known) problem("no documented result for this call in this step");

  // The fault fired at that call, and at no other.
  const std::vector<Event> &events = nolusim::events();
  size_t seen = 0;
  bool fired = false;
  for (size_t i = 0; i < events.size(); ++i) {
    if (!countable(events[i])) continue;
    const bool at = i == p.event;
    const Event &e = events[i];
    const bool failing =
        short_transfer ? e.result >= 0 && static_cast<size_t>(e.result) + 1 ==
                                               p.bytes
                       : e.result < 0;
    if (at) fired = failing;
    if (i < p.event && (e.kind != counted[i].kind || e.result < 0))
      problem("call " + std::to_string(seen + 1) +
              " differs from the run without faults");
    ++seen;
  }
  if (!fired) problem("the fault did not fire at that call");

  // Each step's result.
  const bool learned_nothing = c.learn && p.step == kStartLearning;
  for (int s = 0; s < kSteps; ++s) {
    if (!run.ran[s]) continue;
    int want = normal_result(static_cast<Step>(s));
    if (s == p.step) {
      want = failed;
    } else if (learned_nothing &&
               (s == kGetLearningStatus || s == kReadIRFrequency)) {
      want = 0;  // the receiver never armed: nothing learned, divider 0
    } else if (learned_nothing && s == kReadIRCode) {
      want = -1;  // the chip holds no code
    }
    if (run.results[s] != want)
      problem(std::string(kStepNames[s]) + " returned " +
              std::to_string(run.results[s]) + ", expected " +
              std::to_string(want));
  }
  if (c.learn && p.step == kDeviceInit && failed != 0)
    for (int s = kPowerOn; s < kSteps; ++s)
      if (run.ran[s]) problem("a step ran after DeviceInit failed");

  if (nolusim::open_node_count() != 0) problem("a node was left open");
  bool error_logged = false;
  for (size_t i = p.event; i < events.size(); ++i)
    if (events[i].kind == EventKind::Log &&
        events[i].priority == ANDROID_LOG_ERROR)
      error_logged = true;
  if (!error_logged && p.part != Part::Power)
    problem("the failure was not logged as an error");

  // Nothing half-sent reported as sent.
  const nolusim::Chip &chip = nolusim::chip();
  std::vector<uint64_t> waits;
  for (const Event &e : events)
    if (e.kind == EventKind::Sleep) waits.push_back(e.value);
  if (!c.learn) {
    const int r = run.results[kTransmit];
    if (r == 0) {
      uint64_t total = 0;
      std::vector<uint16_t> asked;
      for (int us : kPattern) {
        total += static_cast<uint64_t>(us);
        asked.push_back(static_cast<uint16_t>(
            nolu::ticks_for(nolu::tick_factor(kCarrier), us)));
      }
      if (chip.emissions.size() != 1 || !chip.emissions[0].consistent ||
          chip.emissions[0].ticks != asked)
        problem("transmit returned 0 without emitting the pattern whole");
      if (waits != std::vector<uint64_t>{total})
        problem("transmit returned 0 without waiting the pattern's length");
    } else {
      if (!chip.emissions.empty())
        problem("a failed transmit started an emission");
      if (!waits.empty()) problem("a failed transmit waited");
    }
  } else if (run.ran[kReadIRCode]) {
    const int n = run.results[kReadIRCode];
    // A code read, or read before the clock read failed, is the code sent.
    const bool holds = n > 0 || (p.step == kReadIRCode &&
                                 p.part == Part::ClockRead);
    if (holds &&
        !std::equal(kRemoteCode.begin(), kRemoteCode.end(), run.code.begin()))
      problem("the code read is not the code the remote sent");
  }
  return problems;
}

// One position run with its fault armed; what is wrong with it, empty when
// nothing is.
std::string run_position(const Case &c, consumerir_device_t *dev,
                         const Position &p, bool short_transfer,
                         const std::vector<Event> &counted) {
  nolusim::reset();
  rig::setup(c.bus, config_of(c));
  if (short_transfer) {
    if (p.call == Call::Write)
      nolusim::short_write(p.nth, static_cast<long>(p.bytes) - 1);
    else
      nolusim::short_read(p.nth, static_cast<long>(p.bytes) - 1);
  } else {
    nolusim::fail(p.call, p.nth);
  }
  const Outcome run = run_case(c, dev, nullptr);
  return check_run(c, p, short_transfer, counted, run);
}

// Each position runs in a child of its own, so that a crash or what a
// fault leaves behind stays there. Under the emulator a sanitized process
// takes half a second to fork (qemu-user and the sanitizer's shadow
// mappings), so there the positions run in this process in turn: the
// stand-in is reset before each, and a node left open is found all the
// same.
#if defined(NOLU_EMULATOR) && defined(NOLU_SANITIZED)
constexpr bool kInChildren = false;
#else
constexpr bool kInChildren = true;
#endif

class FaultSweep : public rig::Test, public ::testing::WithParamInterface<Case> {};

TEST_P(FaultSweep, EveryCallFailedInTurn) {
  const Case &c = GetParam();
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);

  // The run without faults: its calls counted, and what it returns.
  nolusim::reset();
  rig::setup(c.bus, config_of(c));
  std::vector<size_t> step_ends(kSteps, 0);
  const Outcome clean = run_case(c, dev, &step_ends);
  for (int s = 0; s < kSteps; ++s) {
    if (!clean.ran[s]) continue;
    ASSERT_EQ(clean.results[s], normal_result(static_cast<Step>(s)))
        << kStepNames[s] << " without faults";
  }
  const std::vector<Event> counted = nolusim::events();
  const std::vector<Position> calls =
      positions(counted, step_ends, c.learn, c.bus);
  ASSERT_FALSE(calls.empty());

  // Each call failed; on I2C each write and read also cut one byte short.
  struct Fault {
    const Position *at;
    bool short_transfer;
  };
  std::vector<Fault> faults;
  for (const Position &p : calls) {
    faults.push_back({&p, false});
    if ((p.call == Call::Write || p.call == Call::Read) && p.bytes > 1)
      faults.push_back({&p, true});
  }
  size_t shorts = 0;
  for (const Fault &f : faults) {
    shorts += f.short_transfer;
    const std::string where =
        f.at->what + (f.short_transfer ? ", cut one byte short" : ", failed");
    if (!kInChildren) {
      const std::string report =
          run_position(c, dev, *f.at, f.short_transfer, counted);
      if (!report.empty()) ADD_FAILURE() << where << ":\n" << report;
      continue;
    }
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      const std::string problems =
          run_position(c, dev, *f.at, f.short_transfer, counted);
      size_t written = 0;
      while (written < problems.size()) {
        const ssize_t n = write(pipe_fds[1], problems.data() + written,
                                problems.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
      }
      _exit(problems.empty() ? 0 : 1);
    }
    close(pipe_fds[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
      report.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status))
      ADD_FAILURE() << where << ": the child died of signal "
                    << WTERMSIG(status);
    else if (WEXITSTATUS(status) != 0)
      ADD_FAILURE() << where << ":\n"
                    << (report.empty() ? "  the child exited with " +
                                             std::to_string(WEXITSTATUS(status)) +
                                             " (a sanitizer's report above?)\n"
                                       : report);
  }
  printf("%s: %zu call positions swept (%zu failed, %zu cut short)\n",
         c.name, faults.size(), calls.size(), shorts);
  nolusim::reset();
  dev->common.close(&dev->common);
}

// A transmit and a learning session on each bus, with SB mode on and off,
// in one transfer and in chunks of 8 bytes (three upload chunks of a
// 6-entry pattern on SPI, two on I2C; two read-out chunks of its 12 bytes).
INSTANTIATE_TEST_SUITE_P(
    Module, FaultSweep,
    ::testing::Values(
        Case{"transmit_spi", false, Bus::Spi, false, 4096},
        Case{"transmit_spi_chunks", false, Bus::Spi, false, 8},
        Case{"transmit_spi_sb", false, Bus::Spi, true, 4096},
        Case{"transmit_spi_sb_chunks", false, Bus::Spi, true, 8},
        Case{"transmit_i2c", false, Bus::I2c, false, 4096},
        Case{"transmit_i2c_chunks", false, Bus::I2c, false, 8},
        Case{"transmit_i2c_sb", false, Bus::I2c, true, 4096},
        Case{"transmit_i2c_sb_chunks", false, Bus::I2c, true, 8},
        Case{"learn_spi", true, Bus::Spi, false, 4096},
        Case{"learn_spi_chunks", true, Bus::Spi, false, 8},
        Case{"learn_spi_sb", true, Bus::Spi, true, 4096},
        Case{"learn_spi_sb_chunks", true, Bus::Spi, true, 8},
        Case{"learn_i2c", true, Bus::I2c, false, 4096},
        Case{"learn_i2c_chunks", true, Bus::I2c, false, 8},
        Case{"learn_i2c_sb", true, Bus::I2c, true, 4096},
        Case{"learn_i2c_sb_chunks", true, Bus::I2c, true, 8}),
    [](const ::testing::TestParamInfo<Case> &info) {
      return std::string(info.param.name);
    });

}  // namespace
