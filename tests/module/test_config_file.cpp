// The configuration file: read_config_file driven directly on a stream the
// way a connection drives it, the self-learning query, and files with CRLF
// line ends through a whole connection.
#include <climits>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

// The buffer goes in holding the key and, for DEVICE_NAME, comes back holding the path, so it
// needs room for the longest path as well. A full line piece of 511 characters minus the 12 of
// "DEVICE_NAME=" leaves 499, which with the terminator fits in 512.
constexpr size_t kKeyBuffer = 512;

// unique_ptr does not call its deleter on a null pointer, so fclose never sees one even when
// stream_of fails.
struct FileCloser {
  void operator()(FILE *f) const { fclose(f); }
};
using Stream = std::unique_ptr<FILE, FileCloser>;

// Puts the text in a temporary file that vanishes when closed. tmpfile opens in binary update
// mode, so CRLF pairs reach the reader exactly as written.
Stream stream_of(const std::string &text) {
  FILE *f = tmpfile();
  // The null goes back to the caller, which must check it before any lookup.
  if (f == nullptr) return nullptr;
  fwrite(text.data(), 1, text.size(), f);
  // A stream that was just written must be repositioned before it is read, and the first lookup
  // has to start at the first byte.
  rewind(f);
  return Stream(f);
}

// One lookup and what it should give. For "DEVICE_NAME" the key buffer's
// content afterwards is checked as well ("DEVICE_NAME" when not found).
struct Step {
  // Copied into a fresh buffer before the call, so the lookup never writes into the test's own
  // data.
  std::string key;
  // For DEVICE_NAME 0 means found; for the other keys this is the parsed number. -1 means not
  // found, but a file that says -1 gives the same result, as in the NegativeValue case.
  int result;
  // Compared only for DEVICE_NAME. Such a step must fill it in even when the lookup fails, because
  // the buffer then still holds the key and not an empty string.
  std::string path = "";
};

// The eight lookups of one load, in the order a connection makes them.
// An empty path stands for a device name that is not found.
std::vector<Step> load(int clk, const std::string &path, int i2c, int protocol,
                       int power, int payload, int self, int sb) {
  // The order matters: lookups only move forward through the file, so swapping two of these steps
  // would change what the later ones find. The address is given as the parsed number, so the file
  // text 48 is expected as 0x48, which is 72.
  return {{"SYSTEM_CLK", clk},
          {"DEVICE_NAME", path.empty() ? -1 : 0,
           path.empty() ? "DEVICE_NAME" : path},
          {"I2C_DEVICE_ADDRESS", i2c},
          {"PROTOCOL", protocol},
          {"POWER_MANAGEMENT", power},
          {"PAYLOAD_LENGTH", payload},
          {"SELF_LEARNING", self},
          {"ENABLE_SB", sb}};
}

// One file and the lookups made on it in turn. The expected result of a step depends on the steps
// before it, so a step cannot be moved or removed on its own.
struct Lookups {
  // Becomes the last part of the test's name, so it must be unique within its instantiation and
  // made of characters GoogleTest accepts there, without blanks.
  const char *name;
  std::string text;
  std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the same namespace as the type. Without it a failure would show the raw bytes of the struct.
void PrintTo(const Lookups &c, std::ostream *os) { *os << c.name; }

// Runs the one test body below for the tables Loads, Lines, LongLines and Sequences. A new case
// needs only a new table entry.
class ConfigLookup : public rig::Test,
                     public ::testing::WithParamInterface<Lookups> {};

// All lookups share one stream, which is never rewound.
TEST_P(ConfigLookup, OneStreamInOrder) {
  const Lookups &c = GetParam();
  Stream s = stream_of(c.text);
  ASSERT_NE(s, nullptr);
  // The read position of the stream is what one step hands to the next. A mismatch does not stop
  // the loop, so one wrong stop can show up as several failed steps after it.
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step &step = c.steps[i];
    // A new buffer for each step, since a successful DEVICE_NAME lookup has overwritten the key
    // with the path.
    char key[kKeyBuffer] = {};
    snprintf(key, sizeof key, "%s", step.key.c_str());
    EXPECT_EQ(m().read_config_file(s.get(), key), step.result)
        << "lookup " << i << " of " << step.key;
    // The return value alone cannot show which path was read, as any path that is found gives 0.
    if (step.key == "DEVICE_NAME") {
      EXPECT_EQ(std::string(key), step.path) << "lookup " << i;
    }
  }
  // The lookup itself logs nothing.
  EXPECT_TRUE(nolusim::logs().empty());
}

