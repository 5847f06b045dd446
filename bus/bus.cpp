// SPI (spidev) and I2C (i2c-dev) transport. Moves bytes; knows nothing of
// the chip's registers.
#include "bus.h"

#include <android/log.h>
#include <linux/spi/spidev.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Routes each exchange by the link's protocol: no bus succeeds without touching the node, I2C goes
// through plain write and read calls, and other values go to spidev. SPI calls program the line
// settings again before each message, so nothing is remembered here between calls. A read uses one
// buffer for request and answer, so the request is overwritten. The functions in nolu take no lock
// themselves; the exported wrappers at the end take it and forward to them.
constexpr uint8_t kSpiMode = 0;
constexpr uint8_t kSpiLsbFirst = 0;
constexpr uint8_t kSpiBitsPerWord = 8;
constexpr uint32_t kSpiSpeedHz = 10000000;

// Line settings before every transfer. Returns the index of the setting
// that failed, or -1 when all took.
int spi_configure(int fd) {
  uint8_t mode = kSpiMode;
  uint8_t lsb = kSpiLsbFirst;
  uint8_t bits = kSpiBitsPerWord;
  uint32_t speed = kSpiSpeedHz;
  // Stops at the first failure, so 2 means mode and bit order took but word size did not. These
  // indexes must stay in step with kSettingErrors in spi_write.
  if (ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0) return 0;
  if (ioctl(fd, SPI_IOC_WR_LSB_FIRST, &lsb) < 0) return 1;
  if (ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0) return 2;
  if (ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) return 3;
  return -1;
}

int spi_transfer(int fd, unsigned char *buf, int len, bool receive) {
  struct spi_ioc_transfer transfer;
  // The kernel reads the whole struct, so fields not set below must be zero rather than stack
  // leftovers.
  memset(&transfer, 0, sizeof transfer);
  transfer.tx_buf = reinterpret_cast<uintptr_t>(buf);
  // Sharing one buffer is what makes the answer arrive in place, byte for byte over the request;
  // with 0 the driver drops the incoming bytes.
  transfer.rx_buf = receive ? reinterpret_cast<uintptr_t>(buf) : 0;
  transfer.len = static_cast<uint32_t>(len);
  transfer.speed_hz = kSpiSpeedHz;
  transfer.bits_per_word = kSpiBitsPerWord;
  // This is the message's only transfer, so 0 lets chip select go inactive at its end and each
  // call forms one frame.
  transfer.cs_change = 0;
  return ioctl(fd, SPI_IOC_MESSAGE(1), &transfer);
}

}  // namespace

namespace nolu {

int spi_read(const Link &link, uint8_t *buf, int wlen, int rlen) {
  // Unlike spi_write, this does not log which setting failed.
  if (spi_configure(link.fd) >= 0) return -1;
  if (spi_transfer(link.fd, buf, wlen, true) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagSpiError, "SPI read error\n");
    return -6;
  }
  // In SB mode the answer comes one byte late. With rlen 3, buf[1..3] moves to buf[0..2], so buf
  // must hold rlen + 1 bytes. The copy runs upwards because source and target overlap. rlen only
  // sets the shift; wlen alone decides how many bytes are clocked.
  if (link.sb && rlen >= 1) {
    for (int i = 1; i <= rlen; ++i) buf[i - 1] = buf[i];
  }
  return 0;
}

int spi_write(int fd, uint8_t *buf, int len) {
  static const char *const kSettingErrors[] = {
      "error setting spi mode\n", "error setting spi Endian\n",
      "error setting SPI Number of bits\n", "error setting SPI speed\n"};
  const int failed = spi_configure(fd);
  if (failed >= 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagSpiError, "%s",
                        kSettingErrors[failed]);
    return -1;
  }
  if (spi_transfer(fd, buf, len, false) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagSpiError, "SPI write error\n");
    return -7;
  }
  return 0;
}

