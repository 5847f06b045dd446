// The spidev node type: line settings, the driver's power request and
// SPI_IOC_MESSAGE(1) transfers, each a full-duplex frame to the chip.
// Plain write() clocks bytes out and drops what comes back; read() clocks
// zeros out. The line settings belong to the SPI device, as the kernel's
// spidev keeps them: every descriptor of the node shares them, and they
// stay from one open to the next. They start as a board's device tree
// leaves them (mode 0, 8 bits per word, its spi-max-frequency), the
// SPI_IOC_WR_* requests change them as spidev does (refusing what the
// controller cannot do with EINVAL), and the SPI_IOC_RD_* ones read them
// back.
#include <errno.h>
#include <limits.h>
#include <linux/spi/spidev.h>
#include <string.h>

#include <utility>

#include "state.h"

namespace nolusim {
namespace internal {
namespace {

constexpr unsigned long kIrtxPower = 0x40046B0A;  // _IOW('k', 10, __u32)

bool spi_decode(unsigned long request, void *arg, uint64_t *value) {
  switch (request) {
    case SPI_IOC_WR_MODE:
    case SPI_IOC_WR_LSB_FIRST:
    case SPI_IOC_WR_BITS_PER_WORD:
      *value = arg ? *static_cast<uint8_t *>(arg) : 0;
      return true;
    case SPI_IOC_WR_MAX_SPEED_HZ:
    case SPI_IOC_WR_MODE32:
    case kIrtxPower:
      *value = arg ? *static_cast<uint32_t *>(arg) : 0;
      return true;
    default: return false;
  }
}

int transfer(OpenNode &on, Event &e, const spi_ioc_transfer &t) {
  Chip &chip = *on.node->chip;
  SpiTransfer &x = e.transfer;
  x.len = t.len;
  x.speed_hz = t.speed_hz;
  x.bits_per_word = t.bits_per_word;
  x.cs_change = t.cs_change;
  x.has_tx = t.tx_buf != 0;
  x.has_rx = t.rx_buf != 0;
  x.rx_is_tx = t.rx_buf != 0 && t.rx_buf == t.tx_buf;
  x.other_fields_zero = t.delay_usecs == 0 && t.tx_nbits == 0 &&
                        t.rx_nbits == 0 && t.word_delay_usecs == 0 &&
                        t.pad == 0;
  const SpiLine &line = on.node->line;
  x.line = line;
  // spidev bounces the bytes through buffers of its bufsiz, in each
  // direction that has a buffer.
  if (t.len > INT_MAX ||
      ((t.tx_buf || t.rx_buf) && t.len > on.node->spi_bufsiz)) {
    errno = EMSGSIZE;
    return -1;
  }
  std::vector<uint8_t> tx(t.len, 0), rx(t.len, 0);
  if (t.tx_buf)
    memcpy(tx.data(), reinterpret_cast<const void *>(t.tx_buf), t.len);
  const uint8_t bits = t.bits_per_word ? t.bits_per_word : line.bits_per_word;
  if (line.mode != 0 || line.lsb_first != 0 || bits != 8)
    chip.note(
        "SPI transfer with line settings the chip does not "
        "speak (mode " +
        std::to_string(line.mode) + ", lsb-first " +
        std::to_string(line.lsb_first) + ", bits " + std::to_string(bits) +
        ")");
  chip.spi_transfer(tx.data(), rx.data(), t.len);
  e.out = std::move(tx);
  if (t.rx_buf) {
    memcpy(reinterpret_cast<void *>(t.rx_buf), rx.data(), t.len);
    e.in = std::move(rx);
  }
  return static_cast<int>(t.len);
}

// The mode bits the modelled controller supports: clock phase and
// polarity, chip select active high, LSB first. spi_setup() refuses the
// others with EINVAL.
constexpr uint32_t kControllerModeBits = 0x0F;
constexpr uint32_t kLsbFirst = 0x08;  // SPI_LSB_FIRST

// The device's mode word as spidev reads it back: the mode bits with LSB
// first among them.
uint32_t mode_word(const SpiLine &line) {
  return line.mode | (line.lsb_first ? kLsbFirst : 0);
}

// Sets the mode word, or fails with EINVAL as spi_setup() does for a bit
// the controller does not support.
int set_mode_word(SpiLine &line, uint32_t mode) {
  if (mode & ~kControllerModeBits) {
    errno = EINVAL;
    return -1;
  }
  line.mode = static_cast<uint8_t>(mode & ~kLsbFirst);
  line.lsb_first = (mode & kLsbFirst) ? 1 : 0;
  return 0;
}

// A read-back request: the value copied out to the caller's buffer.
template <typename T>
int put_back(void *arg, T value) {
  if (!arg) {
    errno = EFAULT;
    return -1;
  }
  memcpy(arg, &value, sizeof value);
  return 0;
}

// The scalar a request passes is in e.value already, as spi_decode read it.
int spi_ioctl(OpenNode &on, Event &e, unsigned long request, void *arg) {
  SpiLine &line = on.node->line;
  switch (request) {
    case SPI_IOC_RD_MODE:
      return put_back(arg, static_cast<uint8_t>(mode_word(line)));
    case SPI_IOC_RD_MODE32: return put_back(arg, mode_word(line));
    case SPI_IOC_RD_LSB_FIRST: return put_back(arg, line.lsb_first);
    case SPI_IOC_RD_BITS_PER_WORD: return put_back(arg, line.bits_per_word);
    case SPI_IOC_RD_MAX_SPEED_HZ: return put_back(arg, line.max_speed_hz);
    default: break;
  }
  if (request != SPI_IOC_WR_MODE && request != SPI_IOC_WR_MODE32 &&
      request != SPI_IOC_WR_LSB_FIRST && request != SPI_IOC_WR_BITS_PER_WORD &&
      request != SPI_IOC_WR_MAX_SPEED_HZ && request != kIrtxPower &&
      request != SPI_IOC_MESSAGE(1)) {
    errno = ENOTTY;
    return -1;
  }
  if (!arg) {
    errno = EFAULT;
    return -1;
  }
  if (request == SPI_IOC_MESSAGE(1))
    return transfer(on, e, *static_cast<const spi_ioc_transfer *>(arg));
  const uint32_t v = static_cast<uint32_t>(e.value);
  switch (request) {
    case SPI_IOC_WR_MODE:
      return set_mode_word(line, (mode_word(line) & ~0xFFu) | v);
    case SPI_IOC_WR_MODE32: return set_mode_word(line, v);
    case SPI_IOC_WR_LSB_FIRST:
      return set_mode_word(line, v ? mode_word(line) | kLsbFirst
                                   : mode_word(line) & ~kLsbFirst);
    case SPI_IOC_WR_BITS_PER_WORD:
      // spi_setup() takes 0 for the default, 8.
      line.bits_per_word = static_cast<uint8_t>(v ? v : 8);
      return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ:
      if (v == 0) {
        errno = EINVAL;
        return -1;
      }
      line.max_speed_hz = v;
      return 0;
    default: break;
  }
  if (v > 1) {
    errno = EINVAL;
    return -1;
  }
  on.node->chip->power = static_cast<int>(v);
  return 0;
}

int spi_admits(const OpenNode &on, size_t len) {
  return len > on.node->spi_bufsiz ? EMSGSIZE : 0;
}

void spi_write(Chip &chip, const uint8_t *bytes, size_t len) {
  chip.spi_transfer(bytes, nullptr, len);
}

void spi_read(Chip &chip, uint8_t *bytes, size_t len) {
  std::vector<uint8_t> zeros(len, 0);
  chip.spi_transfer(zeros.data(), bytes, len);
}

}  // namespace

const NodeType kSpidev = {spi_ioctl, spi_decode, spi_admits, spi_write,
                          spi_read};

}  // namespace internal
}  // namespace nolusim
