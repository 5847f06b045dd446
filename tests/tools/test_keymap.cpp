// Keymaps in ir-keytable's TOML form: the ones Debian's ir-keytable
// installs round-trip key -> code -> key; protocols and variants resolve as
// ir-keytable's users expect; raw keymaps; errors name the file.
//
// The keymap folder is listed with 64-bit inode numbers: on a 32-bit target
// readdir fails with EOVERFLOW for an inode number above 32 bits, as many a
// host's file system gives them.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>

#include "keymap.h"
#include "option_values.h"

namespace nolu_tool {
namespace {

const char kKeymapDir[] = "/lib/udev/rc_keymaps/";

// Marks 100 µs longer, spaces 100 µs shorter, as a receiver delivers them.
Code distorted(Code code) {
  for (size_t i = 0; i < code.durations_us.size(); ++i)
    code.durations_us[i] += i % 2 == 0 ? 100 : -100;
  return code;
}

// One keymap per protocol family that ir-keytable installs with keys this
// tool can send.
const struct {
  const char *file;
  ProtocolId protocol;  // what its first key is sent as
} kInstalled[] = {
    {"alink_dtu_m.toml", ProtocolId::Nec},  // nec, variant nec
    {"wobo_i5.toml", ProtocolId::Nec},      // nec without a variant
    {"imon_rsc.toml", ProtocolId::Necx},    // and a BPF table besides
    {"tivo.toml", ProtocolId::Nec32},
    {"asus_pc39.toml", ProtocolId::Rc5},
    {"streamzap.toml", ProtocolId::Rc5Sz},  // protocol "rc-5-sz"
    {"rc6_mce.toml", ProtocolId::Rc6Mce},
    {"mce_keyboard.toml", ProtocolId::Rc6Mce},  // and an mce_kbd table
    {"xbox_dvd.toml", ProtocolId::XboxDvd},     // protocol "xbox_dvd"
};

TEST(InstalledKeymaps, EveryKeySentDecodesToItsName) {
  for (const auto &installed : kInstalled) {
    std::string path = std::string(kKeymapDir) + installed.file;
    SCOPED_TRACE(path);
    Keymap keymap;
    std::string error;
    ASSERT_TRUE(load_keymap(path, &keymap, &error))
        << error << " (the ir-keytable package installs it)";
    const KeymapKey *first = nullptr;
    size_t keys = 0;
    for (const KeymapTable &table : keymap.tables) {
      if (!table.unsupported.empty()) continue;
      for (const KeymapKey &key : table.keys) {
        if (!first) first = &key;
        ++keys;
        SCOPED_TRACE(key.name + " " + format_scancode(key.scancode));
        const KeymapKey *found = find_key(keymap, key.name, &error);
        ASSERT_NE(found, nullptr) << error;
        for (unsigned repeats : {0u, 2u}) {
          Code sent = key_code(*found, repeats);
          for (const Code &received : {sent, distorted(sent)}) {
            const KeymapKey *back = key_for_code(keymap, received);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->name, key.name);
          }
        }
      }
    }
    ASSERT_NE(first, nullptr);
    // Every scancode line of the file's first table is a key.
    std::ifstream in(path);
    size_t lines = 0;
    bool first_table = true;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("[[protocols]]", 0) == 0 && lines) first_table = false;
      if (first_table && line.rfind("0x", 0) == 0) ++lines;
    }
    EXPECT_EQ(keys, lines);
    EXPECT_EQ(first->scancode.protocol->id, installed.protocol);
  }
}

// Writes a keymap into a file of the test's own.
class KeymapText : public ::testing::Test {
 protected:
  std::string write(const std::string &text) {
    path_ = ::testing::TempDir() + "keymap_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() +
            ".toml";
    std::ofstream(path_) << text;
    return path_;
  }
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  // Loads `text` as a keymap file into keymap_, error_ saying why not.
  bool load(const std::string &text) {
    keymap_ = Keymap();
    error_.clear();
    return load_keymap(write(text), &keymap_, &error_);
  }
  std::string path_;
  Keymap keymap_;
  std::string error_;
};

TEST_F(KeymapText, ProtocolsWithoutVariantSendTheScancodesOwnVariant) {
  const struct {
    const char *protocol;
    const char *scancode;
    const char *sent;
  } kCases[] = {
      {"nec", "0x0408", "nec:0x0408"},
      {"nec", "0x040508", "necx:0x040508"},
      {"nec", "0x12345678", "nec32:0x12345678"},
      {"NEC", "0x04fb08", "nec:0x0408"},
      {"rc5", "0x1e01", "rc5:0x1e01"},
      {"rc-5", "0x1e0101", "rc5x_20:0x1e0101"},
      {"rc-5-sz", "0x28c0", "rc5_sz:0x28c0"},
      {"rc6", "0x800f0401", "rc6_mce:0x800f0401"},
      {"rc6", "0x80460401", "rc6_mce:0x80460401"},
      {"rc-6", "0x1234", "rc6_0:0x1234"},
      {"rc6", "0x12345", "rc6_6a_20:0x12345"},
      {"rc6", "0x123456", "rc6_6a_24:0x123456"},
      {"rc6", "0x12345678", "rc6_6a_32:0x12345678"},
      {"sony", "0x010015", "sony12:0x010015"},
      {"sony", "0x800015", "sony15:0x800015"},
      {"sony", "0x011515", "sony20:0x011515"},
      {"jvc", "0x1234", "jvc:0x1234"},
      {"sanyo", "0x1234", "sanyo:0x001234"},
      {"sharp", "0x1234", "sharp:0x1234"},
      {"xbox_dvd", "0xa0b", "xbox-dvd:0xa0b"},
      {"rc-mm", "0x123", "rc-mm-12:0x123"},
      {"rc_mm", "0x123456", "rc-mm-24:0x123456"},
      {"rcmm", "0x12345678", "rc-mm-32:0x12345678"},
      {"necx", "0x040508", "necx:0x040508"},
      {"sony20", "0x010015", "sony20:0x010015"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + c.scancode);
    ASSERT_TRUE(load(std::string("[[protocols]]\nprotocol = \"") + c.protocol +
                     "\"\n[protocols.scancodes]\n" + c.scancode +
                     " = \"KEY_A\"\n"))
        << error_;
    const KeymapKey *key = find_key(keymap_, "KEY_A", &error_);
    ASSERT_NE(key, nullptr) << error_;
    EXPECT_EQ(format_scancode(key->scancode), c.sent);
    EXPECT_EQ(key_for_code(keymap_, key_code(*key, 0)), key);
  }
}

