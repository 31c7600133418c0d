/*
 * Tests how the batch panel's options are turned into text and back, where their file lives and
 * how it is saved. `OptionsText` writes a header comment, then one name=value line per option in a
 * fixed order. `ParseOptions` reads text back and falls back to the defaults for anything it does
 * not accept. `UserConfigFolder` and `OptionsFilePath` build the file's path from
 * `XDG_CONFIG_HOME` and `HOME`. `OptionsStoreTest` restores those two variables after each test.
 */
#include "batch/batch_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>
#include <string>

#include "platform/config_folder.h"
#include "support/test_support.h"

namespace {

using batch::BatchOptions;

// Sets only the two flags; every other field keeps its default.
BatchOptions Options(bool keepFolders, bool skipConverted) {
  BatchOptions options;
  options.keepFolders = keepFolders;
  options.skipConverted = skipConverted;
  return options;
}

TEST(BatchOptionsTest, BothOffByDefault) {
  // Empty text parses to the same value a default-constructed `BatchOptions` holds.
  EXPECT_EQ(BatchOptions(), Options(false, false));
  EXPECT_EQ(batch::ParseOptions(""), Options(false, false));
}

TEST(BatchOptionsTest, TheFileSaysEachOptionOnALineOfItsOwn) {
  EXPECT_EQ(batch::OptionsText(Options(true, false)),
            "# ZEPHLORA: the batch panel's options, kept between starts.\n"
            "keep-folders=true\n"
            "skip-converted=false\n"
            "quality=75\n"
            "limit-longest-side=false\n"
            "longest-side=2000\n"
            "strip-location=false\n");
  BatchOptions choices;
  choices.quality = 1;
  choices.limitLongestSide = true;
  choices.longestSide = 65535;
  choices.removeLocation = true;
  // The lowest quality and the highest longest side survive a write and a read.
  EXPECT_EQ(batch::ParseOptions(batch::OptionsText(choices)), choices);
  for (const BatchOptions& options :
       {Options(false, false), Options(true, false), Options(false, true), Options(true, true)}) {
    EXPECT_EQ(batch::ParseOptions(batch::OptionsText(options)), options);
  }
}

// What a hand, another editor or a later version may leave in the file.
TEST(BatchOptionsTest, WhatTheFileHoldsBesideItsLines) {
  // Each case is a text and the options it must parse to.
  const struct {
    const char* what;
    std::string text;
    BatchOptions options;
  } cases[] = {
      {"spaces and CR LF", "  keep-folders = true \r\nskip-converted=true\r\n", Options(true, true)},
      {"the last line holds", "keep-folders=true\nkeep-folders=false\n", Options(false, false)},
      {"a value it does not take keeps the default", "keep-folders=yes\nskip-converted=1\n", Options(false, false)},
      {"comments and blank lines", "# keep-folders=true\n\nskip-converted=true", Options(false, true)},
      {"names it does not know", "colour-space=p3\nkeep-folders=true\n", Options(true, false)},
      {"a line without =", "keep-folders\nskip-converted=true\n", Options(false, true)},
      {"names in another case are others", "Keep-Folders=true\n", Options(false, false)},
      {"bytes that are no text", std::string("\xFF\xFE\0\nkeep-folders=true\n", 22), Options(true, false)},
  };
  // When a previous text is passed, `OptionsText` keeps only the lines whose names it does not
  // know (here `colour-space`) and puts them after its own. The old comment and the old
  // `keep-folders` line are dropped.
  for (const auto& c : cases) EXPECT_EQ(batch::ParseOptions(c.text), c.options) << c.what;
  // A later version's lines stay when this one writes the file.
  EXPECT_EQ(batch::OptionsText(Options(false, true), "# its own comment\ncolour-space=p3\nkeep-folders=true\n"),
            "# ZEPHLORA: the batch panel's options, kept between starts.\n"
            "keep-folders=false\n"
            "skip-converted=true\n"
            "quality=75\n"
            "limit-longest-side=false\n"
            "longest-side=2000\n"
            "strip-location=false\n"
            "colour-space=p3\n");
}

// Numbers are kept only within the range the panel's spin boxes take; anything else keeps the
// default, as a hand-edited file or a damaged one may hold.
TEST(BatchOptionsTest, NumbersOnlyWithinTheirRange) {
  // Each line is parsed alone, so the number it does not set stays at its default of 75 or 2000.
  const struct {
    const char* line;
    int quality;
    int longestSide;
  } cases[] = {
      {"quality=1", 1, 2000},          {"quality=100", 100, 2000},   {"quality=0", 75, 2000},
      {"quality=101", 75, 2000},       {"quality=-5", 75, 2000},     {"quality= 60 ", 60, 2000},
      {"quality=6O", 75, 2000},        {"quality=", 75, 2000},       {"quality=0060", 60, 2000},
      {"quality=99999999999", 75, 2000}, {"longest-side=1", 75, 1},  {"longest-side=65535", 75, 65535},
      {"longest-side=65536", 75, 2000}, {"longest-side=1600px", 75, 2000},
  };
  for (const auto& c : cases) {
    // Quality is kept only in 1..100 and longest side in 1..65535. Spaces are trimmed and leading
    // zeros read ("0060" gives 60). A value that overflows, is empty or has trailing characters
    // ("6O", "1600px") keeps the default.
    const BatchOptions options = batch::ParseOptions(c.line);
    EXPECT_EQ(options.quality, c.quality) << c.line;
    EXPECT_EQ(options.longestSide, c.longestSide) << c.line;
  }
}

// What the final box names: each choice that is not the default, the format among them.
TEST(BatchOptionsTest, ChoicesTextNamesWhatIsNotTheDefault) {
  // Defaults give an empty text, and so does an empty format.
  EXPECT_EQ(batch::ChoicesText(BatchOptions(), ".jpg"), "");
  EXPECT_EQ(batch::ChoicesText(BatchOptions(), ""), "");
  BatchOptions options;
  options.quality = 60;
  options.longestSide = 1600;  // not ticked: no limit
  // ".webp" is named because it is not ".jpg", and the size goes unmentioned while
  // `limitLongestSide` is off. Parts are joined with a full-width comma.
  EXPECT_EQ(batch::ChoicesText(options, ".webp"), "目标格式 .webp，质量 60");
  options.limitLongestSide = true;
  options.removeLocation = true;
  options.keepFolders = true;
  options.skipConverted = true;
  EXPECT_EQ(batch::ChoicesText(options, ".jpg"),
            "质量 60，最长边不超过 1600 像素，去除位置信息，保持文件夹结构，跳过已转换的图片");
}

// Each test may set or unset the two variables; `TearDown` puts back what `SetUp` found.
class OptionsStoreTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // A null pointer records that the variable was unset, as distinct from one set to an empty
      // string.
      saved_.emplace_back(name, value != nullptr ? std::make_unique<std::string>(value) : nullptr);
    }
  }
  void TearDown() override {
    for (const auto& variable : saved_) {
      if (variable.second) {
        setenv(variable.first.c_str(), variable.second->c_str(), 1);
      } else {
        unsetenv(variable.first.c_str());
      }
    }
    TempDirTest::TearDown();
  }

 private:
  // The saved name and value pairs, in the order `SetUp` read them.
  std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved_;
};

