// The module's configuration file as a test writes it: the eight keys in
// the order the module looks them up, each with the value of the chip the
// tests set up unless a test changes it (a 12 MHz clock, the SPI node,
// address 48, power management, a 4096-byte payload, self-learning, no SB
// mode).
#ifndef NOLU_TESTS_SUPPORT_CONFIG_TEXT_H
#define NOLU_TESTS_SUPPORT_CONFIG_TEXT_H

#include <string>

namespace support {

struct ConfigText {
  std::string system_clk = "12000000";
  std::string device_name = "/dev/spidev0.0";
  std::string i2c_address = "48";
  std::string protocol = "1";
  std::string power_management = "1";
  std::string payload_length = "4096";
  std::string self_learning = "1";
  std::string enable_sb = "0";

  // "KEY=value\n" for each key.
  std::string text() const {
    return "SYSTEM_CLK=" + system_clk + "\nDEVICE_NAME=" + device_name +
           "\nI2C_DEVICE_ADDRESS=" + i2c_address + "\nPROTOCOL=" + protocol +
           "\nPOWER_MANAGEMENT=" + power_management +
           "\nPAYLOAD_LENGTH=" + payload_length +
           "\nSELF_LEARNING=" + self_learning + "\nENABLE_SB=" + enable_sb +
           "\n";
  }
};

}  // namespace support

#endif
