/*
 * Keeps the batch panel's options in a small "name=value" text file, with the kOptions table
 * driving every step. ParseOptions passes each line through Split, Find and Read. OptionsText
 * writes each table entry through Written, then carries over lines with unknown names from the
 * earlier text, and operator== compares those written forms. LoadOptions gives the defaults when
 * the path is empty or the file cannot be read. SaveOptions reads the old file first so its
 * unknown lines survive, then writes through a TargetFile and ends with Commit.
 */
#include "batch/batch_options.h"

#include <cstdio>
#include <vector>

#include "engine/convert.h"
#include "platform/config_folder.h"
#include "platform/make_folders.h"
#include "platform/target_file.h"

namespace batch {

namespace {

// The table of stored options: each a flag ("true" or "false") or a whole number within its
// range. A kind of value the table does not take yet gets its own member pointer and a case in
// Read and Written.
struct Option {
  const char* name;
  // Only one of flag and number is set; Read and Written test number first, so an entry whose
  // number is null is handled as a flag.
  bool BatchOptions::*flag;
  int BatchOptions::*number;
  // Inclusive bounds, used only by numbers; flags carry 0, 0.
  int low;
  int high;
};

const Option kOptions[] = {
    {"keep-folders", &BatchOptions::keepFolders, nullptr, 0, 0},
    {"skip-converted", &BatchOptions::skipConverted, nullptr, 0, 0},
    {"quality", nullptr, &BatchOptions::quality, 1, 100},
    {"limit-longest-side", &BatchOptions::limitLongestSide, nullptr, 0, 0},
    {"longest-side", nullptr, &BatchOptions::longestSide, 1, engine::kLargestLongestSide},
    {"strip-location", &BatchOptions::removeLocation, nullptr, 0, 0},
};

const char* const kHeading = "# ZEPHLORA: the batch panel's options, kept between starts.";

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  // Example: "  quality=60 \r" gives "quality=60".
  return text.substr(first, last - first + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits on '\n' alone, so a trailing newline adds no empty line ("a\nb\n" gives two lines), and
  // a '\r' is left for Trimmed to remove.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line's name and value; false for a blank line, a comment or a line without "=".
bool Split(const std::string& line, std::string* name, std::string* value) {
  const std::string text = Trimmed(line);
  if (text.empty() || text[0] == '#') return false;
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  *name = Trimmed(text.substr(0, equals));
  *value = Trimmed(text.substr(equals + 1));
  return true;
}

const Option* Find(const std::string& name) {
  for (const Option& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

void Read(const Option& option, const std::string& value, BatchOptions* options) {
  if (option.number != nullptr) {
    // Digits alone, within the range: a number the panel could not be given keeps the default.
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
      return;
    }
    // At most nine digits keeps stoi within int, so it cannot throw. "150" for quality passes the
    // digit test but lies outside 1..100 and is dropped.
    const int number = std::stoi(value);
    if (number >= option.low && number <= option.high) options->*option.number = number;
    return;
  }
  // Any other text, such as "True" or "1", leaves the flag as it was.
  if (value == "true") options->*option.flag = true;
  if (value == "false") options->*option.flag = false;
}

std::string Written(const Option& option, const BatchOptions& options) {
  if (option.number != nullptr) return std::to_string(options.*option.number);
  return options.*option.flag ? "true" : "false";
}

}  // namespace

// Equal when every table option writes the same text, so a member absent from the table is never
// compared.
bool BatchOptions::operator==(const BatchOptions& other) const {
  for (const Option& option : kOptions) {
    if (Written(option, *this) != Written(option, other)) return false;
  }
  return true;
}

std::string OptionsText(const BatchOptions& options, const std::string& earlier) {
  std::string text = std::string(kHeading) + "\n";
  for (const Option& option : kOptions) {
    text += std::string(option.name) + "=" + Written(option, options) + "\n";
  }
  // Only named lines the table does not know are copied. Known names, comments (the old heading
  // among them) and blank lines are dropped, since fresh values were written above.
  for (const std::string& line : Lines(earlier)) {
    std::string name, value;
    if (Split(line, &name, &value) && Find(name) == nullptr) text += line + "\n";
  }
  return text;
}

BatchOptions ParseOptions(const std::string& text) {
  BatchOptions options;
  for (const std::string& line : Lines(text)) {
    std::string name, value;
    if (!Split(line, &name, &value)) continue;
    // A later line for the same name overwrites an earlier one, so the last acceptable value wins.
    if (const Option* option = Find(name)) Read(*option, value, &options);
  }
  return options;
}

std::string ChoicesText(const BatchOptions& options, const std::string& formatText) {
  const BatchOptions defaults;
  std::vector<std::string> choices;
  // The JPEG extension counts as the default format and is not named.
  if (!formatText.empty() && formatText != engine::InfoOf(engine::TargetFormat::Jpeg).extension) {
    choices.push_back("目标格式 " + formatText);
  }
  if (options.quality != defaults.quality) choices.push_back("质量 " + std::to_string(options.quality));
  if (options.limitLongestSide) {
    choices.push_back("最长边不超过 " + std::to_string(options.longestSide) + " 像素");
  }
  if (options.removeLocation) choices.push_back("去除位置信息");
  if (options.keepFolders) choices.push_back("保持文件夹结构");
  if (options.skipConverted) choices.push_back("跳过已转换的图片");
  std::string text;
  // Full-width commas go between choices, none before the first.
  for (const std::string& choice : choices) text += (text.empty() ? "" : "，") + choice;
  return text;
}

std::string OptionsFilePath() {
  const std::string folder = platform::UserConfigFolder();
  if (folder.empty()) return "";
  // A root folder would otherwise give "//zephlora/options.conf".
  return (folder == "/" ? "" : folder) + "/zephlora/options.conf";
}

namespace {

bool ReadText(const std::string& path, std::string* text) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  // The file is a few lines; anything past 64 KiB is no file of ours.
  for (size_t got; text->size() < 65536 && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text->append(buffer, got);
  }
  // Reaching the end is no error; only a read failure returns false, and any text read so far
  // stays in text.
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

}  // namespace

BatchOptions LoadOptions(const std::string& path) {
  std::string text;
  if (path.empty() || !ReadText(path, &text)) return BatchOptions();
  return ParseOptions(text);
}

bool SaveOptions(const std::string& path, const BatchOptions& options) {
  const size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos) return false;
  // A slash at position 0 means a file at the root, whose folder needs no making.
  if (slash > 0 && !platform::MakeFolders(path.substr(0, slash))) return false;
  std::string earlier;
  // A missing or unreadable file just leaves earlier empty, so the save goes ahead.
  ReadText(path, &earlier);
  const std::string text = OptionsText(options, earlier);
  platform::TargetFile file;
  if (!file.Open(path.c_str())) return false;
  if (std::fwrite(text.data(), 1, text.size(), file.Stream()) != text.size()) return false;
  // The save's result is Commit's; the failed write above returns before it.
  return file.Commit();
}

}  // namespace batch
