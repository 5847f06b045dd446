// What a modelled node shows a program that checks it before using it, as
// the kernel shows a real one: stat() and access() of a character device of
// its kind (spidev major 153, i2c-dev major 89), the spidev line settings
// read back as they were set (one set for the device, whatever descriptor
// set them), the I2C adapter's functionality; and paths that are no node
// left to the system.
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "support/rig.h"

namespace {

using namespace nolusim;

struct KindCase {
  const char *name;
  Bus bus;
  const char *path;
  unsigned major;
};
void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

using SimNode = rig::Test;

class NodeKind : public rig::Test,
                 public ::testing::WithParamInterface<KindCase> {};

TEST_P(NodeKind, StatShowsACharacterDeviceOfItsKind) {
  const KindCase &c = GetParam();
  nolusim::add_node(c.path, c.bus);
  struct stat by_path, by_fd, by_at;
  ASSERT_EQ(stat(c.path, &by_path), 0) << strerror(errno);
  EXPECT_TRUE(S_ISCHR(by_path.st_mode));
  EXPECT_EQ(major(by_path.st_rdev), c.major);
  EXPECT_EQ(by_path.st_mode & 07777, 0660u);
  EXPECT_EQ(by_path.st_uid, geteuid());
  EXPECT_EQ(by_path.st_gid, getegid());
  ASSERT_EQ(fstatat(AT_FDCWD, c.path, &by_at, 0), 0);
  EXPECT_EQ(by_at.st_rdev, by_path.st_rdev);
  // The descriptor is the node's, not what lies underneath it.
  const int fd = open(c.path, O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fstat(fd, &by_fd), 0);
  EXPECT_EQ(by_fd.st_rdev, by_path.st_rdev);
  EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
  close(fd);
  EXPECT_EQ(access(c.path, R_OK | W_OK), 0);
  // No execute bit: refused, root included.
  EXPECT_EQ(access(c.path, X_OK), -1);
  EXPECT_EQ(errno, EACCES);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, NodeKind,
    ::testing::Values(KindCase{"spidev", Bus::Spi, rig::kSpiNode, 153},
                      KindCase{"i2c_dev", Bus::I2c, rig::kI2cNode, 89}),
    [](const ::testing::TestParamInfo<KindCase> &info) {
      return std::string(info.param.name);
    });

// /dev/i2c-N is minor N, as i2c-dev numbers its nodes by adapter.
TEST_F(SimNode, I2cNodeMinorIsItsAdapterNumber) {
  nolusim::add_node("/dev/i2c-7", Bus::I2c);
  struct stat st;
  ASSERT_EQ(stat("/dev/i2c-7", &st), 0);
  EXPECT_EQ(minor(st.st_rdev), 7u);
}

// A path that is no node, and a descriptor that is none, are the system's.
TEST_F(SimNode, OtherPathsAndDescriptorsAreTheSystems) {
  nolusim::add_node(rig::kSpiNode, Bus::Spi);
  struct stat st;
  EXPECT_EQ(stat("/dev/spidev9.9", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(access("/dev/spidev9.9", F_OK), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_EQ(major(st.st_rdev), 1u);
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(major(st.st_rdev), 1u);
  close(fd);
}

// The line settings start as a board leaves them, read back what was set
// through any descriptor, and stay from one open to the next.
TEST_F(SimNode, SpidevLineSettingsReadBackAsSet) {
  nolusim::add_node(rig::kSpiNode, Bus::Spi);
  const int fd = open(rig::kSpiNode, O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t mode = 0xAA, bits = 0, lsb = 0xAA;
  uint32_t speed = 0, mode32 = 0xAA;
  ASSERT_EQ(ioctl(fd, SPI_IOC_RD_MODE, &mode), 0);
  ASSERT_EQ(ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits), 0);
  ASSERT_EQ(ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(speed, nolusim::kSpidevDefaultSpeedHz);

  const uint8_t mode3 = SPI_MODE_3, lsb_first = 1, sixteen = 16;
  const uint32_t fast = 4000000;
  ASSERT_EQ(ioctl(fd, SPI_IOC_WR_MODE, &mode3), 0);
  ASSERT_EQ(ioctl(fd, SPI_IOC_WR_LSB_FIRST, &lsb_first), 0);
  ASSERT_EQ(ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &sixteen), 0);
  ASSERT_EQ(ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &fast), 0);
  close(fd);

  const int again = open(rig::kSpiNode, O_RDONLY);
  ASSERT_GE(again, 0);
  ASSERT_EQ(ioctl(again, SPI_IOC_RD_MODE, &mode), 0);
  ASSERT_EQ(ioctl(again, SPI_IOC_RD_MODE32, &mode32), 0);
  ASSERT_EQ(ioctl(again, SPI_IOC_RD_LSB_FIRST, &lsb), 0);
  ASSERT_EQ(ioctl(again, SPI_IOC_RD_BITS_PER_WORD, &bits), 0);
  ASSERT_EQ(ioctl(again, SPI_IOC_RD_MAX_SPEED_HZ, &speed), 0);
  EXPECT_EQ(mode, SPI_MODE_3 | SPI_LSB_FIRST);
  EXPECT_EQ(mode32, static_cast<uint32_t>(SPI_MODE_3 | SPI_LSB_FIRST));
  EXPECT_EQ(lsb, 1);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(speed, fast);
  close(again);
}

// What spidev refuses with EINVAL: a speed of 0 and mode bits the
// controller cannot do; the settings stay as they were.
TEST_F(SimNode, SpidevRefusesWhatTheControllerCannotDo) {
  nolusim::add_node(rig::kSpiNode, Bus::Spi);
  const int fd = open(rig::kSpiNode, O_RDWR);
  ASSERT_GE(fd, 0);
  const uint32_t zero = 0, three_wire = SPI_3WIRE;
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &zero), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MODE32, &three_wire), -1);
  EXPECT_EQ(errno, EINVAL);
  uint32_t speed = 0, mode32 = 0xAA;
  ASSERT_EQ(ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed), 0);
  ASSERT_EQ(ioctl(fd, SPI_IOC_RD_MODE32, &mode32), 0);
  EXPECT_EQ(speed, nolusim::kSpidevDefaultSpeedHz);
  EXPECT_EQ(mode32, 0u);
  // Not a spidev request: ENOTTY, as spidev answers another driver's.
  unsigned long funcs = 0;
  EXPECT_EQ(ioctl(fd, I2C_FUNCS, &funcs), -1);
  EXPECT_EQ(errno, ENOTTY);
  close(fd);
}

// I2C_FUNCS tells what the adapter does (plain I2C transfers among it);
// an SPI request on an i2c-dev node fails with ENOTTY.
TEST_F(SimNode, I2cAdapterFunctionality) {
  nolusim::add_node(rig::kI2cNode, Bus::I2c);
  const int fd = open(rig::kI2cNode, O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned long funcs = 0;
  ASSERT_EQ(ioctl(fd, I2C_FUNCS, &funcs), 0);
  EXPECT_TRUE(funcs & I2C_FUNC_I2C);
  uint8_t mode = 0;
  EXPECT_EQ(ioctl(fd, SPI_IOC_RD_MODE, &mode), -1);
  EXPECT_EQ(errno, ENOTTY);
  close(fd);
}

}  // namespace