TEST_F(KeymapText, VariantNamesTheProtocol) {
  ASSERT_TRUE(load(R"([[protocols]]
name = "test"
protocol = "rc6"
variant = "rc6_6a_24"
[protocols.scancodes]
0x1234 = "KEY_B"
)")) << error_;
  ASSERT_EQ(keymap_.tables.size(), 1u);
  EXPECT_EQ(keymap_.tables[0].name, "test");
  EXPECT_EQ(keymap_.tables[0].family, "rc6");
  const KeymapKey *key = find_key(keymap_, "KEY_B", &error_);
  ASSERT_NE(key, nullptr) << error_;
  EXPECT_EQ(format_scancode(key->scancode), "rc6_6a_24:0x001234");
  EXPECT_EQ(key->line, 6u);
}

TEST_F(KeymapText, KeysInFileOrderAndByName) {
  ASSERT_TRUE(load(R"(# a remote
[[protocols]]
protocol = "nec"
[protocols.scancodes]
0x0420 = "KEY_POWER"
0x0410 = "KEY_POWER"
0x0401 = "KEY_MUTE"
)")) << error_;
  // The first of two scancodes for one key is the one sent.
  const KeymapKey *power = find_key(keymap_, "KEY_POWER", &error_);
  ASSERT_NE(power, nullptr) << error_;
  EXPECT_EQ(power->scancode.value, 0x0420u);
  // Either scancode names the key.
  Code other = encode(Scancode{&protocol(ProtocolId::Nec), 0x0410, false});
  const KeymapKey *back = key_for_code(keymap_, other);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->name, "KEY_POWER");
  // Names are found regardless of case.
  EXPECT_EQ(find_key(keymap_, "key_mute", &error_),
            find_key(keymap_, "KEY_MUTE", &error_));
  EXPECT_NE(find_key(keymap_, "key_mute", &error_), nullptr);
  // A code of the same scancode in another family is not the key.
  Code rc5 = encode(Scancode{&protocol(ProtocolId::Rc5), 0x0401, false});
  EXPECT_EQ(key_for_code(keymap_, rc5), nullptr);
  Code unknown = encode(Scancode{&protocol(ProtocolId::Nec), 0x0402, false});
  EXPECT_EQ(key_for_code(keymap_, unknown), nullptr);
}

TEST_F(KeymapText, RawKeymaps) {
  ASSERT_TRUE(load(R"([[protocols]]
protocol = "raw"
[[protocols.raw]]
keycode = "KEY_POWER"
raw = "+3000 -1000 +500 -500 +500 -1500 +500"
[[protocols.raw]]
keycode = "KEY_MUTE"
raw = "3000,1000,500,1500,500,500,500,-20000"
)")) << error_;
  const KeymapKey *power = find_key(keymap_, "KEY_POWER", &error_);
  const KeymapKey *mute = find_key(keymap_, "KEY_MUTE", &error_);
  ASSERT_NE(power, nullptr);
  ASSERT_NE(mute, nullptr);
  EXPECT_TRUE(power->raw);
  EXPECT_EQ(key_code(*power, 0).durations_us,
            (std::vector<uint32_t>{3000, 1000, 500, 500, 500, 1500, 500}));
  // A trailing space is not sent.
  EXPECT_EQ(key_code(*mute, 0).durations_us,
            (std::vector<uint32_t>{3000, 1000, 500, 1500, 500, 500, 500}));
  for (const KeymapKey *key : {power, mute}) {
    Code sent = key_code(*key, 0);
    EXPECT_EQ(key_for_code(keymap_, sent), key);
    EXPECT_EQ(key_for_code(keymap_, distorted(sent)), key);
    // Followed by a gap and more: still the key.
    Code longer = sent;
    for (uint32_t d : {40000u, 3000u, 1000u, 500u})
      longer.durations_us.push_back(d);
    EXPECT_EQ(key_for_code(keymap_, longer), key);
  }
  // Durations off by more than the tolerance, too few, or going on without
  // a gap are no key.
  Code off = key_code(*power, 0);
  off.durations_us[5] = 900;
  EXPECT_EQ(key_for_code(keymap_, off), nullptr);
  Code short_code = key_code(*power, 0);
  short_code.durations_us.resize(5);
  EXPECT_EQ(key_for_code(keymap_, short_code), nullptr);
  Code run_on = key_code(*power, 0);
  for (uint32_t d : {500u, 500u}) run_on.durations_us.push_back(d);
  EXPECT_EQ(key_for_code(keymap_, run_on), nullptr);
}

TEST_F(KeymapText, UnsupportedTablesAreKeptAsideAndNamedWhenAskedFor) {
  ASSERT_TRUE(load(R"([[protocols]]
protocol = "nec"
[protocols.scancodes]
0x0408 = "KEY_A"
[[protocols]]
protocol = "pulse_distance"
header_pulse = 4500
[protocols.scancodes]
0x1 = "KEY_B"
)")) << error_;
  EXPECT_NE(find_key(keymap_, "KEY_A", &error_), nullptr);
  error_.clear();
  EXPECT_EQ(find_key(keymap_, "KEY_B", &error_), nullptr);
  EXPECT_NE(error_.find(path_), std::string::npos) << error_;
  EXPECT_NE(error_.find("KEY_B"), std::string::npos) << error_;
  EXPECT_NE(error_.find("'pulse_distance'"), std::string::npos) << error_;
}

TEST_F(KeymapText, ErrorsNameTheFileAndWhatIsWrong) {
  const struct {
    const char *text;
    const char *says;
  } kCases[] = {
      {"[[protocols]]\nprotocol = \"unknown\"\n[protocols.scancodes]\n"
       "0x1 = \"KEY_A\"\n",
       "protocol 'unknown' is not one this tool can send"},
      {"[[protocols]]\nprotocol = \"imon\"\n", "protocol 'imon'"},
      {"[[protocols]]\nprotocol = \"nec\"\nvariant = \"nec64\"\n",
       "variant 'nec64'"},
      {"[[protocols]]\nprotocol = \"nec\"\nvariant = \"rc5\"\n",
       "not a variant of protocol 'nec'"},
      {"[[protocols]]\nname = \"x\"\n", "has no protocol"},
      {"[[protocols]]\nprotocol = \"nec\"\n[protocols.scancodes]\n"
       "0xZZ = \"KEY_A\"\n",
       ":4: KEY_A: scancode '0xZZ' is not a hex number"},
      {"[[protocols]]\nprotocol = \"nec\"\n[protocols.scancodes]\n"
       "0x1 = 30\n",
       ":4: the key for scancode 0x1 must be a key name"},
      {"[[protocols]]\nprotocol = \"sony\"\nvariant = \"sony12\"\n"
       "[protocols.scancodes]\n0x200000 = \"KEY_A\"\n",
       ":5: KEY_A: sony12:0x200000 is outside sony12's scancode mask"},
      {"[[protocols]]\nprotocol = \"rc6\"\nvariant = \"rc6_mce\"\n"
       "[protocols.scancodes]\n0x800f8401 = \"KEY_A\"\n",
       "toggle bit"},
      {"name = \"no tables\"\n", "no [[protocols]] table"},
      {"[[protocols]]\nprotocol = \"nec\"\n[protocols.scancodes\n", ":3:"},
      {"[[protocols]]\nprotocol = \"raw\"\n[[protocols.raw]]\n"
       "keycode = \"KEY_A\"\n",
       "needs keycode"},
      {"[[protocols]]\nprotocol = \"raw\"\n[[protocols.raw]]\n"
       "keycode = \"KEY_A\"\nraw = \"+500 +500\"\n",
       "KEY_A: raw: a space is expected at entry 2"},
      {"[[protocols]]\nprotocol = \"raw\"\n[[protocols.raw]]\n"
       "keycode = \"KEY_A\"\nraw = \"500 0 500\"\n",
       "entry 2 is not a duration"},
      {"[[protocols]]\nprotocol = \"raw\"\n[[protocols.raw]]\n"
       "keycode = \"KEY_A\"\nraw = \"\"\n",
       "no durations"},
      {"[[protocols]]\nprotocol = \"raw\"\n[protocols.scancodes]\n"
       "0x1 = \"KEY_A\"\n",
       "not scancodes"},
      {"[[protocols]]\nprotocol = \"nec\"\n[[protocols.raw]]\n"
       "keycode = \"KEY_A\"\nraw = \"500\"\n",
       "need protocol = \"raw\""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(load(c.text));
    EXPECT_EQ(error_.rfind(path_, 0), 0u) << error_;
    EXPECT_NE(error_.find(c.says), std::string::npos) << error_;
  }
}

// ---- entries that cannot be used ------------------------------------------

// An entry the tool cannot use, among entries it can: the keymap loads,
// the entry is set aside with its line and why, and a warning says so.
TEST_F(KeymapText, AnEntryThatCannotBeUsedIsSkippedWithAWarning) {
  const struct {
    const char *table;  // a table with a usable KEY_OK at line 4 (scancodes)
    const char *entry;  // the entry after KEY_OK's
    const char *name;   // the key it names, "" for none
    const char *says;   // what the warning says of it after "PATH:5: "
  } kCases[] = {
      {"protocol = \"nec\"", "0xZZ = \"KEY_BAD\"", "KEY_BAD",
       "KEY_BAD: scancode '0xZZ' is not a hex number"},
      {"protocol = \"nec\"", "0x2 = 30", "",
       "the key for scancode 0x2 must be a key name in quotes"},
      {"protocol = \"nec\"", "0x3 = \"\"", "",
       "the key for scancode 0x3 must be a key name in quotes"},
      {"protocol = \"sony\"\nvariant = \"sony12\"", "0x200000 = \"KEY_BAD\"",
       "KEY_BAD", "KEY_BAD: sony12:0x200000 is outside sony12's scancode mask"},
      {"protocol = \"rc5\"\nvariant = \"rc5\"", "0xeb01 = \"KEY_BAD\"",
       "KEY_BAD", "KEY_BAD: rc5:0xeb01 is outside rc5's scancode mask 0x1f7f"},
      {"protocol = \"rc6\"\nvariant = \"rc6_mce\"", "0x800f8401 = \"KEY_BAD\"",
       "KEY_BAD",
       "KEY_BAD: rc6_mce:0x800f8401: bit 15 of an rc6_mce scancode "
       "is the toggle bit"},
      {"protocol = \"raw\"", "keycode = \"KEY_BAD\"\nraw = \"+500 +500\"",
       "KEY_BAD", "KEY_BAD: raw: a space is expected at entry 2"},
      {"protocol = \"raw\"", "keycode = \"KEY_BAD\"\nraw = \"500 0 500\"",
       "KEY_BAD", "KEY_BAD: raw: entry 2 is not a duration"},
      {"protocol = \"raw\"", "keycode = \"KEY_BAD\"\nraw = \"\"", "KEY_BAD",
       "KEY_BAD: raw: no durations"},
      {"protocol = \"raw\"", "keycode = \"KEY_BAD\"", "KEY_BAD",
       "KEY_BAD: a [[protocols.raw]] entry needs keycode"},
      {"protocol = \"raw\"", "raw = \"+500\"", "",
       "a [[protocols.raw]] entry needs keycode"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::string(c.table) + " / " + c.entry);
    const bool raw = std::strstr(c.table, "raw") != nullptr;
    // The table's lines, a line that opens the entries, KEY_OK's entry (a
    // raw entry's line is its [[protocols.raw]] header), then the entry.
    std::string table = c.table;
    const unsigned extra = std::count(table.begin(), table.end(), '\n');
    const unsigned ok_line = 3 + extra + (raw ? 0 : 1);
    const unsigned bad_line = ok_line + (raw ? 3 : 1);
    const std::string text =
        "[[protocols]]\n" + table +
        (raw ? "\n[[protocols.raw]]\nkeycode = \"KEY_OK\"\n"
               "raw = \"+500 -500 +500\"\n[[protocols.raw]]\n"
             : "\n[protocols.scancodes]\n0x1 = \"KEY_OK\"\n") +
        c.entry + "\n";
    ASSERT_TRUE(load(text)) << error_;
    const KeymapKey *ok = find_key(keymap_, "KEY_OK", &error_);
    ASSERT_NE(ok, nullptr) << error_;
    EXPECT_FALSE(key_code(*ok, 0).durations_us.empty());
    ASSERT_EQ(keymap_.tables.size(), 1u);
    ASSERT_EQ(keymap_.tables[0].keys.size(), 1u);
    ASSERT_EQ(keymap_.tables[0].skipped.size(), 1u);
    const SkippedEntry &skipped = keymap_.tables[0].skipped[0];
    EXPECT_EQ(skipped.name, c.name);
    EXPECT_EQ(skipped.line, bad_line);
    EXPECT_EQ(keymap_.tables[0].keys[0].line, ok_line);
    const std::vector<std::string> warnings = keymap_warnings(keymap_);
    ASSERT_EQ(warnings.size(), 1u);
    const std::string head =
        path_ + ":" + std::to_string(skipped.line) + ": warning: ";
    EXPECT_EQ(warnings[0].rfind(head + c.says, 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[0].substr(warnings[0].size() - 15), "; entry skipped")
        << warnings[0];
    // A skipped key is none of the codes.
    if (c.name[0]) {
      EXPECT_EQ(find_key(keymap_, c.name, &error_), nullptr);
      EXPECT_EQ(
          error_.rfind(
              path_ + ":" + std::to_string(skipped.line) + ": " + c.says, 0),
          0u)
          << error_;
    }
  }
}

// A raw table's entry that is no table, in an array written inline.
TEST_F(KeymapText, ARawEntryThatIsNoTableIsSkipped) {
  ASSERT_TRUE(
      load("[[protocols]]\nprotocol = \"raw\"\n"
           "raw = [ 5,\n  { keycode = \"KEY_OK\", raw = \"+500 -500 "
           "+500\" } ]\n"))
      << error_;
  const KeymapKey *ok = find_key(keymap_, "KEY_OK", &error_);
  ASSERT_NE(ok, nullptr) << error_;
  EXPECT_EQ(ok->line, 4u);
  EXPECT_EQ(keymap_warnings(keymap_),
            (std::vector<std::string>{
                path_ + ":3: warning: each [[protocols.raw]] entry must be a "
                        "table; entry skipped"}));
}

// A key whose first scancode cannot be sent is sent by the next one, and
// a code of either usable scancode is the key.
TEST_F(KeymapText, AKeysOtherScancodesStayUsable) {
  ASSERT_TRUE(load(R"([[protocols]]
protocol = "rc5"
variant = "rc5"
[protocols.scancodes]
0xeb01 = "KEY_POWER"
0x0739 = "KEY_POWER"
0xeb1d = "KEY_MUTE"
0x0700 = "KEY_MUTE"
0x1e0f = "KEY_MUTE"
)")) << error_;
  const KeymapKey *power = find_key(keymap_, "key_power", &error_);
  ASSERT_NE(power, nullptr) << error_;
  EXPECT_EQ(format_scancode(power->scancode), "rc5:0x0739");
  EXPECT_EQ(power->line, 6u);
  const KeymapKey *mute = find_key(keymap_, "KEY_MUTE", &error_);
  ASSERT_NE(mute, nullptr) << error_;
  EXPECT_EQ(format_scancode(mute->scancode), "rc5:0x0700");
  for (uint32_t value : {0x0700u, 0x1e0fu}) {
    const KeymapKey *back = key_for_code(
        keymap_, encode(Scancode{&protocol(ProtocolId::Rc5), value, false}));
    ASSERT_NE(back, nullptr) << value;
    EXPECT_EQ(back->name, "KEY_MUTE");
  }
  EXPECT_EQ(keymap_warnings(keymap_),
            (std::vector<std::string>{
                path_ + ":5: warning: KEY_POWER: rc5:0xeb01 is outside rc5's "
                        "scancode mask 0x1f7f; entry skipped",
                path_ + ":7: warning: KEY_MUTE: rc5:0xeb1d is outside rc5's "
                        "scancode mask 0x1f7f; entry skipped"}));
}

// Only a key none of whose entries can be used is an error, naming the
// first of them, or a keymap none of whose entries can be.
TEST_F(KeymapText, AKeyOrKeymapWithNothingUsableIsAnError) {
  ASSERT_TRUE(load(R"([[protocols]]
protocol = "rc5"
variant = "rc5"
[protocols.scancodes]
0x0700 = "KEY_MUTE"
0xeb01 = "KEY_POWER"
0xeb02 = "KEY_POWER"
0xeb03 = "KEY_TV"
)")) << error_;
  EXPECT_EQ(find_key(keymap_, "KEY_POWER", &error_), nullptr);
  EXPECT_EQ(error_, path_ +
                        ":6: KEY_POWER: rc5:0xeb01 is outside rc5's scancode "
                        "mask 0x1f7f; none of KEY_POWER's 2 entries can be "
                        "sent");
  EXPECT_EQ(find_key(keymap_, "key_tv", &error_), nullptr);
  EXPECT_EQ(error_, path_ +
                        ":8: KEY_TV: rc5:0xeb03 is outside rc5's scancode "
                        "mask 0x1f7f; no other entry of KEY_TV can be sent");
  // A key that is nowhere is still said to be missing.
  EXPECT_EQ(find_key(keymap_, "KEY_NOSUCH", &error_), nullptr);
  EXPECT_NE(error_.find(path_ + ": no key KEY_NOSUCH"), std::string::npos)
      << error_;

  // Nothing usable: the keymap does not load, but its entries can be read.
  const std::string none = R"([[protocols]]
protocol = "rc5"
variant = "rc5"
[protocols.scancodes]
0xeb01 = "KEY_POWER"
0x1 = 7
)";
  EXPECT_FALSE(load(none));
  EXPECT_EQ(error_, path_ +
                        ":5: KEY_POWER: rc5:0xeb01 is outside rc5's scancode "
                        "mask 0x1f7f; none of the keymap's 2 entries can be "
                        "used");
  Keymap all;
  std::string why;
  ASSERT_TRUE(parse_keymap_entries(none, "none.toml", &all, &why)) << why;
  ASSERT_EQ(all.tables.size(), 1u);
  EXPECT_TRUE(all.tables[0].keys.empty());
  ASSERT_EQ(all.tables[0].skipped.size(), 2u);
  EXPECT_EQ(all.tables[0].skipped[1].line, 6u);
  EXPECT_EQ(all.tables[0].skipped[1].entry, "0x1");
  EXPECT_FALSE(keymap_usable(all, &why));
  EXPECT_EQ(why.rfind("none.toml:5: KEY_POWER: ", 0), 0u) << why;

  // An entry that can be used in a later table is enough; a table without
  // a protocol is set aside as one of a protocol the tool cannot send.
  ASSERT_TRUE(load(std::string(none) +
                   "[[protocols]]\nname = \"x\"\n[protocols.scancodes]\n"
                   "0x2 = \"KEY_X\"\n"
                   "[[protocols]]\nprotocol = \"nec\"\n[protocols.scancodes]\n"
                   "0x0408 = \"KEY_A\"\n"))
      << error_;
  EXPECT_NE(find_key(keymap_, "KEY_A", &error_), nullptr) << error_;
  EXPECT_EQ(find_key(keymap_, "KEY_X", &error_), nullptr);
  EXPECT_NE(error_.find("table 'x' at line 7 has no protocol"),
            std::string::npos)
      << error_;
  EXPECT_EQ(keymap_warnings(keymap_).size(), 2u);
}

// Debian's own keymaps with entries their protocol cannot carry.
TEST(InstalledKeymaps, EntriesTheirProtocolCannotCarryAreSkipped) {
  const std::string dib = std::string(kKeymapDir) + "dib0700_rc5.toml";
  Keymap keymap;
  std::string error;
  ASSERT_TRUE(load_keymap(dib, &keymap, &error))
      << error << " (the ir-keytable package installs it)";
  // ir-ctl -k dib0700_rc5.toml -K KEY_MUTE sends 0x0700.
  const KeymapKey *mute = find_key(keymap, "KEY_MUTE", &error);
  ASSERT_NE(mute, nullptr) << error;
  EXPECT_EQ(format_scancode(mute->scancode), "rc5:0x0700");
  const KeymapKey *power = find_key(keymap, "KEY_POWER", &error);
  ASSERT_NE(power, nullptr) << error;
  EXPECT_EQ(format_scancode(power->scancode), "rc5:0x0739");
  const std::vector<std::string> warnings = keymap_warnings(keymap);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], dib +
                             ":32: warning: KEY_POWER: rc5:0xeb01 is outside "
                             "rc5's scancode mask 0x1f7f; entry skipped");

  const std::string imon = std::string(kKeymapDir) + "imon_mce.toml";
  ASSERT_TRUE(load_keymap(imon, &keymap, &error)) << error;
  // KEY_UP has an entry that is no MCE code besides its bit-15 one.
  const KeymapKey *up = find_key(keymap, "KEY_UP", &error);
  ASSERT_NE(up, nullptr) << error;
  EXPECT_EQ(format_scancode(up->scancode), "rc6_6a_32:0x02000052");
  EXPECT_EQ(key_for_code(keymap, key_code(*up, 0)), up);
  // KEY_MUTE has only its bit-15 one.
  EXPECT_EQ(find_key(keymap, "KEY_MUTE", &error), nullptr);
  EXPECT_NE(error.find(imon + ":"), std::string::npos) << error;
  EXPECT_NE(error.find(": KEY_MUTE: rc6_mce:0x800ff40e: bit 15 of an rc6_mce "
                       "scancode is the toggle bit"),
            std::string::npos)
      << error;

  // Each file's skipped entries are its lines of scancodes with bit 15 set
  // (imon_mce) or beyond rc5's 13 bits (dib0700_rc5), one warning each.
  for (const std::string &path : {dib, imon}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(load_keymap(path, &keymap, &error)) << error;
    std::vector<unsigned> expected;
    std::ifstream in(path);
    unsigned number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      if (line.rfind("0x", 0) != 0) continue;
      const unsigned long value = std::stoul(line, nullptr, 16);
      if (path == imon ? (value & 0x8000) != 0 : (value & ~0x1f7ful) != 0)
        expected.push_back(number);
    }
    std::vector<unsigned> skipped;
    for (const KeymapTable &table : keymap.tables)
      for (const SkippedEntry &s : table.skipped) skipped.push_back(s.line);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(skipped, expected);
    EXPECT_EQ(keymap_warnings(keymap).size(), expected.size());
  }
}

// What the TOML reader would abort on or mishandle is refused before it
// reads the text, with the line and what is wrong there.
TEST_F(KeymapText, TextTheTomlReaderMishandlesIsRefusedAtItsLine) {
  const struct {
    const char *text;
    unsigned line;
    const char *says;
  } kCases[] = {
      {"[?", 1, "a table header is [NAME] or [[NAME]]"},
      {"[[\n", 1, "a table header is"},
      {"[[ ?]]\n", 1, "a table header is"},
      {"[\t\n]\n", 1, "a table header is"},
      {"[[protocols]]\nprotocol = \"nec\"\n[ =]\n", 3, "a table header is"},
      {"x = [}\n", 1, "'}' inside an array, which ']' closes"},
      {"x = [\n  { a = [1] },\n  }\n]\n", 3, "'}' inside an array"},
      {"when = 1979-05-27T:00\n", 1,
       "a date and 'T' or a blank go on with a time"},
      {"x = [ { a = 1, b = 1979-05-27t } ]\n", 1, "a date and 'T'"},
      {"when = 1979-06-54 1 \n", 1, "a date and 'T' or a blank go on"},
      {"when = [1_979-06-05 1]\n", 1, "a date and 'T' or a blank go on"},
      {"when = 1@79-06-54 1 \n", 1, "a date and 'T' or a blank go on"},
      {"x= +.000xb'\xC3\xBC'\n", 1, "(U+00FC) in a number or date"},
      {"x = [1979-05-27 07:32:00\"\xC3\xA9\"]\n", 1, "(U+00E9) in a number"},
      {"[[protocols]]\nprotocol = \"nec\"\n\xC3\xA9\n", 3,
       "'\xC3\xA9' (U+00E9) outside a quoted string or a comment"},
      {"\xC6\x87", 1, "'\xC6\x87' (U+0187) outside a quoted string"},
      {"\xC2\xA1", 1, "'\xC2\xA1' (U+00A1) outside a quoted string"},
      {"x = 1 # \xC2\xA1\ny = 2\xE3\x80\x80\n", 2, "(U+3000) in a number"},
      {"x = 1 # \xC2\xA1\ny = true\xE3\x80\x80\n", 2, "(U+3000) outside"},
      {"x = [\n  1,\n  \xC3\xA9\n]\n", 3, "(U+00E9) outside"},
      {"x = \"\xC3\xA9\" \xC3\xA9\n", 1, "(U+00E9) outside"},
      {"[a.\xC3\xA9]\n", 1, "(U+00E9) outside"},
      {"\xFF\n", 1, "the byte 0xFF, which is no UTF-8, outside"},
      {"x = 1\n\xC3(\n", 2, "the byte 0xC3, which is no UTF-8,"},
      {"name = \"\"\"\\\xC3\xA9\"\"\"\n", 1,
       "(U+00E9) after a backslash: that is no escape sequence"},
      {"name = \"\"\"\n\n\xED\xA0\x80\"\"\"\n", 3,
       "the byte 0xED, which is no UTF-8, in a string"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(load(c.text));
    EXPECT_EQ(error_.rfind(path_ + ":" + std::to_string(c.line) + ": ", 0), 0u)
        << error_;
    EXPECT_NE(error_.find(c.says), std::string::npos) << error_;
  }
}

// What TOML takes is read as TOML reads it, also where it is like what is
// refused: characters outside ASCII in strings and comments, a byte-order
// mark, arrays whose lines start with '[', keys that start like a date.
TEST_F(KeymapText, WhatTomlTakesIsRead) {
  const struct {
    const char *field;  // the table's name field, then comments or fields
    const char *name;   // the table's name as read
  } kCases[] = {
      {"name = \"t\xC3\xA9l\xC3\xA9\"  # \xC2\xA1s\xC3\xAD!",
       "t\xC3\xA9l\xC3\xA9"},
      {"name = 't\xC3\xA9l\xC3\xA9'", "t\xC3\xA9l\xC3\xA9"},
      {"name = \"\"\"t\xC3\xA9l\xC3\xA9\"\"\"", "t\xC3\xA9l\xC3\xA9"},
      // After a line-ending backslash.
      {"name = \"\"\"\\\n   \xC3\xA9\"\"\"", "\xC3\xA9"},
      {"name = \"\"\"a \\\n\n  \xF0\x9F\x98\x80x\"\"\"", "a \xF0\x9F\x98\x80x"},
      {"name = \"\"\"\\\n\xE3\x80\x80\xC2\xA1\xEF\xBB\xBF\"\"\"",
       "\xE3\x80\x80\xC2\xA1\xEF\xBB\xBF"},
      // Quotes before the closing three belong to the text.
      {"name = \"\"\"a\"\"\xC3\xA9\"\"\"\"\"", "a\"\"\xC3\xA9\"\""},
      {"name = '''\n\xC2\xA1s\xC3\xAD!'''", "\xC2\xA1s\xC3\xAD!"},
      {"name = \"x\"\n\"\xC3\xA9\" = 1\n'\xC3\xBC' = \"\xC3\xBC\"", "x"},
      {"name = \"x\"\nlevels = [\n[[[1]]],\n  [ \"\xC3\xA9\" ], # \xC3\xA9\n]",
       "x"},
      {"name = \"x\"\n1979-05-27T = 1\n"
       "when = { 1979-05-27Tx = 1979-05-27T07:32:00Z, b = [1979-05-27] }\n"
       "times = [1979-05-27 07:32:00, 1979-05-27 , 1979-05-27T00:32:00.9]",
       "x"},
  };
  for (const auto &c : kCases) {
    for (const char *start : {"", "\xEF\xBB\xBF"}) {
      SCOPED_TRACE(std::string(start) + c.field);
      const std::string text = std::string(start) +
                               "# caf\xC3\xA9\n[[protocols]]\n" + c.field +
                               "\nprotocol = \"nec\"\n"
                               "[protocols.scancodes]\n"
                               "0x1 = \"KEY_\xC3\x89\"  # \xC3\xA9\n";
      ASSERT_TRUE(load(text)) << error_;
      ASSERT_EQ(keymap_.tables.size(), 1u);
      EXPECT_EQ(keymap_.tables[0].name, c.name);
      ASSERT_EQ(keymap_.tables[0].keys.size(), 1u);
      const KeymapKey &key = keymap_.tables[0].keys[0];
      EXPECT_EQ(key.name, "KEY_\xC3\x89");
      // Line ends are where they were.
      unsigned line = 1;
      for (char ch : text.substr(0, text.find("0x1 ="))) line += ch == '\n';
      EXPECT_EQ(key.line, line);
    }
  }
}

// Every keymap ir-keytable installs is read: loaded, or refused only for
// what its tables hold (protocols this tool cannot send, a key's scancode
// that its protocol cannot carry).
TEST(InstalledKeymaps, EachIsRead) {
  DIR *dir = opendir(kKeymapDir);
  ASSERT_NE(dir, nullptr) << kKeymapDir << ": " << strerror(errno)
                          << " (install ir-keytable)";
  size_t files = 0, loaded = 0;
  while (const dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".toml") != 0)
      continue;
    ++files;
    Keymap keymap;
    std::string error;
    if (load_keymap(kKeymapDir + name, &keymap, &error)) {
      ++loaded;
      // Each entry set aside is named by its file and line.
      for (const std::string &warning : keymap_warnings(keymap))
        EXPECT_EQ(warning.rfind(kKeymapDir + name + ":", 0), 0u) << warning;
      continue;
    }
    EXPECT_TRUE(
        error.find(": nothing in this keymap can be sent or decoded: ") !=
            std::string::npos ||
        error.find(": KEY_") != std::string::npos)
        << error;
  }
  closedir(dir);
  EXPECT_GT(files, 100u);
  EXPECT_GT(loaded, 50u);
}

// A decoded code is a key of a table when the Linux decoder that reports
// it is the one the table's protocol names: rc-5 (rc5, rc5x_20) and
// rc-5-sz are decoders of their own; nec, rc-6 and sony each report all
// their variants, whose scancodes one table holds.
TEST_F(KeymapText, KeysMatchCodesOfTheirOwnDecoder) {
  const struct {
    const char *protocol;  // of the keymap's table, with `variant`
    const char *variant;
    uint32_t scancode;  // the table's one key
    ProtocolId sent;    // the code decoded
    uint32_t value;
    bool key;  // whether the code is the key
  } kCases[] = {
      {"rc-5-sz", "", 0x0234, ProtocolId::Rc5, 0x0234, false},
      {"rc-5-sz", "", 0x0234, ProtocolId::Rc5Sz, 0x0234, true},
      {"rc5_sz", "", 0x0234, ProtocolId::Rc5, 0x0234, false},
      {"rc-5-sz", "", 0x0234, ProtocolId::Rc5x20, 0x0234, false},
      {"rc-5", "", 0x0234, ProtocolId::Rc5Sz, 0x0234, false},
      {"rc-5", "", 0x0234, ProtocolId::Rc5, 0x0234, true},
      {"rc-5", "", 0x0234, ProtocolId::Rc5x20, 0x0234, true},
      {"rc5", "rc5", 0x0234, ProtocolId::Rc5x20, 0x0234, true},
      {"rc5", "rc5_sz", 0x0234, ProtocolId::Rc5Sz, 0x0234, true},
      {"rc5", "rc5_sz", 0x0234, ProtocolId::Rc5, 0x0234, false},
      {"nec", "", 0x0408, ProtocolId::Necx, 0x000408, true},
      {"nec", "nec32", 0x12345678, ProtocolId::Nec32, 0x12345678, true},
      {"rc6", "", 0x1234, ProtocolId::Rc6_6a20, 0x01234, true},
      {"sony", "", 0x010015, ProtocolId::Sony15, 0x010015, true},
      {"jvc", "", 0x1234, ProtocolId::Sharp, 0x1234, false},
      {"rc-5", "", 0x0234, ProtocolId::Nec, 0x0234, false},
  };
  for (const auto &c : kCases) {
    const Scancode sent{&protocol(c.sent), c.value, false};
    char scancode[16];
    snprintf(scancode, sizeof scancode, "0x%x",
             static_cast<unsigned>(c.scancode));
    SCOPED_TRACE(std::string(c.protocol) + "/" + c.variant + " key " +
                 scancode + ", code " + format_scancode(sent));
    std::string text =
        std::string("[[protocols]]\nprotocol = \"") + c.protocol + "\"\n";
    if (c.variant[0]) text += std::string("variant = \"") + c.variant + "\"\n";
    text +=
        std::string("[protocols.scancodes]\n") + scancode + " = \"KEY_X\"\n";
    ASSERT_TRUE(load(text)) << error_;
    const Code code = encode(sent);
    // The decoder reports the code as sent.
    const std::vector<Decoded> messages = decode_messages(code);
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0].code.protocol->id, c.sent);
    ASSERT_EQ(messages[0].code.value, c.value);
    const KeymapKey *key = key_for_message(keymap_, messages[0]);
    EXPECT_EQ(key != nullptr, c.key);
    EXPECT_EQ(key_for_code(keymap_, code), key);
  }
}

