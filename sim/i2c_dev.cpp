// The i2c-dev node type: I2C_SLAVE picks the address; write() and read()
// are one I2C transaction each, answered only at the chip's address.
// I2C_FUNCS tells what the adapter can do, as i2c-dev asks the adapter.
#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string.h>

#include "state.h"

namespace nolusim {
namespace internal {
namespace {

bool i2c_decode(unsigned long request, void *arg, uint64_t *value) {
  if (request != I2C_SLAVE) return false;
  *value = reinterpret_cast<unsigned long>(arg);
  return true;
}

// What the modelled adapter does: plain I2C transfers and the SMBus
// commands the I2C core emulates on them, as most SoC adapters report.
constexpr unsigned long kAdapterFunctionality =
    I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;

// The address I2C_SLAVE passes is in e.value already, as i2c_decode read it.
int i2c_ioctl(OpenNode &on, Event &e, unsigned long request, void *arg) {
  if (request == I2C_FUNCS) {
    if (!arg) {
      errno = EFAULT;
      return -1;
    }
    const unsigned long funcs = kAdapterFunctionality;
    memcpy(arg, &funcs, sizeof funcs);
    return 0;
  }
  if (request != I2C_SLAVE) {
    errno = ENOTTY;
    return -1;
  }
  const uint64_t address = e.value;
  if (address > 0x7F) {
    errno = EINVAL;
    return -1;
  }
  on.i2c_address = static_cast<int>(address);
  return 0;
}

int i2c_admits(const OpenNode &on, size_t) {
  // Nobody acknowledges an address the chip does not answer to, nor any
  // address when there is no chip.
  const Chip &chip = *on.node->chip;
  return chip.present && on.i2c_address == chip.i2c_address ? 0 : ENXIO;
}

void i2c_write(Chip &chip, const uint8_t *bytes, size_t len) {
  chip.i2c_write(bytes, len);
}

void i2c_read(Chip &chip, uint8_t *bytes, size_t len) {
  chip.i2c_read(bytes, len);
}

}  // namespace

const NodeType kI2cDev = {i2c_ioctl, i2c_decode, i2c_admits, i2c_write,
                          i2c_read};

}  // namespace internal
}  // namespace nolusim
