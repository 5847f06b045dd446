// Read-out of the learned code: the length read, the single and chunked
// data-buffer reads on both buses, with and without SB mode, and their
// failures.
#include <linux/spi/spidev.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

constexpr unsigned long kSpiMessage = SPI_IOC_MESSAGE(1);
constexpr uint32_t kUntouched = 0xDEADBEEF;
constexpr int kEntries = NOLU_IR_MAX_LEARNED_ENTRIES;
constexpr const char *kNoDataTag =
    "ERROR : No data to read or no device connected, Rx_len";

// Read exchanges begun since the events were last cleared: on SPI each one
// starts by setting the line mode, on I2C by writing the request.
int exchanges(Bus bus) {
  int n = 0;
  for (const Event &e : nolusim::events()) {
    if (!e.on_node) continue;
    if (bus == Bus::Spi)
      n += e.kind == EventKind::Ioctl && e.request == SPI_IOC_WR_MODE;
    else
      n += e.kind == EventKind::Write;
  }
  return n;
}

// Fails the nth read exchange from now on (its transfer on SPI, its read()
// on I2C), for `times` exchanges (-1: all).
void fail_exchange(Bus bus, int nth, int times = 1) {
  if (bus == Bus::Spi)
    nolusim::fail_ioctl(kSpiMessage, nth, 5, times);
  else
    nolusim::fail(Call::Read, nth, 5, times);
}

// The chip holds n bytes of learned data; every byte differs from its
// neighbours so that a sample taken one byte off shows.
void learned(Chip &chip, int n) {
  chip.rx_length = static_cast<uint16_t>(n);
  for (int i = 0; i < n; ++i)
    chip.data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);
}

std::vector<uint32_t> expected_entries(const Chip &chip, int n) {
  std::vector<uint32_t> out;
  for (int k = 0; k < n / 2; ++k)
    out.push_back(chip.data[2u * k] + 256u * chip.data[2u * k + 1]);
  return out;
}

struct Path {
  const char *name;
  Bus bus;
  bool sb;
  int payload;
};

void PrintTo(const Path &p, std::ostream *os) { *os << p.name; }

class Readout : public rig::Connected {
 protected:
  Chip &open(Bus bus, bool sb = false, int payload = 4096) {
    return connect_path(bus, sb, payload);
  }
  Chip &open(const Path &p) { return open(p.bus, p.sb, p.payload); }
  void close() { disconnect(); }

  // Calls ReadIRCode with an output array of the documented size and a
  // guard beyond it.
  int read_code() {
    out_.assign(kEntries + 4, kUntouched);
    return m().ReadIRCode(out_.data());
  }
  std::vector<uint32_t> entries(int count) const {
    return std::vector<uint32_t>(out_.begin(), out_.begin() + count);
  }
  bool untouched_from(size_t k) const {
    return std::all_of(out_.begin() + static_cast<long>(k), out_.end(),
                       [](uint32_t v) { return v == kUntouched; });
  }
  std::vector<uint32_t> out_;
};

TEST_F(Readout, SixBytesInOneSpiTransfer) {
  Chip &chip = open(Bus::Spi);
  chip.rx_length = 6;
  const uint8_t d[] = {0x34, 0x12, 0xFF, 0x00, 0x01, 0x80};
  std::copy(std::begin(d), std::end(d), chip.data.begin());
  EXPECT_EQ(read_code(), 3);
  EXPECT_EQ(entries(3), (std::vector<uint32_t>{0x1234, 0x00FF, 0x8001}));
  EXPECT_TRUE(untouched_from(3));
  // The data request is the header over the length answer, with the
  // buffer's other bytes as filler.
  EXPECT_EQ(rig::traffic(),
            "spi-read 03 00 04 00 00 | spi-read 03 08 00 06 00 00 00 00 00");
  close();
}

// ---- learned byte count --------------------------------------------------