// An absolute `XDG_CONFIG_HOME` is used with any trailing slash removed. An empty or relative one
// falls back to `HOME` plus "/.config". A missing or relative `HOME` gives the empty string.
TEST_F(OptionsStoreTest, TheUsersConfigurationFolder) {
  const struct {
    const char* config;  // null: unset
    const char* home;
    const char* folder;
  } cases[] = {
      {"/xdg", "/home/u", "/xdg"},
      {"/xdg/", "/home/u", "/xdg"},
      {nullptr, "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {"relative", "/home/u/", "/home/u/.config"},  // not one by the XDG rules
      {nullptr, "/", "/.config"},
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  for (const auto& c : cases) {
    if (c.config != nullptr) setenv("XDG_CONFIG_HOME", c.config, 1); else unsetenv("XDG_CONFIG_HOME");
    if (c.home != nullptr) setenv("HOME", c.home, 1); else unsetenv("HOME");
    EXPECT_EQ(platform::UserConfigFolder(), c.folder) << (c.config ? c.config : "unset") << " "
                                                      << (c.home ? c.home : "unset");
  }
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  // The file is the folder plus the program's own subfolder and `options.conf`.
  EXPECT_EQ(batch::OptionsFilePath(), "/xdg/zephlora/options.conf");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // Without a folder the path is empty: loading gives the defaults and saving reports failure.
  EXPECT_EQ(batch::OptionsFilePath(), "");
  EXPECT_EQ(batch::LoadOptions(""), BatchOptions());
  EXPECT_FALSE(batch::SaveOptions("", Options(true, true)));
}

// Kept in a file written whole, its folder made as needed; what cannot hold it says so and
// leaves the options at their defaults.
TEST_F(OptionsStoreTest, SavedWholeAndReadBack) {
  setenv("XDG_CONFIG_HOME", PathIn("config").c_str(), 1);
  const std::string path = batch::OptionsFilePath();
  EXPECT_EQ(path, PathIn("config/zephlora/options.conf"));
  EXPECT_EQ(batch::LoadOptions(path), BatchOptions()) << "no file yet";
  // Saving creates the missing folders under the temporary config folder.
  ASSERT_TRUE(batch::SaveOptions(path, Options(true, true)));
  EXPECT_EQ(batch::LoadOptions(path), Options(true, true));
  ASSERT_TRUE(batch::SaveOptions(path, Options(false, true)));
  EXPECT_EQ(batch::LoadOptions(path), Options(false, true));
  // Only the options file is left after two saves.
  EXPECT_EQ(testsupport::FolderEntries(PathIn("config/zephlora")), std::vector<std::string>{"options.conf"})
      << "nothing left beside it";

  // A file where the folder should be, and a folder where the file should be.
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("blocked"), "a file"));
  // Saving fails when a plain file stands where a folder on the path should be.
  EXPECT_FALSE(batch::SaveOptions(PathIn("blocked/zephlora/options.conf"), Options(true, true)));
  ASSERT_EQ(mkdir(PathIn("folder.conf").c_str(), 0755), 0);
  // A folder at the file's path cannot be saved over, and reading it gives the defaults.
  EXPECT_FALSE(batch::SaveOptions(PathIn("folder.conf"), Options(true, true)));
  EXPECT_EQ(batch::LoadOptions(PathIn("folder.conf")), BatchOptions());
}

}  // namespace