// The keys stand in the same order as the steps of load(), which is what lets all eight be found
// in one pass. The address has no prefix and is still read as hexadecimal.
const std::string kEight =
    "SYSTEM_CLK=12000000\nDEVICE_NAME=/dev/spidev0.0\n"
    "I2C_DEVICE_ADDRESS=48\nPROTOCOL=2\nPOWER_MANAGEMENT=0\n"
    "PAYLOAD_LENGTH=64\nSELF_LEARNING=0\nENABLE_SB=1\n";

// Expects text with bare newlines. Text that already has CRLF would end up with two carriage
// returns per line.
std::string crlf(const std::string &text) {
  std::string out;
  for (char ch : text) {
    // The carriage return goes in ahead of the newline, so "A=1\n" becomes "A=1\r\n". A last line
    // without a newline stays as it is.
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// The eight keys with one line replaced.
std::string eight_with(const std::string &key, const std::string &line) {
  // Works on a copy, so kEight stays intact for the other cases.
  std::string text = kEight;
  // The key must be one of the eight: for an unknown key find gives npos, and replace then throws
  // out_of_range.
  const size_t at = text.find(key + "=");
  // The newline itself is kept, so the replacement is passed without one and the lines after it do
  // not move. With PROTOCOL, "PROTOCOL=2" turns into "PROTOCOL=2 #i2c" and POWER_MANAGEMENT still
  // starts the next line.
  const size_t end = text.find('\n', at);
  return text.replace(at, end - at, line);
}

// Fills exactly one piece, so whatever is appended starts the next piece and a key there is found
// whole. With 510 characters instead, the first piece ends in the S of SYSTEM_CLK and the second
// begins with YSTEM_CLK, so neither holds the key. In ValueCutAtPieceEnd the 11 characters of
// "SYSTEM_CLK=" and 500 blanks also make 511, which leaves 42 to the next piece and only blanks to
// convert, giving 0.
const std::string kLong511(511, 'x');

// Two kinds of miss behave differently. A key that is absent uses up the file, so all later
// lookups fail too: in DeviceNameBeforeClock the clock lookup has already passed the DEVICE_NAME
// line. A line with a '#' anywhere in it ends just the current lookup, and the next one goes on
// below it: in CommentBetweenKeysHidesTheNextKey "# node" costs the device name, then the address
// lookup skips the DEVICE_NAME line and still finds 0x48.
INSTANTIATE_TEST_SUITE_P(
    Loads, ConfigLookup,
    ::testing::Values(
        Lookups{"AllEightInOrder", kEight,
                load(12000000, "/dev/spidev0.0", 0x48, 2, 0, 64, 0, 1)},
        Lookups{"DeviceNameBeforeClock",
                "DEVICE_NAME=/dev/spidev0.0\nSYSTEM_CLK=12000000\n"
                "I2C_DEVICE_ADDRESS=48\nPROTOCOL=2\nPOWER_MANAGEMENT=0\n"
                "PAYLOAD_LENGTH=64\nSELF_LEARNING=0\nENABLE_SB=1\n",
                load(12000000, "", -1, -1, -1, -1, -1, -1)},
        Lookups{"LeadingCommentHidesTheClock", "#comment\n" + kEight,
                load(-1, "/dev/spidev0.0", 0x48, 2, 0, 64, 0, 1)},
        Lookups{"CommentBetweenKeysHidesTheNextKey",
                "SYSTEM_CLK=12000000\n# node\nDEVICE_NAME=/dev/spidev0.0\n"
                "I2C_DEVICE_ADDRESS=48\nPROTOCOL=2\n",
                load(12000000, "", 0x48, 2, -1, -1, -1, -1)},
        Lookups{"MissingKeyRunsToTheEnd",
                "SYSTEM_CLK=12000000\nDEVICE_NAME=/dev/spidev0.0\n"
                "PROTOCOL=2\nPOWER_MANAGEMENT=0\nPAYLOAD_LENGTH=64\n"
                "SELF_LEARNING=0\nENABLE_SB=1\n",
                load(12000000, "/dev/spidev0.0", -1, -1, -1, -1, -1, -1)},
        Lookups{"MissingKeyRunsToTheNextComment",
                "SYSTEM_CLK=12000000\nDEVICE_NAME=/dev/spidev0.0\n"
                "# no address on SPI\nPROTOCOL=2\nPOWER_MANAGEMENT=0\n"
                "PAYLOAD_LENGTH=64\nSELF_LEARNING=0\nENABLE_SB=1\n",
                load(12000000, "/dev/spidev0.0", -1, 2, 0, 64, 0, 1)},
        Lookups{"ValueBeforeCommentNotFound",
                eight_with("PROTOCOL", "PROTOCOL=2 #i2c"),
                load(12000000, "/dev/spidev0.0", 0x48, -1, 0, 64, 0, 1)},
        Lookups{"SubstringMatch", eight_with("PROTOCOL", "MY_PROTOCOL_X=5"),
                load(12000000, "/dev/spidev0.0", 0x48, 5, 0, 64, 0, 1)},
        Lookups{"ValueEndsAtComma",
                eight_with("SYSTEM_CLK", "SYSTEM_CLK=1,000"),
                load(1, "/dev/spidev0.0", 0x48, 2, 0, 64, 0, 1)},
        Lookups{"NegativeValue",
                eight_with("PAYLOAD_LENGTH", "PAYLOAD_LENGTH=-1"),
                load(12000000, "/dev/spidev0.0", 0x48, 2, 0, -1, 0, 1)},
        Lookups{"HexWithoutDigits",
                eight_with("I2C_DEVICE_ADDRESS", "I2C_DEVICE_ADDRESS=zz"),
                load(12000000, "/dev/spidev0.0", -1, 2, 0, 64, 0, 1)},
        Lookups{"HexWithPrefix",
                eight_with("I2C_DEVICE_ADDRESS", "I2C_DEVICE_ADDRESS=0x48"),
                load(12000000, "/dev/spidev0.0", 0x48, 2, 0, 64, 0, 1)},
        Lookups{"DeviceNameEndsAtComma",
                eight_with("DEVICE_NAME", "DEVICE_NAME=/dev/spidev1.0,x"),
                load(12000000, "/dev/spidev1.0", 0x48, 2, 0, 64, 0, 1)},
        Lookups{"DeviceNameKeepsLeadingBlank",
                eight_with("DEVICE_NAME", "DEVICE_NAME = /dev/x"),
                load(12000000, " /dev/x", 0x48, 2, 0, 64, 0, 1)},
        Lookups{"DecimalSkipsLeadingBlank",
                eight_with("SYSTEM_CLK", "SYSTEM_CLK = 12000000"),
                load(12000000, "/dev/spidev0.0", 0x48, 2, 0, 64, 0, 1)},
        Lookups{"CrlfLineEnds", crlf(kEight),
                load(12000000, "/dev/spidev0.0", 0x48, 2, 0, 64, 0, 1)}),
    [](const ::testing::TestParamInfo<Lookups> &info) {
      // Replaces the default numbering, so a failing case can be recognised and filtered by name.
      return std::string(info.param.name);
    });

// The first line containing the key settles the lookup, even when it has no usable value: after
// "SYSTEM_CLK" without '=' the first call gives -1 and only a second call reads the 5 below. Extra
// delimiters before a value are skipped, so ",5" gives 5 and "==7" gives 7. Text without digits
// differs by key: the decimal "abc" gives 0, while an address of "zz" gives -1.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigLookup,
    ::testing::Values(
        Lookups{"EmptyFile", "", {{"SYSTEM_CLK", -1}}},
        Lookups{"NoEquals",
                "SYSTEM_CLK\nSYSTEM_CLK=5\n",
                {{"SYSTEM_CLK", -1}, {"SYSTEM_CLK", 5}}},
        Lookups{"NoValue", "SYSTEM_CLK=\n", {{"SYSTEM_CLK", -1}}},
        Lookups{
            "OnlyDelimitersAfterKey", "SYSTEM_CLK=,\n", {{"SYSTEM_CLK", -1}}},
        Lookups{"LeadingDelimitersSkipped",
                "SYSTEM_CLK=,5\nPROTOCOL==7\n",
                {{"SYSTEM_CLK", 5}, {"PROTOCOL", 7}}},
        Lookups{"ValueEndsAtEquals", "SYSTEM_CLK=5=6\n", {{"SYSTEM_CLK", 5}}},
        Lookups{"DecimalAsAtoi",
                "SYSTEM_CLK=abc\nPROTOCOL=12abc\nPOWER_MANAGEMENT=+7\n"
                "PAYLOAD_LENGTH=\t64\n",
                {{"SYSTEM_CLK", 0},
                 {"PROTOCOL", 12},
                 {"POWER_MANAGEMENT", 7},
                 {"PAYLOAD_LENGTH", 64}}},
        Lookups{"LastLineWithoutNewline", "SYSTEM_CLK=5", {{"SYSTEM_CLK", 5}}},
        Lookups{"KeyIsCaseSensitive",
                "system_clk=5\nSYSTEM_CLK=6\n",
                {{"SYSTEM_CLK", 6}}},
        Lookups{"KeyAnywhereInLine", "XSYSTEM_CLKY=3\n", {{"SYSTEM_CLK", 3}}},
        Lookups{"HashAfterValue",
                "SYSTEM_CLK=5#\nSYSTEM_CLK=6\n",
                {{"SYSTEM_CLK", -1}, {"SYSTEM_CLK", 6}}},
        Lookups{"OtherLinesSkipped",
                "OTHER=1\n\nPROTOCOL=9\nSYSTEM_CLK=7\n",
                {{"SYSTEM_CLK", 7}}},
        Lookups{"DeviceNameWithoutEquals",
                "DEVICE_NAME /dev/x\n",
                {{"DEVICE_NAME", -1, "DEVICE_NAME"}}},
        Lookups{"DeviceNameWithoutValue",
                "DEVICE_NAME=\n",
                {{"DEVICE_NAME", -1, "DEVICE_NAME"}}},
        Lookups{"DeviceNameEndsAtEquals",
                "DEVICE_NAME=/dev/a=b\n",
                {{"DEVICE_NAME", 0, "/dev/a"}}},
        Lookups{"DeviceNameShorterThanKey",
                "DEVICE_NAME=/d\n",
                {{"DEVICE_NAME", 0, "/d"}}},
        Lookups{"DeviceNameLosesCarriageReturn",
                "DEVICE_NAME=/dev/spidev0.0\r\n",
                {{"DEVICE_NAME", 0, "/dev/spidev0.0"}}},
        Lookups{"DeviceNameAtEndOfFile",
                "DEVICE_NAME=/dev/i2c-1",
                {{"DEVICE_NAME", 0, "/dev/i2c-1"}}},
        Lookups{"HexForms",
                "I2C_DEVICE_ADDRESS=0X48\nI2C_DEVICE_ADDRESS= 48\n"
                "I2C_DEVICE_ADDRESS=4g\nI2C_DEVICE_ADDRESS=7f\r\n"
                "I2C_DEVICE_ADDRESS=\n",
                {{"I2C_DEVICE_ADDRESS", 0x48},
                 {"I2C_DEVICE_ADDRESS", 0x48},
                 {"I2C_DEVICE_ADDRESS", 4},
                 {"I2C_DEVICE_ADDRESS", 0x7f},
                 {"I2C_DEVICE_ADDRESS", -1}}},
        Lookups{"DecimalIgnoresCarriageReturn",
                "SYSTEM_CLK=12000000\r\nPROTOCOL=2\r\n",
                {{"SYSTEM_CLK", 12000000}, {"PROTOCOL", 2}}}),
    [](const ::testing::TestParamInfo<Lookups> &info) {
      return std::string(info.param.name);
    });

// The line buffer holds 511 characters: a longer line is read in pieces,
// each piece taken as a line of its own.
INSTANTIATE_TEST_SUITE_P(
    LongLines, ConfigLookup,
    ::testing::Values(
        Lookups{"KeyInContinuation",
                kLong511 + "SYSTEM_CLK=9\n",
                {{"SYSTEM_CLK", 9}}},
        Lookups{"KeySplitAcrossPieces",
                std::string(510, 'x') + "SYSTEM_CLK=9\n",
                {{"SYSTEM_CLK", -1}}},
        Lookups{"CommentInContinuationUnseen",
                "SYSTEM_CLK=5" + std::string(600, ' ') + "#\nPROTOCOL=2\n",
                // The PROTOCOL lookup starts on the piece with the '#'.
                {{"SYSTEM_CLK", 5}, {"PROTOCOL", -1}, {"PROTOCOL", 2}}},
        Lookups{"ValueCutAtPieceEnd",
                "SYSTEM_CLK=" + std::string(500, ' ') + "42\n",
                {{"SYSTEM_CLK", 0}}},
        Lookups{"LongDeviceName",
                "DEVICE_NAME=/" + std::string(600, 'a') + "\nSYSTEM_CLK=8\n",
                {{"DEVICE_NAME", 0, "/" + std::string(498, 'a')},
                 {"SYSTEM_CLK", 8}}}),
    [](const ::testing::TestParamInfo<Lookups> &info) {
      return std::string(info.param.name);
    });

// A repeated key is found again further down, but never above the current position. In NoRewind
// the PROTOCOL lookup passes the clock line on its way, so the clock lookup that follows meets the
// end of the file and gives -1.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ConfigLookup,
    ::testing::Values(
        Lookups{"EachLookupStartsWhereTheLastStopped",
                "SYSTEM_CLK=1\nPROTOCOL=2\nSYSTEM_CLK=3\n",
                {{"SYSTEM_CLK", 1},
                 {"PROTOCOL", 2},
                 {"SYSTEM_CLK", 3},
                 {"SYSTEM_CLK", -1}}},
        Lookups{"NoRewind",
                "SYSTEM_CLK=1\nPROTOCOL=2\n",
                {{"PROTOCOL", 2}, {"SYSTEM_CLK", -1}}},
        Lookups{"EachCommentEndsOneLookup",
                "#a\n#b\nSYSTEM_CLK=4\n",
                {{"SYSTEM_CLK", -1}, {"SYSTEM_CLK", -1}, {"SYSTEM_CLK", 4}}}),
    [](const ::testing::TestParamInfo<Lookups> &info) {
      return std::string(info.param.name);
    });

