#pragma once
// The batch's choices that a user makes once and keeps: the panel's options, kept between starts
// in a small file of the user's configuration folder. One table lists them; an option joins the
// store, the file and the panel by a line there and a member here.
#include <string>

namespace batch {

struct BatchOptions {
  bool keepFolders = false;    // "保持文件夹结构": targets keep the source's folders (--keep-folders)
  bool skipConverted = false;  // "跳过已转换的图片": pictures converted before are left (--skip-converted)
  int quality = 75;            // "质量", 1..100 (--quality)
  // "最长边不超过 … 像素": larger pictures come down to longestSide (--max-size); the size is kept
  // while the box is off, for when it is ticked again.
  bool limitLongestSide = false;
  int longestSide = 2000;       // 1..engine::kLargestLongestSide
  bool removeLocation = false;  // "去除位置信息" (--strip-location)
  bool operator==(const BatchOptions& other) const;
};

// The options that differ from their defaults, and the target format when it is not the text's
// ".jpg", as the final box of a run names them ("目标格式 .webp，质量 60，最长边不超过 1600 像素");
// empty when every choice is the default.
std::string ChoicesText(const BatchOptions& options, const std::string& formatText);

// The file's text: a comment line, then one "name=value" line per option of the table, in its
// order ("keep-folders=true"). Lines of earlier whose names the table does not know (written by
// a later version of the program) are kept after them.
std::string OptionsText(const BatchOptions& options, const std::string& earlier = std::string());

// The options a file's text gives: each option of the table from its last line; an option
// without a line, or whose value is not one it takes, keeps its default. Blank lines, lines
// starting with "#" and names it does not know are passed over; spaces around names and values
// do not count.
BatchOptions ParseOptions(const std::string& text);

// The store's file: "zephlora/options.conf" in the user's configuration folder; "" when the
// system names no such folder.
std::string OptionsFilePath();

// The options kept at path; the defaults when there is no such file or it cannot be read.
BatchOptions LoadOptions(const std::string& path);

// Writes the options to path whole or not at all, making its folder when missing, and keeping
// the lines a later version wrote. False when it cannot.
bool SaveOptions(const std::string& path, const BatchOptions& options);

}  // namespace batch