struct LengthCase {
  const char *name;
  Bus bus;
  int n;
  int result;
};

void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.name; }

const LengthCase kLengths[] = {
    {"SpiNone", Bus::Spi, 0, -1},      {"I2cNone", Bus::I2c, 0, -1},
    {"Spi4097", Bus::Spi, 4097, -1},   {"I2c4097", Bus::I2c, 4097, -1},
    {"Spi65535", Bus::Spi, 65535, -1}, {"Spi7", Bus::Spi, 7, 3},
    {"I2c7", Bus::I2c, 7, 3},          {"Spi1", Bus::Spi, 1, 0},
};

class LearnedLength : public Readout,
                      public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LearnedLength, BoundsTheRead) {
  const LengthCase &c = GetParam();
  Chip &chip = open(c.bus);
  learned(chip, std::min(c.n, 4096));
  chip.rx_length = static_cast<uint16_t>(c.n);
  const int r = read_code();
  EXPECT_EQ(r, c.result);
  if (c.result < 0) {
    EXPECT_TRUE(
        rig::logged({ANDROID_LOG_ERROR, kNoDataTag, std::to_string(c.n)}));
    EXPECT_EQ(exchanges(c.bus), 1) << "no data read after the length";
    EXPECT_TRUE(untouched_from(0));
  } else {
    EXPECT_EQ(entries(c.result), expected_entries(chip, c.n));
    // An odd count's last byte is not converted.
    EXPECT_TRUE(untouched_from(static_cast<size_t>(c.result)));
  }
  close();
}

INSTANTIATE_TEST_SUITE_P(Readout, LearnedLength, ::testing::ValuesIn(kLengths),
                         [](const ::testing::TestParamInfo<LengthCase> &i) {
                           return i.param.name;
                         });

TEST_F(Readout, FailedLengthReadReturnsMinus1) {
  for (Bus bus : {Bus::Spi, Bus::I2c}) {
    SCOPED_TRACE(bus == Bus::Spi ? "SPI" : "I2C");
    nolusim::reset();
    Chip &chip = open(bus);
    learned(chip, 6);
    fail_exchange(bus, 1);
    EXPECT_EQ(read_code(), -1);
    EXPECT_TRUE(rig::logged({ANDROID_LOG_ERROR, "ERROR : ", "nolu_read\n"}));
    EXPECT_EQ(exchanges(bus), 1);
    EXPECT_TRUE(untouched_from(0));
    close();
  }
}

// ---- every path carries the longest code ---------------------------------

const Path kFullPaths[] = {
    {"SpiSingle", Bus::Spi, false, 4096},
    {"SpiChunked4", Bus::Spi, false, 4},
    {"SpiChunked4093", Bus::Spi, false, 4093},
    {"SpiChunked4094", Bus::Spi, false, 4094},
    {"SpiChunked4095", Bus::Spi, false, 4095},
    {"SpiPayload8192", Bus::Spi, false, 8192},
    {"SpiSbSingle", Bus::Spi, true, 4096},
    {"SpiSbChunked7", Bus::Spi, true, 7},
    {"SpiSbChunked4092", Bus::Spi, true, 4092},
    {"SpiSbChunked4093", Bus::Spi, true, 4093},
    {"SpiSbChunked4095", Bus::Spi, true, 4095},
    {"I2cSingle", Bus::I2c, false, 4096},
    {"I2cChunked4", Bus::I2c, false, 4},
    {"I2cChunked4095", Bus::I2c, false, 4095},
    {"I2cSbSingle", Bus::I2c, true, 4096},
    {"I2cSbChunked7", Bus::I2c, true, 7},
    {"I2cPayload8192", Bus::I2c, false, 8192},
};

// Longest SPI transfer among the events (0 when there was none).
uint32_t longest_spi_transfer() {
  uint32_t longest = 0;
  for (const Event &e : nolusim::events())
    if (e.on_node && e.kind == EventKind::Ioctl && e.request == kSpiMessage)
      longest = std::max(longest, e.transfer.len);
  return longest;
}

