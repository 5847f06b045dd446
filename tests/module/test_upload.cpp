// Pattern upload into the chip's data buffer and the transmission start,
// driven directly through SendIR and start_transmission inside an open
// connection.
#include <linux/spi/spidev.h>

#include <cctype>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

// Request number of a message with one transfer. The SB mode test uses it to make the clock read
// fail on SPI, where a read is an ioctl too.
constexpr unsigned long kSpiMessage = SPI_IOC_MESSAGE(1);

const char *bus_name(Bus bus) { return bus == Bus::Spi ? "Spi" : "I2c"; }

// What each frame clocked or wrote towards the chip, in hex.
std::vector<std::string> written() {
  std::vector<std::string> out;
  for (const Frame &f : nolusim::frames()) out.push_back(nolusim::hex(f.out));
  return out;
}

// Pattern bytes as the chip should hold them: low 16 bits of each entry,
// low byte first.
std::vector<uint8_t> pattern_bytes(const std::vector<uint32_t> &ticks) {
  // An entry 0x0156 becomes the two bytes 56 01, so the result has twice as many elements as the
  // input.
  std::vector<uint8_t> out;
  for (uint32_t t : ticks) {
    out.push_back(static_cast<uint8_t>(t & 0xFF));
    out.push_back(static_cast<uint8_t>((t >> 8) & 0xFF));
  }
  return out;
}

// Cuts each entry the way pattern_bytes() does, 0x12345 becoming 0x2345, but keeps whole entries
// so that the result compares directly with the ticks of an emission.
std::vector<uint16_t> low16(const std::vector<uint32_t> &ticks) {
  std::vector<uint16_t> out;
  for (uint32_t t : ticks) out.push_back(static_cast<uint16_t>(t));
  return out;
}

// Widens the bytes to int so that they can be compared with what rig::carried() returns.
std::vector<int> as_ints(const std::vector<uint8_t> &bytes) {
  return std::vector<int>(bytes.begin(), bytes.end());
}

// Error lines of the chip layer, in order.
std::vector<std::string> errors() {
  std::vector<std::string> out;
  // Priority and tag must both match, so the informational length lines that a successful upload
  // logs never count as errors.
  for (const LogLine &l : nolusim::logs())
    if (l.priority == ANDROID_LOG_ERROR && l.tag == "ERROR : ")
      out.push_back(l.text);
  return out;
}

// Distinct entries, with junk in the high half that must not reach the chip.
std::vector<uint32_t> numbered(size_t count) {
  // The factor 37 is odd, so the low halves stay distinct for up to 65536 entries: 5, 42, 79 and
  // so on. The high half cycles through 0, 1 and 2, which makes entry 1 the value 0x1002A.
  std::vector<uint32_t> ticks(count);
  for (size_t i = 0; i < count; ++i)
    ticks[i] = static_cast<uint32_t>((i * 37 + 5) & 0xFFFF) |
               static_cast<uint32_t>(i % 3) << 16;
  return ticks;
}

// An open connection on one bus; the record starts empty once it is open.
class Upload : public rig::Connected {
 protected:
  // A chip_khz of 0 keeps the simulated chip's own clock. Any other value replaces it after the
  // connection is open, so the chip can run at a different speed than the configuration says.
  void connect(Bus bus, rig::Config config = {}, uint16_t chip_khz = 0) {
    rig::Connected::connect(bus, config);
    if (chip_khz) chip_->system_freq_khz = chip_khz;
  }

  // The bus's way of failing the nth frame from now on.
  void fail_frame(int nth) { rig::fail_frame(bus_, nth); }

  // The count always comes from the vector, so an empty one passes 0 together with a pointer that
  // may be null. Tests that need a count of their own call SendIR directly.
  int send(const std::vector<uint32_t> &ticks, int carrier = 38000) {
    return m().SendIR(ticks.data(), carrier, static_cast<int>(ticks.size()));
  }
};

// ---- one frame --------------------------------------------------------

struct SingleFrameCase {
  Bus bus;
  // Expected frames in order: data buffer, length, divider, idle, start. Register addresses go out
  // high byte first (08 00 is 0x0800), while the length and divider values go low byte first.
  std::vector<std::string> frames;
  // The logged length counts the header as well: 3 + 8 = 11 on SPI and 2 + 8 = 10 on I2C.
  std::string total;
};

// Names the bus alone; without a PrintTo, GoogleTest would fall back to dumping the raw bytes of
// the struct.
void PrintTo(const SingleFrameCase &c, std::ostream *os) {
  nolusim::PrintTo(c.bus, os);
}

class UploadSingleFrame
    : public Upload,
      public ::testing::WithParamInterface<SingleFrameCase> {};

