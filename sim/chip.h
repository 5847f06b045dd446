// Model of the IR transmitter/receiver chip behind a spidev or i2c-dev node.
// What the chip does is described in sim/CHIP.md; keep the two in step.
#ifndef NOLU_SIM_CHIP_H
#define NOLU_SIM_CHIP_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nolusim {

enum class Bus { Spi, I2c };

// One pattern that left the IR LED.
struct Emission {
  uint32_t carrier_hz = 0;             // system clock / divider, rounded
  uint16_t divider = 0;                // REG_CARRIER_DIVIDER at the start
  uint16_t tx_length = 0;              // REG_TX_LENGTH at the start (bytes)
  std::vector<uint16_t> ticks;         // carrier cycles per mark/space
  std::vector<uint32_t> durations_us;  // ticks converted at the carrier
  bool consistent = true;              // false: see problem
  std::string problem;                 // why the start was inconsistent
};

class Chip {
 public:
  static constexpr uint16_t kControl = 0x0000;
  static constexpr uint16_t kStatus = 0x0001;
  static constexpr uint16_t kTxLength = 0x0002;
  static constexpr uint16_t kRxLength = 0x0004;
  static constexpr uint16_t kCarrierDivider = 0x0006;
  static constexpr uint16_t kSystemFreq = 0x0008;
  static constexpr uint16_t kDataBuffer = 0x0800;
  static constexpr size_t kDataSize = 4096;
  static constexpr uint16_t kSbControl = 0x1002;
  // What the chip drives on its output where it has no answer.
  static constexpr uint8_t kIdle = 0xFF;
  // The command byte that starts an SPI frame.
  static constexpr uint8_t kCmdWrite = 0x02;
  static constexpr uint8_t kCmdRead = 0x03;

  // The SB control register shares its address with the data window: a
  // write of one data byte at kSbControl sets it, and a read of it is the
  // SPI header alone or a one-byte I2C read. Any other frame at that address
  // reaches the data buffer.
  static bool is_sb_control_write(uint16_t address, size_t data_len) {
    return address == kSbControl && data_len == 1;
  }
  static bool is_sb_control_read(Bus bus, uint16_t address, size_t len) {
    return address == kSbControl && len == (bus == Bus::Spi ? 3 : 1);
  }

  explicit Chip(Bus bus) : bus_(bus) {}

  Bus bus() const { return bus_; }

  // Registers, readable and settable by tests.
  uint8_t control = 0;
  uint8_t status = 0;
  uint16_t tx_length = 0;
  uint16_t rx_length = 0;
  uint16_t divider = 0;
  uint16_t system_freq_khz = 12000;
  uint8_t sb_control = 0;
  std::array<uint8_t, kDataSize> data{};

  // Strap: in SB mode the chip's SPI output runs one byte late.
  bool sb_mode = false;
  // false: no chip on the node's bus (unpowered, unwired): on SPI nothing
  // drives MISO and every byte reads 0xFF, on I2C nothing acknowledges.
  bool present = true;
  // 7-bit address the chip answers to on I2C.
  uint8_t i2c_address = 0x48;
  // Last value of the driver's power request (-1: never asked).
  int power = -1;

  // A remote that sends this code as soon as learning starts (for runs
  // without a test to play the remote).
  bool remote_on_learn = false;
  uint32_t remote_carrier_hz = 0;
  std::vector<uint32_t> remote_durations_us;
  // Called after each transmission start and as learning starts (after
  // the remote above), for a remote played from outside the process.
  std::function<void(Chip &, const Emission &)> on_emission;
  std::function<void(Chip &)> on_learning_start;
  // Called as control is written 0, which stops an emission on the air.
  std::function<void(Chip &)> on_stop;
  // When set, each note goes to it instead of into `notes`.
  std::function<void(Chip &, const std::string &)> on_note;
  // Keep only the last emission (what feed_back_last_emission() receives),
  // for a run as long as a program runs.
  bool keep_last_emission_only = false;

  bool learning() const { return learning_; }
  // I2C: the register address the last write set, where a read starts.
  uint16_t i2c_pointer() const { return i2c_pointer_; }
  uint32_t system_clock_hz() const { return system_freq_khz * 1000u; }

  // Every pattern the chip started, in order (the last one only with
  // keep_last_emission_only).
  std::vector<Emission> emissions;
  // Things the chip saw that a correct driver never does (unless on_note
  // takes them).
  std::vector<std::string> notes;
  // Notes one, as the node model does for what it sees on the bus.
  void note(const std::string &text);

  // A remote sends a code at the receiver. Taken only while learning;
  // returns false (and notes it) otherwise.
  bool remote_sends(uint32_t carrier_hz,
                    const std::vector<uint32_t> &durations_us);
  // Holds the transmitter against the receiver: the last emission is
  // received as a remote's code.
  bool feed_back_last_emission();

  // Bus side, called by the node model.
  void spi_transfer(const uint8_t *tx, uint8_t *rx, size_t len);
  void i2c_write(const uint8_t *bytes, size_t len);
  void i2c_read(uint8_t *bytes, size_t len);

  // Byte at an address as a read sees it.
  uint8_t peek(uint32_t address) const;

 private:
  void write_bytes(uint16_t address, const uint8_t *bytes, size_t len);
  void write_byte(uint32_t address, uint8_t value);
  void set_control(uint8_t value);
  void start_emission();
  void answer(uint16_t address, size_t at, uint8_t *out, size_t len) const;

  Bus bus_;
  bool learning_ = false;
  // Bytes written into the data buffer since the last start (high mark).
  size_t uploaded_ = 0;
  // I2C: the register address the last write set, where a read starts.
  uint16_t i2c_pointer_ = 0;
};

}  // namespace nolusim

#endif