class FullBuffer : public Readout,
                   public ::testing::WithParamInterface<Path> {};

TEST_P(FullBuffer, AllOf4096BytesComeBack) {
  const Path &p = GetParam();
  Chip &chip = open(p);
  learned(chip, 4096);
  ASSERT_EQ(read_code(), kEntries);
  EXPECT_EQ(entries(kEntries), expected_entries(chip, 4096));
  EXPECT_TRUE(untouched_from(kEntries));
  // A stock spidev takes at most 4096 bytes in one transfer, so on SPI no
  // chunk carries more than fits beside its header (and the byte the chip
  // answers late in SB mode): 4093 or 4092 data bytes. The longest code
  // never fits in one SPI transfer.
  int chunk = p.payload;
  if (p.bus == Bus::Spi) chunk = std::min(chunk, p.sb ? 4092 : 4093);
  const int data_reads = chunk >= 4096 ? 1 : (4096 + chunk - 1) / chunk;
  EXPECT_EQ(exchanges(p.bus), 1 + data_reads + (p.sb ? 1 : 0));
  if (p.bus == Bus::Spi) {
    EXPECT_LE(longest_spi_transfer(), 4096u);
    if (chunk < p.payload) {
      EXPECT_EQ(longest_spi_transfer(), 4096u)
          << "chunks forced by the transfer limit carry all that fits";
    }
  }
  close();
}

INSTANTIATE_TEST_SUITE_P(Readout, FullBuffer, ::testing::ValuesIn(kFullPaths),
                         [](const ::testing::TestParamInfo<Path> &i) {
                           return i.param.name;
                         });

// ---- chunks --------------------------------------------------------------