// A file saved with CRLF line ends through a whole connection: the node it
// names is the one opened.
struct CrlfCase {
  // Selects the rig's setup, the node name and whether an address ioctl is expected.
  Bus bus;
};

// The instantiation below gives no name function, so its tests are only numbered; this text is
// what tells the two buses apart in a failure.
void PrintTo(const CrlfCase &c, std::ostream *os) {
  *os << (c.bus == Bus::Spi ? "SPI" : "I2C");
}

class ConfigCrlf : public rig::Test,
                   public ::testing::WithParamInterface<CrlfCase> {};

// The lookup cases above show single values surviving CRLF; this shows the values taking effect in
// the opened path, the clock, the address and the size of the frames.
TEST_P(ConfigCrlf, ConnectionOpensTheNamedNode) {
  rig::Config cfg;
  // Checked against the module's clock variable after DeviceInit.
  cfg.system_clk = "16000000";
  // Small enough that the six-entry pattern cannot go out in one frame on either bus.
  cfg.payload_length = "8";
  const bool i2c = GetParam().bus == Bus::I2c;
  if (i2c)
    rig::setup_i2c(cfg);
  else
    rig::setup_spi(cfg);
  // The file text is rendered from this cfg again below, so the protocol and the node for I2C have
  // to be set in it here.
  if (i2c) {
    cfg.protocol = "2";
    cfg.device_name = rig::kI2cNode;
  }
  // Has to come after the rig's setup and before DeviceInit, so that the connection reads the CRLF
  // version of the file.
  nolusim::set_config(crlf(cfg.text()));
  const char *node = i2c ? rig::kI2cNode : rig::kSpiNode;

  ASSERT_EQ(m().DeviceInit(), 0);
  const std::vector<Event> opens = nolusim::events_of(EventKind::Open);
  ASSERT_EQ(opens.size(), 1u);
  // A carriage return left on the name would make this a different path.
  EXPECT_EQ(opens[0].path, node);
  EXPECT_TRUE(opens[0].on_node);
  EXPECT_EQ(*m().system_clk, 16000000);
  // Checked on both buses, since the address is looked up on SPI as well, even though only I2C
  // goes on to use it.
  EXPECT_EQ(*m().i2c_addr, 0x48);
  if (i2c) {
    const std::vector<Event> ioctls = nolusim::events_of(EventKind::Ioctl);
    // Exactly one ioctl is expected on I2C, and it carries the address from the file as the number
    // 0x48, not as decimal 48.
    ASSERT_EQ(ioctls.size(), 1u);
    EXPECT_EQ(ioctls[0].request, 0x0703u);
    EXPECT_EQ(ioctls[0].value, 0x48u);
  }
  // The payload length took too: a pattern of six entries goes in chunks.
  const uint32_t ticks[6] = {10, 11, 12, 13, 14, 15};
  EXPECT_EQ(m().SendIR(ticks, 38000, 6), 0);
  EXPECT_EQ(m().DeviceExit(), 0);
  const nolusim::Chip &chip = nolusim::chip(node);
  // The chunks must add up to a single emission with all six entries in order; the frame sizes
  // alone would not show that the pattern arrived.
  ASSERT_EQ(chip.emissions.size(), 1u);
  EXPECT_EQ(chip.emissions[0].ticks,
            (std::vector<uint16_t>{10, 11, 12, 13, 14, 15}));
  // Whole, the upload would be one frame of 15 (SPI) or 14 (I2C) bytes.
  for (const nolusim::Frame &f : nolusim::frames())
    EXPECT_LE(f.out.size(), 8u) << nolusim::hex(f.out);
}

