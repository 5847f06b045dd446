// The module under the chip stand-in, for the fuzz targets that drive it:
// loaded as the platform loads it, a chip set up on either bus, and the
// promises every run of the module keeps, checked from what the stand-in
// recorded. (The test suite's rig needs GoogleTest's main; a fuzz target
// has libFuzzer's.)
#ifndef NOLU_TESTS_FUZZ_MODULE_RIG_H
#define NOLU_TESTS_FUZZ_MODULE_RIG_H

#include <hardware/consumerir.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "nolu_loader.h"
#include "nolu_sim.h"

namespace fuzz {

constexpr const char *kSpiNode = "/dev/spidev0.0";
constexpr const char *kI2cNode = "/dev/i2c-1";
constexpr int32_t kClockHz = 12000000;

// The module, loaded once, and a transmitter opened on it once.
nolu_loader::Module &module();
consumerir_device_t *transmitter();

// While on, open() of any path but the stand-in's nodes fails with ENOENT:
// a configuration file may name any path, and the fuzzer must not open the
// host's own devices.
void confine_opens(bool on);

// A chip on one bus with the module configured for it.
struct Setup {
  nolusim::Bus bus = nolusim::Bus::Spi;
  bool sb = false;           // ENABLE_SB, and the chip's SB strap
  uint32_t payload = 4096;   // PAYLOAD_LENGTH
  bool power = true;         // POWER_MANAGEMENT
};
std::string config_text(const Setup &setup);
// Fresh stand-in, the configuration written, the node registered; the
// chip runs at kClockHz.
nolusim::Chip &set_up(const Setup &setup);

// Bytes of a frame header on the bus.
inline uint32_t header_length(nolusim::Bus bus) {
  return bus == nolusim::Bus::Spi ? 3 : 2;
}
// The payload length the module's transfers keep to: the configured one,
// on SPI at most what a stock spidev takes.
uint32_t transfer_limit(const Setup &setup);

// Whether a frame writes into the chip's data buffer (the SB control
// register, which shares its window, left out).
bool writes_data_buffer(const nolusim::Frame &frame, nolusim::Bus bus);

// Whether the payload length carries an upload of `length` entries: in
// one transfer, or in chunks that hold data beside their header, none of
// them a frame of one data byte at the SB control register's address
// (which the chip takes as that register's write).
bool upload_fits(const Setup &setup, int length);
// The bus and SB mode from an input's first byte `path` (bit 0: I2C, bit
// 1: SB), and the payload length from its bits at `shift` and up: one of
// `count` `payloads`, or, past them, one read from `in`.
void take_path(Input &in, uint8_t path, unsigned shift,
               const uint32_t *payloads, size_t count, Setup *setup);

// The promises of the bus, over everything recorded since the last reset:
// no SPI transfer is longer than a stock spidev takes, and every I2C read
// is asked for by a write of the register address alone.
void check_bus();
// No node is open and every configuration stream opened was closed.
void check_closed(const std::string &after);

// The carrier cycles the module counts for one duration at a carrier, in
// the transmit's fixed-point arithmetic (32 fraction bits, the factor
// truncated, a fraction of one half or more rounded up).
int64_t ticks_of(int carrier_hz, int duration_us);

// Sleeps recorded since the last reset, in microseconds.
std::vector<uint64_t> sleeps();

// Where two lists of values part: "entry 7: asked 21, emitted 64", or
// their lengths.
std::string difference(const std::vector<uint32_t> &want,
                       const std::vector<uint32_t> &got, const char *want_name,
                       const char *got_name);

}  // namespace fuzz

#endif
