// The configuration file as the stand-in serves it: a stream in memory on
// the text at the time of the open, read-only, recorded and failable like
// the other calls, and costing no file of its own.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using nolusim::EventKind;

std::string read_all(FILE *f) {
  std::string text;
  char chunk[100];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  return text;
}

// Descriptors open in this process.
int open_descriptors() {
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

class SimConfig : public rig::Test {};

// A stream reads the text it was opened on, whatever the test sets or
// removes while it is open.
TEST_F(SimConfig, StreamReadsTheTextOfItsOpen) {
  const std::string first = "SYSTEM_CLK=12000000\nPROTOCOL=1\n";
  const std::string second(20000, 'x');  // longer than a stdio buffer
  nolusim::set_config(first);
  FILE *a = fopen(nolusim::kConfigPath, "re");
  ASSERT_NE(a, nullptr);
  nolusim::set_config(second);
  FILE *b = fopen(nolusim::kConfigPath, "r");
  ASSERT_NE(b, nullptr);
  nolusim::remove_config();
  EXPECT_EQ(read_all(b), second);
  EXPECT_EQ(read_all(a), first);
  EXPECT_EQ(fclose(a), 0);
  EXPECT_EQ(fclose(b), 0);
  EXPECT_EQ(nolusim::events_of(EventKind::ConfigOpen).size(), 2u);
  EXPECT_EQ(nolusim::events_of(EventKind::ConfigClose).size(), 2u);
}

TEST_F(SimConfig, EmptyTextIsAnEmptyFile) {
  nolusim::set_config("");
  FILE *f = fopen(nolusim::kConfigPath, "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fgetc(f), EOF);
  EXPECT_TRUE(feof(f));
  EXPECT_EQ(fclose(f), 0);
}

// What costs a transmit should be the module's own: no temporary file, no
// descriptor behind the stream.
TEST_F(SimConfig, ServedWithoutADescriptor) {
  nolusim::set_config("PROTOCOL=1\n");
  const int before = open_descriptors();
  ASSERT_GT(before, 0);
  FILE *f = fopen(nolusim::kConfigPath, "re");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(fclose(f), 0);
}

struct OpenCase {
  const char *name;
  bool present;
  const char *mode;
  int fault;  // errno of an armed failure, 0 for none
  int err;    // 0: the open succeeds
};
void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

class SimConfigOpen : public rig::Test,
                      public ::testing::WithParamInterface<OpenCase> {};

TEST_P(SimConfigOpen, ResultAndRecord) {
  const OpenCase &c = GetParam();
  if (c.present) nolusim::set_config("PROTOCOL=2\n");
  if (c.fault) nolusim::fail(nolusim::Call::ConfigOpen, 1, c.fault);
  errno = 0;
  FILE *f = fopen(nolusim::kConfigPath, c.mode);
  const int err = errno;
  const auto opens = nolusim::events_of(EventKind::ConfigOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].path, nolusim::kConfigPath);
  if (c.err == 0) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(opens[0].result, 0);
    EXPECT_EQ(read_all(f), "PROTOCOL=2\n");
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(nolusim::events_of(EventKind::ConfigClose).size(), 1u);
  } else {
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(opens[0].result, -1);
    EXPECT_EQ(opens[0].err, c.err);
  }
  if (c.fault) {
    // The failure was for the first open only.
    FILE *again = fopen(nolusim::kConfigPath, "r");
    EXPECT_EQ(again != nullptr, c.present);
    if (again) fclose(again);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimConfigOpen,
    ::testing::Values(OpenCase{"Read", true, "r", 0, 0},
                      OpenCase{"ReadCloseOnExec", true, "re", 0, 0},
                      OpenCase{"ReadBinary", true, "rb", 0, 0},
                      OpenCase{"Write", true, "w", 0, EROFS},
                      OpenCase{"ReadWrite", true, "r+", 0, EROFS},
                      OpenCase{"Append", true, "a", 0, EROFS},
                      OpenCase{"Missing", false, "r", 0, ENOENT},
                      OpenCase{"ArmedFailure", true, "r", EACCES, EACCES}),
    [](const ::testing::TestParamInfo<OpenCase> &i) { return i.param.name; });

}  // namespace
