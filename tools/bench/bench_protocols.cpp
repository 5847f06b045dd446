// What the protocol code costs in CPU time: decoding a 2048-entry code
// against every protocol (one of real frames, the same frames as a receiver
// distorts them, and one that is no protocol, where every decoder tries
// every position), and encoding one frame of each protocol.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "decode.h"
#include "protocols.h"

namespace {

using nolu_tool::Code;
using nolu_tool::Scancode;

constexpr size_t kEntries = 2048;

// A scancode every protocol takes: a mixed bit pattern within its mask.
Scancode sample(const nolu_tool::Protocol &p) {
  Scancode code{&p, 0x5A3C9617u & p.scancode_mask, false};
  if (p.id == nolu_tool::ProtocolId::Rc6Mce)
    code.value = 0x800F0000 | (code.value & 0x7FFF);
  std::string warning, error;
  nolu_tool::check_scancode(&code, &warning, &error);
  return code;
}

// Frames of every protocol in turn, 125 ms apart, cut to 2048 entries and
// ending on a mark.
Code frames_code() {
  Code code;
  code.carrier_hz = 38000;
  while (code.durations_us.size() < kEntries) {
    for (const nolu_tool::Protocol &p : nolu_tool::protocol_table()) {
      if (!code.durations_us.empty()) code.durations_us.push_back(125000);
      Code frame = nolu_tool::encode(sample(p));
      code.durations_us.insert(code.durations_us.end(),
                               frame.durations_us.begin(),
                               frame.durations_us.end());
    }
  }
  code.durations_us.resize(kEntries - 1);
  return code;
}

// The frames as a receiver delivers them: marks 150 µs longer, spaces as
// much shorter, and each entry off by up to 10 % (seeded), where several
// skews tried make a frame match.
Code distorted_frames_code() {
  Code code = frames_code();
  std::mt19937 random(150);
  std::uniform_real_distribution<double> jitter(-0.1, 0.1);
  for (size_t i = 0; i < code.durations_us.size(); ++i) {
    double d = code.durations_us[i];
    d = (i % 2 == 0 ? d + 150 : std::max(1.0, d - 150)) * (1 + jitter(random));
    code.durations_us[i] = static_cast<uint32_t>(d);
  }
  return code;
}

// Seeded random durations of 200 to 3000 µs: no protocol.
Code noise_code() {
  std::mt19937 random(2048);
  std::uniform_int_distribution<uint32_t> any(200, 3000);
  Code code;
  code.carrier_hz = 38000;
  for (size_t i = 0; i + 1 < kEntries; ++i)
    code.durations_us.push_back(any(random));
  return code;
}

void BM_DecodeFrames2048(benchmark::State &state) {
  Code code = frames_code();
  size_t messages = 0;
  for (auto _ : state) {
    std::vector<nolu_tool::Decoded> found = nolu_tool::decode_messages(code);
    messages = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_DecodeFrames2048);

void BM_DecodeDistortedFrames2048(benchmark::State &state) {
  Code code = distorted_frames_code();
  size_t messages = 0;
  for (auto _ : state) {
    std::vector<nolu_tool::Decoded> found = nolu_tool::decode_messages(code);
    messages = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_DecodeDistortedFrames2048);

void BM_DecodeNoise2048(benchmark::State &state) {
  Code code = noise_code();
  for (auto _ : state) {
    std::vector<nolu_tool::Decoded> found = nolu_tool::decode_all(code);
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_DecodeNoise2048);

void BM_Encode(benchmark::State &state, const nolu_tool::Protocol *p) {
  Scancode code = sample(*p);
  for (auto _ : state) {
    Code frame = nolu_tool::encode(code);
    benchmark::DoNotOptimize(frame.durations_us.data());
  }
}

// One encode benchmark per protocol, named after it.
const bool kEncodeRegistered = [] {
  for (const nolu_tool::Protocol &p : nolu_tool::protocol_table())
    // Through a lambda: a reference bound to a Thumb-2 function's (odd)
    // address trips UBSan's alignment check on 32-bit ARM.
    benchmark::RegisterBenchmark(
        (std::string("BM_Encode/") + p.name).c_str(),
        [&p](benchmark::State &state) { BM_Encode(state, &p); });
  return true;
}();

}  // namespace