INSTANTIATE_TEST_SUITE_P(Buses, ConfigCrlf,
                         ::testing::Values(CrlfCase{Bus::Spi},
                                           CrlfCase{Bus::I2c}));

// The self-learning query reads the file on its own.
struct SelfLearning {
  // Serves both as the test's name and as its printed form, so the same naming limits apply as for
  // Lookups.
  const char *name;
  const char *text;  // nullptr: no configuration file
  int preset;        // written to self_ln_vl first; INT_MIN: left alone
  // Equal to the value left in self_ln_vl except when the file is missing: then the query gives -1
  // and the variable keeps what it had.
  int result;
  // Where nothing was preset and nothing was read this is 1, the variable's initial value.
  int after;
  // The complete log of the query, compared in order, so an extra line fails the case as much as a
  // missing one.
  std::vector<LogLine> logs;
};

void PrintTo(const SelfLearning &c, std::ostream *os) { *os << c.name; }

// Expected first in every case, whether or not the file can be opened.
const LogLine kQueryLog{ANDROID_LOG_DEBUG, "Debug : ", "self_learning_support"};

// The second log line, expected only when a value was read from the file. The text carries its own
// leading blank and newline, as in " 0\n".
LogLine value_log(const char *text) {
  return {ANDROID_LOG_DEBUG, "SELF_LEARNING VALUE : ", text};
}

