// The keymap reader as a tree without toml++ (a stock Android tree) builds
// it, NOLU_TOOL_WITHOUT_TOML defined: it includes no TOML reader, and
// reading a keymap fails with an error that says so and names the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "keymap.h"

namespace nolu_tool {
namespace {

const char kKeymap[] =
    "[[protocols]]\nprotocol = \"nec\"\n[protocols.scancodes]\n"
    "0x0408 = \"KEY_POWER\"\n";

TEST(KeymapWithoutToml, ReadingAKeymapSaysTheToolWasBuiltWithoutIt) {
  Keymap keymap;
  std::string error;
  EXPECT_FALSE(parse_keymap(kKeymap, "tv.toml", &keymap, &error));
  EXPECT_EQ(error.rfind("tv.toml: ", 0), 0u) << error;
  EXPECT_NE(error.find("built without keymap support"), std::string::npos)
      << error;
  EXPECT_TRUE(keymap.tables.empty());

  const std::string path = ::testing::TempDir() + "keymap_without_toml.toml";
  std::ofstream(path) << kKeymap;
  error.clear();
  EXPECT_FALSE(load_keymap(path, &keymap, &error));
  EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  EXPECT_NE(error.find("built without keymap support"), std::string::npos)
      << error;
  error.clear();
  EXPECT_FALSE(read_keymap_entries(path, &keymap, &error));
  EXPECT_NE(error.find("built without keymap support"), std::string::npos)
      << error;
  std::remove(path.c_str());

  // A file that cannot be read is still said to be so.
  error.clear();
  EXPECT_FALSE(load_keymap("/nonexistent/tv.toml", &keymap, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace nolu_tool
