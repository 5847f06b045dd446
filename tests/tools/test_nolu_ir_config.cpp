// nolu-ir --config FILE info on files a device maker writes: info warns,
// line by line, where the module's own lookup will not read the file as
// it is written (keys out of its order, a comment before a key or after a
// value, a key again, a key inside another's line, values it reads
// otherwise, lines it ignores, carriage returns inside a line), of values
// no chip works with, and of a node that is not there; and it stays quiet
// where the module reads the file as meant (blank lines, a comment after
// the last key, CRLF line ends, blanks around a number).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scratch.h"
#include "support/process.h"

namespace {

using namespace tool_test;

// One row of the table below. The same row feeds both the file given to the tool and the exact
// text its output is held against, so a change to one field usually needs the matching change in
// the other.
struct WarningCase {
  // Becomes the last part of the test's name through the lambda at the end of the table, so it
  // must be unique there and hold only letters, digits and underscores, as GoogleTest requires.
  const char *name;
  // Every "NODE" in it is replaced before the run, so these four capitals cannot stand for
  // anything else in a case.
  std::string text;      // the configuration file; NODE for a path
  // Built with block() and compared whole. Line numbers inside it count from 1 in `text`, so
  // adding a line to a case's file shifts them.
  std::string warnings;  // info's warnings block, "" for none
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of WarningCase.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const WarningCase &c, std::ostream *os) { *os << c.name; }

// The eight keys in the module's order, each on a line of its own.
std::string keys(const std::string &before_protocol = "",
                 const std::string &enable_sb = "ENABLE_SB=0\n") {
  return "SYSTEM_CLK=12000000\nDEVICE_NAME=/dev/null\nI2C_DEVICE_ADDRESS=48\n" +
         before_protocol +
         "PROTOCOL=1\nPOWER_MANAGEMENT=1\nPAYLOAD_LENGTH=4096\n"
         "SELF_LEARNING=1\n" +
         enable_sb;
}

// Tail of the warnings about keys out of order. It is joined straight onto the message, hence the
// blank at its start.
const std::string kOrder =
    " (the keys go in the order SYSTEM_CLK, DEVICE_NAME, I2C_DEVICE_ADDRESS, "
    "PROTOCOL, POWER_MANAGEMENT, PAYLOAD_LENGTH, SELF_LEARNING, ENABLE_SB)";

// Builds a warnings block just as warnings() cuts it out of the output: block({"a"}) gives
// "warnings\n  a\n". For a case without warnings use "" and not block({}), which would still hold
// the heading.
std::string block(const std::vector<std::string> &lines) {
  std::string out = "warnings\n";
  for (const std::string &l : lines) out += "  " + l + "\n";
  return out;
}

// Holds what the table's cases and the single test at the end share. GoogleTest makes a new object
// for each test, so each one makes and removes its own scratch directory.
class NoluIrInfo : public ::testing::Test, protected ScratchFiles {
 protected:
  // A failed assertion or a skip here keeps the test body from running, but TearDown still runs,
  // so remove_dir() is also reached when make_dir() failed.
  void SetUp() override {
    // Must come before the probe, as info_of() writes its configuration file into this directory.
    ASSERT_TRUE(make_dir("nolu-ir-config-test"));
    // Only whether the tool started counts here. What it makes of an empty configuration, and its
    // exit code, are not looked at.
    const Result probe = info_of("");
    if (!probe.started) GTEST_SKIP() << "this host cannot run the built tools";
  }
  void TearDown() override { remove_dir(); }
  // nolu-ir --config FILE info, FILE holding `text`.
  Result info_of(const std::string &text) {
    // The file has one fixed name, used first for the empty text of the probe in SetUp and then
    // for the text of the test.
    const std::string config = file("nolu_config", text);
    // Leaves these variables of the test run's own environment out of the tool's, so that a
    // library preloaded around the tests, for one, is not loaded into the tool and cannot change
    // what it reports.
    Launch launch(environment_without({"NOLU_SIM_", "LD_PRELOAD="}));
    return run_program({NOLU_IR_TOOL, "--config", config, "info"}, launch);
  }
  // The warnings block of info's output, "" when it has none.
  static std::string warnings(const std::string &out) {
    // The line feeds on both sides make this match a whole line, not the word inside a sentence.
    // The first of them also means that a heading on the very first line of the output would not
    // be found.
    const size_t from = out.find("\nwarnings\n");
    // Output of any kind without the heading gives "", the same as a quiet run, so callers check
    // the exit code first.
    if (from == std::string::npos) return "";
    // The block runs up to the next heading, or to the end of the output if that heading is not
    // there.
    const size_t to = out.find("\nlimits of a code\n", from);
    // Starting at from + 1 drops the line feed before the heading, while the length to - from
    // keeps the one that ends the last warning. In "x\nwarnings\n  a\nlimits of a code\n", from is
    // 1 and to is 14, so 13 characters from index 2 are taken: "warnings\n  a\n".
    return out.substr(from + 1, to == std::string::npos ? std::string::npos
                                                         : to - from);
  }
};

// The parameter is added in a class of its own so that NoluIrInfo stays usable with TEST_F, which
// has no parameter to give.
class NoluIrConfig : public NoluIrInfo,
                     public ::testing::WithParamInterface<WarningCase> {};

TEST_P(NoluIrConfig, InfoWarnsWhereTheModuleReadsOtherwise) {
  // Copies, because GetParam() returns a const reference. The path is put into both, as the
  // warning quotes it. Each search starts again from the front, so the loop ends only if the
  // directory's path does not itself contain "NODE".
  std::string text = GetParam().text, expected = GetParam().warnings;
  // NODE: a path in the test's directory, which holds no node.
  for (std::string *s : {&text, &expected})
    for (size_t at; (at = s->find("NODE")) != std::string::npos;)
      s->replace(at, 4, dir_ + "/spidev1.0");
  const Result r = info_of(text);
  // Warnings do not make info fail, so 0 is expected for every case. This has to stop the test,
  // since a failed run without a warnings block would otherwise pass as a quiet one.
  ASSERT_EQ(r.code, 0) << r;
  // Compares the whole block, so a warning too many, one missing or a changed order fails as well
  // as a changed word.
  EXPECT_EQ(warnings(r.out), expected) << r;
}

// Most cases name /dev/null because it exists and is a character device, so no warning about the
// node mixes in. Keys merely left off the end draw none either, as CrlfLineEnds shows by stopping
// at PROTOCOL. In ValuesNoChipWorksWith, 12345678 Hz leaves 678 Hz over 12345 kHz, 78 is read as
// hexadecimal and lies just above 0x77, and PROTOCOL=2 selects I2C, whose 2-byte header fills a
// payload length of 2.
INSTANTIATE_TEST_SUITE_P(
    Tool, NoluIrConfig,
    ::testing::Values(
        WarningCase{"KeysInTheModulesOrder", keys(), ""},
        WarningCase{
            "KeyAboveOneLookedUpFirst",
            "SYSTEM_CLK=12000000\nI2C_DEVICE_ADDRESS=48\nDEVICE_NAME=/dev/"
            "null\nI2C_DEVICE_ADDRESS=49\nPROTOCOL=1\nPOWER_MANAGEMENT=1\n"
            "PAYLOAD_LENGTH=4096\nSELF_LEARNING=1\nENABLE_SB=0\n",
            block({"line 2: I2C_DEVICE_ADDRESS is above line 3, where the "
                   "module found DEVICE_NAME, which it looks up first: the "
                   "module takes I2C_DEVICE_ADDRESS from line 4 instead" +
                   kOrder})},
        // DEVICE_NAME first: its lookup reads on to the end, and every key
        // after it is lost.
        WarningCase{
            "KeyAboveTheFirstLosesEveryKeyAfterIt",
            "DEVICE_NAME=/dev/null\nSYSTEM_CLK=12000000\n"
            "I2C_DEVICE_ADDRESS=48\n",
            block({"line 1: DEVICE_NAME is above line 2, where the module found "
                   "SYSTEM_CLK, which it looks up first: the module does not "
                   "find DEVICE_NAME" +
                       kOrder,
                   "line 3: I2C_DEVICE_ADDRESS is looked up after DEVICE_NAME, "
                   "whose lookup read on to the end of the file without "
                   "finding it: the module does not find I2C_DEVICE_ADDRESS" +
                       kOrder})},
        WarningCase{
            "CommentBeforeAKey", keys("# the bus\n"),
            block({"line 4: the '#' on this line ends the module's lookup of "
                   "PROTOCOL, which does not reach PROTOCOL on line 5: a "
                   "comment ends a lookup wherever it is, so comments go after "
                   "the last key (ENABLE_SB)",
                   "line 4: the '#' on this line ends self_learning_support's "
                   "own lookup of SELF_LEARNING, which reads from the top of "
                   "the file: the platform's self-learning query does not see "
                   "line 8"})},
        WarningCase{
            "CommentAfterAValue", keys("", "ENABLE_SB=0 # no SB\n"),
            block({"line 8: the '#' on this line ends the module's lookup of "
                   "ENABLE_SB before it takes the value: a comment must have a "
                   "line of its own, after the last key"})},
        WarningCase{"CommentAfterTheLastKey", keys() + "# end\n", ""},
        WarningCase{"BlankLines",
                    "SYSTEM_CLK=12000000\n\nDEVICE_NAME=/dev/null\n\n" +
                        keys().substr(keys().find("I2C_")) + "\n",
                    ""},
        WarningCase{"CrlfLineEnds",
                    "SYSTEM_CLK=12000000\r\nDEVICE_NAME=/dev/null\r\n"
                    "I2C_DEVICE_ADDRESS=48\r\nPROTOCOL=1\r\n",
                    ""},
        WarningCase{
            "CarriageReturnsOnly",
            "SYSTEM_CLK=12000000\rDEVICE_NAME=/dev/null\r",
            block({"line 1: SYSTEM_CLK is read as 12000000 from "
                   "\"12000000\\rDEVICE_NAME=/dev/null\": the module takes the "
                   "digits up to the first that is not one",
                   "line 1: DEVICE_NAME is on the line the module took "
                   "SYSTEM_CLK from, and it takes one key from a line: the "
                   "module does not find DEVICE_NAME",
                   "line 1: a carriage return inside the line: the module ends "
                   "lines at line feeds only, so what follows it is read as "
                   "part of this line"})},
        WarningCase{"BlanksAroundNumbers",
                    "SYSTEM_CLK = 12000000\nDEVICE_NAME=/dev/null\n"
                    "I2C_DEVICE_ADDRESS= 48\nPROTOCOL =1 \n",
                    ""},
        WarningCase{
            "BlanksAroundThePath",
            "SYSTEM_CLK=12000000\nDEVICE_NAME = /dev/null\n",
            block({"line 2: DEVICE_NAME is read as \" /dev/null\", the blanks "
                   "around it included: no node has that path; write "
                   "DEVICE_NAME=/dev/null",
                   "line 2: DEVICE_NAME \" /dev/null\": No such file or "
                   "directory: the module cannot open it"})},
        WarningCase{"KeyAgain", keys("PROTOCOL=2\n"),
                    block({"line 5: PROTOCOL again: the module reads PROTOCOL "
                           "from line 4 and never this one"})},
        WarningCase{
            "KeyInsideAnotherKeysLine", keys("OLD_PROTOCOL=2\n"),
            block({"line 4: the module takes PROTOCOL from this line, whose "
                   "key is \"OLD_PROTOCOL\": it finds a key's name anywhere in "
                   "a line",
                   "line 5: PROTOCOL again: the module reads PROTOCOL from "
                   "line 4 and never this one"})},
        WarningCase{
            "ValuesReadOtherwise",
            "SYSTEM_CLK=12000kHz\nDEVICE_NAME=/dev/null,/dev/zero\n"
            "I2C_DEVICE_ADDRESS=0x48\nPROTOCOL=1\nPOWER_MANAGEMENT=1\n"
            "PAYLOAD_LENGTH=64kB\n",
            block({"line 1: SYSTEM_CLK is read as 12000 from \"12000kHz\": the "
                   "module takes the digits up to the first that is not one",
                   "line 2: DEVICE_NAME is read as \"/dev/null\", not "
                   "\"/dev/null,/dev/zero\": the module's value ends at the "
                   "first ',', '=' or line feed",
                   "line 6: PAYLOAD_LENGTH is read as 64 from \"64kB\": the "
                   "module takes the digits up to the first that is not one"})},
        WarningCase{"KeyWithoutAValue", keys("PROTOCOL\n"),
                    block({"line 4: PROTOCOL has no value the module takes: it "
                           "reads KEY=VALUE, a number of 0 or more"})},
        WarningCase{
            "LinesTheModuleIgnores", keys() + "SYSTEM_CLOCK=16000000\nhello\n",
            block({"line 9: \"SYSTEM_CLOCK\" is no key the module reads: the "
                   "line is ignored",
                   "line 10: \"hello\" is no KEY=VALUE line: the module ignores "
                   "it"})},
        WarningCase{
            "ValuesNoChipWorksWith",
            "SYSTEM_CLK=12345678\nDEVICE_NAME=/dev/null\n"
            "I2C_DEVICE_ADDRESS=78\nPROTOCOL=2\nPOWER_MANAGEMENT=0\n"
            "PAYLOAD_LENGTH=2\n",
            block({"line 1: SYSTEM_CLK 12345678 Hz is not a whole number of "
                   "kHz: the chip keeps its clock in kHz (SYSTEM_FREQ), so no "
                   "chip runs at it",
                   "line 3: I2C_DEVICE_ADDRESS 0x78 is outside 0x03-0x77, the "
                   "7-bit addresses a device answers to",
                   "line 6: PAYLOAD_LENGTH 2 is at or below the frame header (2 "
                   "bytes on I2C): no transfer has room for data, and transmit "
                   "fails (-7)"})},
        // On SPI the address is not used, and the header is 3 bytes.
        WarningCase{"PayloadAtTheSpiHeader",
                    "SYSTEM_CLK=12000000\nDEVICE_NAME=/dev/null\n"
                    "I2C_DEVICE_ADDRESS=02\nPROTOCOL=1\nPOWER_MANAGEMENT=0\n"
                    "PAYLOAD_LENGTH=3\n",
                    block({"line 6: PAYLOAD_LENGTH 3 is at or below the frame "
                           "header (3 bytes on SPI): no transfer has room for "
                           "data, and transmit fails (-7)"})},
        WarningCase{"PayloadJustAboveTheSpiHeader",
                    "SYSTEM_CLK=12000000\nDEVICE_NAME=/dev/null\n"
                    "I2C_DEVICE_ADDRESS=48\nPROTOCOL=1\nPOWER_MANAGEMENT=0\n"
                    "PAYLOAD_LENGTH=4\n",
                    ""},
        WarningCase{"NodeThatIsNotThere",
                    "SYSTEM_CLK=12000000\nDEVICE_NAME=NODE\n",
                    block({"line 2: DEVICE_NAME \"NODE\": No such file or "
                           "directory: the module cannot open it"})}),
    [](const ::testing::TestParamInfo<WarningCase> &i) { return i.param.name; });

// Stands outside the table because the path is known only once the fixture has made its directory,
// and the table's NODE stands for a path that is never created.
TEST_F(NoluIrInfo, NodeThatIsNoCharacterDeviceIsWarnedOf) {
  // The file exists, so the "No such file" warning does not apply and the kind of file is what
  // gets reported.
  const std::string node = file("spidev0.0", "");
  const Result r = info_of("SYSTEM_CLK=12000000\nDEVICE_NAME=" + node + "\n");
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(warnings(r.out),
            block({"line 2: DEVICE_NAME \"" + node +
                   "\" is a regular file, not a character device: no bus "
                   "driver is behind it"}))
      << r;
}

}  // namespace