// Cases without a preset count on self_ln_vl starting at its initial value, so a value stored by
// one test must not carry over into the next.
class ConfigSelfLearning : public rig::Test,
                           public ::testing::WithParamInterface<SelfLearning> {
};

TEST_P(ConfigSelfLearning, Query) {
  const SelfLearning &c = GetParam();
  // With no file set, the query's open fails, which is what the missing-file cases need. An empty
  // string is different: the file exists and has no lines.
  if (c.text != nullptr) nolusim::set_config(c.text);
  // Written before the query, since the point of these cases is that a scan without a match
  // returns the value already there, such as 7 or 3, and not a fixed default.
  if (c.preset != INT_MIN) *m().self_ln_vl = c.preset;

  EXPECT_EQ(m().self_learning_support(), c.result);
  EXPECT_EQ(*m().self_ln_vl, c.after);
  EXPECT_EQ(nolusim::logs(), c.logs);

  // The file is opened once and closed again; nothing else is touched.
  const std::vector<Event> opens = nolusim::events_of(EventKind::ConfigOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].text, "re") << "opened without close-on-exec";
  // Confirms that the simulated open failed in just the cases that have no file, so a -1 from the
  // query has the intended cause.
  EXPECT_EQ(opens[0].result, c.text != nullptr ? 0 : -1);
  // A failed open leaves nothing to close, so a close is expected only when there was a file.
  EXPECT_EQ(nolusim::events_of(EventKind::ConfigClose).size(),
            c.text != nullptr ? 1u : 0u);
  // The query must work without a connection, so it may not open a device node or send an ioctl.
  EXPECT_TRUE(nolusim::events_of(EventKind::Open).empty());
  EXPECT_TRUE(nolusim::events_of(EventKind::Ioctl).empty());
}