TEST_F(KeymapText, UnknownKeyNamesTheFileAndSomeKeys) {
  ASSERT_TRUE(
      load("[[protocols]]\nprotocol = \"nec\"\n[protocols.scancodes]\n"
           "0x1 = \"KEY_A\"\n0x2 = \"KEY_B\"\n"))
      << error_;
  EXPECT_EQ(find_key(keymap_, "KEY_C", &error_), nullptr);
  EXPECT_NE(error_.find(path_ + ": no key KEY_C"), std::string::npos) << error_;
  EXPECT_NE(error_.find("KEY_A, KEY_B"), std::string::npos) << error_;
}

TEST(Keymap, MissingFile) {
  Keymap keymap;
  std::string error;
  std::string path = ::testing::TempDir() + "no-such-keymap.toml";
  EXPECT_FALSE(load_keymap(path, &keymap, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// ---- what is no keymap file ----------------------------------------------

// A file that is no keymap: endless, a directory, a FIFO whose writer never
// stops (as `--keymap <(yes '# x')` gives). Each is read as every input of
// the tools is, to at most kMaxInputBytes.
enum class Endless { DevZero, Fifo, Directory };

const char *name_of(Endless input) {
  switch (input) {
    case Endless::DevZero: return "DevZero";
    case Endless::Fifo: return "Fifo";
    default: return "Directory";
  }
}

void PrintTo(Endless input, std::ostream *os) { *os << name_of(input); }

class NoKeymapFile : public ::testing::TestWithParam<Endless> {
 protected:
  void SetUp() override {
    const std::string base =
        ::testing::TempDir() + "keymap_input_" + std::to_string(getpid());
    switch (GetParam()) {
      case Endless::DevZero: path_ = "/dev/zero"; break;
      case Endless::Fifo:
        made_ = path_ = base + ".fifo";
        ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0) << strerror(errno);
        break;
      case Endless::Directory:
        made_ = path_ = base + ".toml";
        ASSERT_EQ(mkdir(path_.c_str(), 0700), 0) << strerror(errno);
        break;
    }
  }
  void TearDown() override {
    stop_writer();
    if (!made_.empty()) remove(made_.c_str());
  }
  // A process that writes comment lines into the FIFO until its reader
  // is gone, as `yes` does.
  void start_writer() {
    if (GetParam() != Endless::Fifo) return;
    writer_ = fork();
    ASSERT_GE(writer_, 0);
    if (writer_ == 0) {
      signal(SIGPIPE, SIG_DFL);
      const int fd = open(path_.c_str(), O_WRONLY);
      std::string lines;
      for (int i = 0; i < 2048; ++i) lines += "# x\n";
      while (fd >= 0 && write(fd, lines.data(), lines.size()) > 0) {
      }
      _exit(0);
    }
  }
  void stop_writer() {
    if (writer_ <= 0) return;
    kill(writer_, SIGKILL);
    waitpid(writer_, nullptr, 0);
    writer_ = 0;
  }
  std::string path_, made_;
  pid_t writer_ = 0;
};

TEST_P(NoKeymapFile, IsRefusedWithTheMessageOfEveryInput) {
  // What the tools' reader says of it.
  std::string text, expected;
  start_writer();
  ASSERT_FALSE(read_file(path_, &text, &expected));
  stop_writer();

  Keymap keymap;
  std::string error;
  start_writer();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(load_keymap(path_, &keymap, &error));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_EQ(error, expected);
  EXPECT_NE(error.find(path_), std::string::npos) << error;
  if (GetParam() == Endless::Directory) {
    EXPECT_NE(error.find(strerror(EISDIR)), std::string::npos) << error;
  } else {
    EXPECT_NE(error.find(std::to_string(kMaxInputBytes >> 20) + " MiB"),
              std::string::npos)
        << error;
  }
  // Reading stops at the limit: no more than a few times what reading
  // 16 MiB takes.
  EXPECT_LT(seconds, 20) << error;
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoKeymapFile,
                         ::testing::Values(Endless::DevZero, Endless::Fifo,
                                           Endless::Directory),
                         [](const ::testing::TestParamInfo<Endless> &info) {
                           return std::string(name_of(info.param));
                         });

}  // namespace
}  // namespace nolu_tool