TEST_P(UploadSingleFrame, UploadsThenProgramsLengthDividerAndStart) {
  const SingleFrameCase &c = GetParam();
  connect(c.bus);
  const std::vector<uint32_t> ticks = {0x0156, 0x00AB, 0x0015, 0x0040};

  EXPECT_EQ(send(ticks), 0);

  EXPECT_EQ(written(), c.frames);
  // Without SB mode the upload never reads from the chip, so only write frames may appear.
  for (const Frame &f : nolusim::frames())
    EXPECT_TRUE(f.kind == Frame::SpiWrite || f.kind == Frame::I2cWrite);
  EXPECT_EQ(rig::texts_with_tag("Pattern len"), std::vector<std::string>{"4"});
  EXPECT_EQ(rig::texts_with_tag("Calculated len"),
            std::vector<std::string>{c.total});
  // The checks above compare tag and text only; these also pin the priority to INFO.
  EXPECT_EQ(rig::count_logged({ANDROID_LOG_INFO, "Pattern len", "4"}), 1);
  EXPECT_EQ(rig::count_logged({ANDROID_LOG_INFO, "Calculated len", c.total}),
            1);
  EXPECT_TRUE(errors().empty());

  disconnect();
  ASSERT_EQ(chip_->emissions.size(), 1u);
  const nolusim::Emission &e = chip_->emissions[0];
  EXPECT_TRUE(e.consistent) << e.problem;
  // Four entries of two bytes give 8, without the header. The divider is 12000000 / 38000 = 315.8,
  // truncated to 315 = 0x013B, which is the 3B 01 in the frames.
  EXPECT_EQ(e.tx_length, 8);
  EXPECT_EQ(e.divider, 315);
  EXPECT_EQ(e.ticks, low16(ticks));
}

// On I2C the length register receives the pattern's byte count, 8, like on
// SPI: the frame's header is one byte shorter there.
INSTANTIATE_TEST_SUITE_P(
    Buses, UploadSingleFrame,
    ::testing::Values(
        SingleFrameCase{Bus::Spi,
                        {"02 08 00 56 01 AB 00 15 00 40 00", "02 00 02 08 00",
                         "02 00 06 3B 01", "02 00 00 00", "02 00 00 01"},
                        "11"},
        SingleFrameCase{Bus::I2c,
                        {"08 00 56 01 AB 00 15 00 40 00", "00 02 08 00",
                         "00 06 3B 01", "00 00 00", "00 00 01"},
                        "10"}),
    [](const auto &info) { return std::string(bus_name(info.param.bus)); });

TEST_F(Upload, OnlyTheLow16BitsOfAnEntryReachTheChip) {
  connect(Bus::Spi);
  // By entry: 0x12345 leaves 45 23, 0xFFFF0001 leaves 01 00, 0x10000 leaves 00 00, and 0xFFFF
  // passes unchanged as FF FF.
  EXPECT_EQ(send({0x12345, 0xFFFF0001, 0x10000, 0xFFFF}), 0);
  ASSERT_FALSE(written().empty());
  EXPECT_EQ(written()[0], "02 08 00 45 23 01 00 00 00 FF FF");
}

struct DividerCase {
  const char *name;
  const char *system_clk;
  // Held as an int so that cases can go beyond 16 bits or below zero and show which part of the
  // carrier is used.
  int carrier;
  const char *frame;  // the divider write; null: refused with -7
};

void PrintTo(const DividerCase &c, std::ostream *os) { *os << c.name; }

class UploadDivider : public Upload,
                      public ::testing::WithParamInterface<DividerCase> {};

// Divider = configured clock / low 16 bits of the carrier, truncated,
// little-endian. A divider the chip's 16-bit register cannot hold (0, or
// above 65535) is refused before anything is written: the chip cannot be
// programmed with that carrier.
TEST_P(UploadDivider, IsTheClockOverTheCarrier) {
  const DividerCase &c = GetParam();
  rig::Config config;
  config.system_clk = c.system_clk;
  connect(Bus::Spi, config);
  // A refused carrier must leave no frame at all and exactly one error line. That line has to name
  // both the clock and the carrier, since either of them can be what puts the divider out of
  // range.
  if (c.frame == nullptr) {
    EXPECT_EQ(send({10, 20}, c.carrier), -7);
    EXPECT_TRUE(nolusim::frames().empty())
        << rig::hex_frames(nolusim::frames());
    const std::vector<std::string> e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_TRUE(rig::names_number(e[0], std::stol(c.system_clk))) << e[0];
    EXPECT_TRUE(rig::names_number(e[0], c.carrier)) << e[0];
    return;
  }
  EXPECT_EQ(send({10, 20}, c.carrier), 0);
  const std::vector<std::string> frames = written();
  // The short pattern fits one data-buffer frame, so index 2 is the divider, after the upload and
  // the length. The size is asserted first because the index relies on it.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[2], c.frame);
}