// Ten bytes in payloads of 4: chunks of 4, 4 and 2 bytes at 0x0800, 0x0804
// and 0x0808. On SPI each chunk clocks its header and its data (one byte
// more in SB mode, where the chip answers a byte late); on I2C the address
// is written and the chunk read back. In SB mode the clock follows.
TEST_F(Readout, TenBytesInChunksOfFour) {
  const struct {
    const char *name;
    Bus bus;
    bool sb;
    const char *traffic;
  } cases[] = {
      {"SPI", Bus::Spi, false,
       "spi-read 03 00 04 00 00 | spi-read 03 08 00 00 00 00 00 | "
       "spi-read 03 08 04 00 00 00 00 | spi-read 03 08 08 00 00"},
      {"SPI SB", Bus::Spi, true,
       "spi-read 03 00 04 00 00 00 | spi-read 03 08 00 00 00 00 00 00 | "
       "spi-read 03 08 04 00 00 00 00 00 | spi-read 03 08 08 00 00 00 | "
       "spi-read 03 00 08"},
      {"I2C", Bus::I2c, false,
       "i2c-write 00 04 | i2c-read 5 | i2c-write 08 00 | i2c-read 4 | "
       "i2c-write 08 04 | i2c-read 4 | i2c-write 08 08 | i2c-read 2"},
      {"I2C SB", Bus::I2c, true,
       "i2c-write 00 04 | i2c-read 5 | i2c-write 08 00 | i2c-read 4 | "
       "i2c-write 08 04 | i2c-read 4 | i2c-write 08 08 | i2c-read 2 | "
       "i2c-write 00 08 | i2c-read 2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    nolusim::reset();
    Chip &chip = open(c.bus, c.sb, 4);
    learned(chip, 10);
    EXPECT_EQ(read_code(), 5);
    EXPECT_EQ(entries(5), expected_entries(chip, 10));
    EXPECT_EQ(rig::traffic(), c.traffic);
    close();
  }
}

// A count equal to the payload length still goes in one transfer: on SPI
// the header over the length answer and N bytes after it are clocked; on
// I2C only the address is written (filler would be committed over the
// learned code) and header length plus N bytes are read.
TEST_F(Readout, CountEqualToPayloadIsOneTransfer) {
  const struct {
    const char *name;
    Bus bus;
    const char *traffic;
  } cases[] = {
      {"SPI", Bus::Spi,
       "spi-read 03 00 04 00 00 | "
       "spi-read 03 08 00 0A 00 00 00 00 00 00 00 00 00"},
      {"I2C", Bus::I2c,
       "i2c-write 00 04 | i2c-read 5 | i2c-write 08 00 | i2c-read 12"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    nolusim::reset();
    Chip &chip = open(c.bus, false, 10);
    learned(chip, 10);
    EXPECT_EQ(read_code(), 5);
    EXPECT_EQ(entries(5), expected_entries(chip, 10));
    EXPECT_EQ(rig::traffic(), c.traffic);
    close();
  }
}

// A failing second chunk ends the read-out after three reads in all: the
// length and two chunks.
TEST_F(Readout, FailingSecondChunkReturnsMinus3) {
  const struct {
    const char *name;
    Bus bus;
    bool sb;
    Call call;
    unsigned long request;
  } cases[] = {
      {"SPI transfer", Bus::Spi, false, Call::Ioctl, kSpiMessage},
      {"SPI line setting", Bus::Spi, false, Call::Ioctl, SPI_IOC_WR_MODE},
      {"SPI SB transfer", Bus::Spi, true, Call::Ioctl, kSpiMessage},
      {"I2C request", Bus::I2c, false, Call::Write, 0},
      {"I2C answer", Bus::I2c, false, Call::Read, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    nolusim::reset();
    Chip &chip = open(c.bus, c.sb, 4);
    learned(chip, 10);
    if (c.call == Call::Ioctl)
      nolusim::fail_ioctl(c.request, 3);
    else
      nolusim::fail(c.call, 3);
    EXPECT_EQ(read_code(), -3);
    EXPECT_EQ(exchanges(c.bus), 3);
    EXPECT_TRUE(rig::logged(
        {ANDROID_LOG_ERROR, "ERROR : ", "Error in Reading Rx buffer data\n"}));
    close();
  }
}

// A single data transfer that fails.
TEST_F(Readout, FailingSingleTransferReturnsMinus3) {
  for (Bus bus : {Bus::Spi, Bus::I2c}) {
    SCOPED_TRACE(bus == Bus::Spi ? "SPI" : "I2C");
    nolusim::reset();
    Chip &chip = open(bus);
    learned(chip, 10);
    fail_exchange(bus, 2);
    EXPECT_EQ(read_code(), -3);
    EXPECT_EQ(exchanges(bus), 2);
    EXPECT_TRUE(rig::logged(
        {ANDROID_LOG_ERROR, "ERROR : ", "Error in Reading Rx buffer data\n"}));
    close();
  }
}

// A payload length of 0 cannot advance through the buffer: the read-out
// says so after the length read and reads no data. (Every exchange after
// the length read is made to fail, so that a read-out that tried anyway
// ends instead of looping.)
TEST_F(Readout, ZeroPayloadLengthIsRefusedBeforeAnyDataRead) {
  for (Bus bus : {Bus::Spi, Bus::I2c}) {
    SCOPED_TRACE(bus == Bus::Spi ? "SPI" : "I2C");
    nolusim::reset();
    Chip &chip = open(bus, false, 0);
    learned(chip, 10);
    fail_exchange(bus, 2, -1);
    EXPECT_EQ(read_code(), -3);
    EXPECT_EQ(exchanges(bus), 1) << rig::traffic();
    bool named = false;
    for (const LogLine &l : nolusim::logs())
      named |= l.priority == ANDROID_LOG_ERROR && l.tag == "ERROR : " &&
               l.text.find("ayload length") != std::string::npos &&
               rig::names_number(l.text, 0);
    EXPECT_TRUE(named) << "no error line naming the payload length 0";
    close();
  }
}

// ---- SB mode: the chip clock after the data ------------------------------

TEST_F(Readout, SbModeReadsTheChipClockAfterTheData) {
  for (Bus bus : {Bus::Spi, Bus::I2c}) {
    SCOPED_TRACE(bus == Bus::Spi ? "SPI" : "I2C");
    nolusim::reset();
    Chip &chip = open(bus, true);  // SYSTEM_CLK 12000000
    chip.system_freq_khz = 16000;
    learned(chip, 6);
    EXPECT_EQ(read_code(), 3);
    EXPECT_EQ(entries(3), expected_entries(chip, 6));
    EXPECT_EQ(*m().system_clk, 16000000);
    EXPECT_EQ(rig::traffic(), bus == Bus::Spi
                                  ? "spi-read 03 00 04 00 00 00 | "
                                    "spi-read 03 08 00 06 00 00 00 00 00 00 | "
                                    "spi-read 03 00 08"
                                  : "i2c-write 00 04 | i2c-read 5 | "
                                    "i2c-write 08 00 | i2c-read 8 | "
                                    "i2c-write 00 08 | i2c-read 2");
    close();
  }
}

TEST_F(Readout, SbModeFailedClockReadReturnsMinus3) {
  for (Bus bus : {Bus::Spi, Bus::I2c}) {
    SCOPED_TRACE(bus == Bus::Spi ? "SPI" : "I2C");
    nolusim::reset();
    Chip &chip = open(bus, true);
    chip.system_freq_khz = 16000;
    learned(chip, 6);
    fail_exchange(bus, 3);  // length, data, clock
    EXPECT_EQ(read_code(), -3);
    EXPECT_EQ(*m().system_clk, 12000000);
    EXPECT_EQ(exchanges(bus), 3);
    EXPECT_TRUE(rig::logged({ANDROID_LOG_ERROR, "ERROR : ",
                             "Error in system clock frequency read\n"}));
    close();
  }
}

// ---- reading leaves the learned code in place ---------------------------

// An I2C register device commits whatever follows the address in a write
// when the transaction ends. A read request is the address alone, so
// reading the carrier or the code (in one transfer or in chunks) changes
// nothing on the chip, and the code reads the same every time.
TEST_F(Readout, I2cReadsLeaveTheChipAsItWas) {
  for (int payload : {4096, 4}) {
    SCOPED_TRACE(payload == 4096 ? "single transfer" : "chunks of 4");
    nolusim::reset();
    Chip &chip = open(Bus::I2c, false, payload);
    const uint8_t code[] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
    std::copy(std::begin(code), std::end(code), chip.data.begin());
    chip.rx_length = sizeof code;
    chip.divider = 315;
    chip.status = 1;
    const auto data_before = chip.data;

    EXPECT_EQ(m().ReadIRFrequency(), 38095);
    EXPECT_EQ(m().GetLearningStatus(), 1);
    ASSERT_EQ(read_code(), 3);
    const std::vector<uint32_t> first = entries(3);
    ASSERT_EQ(read_code(), 3);
    EXPECT_EQ(entries(3), first);
    EXPECT_EQ(first, (std::vector<uint32_t>{0x1234, 0x5678, 0x9ABC}));
    EXPECT_EQ(m().ReadIRFrequency(), 38095);

    EXPECT_EQ(chip.divider, 315);
    EXPECT_EQ(chip.rx_length, sizeof code);
    EXPECT_EQ(chip.status, 1);
    EXPECT_TRUE(chip.data == data_before) << "the data buffer was written";
    for (const Event &e : nolusim::events_of(EventKind::Write))
      EXPECT_EQ(e.out.size(), 2u)
          << "a read request carried data: " << nolusim::hex(e.out);
    close();
  }
}

}  // namespace
