// Keymaps in ir-keytable's TOML form: the ones Debian's ir-keytable
// installs round-trip key -> code -> key; protocols and variants resolve as
// ir-keytable's users expect; raw keymaps; errors name the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "keymap.h"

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
       ":4: scancode '0xZZ' is not a hex number"},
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
  EXPECT_NE(error.find(path + ": cannot open"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace nolu_tool
