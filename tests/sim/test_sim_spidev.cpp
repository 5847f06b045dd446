// The spidev node's transfer limit, as the kernel's spidev has it: a
// message, read or write longer than the buffer size fails with EMSGSIZE,
// reaches nothing, and is recorded as a failed call.
#include <errno.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

enum class Way { Message, MessageTxOnly, MessageRxOnly, Write, Read };

struct LimitCase {
  const char *name;
  size_t bufsiz;  // 0: the default
  Way way;
  size_t len;
  bool refused;
};
void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class SpidevLimit : public rig::Test,
                    public ::testing::WithParamInterface<LimitCase> {};

// Each transfer writes its bytes into the data buffer (a write frame at
// 0x0800 with filler 0x5A), so that what reached the chip shows.
TEST_P(SpidevLimit, LongerThanTheBufferIsRefused) {
  const LimitCase &c = GetParam();
  nolusim::Chip &chip = nolusim::add_node(rig::kSpiNode, Bus::Spi);
  if (c.bufsiz) nolusim::set_spi_bufsiz(rig::kSpiNode, c.bufsiz);
  const int fd = open(rig::kSpiNode, O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t bits = 8;
  ASSERT_EQ(ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);
  std::vector<uint8_t> tx(c.len, 0x5A), rx(c.len, 0);
  tx[0] = 0x02;
  tx[1] = 0x08;
  tx[2] = 0x00;
  nolusim::clear_events();

  long r = 0;
  spi_ioc_transfer t{};
  t.len = static_cast<uint32_t>(c.len);
  switch (c.way) {
    case Way::Message:
    case Way::MessageTxOnly:
    case Way::MessageRxOnly:
      if (c.way != Way::MessageRxOnly)
        t.tx_buf = reinterpret_cast<uintptr_t>(tx.data());
      if (c.way != Way::MessageTxOnly)
        t.rx_buf = reinterpret_cast<uintptr_t>(rx.data());
      r = ioctl(fd, SPI_IOC_MESSAGE(1), &t);
      break;
    case Way::Write: r = write(fd, tx.data(), tx.size()); break;
    case Way::Read: r = read(fd, rx.data(), rx.size()); break;
  }
  const int err = errno;
  EXPECT_EQ(close(fd), 0);

  const bool to_chip = c.way != Way::MessageRxOnly && c.way != Way::Read;
  if (c.refused) {
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, EMSGSIZE);
    EXPECT_EQ(chip.data[0], 0x00) << "a refused transfer reached the chip";
    EXPECT_EQ(rx, std::vector<uint8_t>(c.len, 0));
  } else {
    EXPECT_EQ(r, static_cast<long>(c.len));
    if (to_chip) {
      EXPECT_EQ(chip.data[0], 0x5A);
    }
  }
  // One recorded call, failed or not, with what was asked.
  const std::vector<nolusim::Event> events = nolusim::events();
  ASSERT_EQ(events.size(), 2u);  // the transfer and the close
  const nolusim::Event &e = events[0];
  EXPECT_TRUE(e.on_node);
  EXPECT_EQ(e.result, c.refused ? -1 : static_cast<long>(c.len));
  EXPECT_EQ(e.err, c.refused ? EMSGSIZE : 0);
  switch (c.way) {
    case Way::Write: EXPECT_EQ(e.kind, EventKind::Write); break;
    case Way::Read: EXPECT_EQ(e.kind, EventKind::Read); break;
    default:
      EXPECT_EQ(e.kind, EventKind::Ioctl);
      EXPECT_EQ(e.transfer.len, c.len);
      if (c.refused) {
        EXPECT_EQ(rig::traffic(), "spi-failed");
      }
      break;
  }
  if (c.refused || to_chip) {
    EXPECT_TRUE(chip.notes.empty()) << chip.notes.front();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SpidevLimit,
    ::testing::Values(
        LimitCase{"MessageAtTheLimit", 0, Way::Message, 4096, false},
        LimitCase{"MessageOneOver", 0, Way::Message, 4097, true},
        LimitCase{"TxOnlyOneOver", 0, Way::MessageTxOnly, 4097, true},
        LimitCase{"RxOnlyOneOver", 0, Way::MessageRxOnly, 4097, true},
        LimitCase{"WriteAtTheLimit", 0, Way::Write, 4096, false},
        LimitCase{"WriteOneOver", 0, Way::Write, 4097, true},
        LimitCase{"ReadOneOver", 0, Way::Read, 4097, true},
        LimitCase{"SmallBufferAtItsLimit", 64, Way::Message, 64, false},
        LimitCase{"SmallBufferOneOver", 64, Way::Message, 65, true},
        LimitCase{"LargeBufferTakesMore", 8192, Way::Message, 4099, false}),
    [](const ::testing::TestParamInfo<LimitCase> &i) { return i.param.name; });

class Spidev : public rig::Test {};

// A message with neither buffer moves nothing through spidev's buffers;
// it clocks zeros and is not limited.
TEST_F(Spidev, MessageWithoutBuffersIsNotLimited) {
  nolusim::add_node(rig::kSpiNode, Bus::Spi);
  const int fd = open(rig::kSpiNode, O_RDWR);
  ASSERT_GE(fd, 0);
  spi_ioc_transfer t{};
  t.len = 5000;
  EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &t), 5000);
  EXPECT_EQ(close(fd), 0);
}

}  // namespace