// Worked values: 65536 + 38000 keeps 38000 in its low half and gives 315 again; -1 becomes 65535
// and gives 183 = 0xB7. 65535000 / 1000 is exactly 65535, the last divider accepted, while
// 12000000 / 100 = 120000 is too large and 30000 / 38000 truncates to 0.
INSTANTIATE_TEST_SUITE_P(
    Carriers, UploadDivider,
    ::testing::Values(
        DividerCase{"Clock12MHzAt38kHz", "12000000", 38000, "02 00 06 3B 01"},
        DividerCase{"Clock12MHzAt56kHz", "12000000", 56000, "02 00 06 D6 00"},
        DividerCase{"Clock12MHzAt30kHz", "12000000", 30000, "02 00 06 90 01"},
        DividerCase{"CarrierAbove16Bits", "12000000", 65536 + 38000,
                    "02 00 06 3B 01"},
        DividerCase{"CarrierMinusOneIs65535", "12000000", -1, "02 00 06 B7 00"},
        DividerCase{"CarrierZero", "12000000", 0, nullptr},
        DividerCase{"DividerAbove16Bits", "65535000", 100, nullptr},
        DividerCase{"HundredHertzAt12MHz", "12000000", 100, nullptr},
        DividerCase{"LargestDivider", "65535000", 1000, "02 00 06 FF FF"},
        DividerCase{"ClockBelowCarrier", "30000", 38000, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- limits and counts --------------------------------------------------

struct LimitCase {
  const char *name;
  Bus bus;
  // Passed to SendIR as it stands, separately from the size of the vector, so it can be zero or
  // negative.
  int count;
  int result;
  int total;  // logged "Calculated len"; unused when rejected
  // The default lets most cases leave the payload out; the header-only cases override it.
  const char *payload = "4096";
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class UploadLimits : public Upload,
                     public ::testing::WithParamInterface<LimitCase> {};

TEST_P(UploadLimits, FrameLengthDecidesWhatIsSent) {
  const LimitCase &c = GetParam();
  rig::Config config;
  config.payload_length = c.payload;
  connect(c.bus, config);
  // At least one entry is created, so the pointer handed over is valid even when the count is zero
  // or negative.
  const std::vector<uint32_t> ticks = numbered(c.count > 0 ? c.count : 1);

  EXPECT_EQ(m().SendIR(ticks.data(), 38000, c.count), c.result);

  // The refusal comes before the length lines are logged, so an empty event record also proves
  // that no frame and no log line came first.
  if (c.result != 0) {
    EXPECT_TRUE(nolusim::events().empty())
        << "a rejected pattern touches nothing, logs included";
    return;
  }
  EXPECT_EQ(rig::texts_with_tag("Pattern len"),
            std::vector<std::string>{std::to_string(c.count)});
  EXPECT_EQ(rig::texts_with_tag("Calculated len"),
            std::vector<std::string>{std::to_string(c.total)});

  const std::vector<rig::BufferWrite> writes = rig::buffer_writes(c.bus);
  ASSERT_FALSE(writes.empty());
  size_t sent = 0;
  for (const rig::BufferWrite &w : writes) sent += w.frame_len;
  const std::vector<uint8_t> expected =
      c.count > 0 ? pattern_bytes(ticks) : std::vector<uint8_t>{};
  EXPECT_EQ(rig::carried(writes), as_ints(expected));
  // The logged total counts one header, but every chunk carries its own. 2048 entries on SPI log
  // 4099 and go out as 4096 + 6 = 4102 bytes, so the sums only agree for a single write.
  if (writes.size() == 1) {
    EXPECT_EQ(sent, static_cast<size_t>(c.total));
  }

  const std::vector<std::string> frames = written();
  ASSERT_GE(frames.size(), 4u);
  // Accepted counts of zero or below program the length 0. At the upper end, 2048 entries give
  // 4096 = 0x1000, sent as 00 10.
  const unsigned pattern_len = c.count > 0 ? 2u * c.count : 0u;
  const std::string length =
      nolusim::hex(rig::bytes({static_cast<int>(pattern_len & 0xFF),
                               static_cast<int>(pattern_len >> 8)}));
  const std::string prefix = c.bus == Bus::Spi ? "02 " : "";
  // Taken from the end because the number of data-buffer frames before these four depends on the
  // payload.
  EXPECT_EQ(std::vector<std::string>(frames.end() - 4, frames.end()),
            (std::vector<std::string>{
                prefix + "00 02 " + length, prefix + "00 06 3B 01",
                prefix + "00 00 00", prefix + "00 00 01"}));
}

// The limit is 4096 pattern bytes on both buses, so the header does not count against it: 2048
// entries pass and 2049 do not. Negative counts are not treated alike: -1 and INT_MIN are taken as
// an empty pattern, while -2 is refused with the result -2.
INSTANTIATE_TEST_SUITE_P(
    Counts, UploadLimits,
    ::testing::Values(
        LimitCase{"Spi2048Entries", Bus::Spi, 2048, 0, 4099},
        LimitCase{"Spi2049Entries", Bus::Spi, 2049, -2, 0},
        LimitCase{"I2c2048Entries", Bus::I2c, 2048, 0, 4098},
        // 4098 pattern bytes do not fit the chip's 4096-byte data buffer.
        LimitCase{"I2c2049Entries", Bus::I2c, 2049, -2, 0},
        LimitCase{"I2c2050Entries", Bus::I2c, 2050, -2, 0},
        LimitCase{"SpiNoEntries", Bus::Spi, 0, 0, 3},
        LimitCase{"SpiMinusOne", Bus::Spi, -1, 0, 3},
        LimitCase{"SpiMinusTwo", Bus::Spi, -2, -2, 0},
        LimitCase{"SpiMostNegative", Bus::Spi, INT_MIN, 0, 3},
        LimitCase{"I2cNoEntries", Bus::I2c, 0, 0, 2},
        LimitCase{"I2cMinusOne", Bus::I2c, -1, 0, 2},
        LimitCase{"I2cMinusTwo", Bus::I2c, -2, -2, 0},
        // The header alone fits a payload of the header's length.
        LimitCase{"SpiHeaderOnlyInThreeBytePayload", Bus::Spi, 0, 0, 3, "3"},
        LimitCase{"I2cHeaderOnlyInTwoBytePayload", Bus::I2c, 0, 0, 2, "2"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- chunked upload -----------------------------------------------------

struct ChunkExample {
  Bus bus;
  std::vector<std::string> frames;
};

void PrintTo(const ChunkExample &c, std::ostream *os) {
  nolusim::PrintTo(c.bus, os);
}

class UploadChunkExamples : public Upload,
                            public ::testing::WithParamInterface<ChunkExample> {
};

// Ten entries whose pattern bytes read 01, 02, ... 14, in payloads of 8.
// Each chunk's header is written over the last bytes of the one before.
TEST_P(UploadChunkExamples, FrameByFrame) {
  const ChunkExample &c = GetParam();
  rig::Config config;
  // A payload of 8 leaves 5 pattern bytes per chunk on SPI and 6 on I2C. The 20 bytes then take
  // four chunks on either bus: four full ones on SPI, three full ones and a rest of 2 on I2C.
  config.payload_length = "8";
  connect(c.bus, config);
  std::vector<uint32_t> ticks;
  // Entry 0 is 0x0201 and entry 9 is 0x1413. With the low byte sent first the bytes count up
  // without a gap, so a lost or repeated byte is easy to spot.
  for (uint32_t i = 0; i < 10; ++i)
    ticks.push_back((2 * i + 2) << 8 | (2 * i + 1));

  EXPECT_EQ(send(ticks), 0);

  EXPECT_EQ(written(), c.frames);
  disconnect();
  ASSERT_EQ(chip_->emissions.size(), 1u);
  EXPECT_TRUE(chip_->emissions[0].consistent) << chip_->emissions[0].problem;
  EXPECT_EQ(chip_->emissions[0].ticks, low16(ticks));
}

// The address moves on by the pattern bytes already sent: the second chunk goes to 0x0805 on SPI
// and to 0x0806 on I2C. The length 14 is hexadecimal for all 20 bytes, not for the last chunk.
INSTANTIATE_TEST_SUITE_P(
    Buses, UploadChunkExamples,
    ::testing::Values(
        ChunkExample{
            Bus::Spi,
            {"02 08 00 01 02 03 04 05", "02 08 05 06 07 08 09 0A",
             "02 08 0A 0B 0C 0D 0E 0F", "02 08 0F 10 11 12 13 14",
             "02 00 02 14 00", "02 00 06 3B 01", "02 00 00 00", "02 00 00 01"}},
        ChunkExample{Bus::I2c,
                     {"08 00 01 02 03 04 05 06", "08 06 07 08 09 0A 0B 0C",
                      "08 0C 0D 0E 0F 10 11 12", "08 12 13 14", "00 02 14 00",
                      "00 06 3B 01", "00 00 00", "00 00 01"}}),
    [](const auto &info) { return std::string(bus_name(info.param.bus)); });

struct ChunkCase {
  Bus bus;
  int payload;
};

void PrintTo(const ChunkCase &c, std::ostream *os) {
  nolusim::PrintTo(c.bus, os);
  *os << " payload " << c.payload;
}

class UploadChunks : public Upload,
                     public ::testing::WithParamInterface<ChunkCase> {};

// 37 entries (74 pattern bytes): every chunk a complete data-buffer frame
// of at most the payload length, the chip holding the exact pattern.
TEST_P(UploadChunks, ChipReassemblesThePattern) {
  const ChunkCase &c = GetParam();
  connect_path(c.bus, false, c.payload);
  const std::vector<uint32_t> ticks = numbered(37);
  const int h = rig::header_length(c.bus);
  const int total = h + 74;

  EXPECT_EQ(send(ticks), 0);

  const std::vector<rig::BufferWrite> writes = rig::buffer_writes(c.bus);
  // Room for pattern bytes after the header. It must be at least 1, because the next step divides
  // by it; the smallest payloads used here, 4 on SPI and 3 on I2C, give exactly 1.
  const size_t per_chunk = static_cast<size_t>(c.payload - h);
  // Rounds up: SPI payload 9 has room for 6 bytes, so (74 + 5) / 6 gives 13 chunks. Payload 4
  // needs 74 chunks of one byte each.
  const size_t chunks =
      c.payload >= total ? 1 : (74 + per_chunk - 1) / per_chunk;
  ASSERT_EQ(writes.size(), chunks);
  EXPECT_EQ(nolusim::frames().size(), chunks + 4);
  for (size_t k = 0; k < writes.size(); ++k) {
    SCOPED_TRACE("chunk " + std::to_string(k));
    EXPECT_LE(writes[k].frame_len, static_cast<size_t>(c.payload));
    if (chunks > 1) {
      // Each chunk starts where the one before ended. With SPI payload 8, chunk 2 belongs at
      // 0x0800 + 2 * 5 = 0x080A.
      EXPECT_EQ(writes[k].address, 0x0800 + k * per_chunk);
    }
  }
  EXPECT_EQ(rig::carried(writes), as_ints(pattern_bytes(ticks)));

  disconnect();
  ASSERT_EQ(chip_->emissions.size(), 1u);
  const nolusim::Emission &e = chip_->emissions[0];
  EXPECT_TRUE(e.consistent) << e.problem;
  EXPECT_EQ(e.ticks, low16(ticks));
  // The message is only evaluated when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(chip_->notes.empty()) << chip_->notes.front();
}

// Besides the smallest payloads, the list straddles the change to a single frame. The whole frame
// is 77 bytes on SPI and 76 on I2C, so one byte less, 76 and 75, must still split into two chunks.
INSTANTIATE_TEST_SUITE_P(
    Payloads, UploadChunks,
    ::testing::Values(ChunkCase{Bus::Spi, 4}, ChunkCase{Bus::Spi, 5},
                      ChunkCase{Bus::Spi, 8}, ChunkCase{Bus::Spi, 9},
                      ChunkCase{Bus::Spi, 16}, ChunkCase{Bus::Spi, 76},
                      ChunkCase{Bus::Spi, 77}, ChunkCase{Bus::I2c, 3},
                      ChunkCase{Bus::I2c, 5}, ChunkCase{Bus::I2c, 8},
                      ChunkCase{Bus::I2c, 9}, ChunkCase{Bus::I2c, 16},
                      ChunkCase{Bus::I2c, 75}, ChunkCase{Bus::I2c, 76}),
    [](const auto &info) {
      return std::string(bus_name(info.param.bus)) + "Payload" +
             std::to_string(info.param.payload);
    });

// ---- transfers a stock spidev takes ---------------------------------------

struct TransferLimitCase {
  const char *name;
  Bus bus;
  int payload;
  int entries;
  // Each length includes the chunk's own header, so the list adds up to more than the pattern
  // bytes.
  std::vector<size_t> frame_lengths;  // of the data-buffer writes
};

void PrintTo(const TransferLimitCase &c, std::ostream *os) { *os << c.name; }

class UploadTransferLimit
    : public Upload,
      public ::testing::WithParamInterface<TransferLimitCase> {};

// spidev refuses a message longer than its 4096-byte buffer, so on SPI an
// upload goes in chunks of at most 4096 bytes, header included, whatever the
// payload length allows; I2C has no such limit.
TEST_P(UploadTransferLimit, ChunksFitTheTransfer) {
  const TransferLimitCase &c = GetParam();
  connect_path(c.bus, false, c.payload);
  const std::vector<uint32_t> ticks = numbered(static_cast<size_t>(c.entries));

  EXPECT_EQ(send(ticks), 0);

  const std::vector<rig::BufferWrite> writes = rig::buffer_writes(c.bus);
  std::vector<size_t> lengths;
  for (const rig::BufferWrite &w : writes) lengths.push_back(w.frame_len);
  // Comparing the whole list fixes the number of chunks as well as the size and order of each.
  EXPECT_EQ(lengths, c.frame_lengths);
  EXPECT_EQ(rig::carried(writes), as_ints(pattern_bytes(ticks)));
  disconnect();
  ASSERT_EQ(chip_->emissions.size(), 1u);
  EXPECT_TRUE(chip_->emissions[0].consistent) << chip_->emissions[0].problem;
  EXPECT_EQ(chip_->emissions[0].ticks, low16(ticks));
}

// On SPI a full chunk carries 4096 - 3 = 4093 pattern bytes. 2047 entries are 4094 bytes, which
// leaves 1 byte and a second frame of 4; 2048 entries leave 3 bytes and a frame of 6. Payload 3000
// carries 2997 bytes and then 1099, giving 1102. On I2C, payload 8192 takes 2 + 4096 = 4098 bytes
// in one write.
INSTANTIATE_TEST_SUITE_P(
    Payloads, UploadTransferLimit,
    ::testing::Values(
        TransferLimitCase{"SpiFitsInOne", Bus::Spi, 4096, 2046, {4095}},
        TransferLimitCase{"SpiOneByteOver", Bus::Spi, 4096, 2047, {4096, 4}},
        TransferLimitCase{"SpiLongest", Bus::Spi, 4096, 2048, {4096, 6}},
        TransferLimitCase{"SpiPayload4097", Bus::Spi, 4097, 2048, {4096, 6}},
        TransferLimitCase{"SpiPayload4098", Bus::Spi, 4098, 2048, {4096, 6}},
        TransferLimitCase{"SpiPayload8192", Bus::Spi, 8192, 2048, {4096, 6}},
        // A payload length that chunks by itself keeps its chunk sizes.
        TransferLimitCase{"SpiPayload3000", Bus::Spi, 3000, 2048, {3000, 1102}},
        TransferLimitCase{"I2cLongest", Bus::I2c, 4096, 2048, {4096, 4}},
        TransferLimitCase{"I2cPayload8192", Bus::I2c, 8192, 2048, {4098}}),
    [](const auto &info) { return std::string(info.param.name); });

class UploadBus : public Upload, public ::testing::WithParamInterface<Bus> {};

TEST_P(UploadBus, FailingSecondChunkStopsTheUpload) {
  rig::Config config;
  // With this payload ten entries need several chunks, so the second frame is still part of the
  // upload and not the length write.
  config.payload_length = "8";
  connect(GetParam(), config);
  fail_frame(2);

  EXPECT_EQ(send(numbered(10)), -7);

  // The failing frame is recorded too, so two frames mean that nothing was sent after it.
  EXPECT_EQ(nolusim::frames().size(), 2u) << rig::hex_frames(nolusim::frames());
  const std::vector<std::string> e = errors();
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e.back(), "Error in writing Tx Buffer\n");
  // This line belongs to a failure in start_transmission, so its absence shows that the start was
  // never attempted after the broken upload.
  EXPECT_EQ(rig::count_logged(
                {ANDROID_LOG_ERROR, "ERROR : ", "to start_transmission\n"}),
            0);
  disconnect();
  EXPECT_TRUE(chip_->emissions.empty());
  // The length register was never written, so the partly filled data buffer is not announced to
  // the chip.
  EXPECT_EQ(chip_->tx_length, 0);
}

TEST_P(UploadBus, FailingStartReportsAnUploadFailure) {
  connect(GetParam());
  fail_frame(3);  // upload, length, then the divider

  EXPECT_EQ(send(numbered(4)), -7);

  EXPECT_EQ(nolusim::frames().size(), 3u) << rig::hex_frames(nolusim::frames());
  const std::vector<std::string> e = errors();
  ASSERT_GE(e.size(), 2u);
  // The failed write logs the first line inside start_transmission, and SendIR adds the second.
  // SendIR also replaces the -2 that start_transmission returns with its own -7.
  EXPECT_EQ(std::vector<std::string>(e.end() - 2, e.end()),
            (std::vector<std::string>{"Error in nolu_write\n",
                                      "to start_transmission\n"}));
  disconnect();
  EXPECT_TRUE(chip_->emissions.empty());
}

INSTANTIATE_TEST_SUITE_P(Buses, UploadBus,
                         ::testing::Values(Bus::Spi, Bus::I2c),
                         [](const auto &info) {
                           return std::string(bus_name(info.param));
                         });

struct TinyPayloadCase {
  Bus bus;
  int payload;
};

void PrintTo(const TinyPayloadCase &c, std::ostream *os) {
  nolusim::PrintTo(c.bus, os);
  *os << " payload " << c.payload;
}

class UploadTinyPayload
    : public Upload,
      public ::testing::WithParamInterface<TinyPayloadCase> {};

// A chunk must carry at least one pattern byte after its header; with a
// smaller payload nothing goes out and the setting is named in the log.
TEST_P(UploadTinyPayload, RefusesAChunkedUpload) {
  const TinyPayloadCase &c = GetParam();
  connect_path(c.bus, false, c.payload);

  // Ten entries cannot fit any of these payloads in one frame, so the upload would have to be
  // chunked. On SPI the payloads 3, 2 and 0 leave 0, -1 and -3 bytes after the header.
  EXPECT_EQ(send(numbered(10)), -7);

  EXPECT_TRUE(nolusim::frames().empty()) << rig::hex_frames(nolusim::frames());
  const std::vector<std::string> e = errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(rig::names_number(e[0], c.payload)) << e[0];
  // Leaving out the first letter accepts both "Payload" and "payload" in the message.
  EXPECT_NE(e[0].find("ayload"), std::string::npos) << e[0];
  disconnect();
  EXPECT_TRUE(chip_->emissions.empty());
}

// With no pattern bytes there is nothing to chunk: however small the
// payload, the chip only gets the length 0, the divider and the start.
TEST_P(UploadTinyPayload, EmptyPatternNeedsNoChunk) {
  const TinyPayloadCase &c = GetParam();
  connect_path(c.bus, false, c.payload);

  EXPECT_EQ(send({}), 0);

  // A payload that holds the header still sends the header-only frame.
  const int header = rig::header_length(c.bus);
  const std::string cmd = c.bus == Bus::Spi ? "02 " : "";
  std::vector<nolusim::Frame> frames = nolusim::frames();
  // True only for SPI payload 3 and I2C payload 2. The header-only frame is checked and then
  // removed, so the indexes below mean the same for every payload.
  if (c.payload >= header) {
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(nolusim::hex(frames[0].out), cmd + "08 00");
    frames.erase(frames.begin());
  }
  ASSERT_EQ(frames.size(), 4u) << rig::hex_frames(frames);
  EXPECT_EQ(nolusim::hex(frames[0].out), cmd + "00 02 00 00");
  EXPECT_EQ(nolusim::hex(frames[3].out), cmd + "00 00 01");
  EXPECT_TRUE(errors().empty());
  disconnect();
  ASSERT_EQ(chip_->emissions.size(), 1u);
  EXPECT_TRUE(chip_->emissions[0].ticks.empty());
}

INSTANTIATE_TEST_SUITE_P(Payloads, UploadTinyPayload,
                         ::testing::Values(TinyPayloadCase{Bus::Spi, 3},
                                           TinyPayloadCase{Bus::Spi, 2},
                                           TinyPayloadCase{Bus::Spi, 0},
                                           TinyPayloadCase{Bus::I2c, 2},
                                           TinyPayloadCase{Bus::I2c, 1},
                                           TinyPayloadCase{Bus::I2c, 0}),
                         [](const auto &info) {
                           return std::string(bus_name(info.param.bus)) +
                                  "Payload" +
                                  std::to_string(info.param.payload);
                         });

// ---- start_transmission on its own ----------------------------------------

struct StartCase {
  const char *name;
  Bus bus;
  // Counted from the call under test: 1 is the length, 2 the divider, 3 the idle write and 4 the
  // start.
  int failing;  // nth frame that fails, 0 for none
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class UploadStart : public Upload,
                    public ::testing::WithParamInterface<StartCase> {};

TEST_P(UploadStart, WritesLengthDividerAndControl) {
  const StartCase &c = GetParam();
  connect(c.bus);
  // start_transmission takes the bus as a number, 1 for SPI and 2 for I2C.
  const uint16_t protocol = c.bus == Bus::Spi ? 1 : 2;
  // The length passed in includes the header, and start_transmission takes it off again: 11 on SPI
  // and 10 on I2C both program the length 8.
  const int total = rig::header_length(c.bus) + 8;  // four entries
  if (c.failing) fail_frame(c.failing);

  // Nothing is uploaded beforehand, so the length write is the first frame recorded.
  const int r = m().start_transmission(fd_, total, 38000, protocol);

  if (c.failing == 0) {
    EXPECT_EQ(r, 0);
    const std::vector<std::string> expected =
        c.bus == Bus::Spi
            ? std::vector<std::string>{"02 00 02 08 00", "02 00 06 3B 01",
                                       "02 00 00 00", "02 00 00 01"}
            : std::vector<std::string>{"00 02 08 00", "00 06 3B 01", "00 00 00",
                                       "00 00 01"};
    EXPECT_EQ(written(), expected);
    EXPECT_TRUE(errors().empty());
    return;
  }
  EXPECT_EQ(r, -2);
  // The count includes the failing frame, so equality shows that the sequence stops right there.
  EXPECT_EQ(nolusim::frames().size(), static_cast<size_t>(c.failing))
      << rig::hex_frames(nolusim::frames());
  EXPECT_EQ(rig::count_logged(
                {ANDROID_LOG_ERROR, "ERROR : ", "Error in nolu_write\n"}),
            1);
  EXPECT_EQ(errors().back(), "Error in nolu_write\n");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, UploadStart,
    ::testing::Values(StartCase{"Spi", Bus::Spi, 0},
                      StartCase{"I2c", Bus::I2c, 0},
                      StartCase{"SpiLengthFails", Bus::Spi, 1},
                      StartCase{"SpiDividerFails", Bus::Spi, 2},
                      StartCase{"SpiStartFails", Bus::Spi, 4},
                      StartCase{"I2cDividerFails", Bus::I2c, 2},
                      StartCase{"I2cIdleFails", Bus::I2c, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- SB mode: the chip's own clock --------------------------------------

class UploadSbMode : public Upload, public ::testing::WithParamInterface<Bus> {
 protected:
  // The chip runs at 30 MHz while the file says 12 MHz.
  void connect_sb() {
    rig::Config config;
    config.enable_sb = "1";
    connect(GetParam(), config, 30000);
    // Both values are checked before sending. The clock still has to be the one from the file, or
    // a later 30000000 would not prove that it was read from the chip.
    ASSERT_EQ(*m().ENABLE_SB, 1);
    ASSERT_EQ(*m().system_clk, 12000000);
  }
};

TEST_P(UploadSbMode, DividerComesFromTheClockReadFromTheChip) {
  connect_sb();
  const std::vector<uint32_t> ticks = {342, 171, 21, 64};

  EXPECT_EQ(send(ticks), 0);

  const std::vector<Frame> frames = nolusim::frames();
  ASSERT_FALSE(frames.empty());
  // The clock read looks different on each bus: SPI does it in one frame, with 03 ahead of the
  // address, while I2C writes the address 00 08 and then reads two bytes in a second frame.
  if (GetParam() == Bus::Spi) {
    EXPECT_EQ(frames[0].kind, Frame::SpiRead);
    EXPECT_EQ(nolusim::hex(frames[0].out), "03 00 08");
  } else {
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(nolusim::hex(frames[0].out), "00 08");
    EXPECT_EQ(frames[1].kind, Frame::I2cRead);
    EXPECT_EQ(frames[1].in.size(), 2u);
  }
  // The chip reports kHz, so its 30000 is stored as 30000000 Hz and replaces the configured value.
  EXPECT_EQ(*m().system_clk, 30000000);
  const std::vector<std::string> w = written();
  ASSERT_GE(w.size(), 3u);
  // 30 MHz / 38 kHz = 789 = 0x0315
  EXPECT_EQ(w[w.size() - 3],
            GetParam() == Bus::Spi ? "02 00 06 15 03" : "00 06 15 03");

  disconnect();
  ASSERT_EQ(chip_->emissions.size(), 1u);
  EXPECT_TRUE(chip_->emissions[0].consistent) << chip_->emissions[0].problem;
  EXPECT_EQ(chip_->emissions[0].divider, 789);
  EXPECT_EQ(chip_->emissions[0].ticks, low16(ticks));
}

TEST_P(UploadSbMode, FailedClockReadUploadsNothing) {
  connect_sb();
  // The same step has to be broken through a different system call on each bus: the SPI message
  // ioctl, or read() on I2C.
  if (GetParam() == Bus::Spi)
    nolusim::fail_ioctl(kSpiMessage, 1);
  else
    nolusim::fail(Call::Read, 1);

  EXPECT_EQ(send({342, 171, 21, 64}), -3);

  EXPECT_EQ(rig::count_logged({ANDROID_LOG_ERROR, "ERROR : ",
                               "Error in system clock frequency read\n"}),
            1);
  EXPECT_EQ(errors().back(), "Error in system clock frequency read\n");
  // The clock is read before the pattern length is logged, so a failed read leaves no such line.
  EXPECT_TRUE(rig::texts_with_tag("Pattern len").empty());
  // Only the clock request: on I2C its address write and the failed read.
  EXPECT_EQ(nolusim::frames().size(), GetParam() == Bus::Spi ? 1u : 2u)
      << rig::hex_frames(nolusim::frames());
  EXPECT_TRUE(rig::buffer_writes(GetParam()).empty());
  // A failed read must leave the configured clock in place instead of storing a value that never
  // arrived.
  EXPECT_EQ(*m().system_clk, 12000000);
  disconnect();
  EXPECT_TRUE(chip_->emissions.empty());
}

INSTANTIATE_TEST_SUITE_P(Buses, UploadSbMode,
                         ::testing::Values(Bus::Spi, Bus::I2c),
                         [](const auto &info) {
                           return std::string(bus_name(info.param));
                         });

}  // namespace