// This scan differs from read_config_file in two ways. When it finds no value it returns the
// current one and not -1, also after a comment or a matching line without '='. And a newline
// counts as a value: "SELF_LEARNING=\n" stores 0, while the same text without the newline has no
// value at all and leaves the variable at 1.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigSelfLearning,
    ::testing::Values(
        SelfLearning{"FirstLineZero",
                     "SELF_LEARNING=0\n",
                     INT_MIN,
                     0,
                     0,
                     {kQueryLog, value_log(" 0\n")}},
        SelfLearning{"MissingFile",
                     nullptr,
                     INT_MIN,
                     -1,
                     1,
                     {kQueryLog,
                      {ANDROID_LOG_ERROR, "ERROR : ",
                       "while opening /system/etc/nolu_config file \n"}}},
        SelfLearning{"MissingFileKeepsCurrent",
                     nullptr,
                     0,
                     -1,
                     0,
                     {kQueryLog,
                      {ANDROID_LOG_ERROR, "ERROR : ",
                       "while opening /system/etc/nolu_config file \n"}}},
        SelfLearning{"NoSuchLineInitialValue",
                     "SYSTEM_CLK=12000000\nPROTOCOL=1\n",
                     INT_MIN,
                     1,
                     1,
                     {kQueryLog}},
        SelfLearning{"NoSuchLineCurrentValue",
                     "SYSTEM_CLK=12000000\nPROTOCOL=1\n",
                     7,
                     7,
                     7,
                     {kQueryLog}},
        SelfLearning{"EmptyFile", "", 3, 3, 3, {kQueryLog}},
        SelfLearning{"CommentEndsScan",
                     "#comment\nSELF_LEARNING=0\n",
                     INT_MIN,
                     1,
                     1,
                     {kQueryLog}},
        SelfLearning{"CommentOnTheLine",
                     "SELF_LEARNING=0 #off\n",
                     INT_MIN,
                     1,
                     1,
                     {kQueryLog}},
        SelfLearning{"AnyLineOfAFullFile",
                     "SYSTEM_CLK=12000000\nDEVICE_NAME=/dev/spidev0.0\n"
                     "I2C_DEVICE_ADDRESS=48\nPROTOCOL=1\nPOWER_MANAGEMENT=1\n"
                     "PAYLOAD_LENGTH=4096\nSELF_LEARNING=5\nENABLE_SB=0\n",
                     INT_MIN,
                     5,
                     5,
                     {kQueryLog, value_log(" 5\n")}},
        SelfLearning{"NegativeStored",
                     "SELF_LEARNING=-3\n",
                     INT_MIN,
                     -3,
                     -3,
                     {kQueryLog, value_log(" -3\n")}},
        SelfLearning{"FirstMatchingLineCounts",
                     "SELF_LEARNING=4\nSELF_LEARNING=6\n",
                     INT_MIN,
                     4,
                     4,
                     {kQueryLog, value_log(" 4\n")}},
        SelfLearning{"SubstringMatch",
                     "MY_SELF_LEARNING_X=2\n",
                     INT_MIN,
                     2,
                     2,
                     {kQueryLog, value_log(" 2\n")}},
        SelfLearning{"CrlfLineEnds",
                     "PROTOCOL=1\r\nSELF_LEARNING=0\r\n",
                     INT_MIN,
                     0,
                     0,
                     {kQueryLog, value_log(" 0\n")}},
        // Split at '=' alone: the newline is the value, which reads as 0.
        SelfLearning{"NewlineAfterEquals",
                     "SELF_LEARNING=\n",
                     INT_MIN,
                     0,
                     0,
                     {kQueryLog, value_log(" 0\n")}},
        SelfLearning{
            "NothingAfterEquals", "SELF_LEARNING=", INT_MIN, 1, 1, {kQueryLog}},
        SelfLearning{"NoEquals",
                     "SELF_LEARNING\nSELF_LEARNING=0\n",
                     INT_MIN,
                     1,
                     1,
                     {kQueryLog}}),
    [](const ::testing::TestParamInfo<SelfLearning> &info) {
      return std::string(info.param.name);
    });

}  // namespace
