// What the module and the tool's text forms cost in CPU time, under the chip
// stand-in with sleeps made instant: one transmit through the platform path,
// a whole learning session through the exported functions, and parsing and
// formatting a code in each text form.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nolu_loader.h"
#include "nolu_sim.h"
#include "textforms.h"

namespace {

const char *const kSpiNode = "/dev/spidev0.0";
const char *const kI2cNode = "/dev/i2c-1";

// Device name and protocol number both follow from the bus, so they agree with the node that
// stand_in() adds: SPI gives kSpiNode with protocol 1, I2C gives kI2cNode with protocol 2.
std::string config(nolusim::Bus bus) {
  return std::string("SYSTEM_CLK=12000000\nDEVICE_NAME=") +
         (bus == nolusim::Bus::Spi ? kSpiNode : kI2cNode) +
         "\nI2C_DEVICE_ADDRESS=48\nPROTOCOL=" +
         (bus == nolusim::Bus::Spi ? "1" : "2") +
         "\nPOWER_MANAGEMENT=1\nPAYLOAD_LENGTH=4096\nSELF_LEARNING=1\n"
         "ENABLE_SB=0\n";
}

// The static local is initialised on the first call, so the benchmarks share one loaded module.
// Callers fetch it before their timed loop, which keeps loading out of the results. A failed load
// ends the whole program, as no benchmark here that calls this can run without it.
nolu_loader::Module &module() {
  static nolu_loader::Module m = [] {
    nolu_loader::Module loaded;
    std::string error;
    if (!nolu_loader::load(NOLU_MODULE_PATH, &loaded, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    return loaded;
  }();
  return m;
}

// A fresh stand-in with one node on the bus; sleeps return at once.
nolusim::Chip &stand_in(nolusim::Bus bus) {
  // Reset comes first, so the configuration and node set below belong to the fresh state.
  nolusim::reset();
  nolusim::set_config(config(bus));
  return nolusim::add_node(bus == nolusim::Bus::Spi ? kSpiNode : kI2cNode, bus);
}

// An NEC frame: leader, 32 bits, stop mark (67 entries) and the gap that
// ends it.
std::vector<int> nec_frame() {
  std::vector<int> p = {9000, 4500};
  const uint32_t bits = 0xF708FB04;  // address 0x04, command 0x08
  for (int i = 0; i < 32; ++i) {
    p.push_back(563);
    // Bits go out lowest first, each as a 563 mark and a space whose length holds the value. The
    // low byte 0x04 gives spaces 563, 563, 1688, then five of 563.
    p.push_back((bits >> i) & 1 ? 1688 : 563);
  }
  p.push_back(563);
  p.push_back(40000);
  return p;
}

nolu_tool::Code long_code() {
  nolu_tool::Code c;
  c.carrier_hz = 38000;
  // Varied but repeatable durations from 100 to 1899: entry 0 is 100, entry 1 is 137, and entry 49
  // wraps to 113 (1813 % 1800 + 100).
  for (int i = 0; i < 2048; ++i)
    c.durations_us.push_back(static_cast<uint32_t>(100 + (i * 37) % 1800));
  c.timeout_us = 0;
  return c;
}

// The same durations as the pattern the platform hands the module.
std::vector<int> long_pattern() {
  const nolu_tool::Code c = long_code();
  return std::vector<int>(c.durations_us.begin(), c.durations_us.end());
}

const char *bus_name(nolusim::Bus bus) {
  return bus == nolusim::Bus::Spi ? "SPI" : "I2C";
}

void transmit(benchmark::State &state, const std::vector<int> &pattern,
              nolusim::Bus bus) {
  state.SetLabel(bus_name(bus));
  stand_in(bus);
  consumerir_device_t *dev = nullptr;
  if (nolu_loader::open_transmitter(module(), &dev) != 0) {
    state.SkipWithError("cannot open the transmitter");
    return;
  }
  for (auto _ : state) {
    const int r = dev->transmit(dev, 38000, pattern.data(),
                                static_cast<int>(pattern.size()));
    if (r != 0) {
      state.SkipWithError("transmit failed");
      // Leaves by break, not return, so that the device is still closed below.
      break;
    }
    state.PauseTiming();
    nolusim::clear_events();
    nolusim::chip().emissions.clear();
    state.ResumeTiming();
  }
  dev->common.close(&dev->common);
}

void BM_TransmitNec(benchmark::State &state) {
  transmit(state, nec_frame(), static_cast<nolusim::Bus>(state.range(0)));
}
BENCHMARK(BM_TransmitNec)
    ->Arg(static_cast<int>(nolusim::Bus::Spi))
    ->Arg(static_cast<int>(nolusim::Bus::I2c));

void BM_Transmit2048(benchmark::State &state) {
  transmit(state, long_pattern(), static_cast<nolusim::Bus>(state.range(0)));
}
BENCHMARK(BM_Transmit2048)
    ->Arg(static_cast<int>(nolusim::Bus::Spi))
    ->Arg(static_cast<int>(nolusim::Bus::I2c));

// The whole exported learning sequence for a 2048-entry code.
void BM_Learn2048(benchmark::State &state) {
  const auto bus = static_cast<nolusim::Bus>(state.range(0));
  state.SetLabel(bus_name(bus));
  nolusim::Chip &chip = stand_in(bus);
  std::vector<uint32_t> code;
  for (int i = 0; i < 2048; ++i) code.push_back(100 + (i * 53) % 3000);
  // ReadIRCode is passed only a pointer, no size, so the buffer is made for the longest learned
  // code, not just the 2048 entries expected.
  std::vector<uint32_t> out(NOLU_IR_MAX_LEARNED_ENTRIES);
  nolu_loader::Module &m = module();
  for (auto _ : state) {
    // The && chain stops at the first failing step, and ok carries that result through the later
    // stages, which are then skipped.
    bool ok = m.DeviceInit() == 0 && m.PowerOn() == 0 && m.StartLearning() == 0;
    state.PauseTiming();
    ok = ok && chip.remote_sends(38000, code);
    state.ResumeTiming();
    ok = ok && m.GetLearningStatus() == 1 && m.ReadIRFrequency() > 0 &&
         m.ReadIRCode(out.data()) == 2048 && m.StopLearning() == 0 &&
         m.PowerOff() == 0;
    // Runs even after a failed step, so each DeviceInit call is paired with an exit before the
    // loop can break.
    m.DeviceExit();
    if (!ok) {
      state.SkipWithError("a learning step failed");
      break;
    }
    state.PauseTiming();
    nolusim::clear_events();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Learn2048)
    ->Arg(static_cast<int>(nolusim::Bus::Spi))
    ->Arg(static_cast<int>(nolusim::Bus::I2c));

// Indexed by the benchmark argument: DenseRange(0, 3) below must cover exactly these entries, so a
// new form needs both ranges widened.
const nolu_tool::TextForm kForms[] = {
    nolu_tool::TextForm::Compact, nolu_tool::TextForm::Lines,
    nolu_tool::TextForm::Pronto, nolu_tool::TextForm::Json};

void BM_Format2048(benchmark::State &state) {
  const nolu_tool::TextForm form = kForms[state.range(0)];
  state.SetLabel(nolu_tool::form_name(form));
  const nolu_tool::Code code = long_code();
  std::string out, error;
  for (auto _ : state) {
    if (!nolu_tool::format_code(form, code, &out, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Format2048)->DenseRange(0, 3);

void BM_Parse2048(benchmark::State &state) {
  const nolu_tool::TextForm form = kForms[state.range(0)];
  state.SetLabel(nolu_tool::form_name(form));
  std::string text, error;
  // The input text is made once, before the loop, so only parsing is timed.
  if (!nolu_tool::format_code(form, long_code(), &text, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<nolu_tool::Code> codes;
  for (auto _ : state) {
    // Drops the previous iteration's codes but keeps the vector's capacity, so later rounds need
    // not grow it again.
    codes.clear();
    if (!nolu_tool::parse_form(form, text, "bench", &codes, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(codes.data());
  }
}
BENCHMARK(BM_Parse2048)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