int i2c_write(int fd, uint8_t *buf, int len) {
  const ssize_t written =
      len < 0 ? -1 : write(fd, buf, static_cast<size_t>(len));
  // A short count, say 3 of 5 bytes, fails like an error; the remainder is not sent.
  if (written != len) {
    __android_log_print(ANDROID_LOG_ERROR, kTagI2cError,
                        " I2C write : total len to write = %d, but written len "
                        "= %d \n",
                        len, static_cast<int>(written));
    return -10;
  }
  return 0;
}

int i2c_read(int fd, uint8_t *buf, int wlen, int rlen) {
  if (wlen < 0 || write(fd, buf, static_cast<size_t>(wlen)) != wlen) {
    __android_log_print(ANDROID_LOG_ERROR, kTagI2cError, " I2C write\n");
    return -10;
  }
  // A second, separate transaction after the address write. The answer lands from buf[0], over the
  // address just sent, and a short read fails too.
  if (rlen < 0 || read(fd, buf, static_cast<size_t>(rlen)) != rlen) {
    __android_log_print(ANDROID_LOG_ERROR, kTagI2cError, " I2C read\n");
    return -10;
  }
  return 0;
}

int bus_read(const Link &link, uint8_t *buf, int wlen, int rlen) {
  if (link.protocol == NOLU_PROTOCOL_NONE) return 0;
  if (link.protocol == NOLU_PROTOCOL_I2C) {
    if (i2c_read(link.fd, buf, wlen, rlen) != 0) {
      __android_log_print(ANDROID_LOG_ERROR, kTagError,
                          "Error in Reading i2c data\n");
      return -3;
    }
    return 0;
  }
  // Both a failed setting (-1) and a failed transfer (-6) reach the caller as -3.
  if (spi_read(link, buf, wlen, rlen) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "Error in Reading spi data\n");
    return -3;
  }
  return 0;
}

int bus_write(const Link &link, uint8_t *buf, int len) {
  __android_log_print(ANDROID_LOG_DEBUG, kTagWrite, "nolu  write function\n");
  __android_log_print(ANDROID_LOG_DEBUG, kTagWriteProtocol, "protocol %d\n",
                      link.protocol);
  if (link.protocol == NOLU_PROTOCOL_NONE) return 0;
  if (link.protocol == NOLU_PROTOCOL_I2C) {
    __android_log_print(ANDROID_LOG_DEBUG, kTagWrite, "I2C  write function\n");
    if (i2c_write(link.fd, buf, len) != 0) {
      __android_log_print(ANDROID_LOG_ERROR, kTagError,
                          "Error in writing i2c data\n");
      return -10;
    }
    return 0;
  }
  if (spi_write(link.fd, buf, len) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTagError,
                        "Error in writing spi data\n");
    return -7;
  }
  return 0;
}

}  // namespace nolu

extern "C" {

NOLU_EXPORT int irtransmit_spi_read(int fd, unsigned char *buf, int wlen,
                                    int rlen) {
  // Taken before link_to, so the settings it copies and the transfer that uses them fall under one
  // hold of the lock.
  ModuleLock lock;
  return nolu::spi_read(nolu::link_to(fd, NOLU_PROTOCOL_SPI), buf, wlen, rlen);
}

NOLU_EXPORT int irtransmit_spi_write(int fd, unsigned char *buf, int len) {
  ModuleLock lock;
  return nolu::spi_write(fd, buf, len);
}

NOLU_EXPORT int irtransmit_i2c_write(int fd, unsigned char *buf, int len) {
  ModuleLock lock;
  return nolu::i2c_write(fd, buf, len);
}

NOLU_EXPORT int irtransmit_i2c_read(int fd, unsigned char *buf, int wlen,
                                    int rlen) {
  ModuleLock lock;
  return nolu::i2c_read(fd, buf, wlen, rlen);
}

NOLU_EXPORT int nolu_read(int fd, unsigned char *buf, int wlen, int rlen,
                          uint16_t protocol) {
  ModuleLock lock;
  return nolu::bus_read(nolu::link_to(fd, protocol), buf, wlen, rlen);
}

NOLU_EXPORT int nolu_write(int fd, unsigned char *buf, int len,
                           uint16_t protocol) {
  ModuleLock lock;
  return nolu::bus_write(nolu::link_to(fd, protocol), buf, len);
}

}  // extern "C"
