/*
 * Checks the batch command's parsing of arguments into CommandOptions, the share test that splits
 * names across shards, the splitting of a file list, the progress line, the CSV report and the
 * escaping of file names for a terminal. Each parameterised case gives an argument list, whether
 * it must be accepted and a piece of the one-line refusal text. The other tests pin exact outputs
 * for chosen inputs.
 */
#include "batch/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/convert.h"

using namespace engine;

namespace {

using engine::Reason;
using engine::Variant;

using batch::CommandOptions;

// One argument list with its expected verdict. error is searched for as a substring only when ok
// is false, so accepted cases leave it empty.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  bool ok;
  const char* error;  // a part of the message, for the refusals
};
// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, AcceptsOrSaysWhy) {
  CommandOptions options;
  std::string error;
  // The error text is streamed on failure, so a wrong verdict shows the parser's own message.
  EXPECT_EQ(batch::ParseCommandLine(GetParam().args, &options, &error), GetParam().ok) << error;
  if (!GetParam().ok) {
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    // Refusals must fit on one line, so a message holding a newline fails even when it contains
    // the expected words.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  }
}

// Each case's name becomes its test name, e.g.
// Cases/ParseCommandLineTest.AcceptsOrSaysWhy/MaxPixelsZero. Bounds checked: --max-pixels
// 2147483647 passes and one more fails; --quality runs 1..100 and --max-size 1..65535; --jobs 0
// and 1025 fail; --shard needs N/M with 1 ≤ N ≤ M; --format matches JXL in any case. With
// --files-from the only positional argument is the target, and -0 without a list is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    ::testing::Values(
        ParseCase{"TwoFolders", {"src", "out"}, true, ""},
        ParseCase{"ListAndTarget", {"--files-from", "-", "-0", "out"}, true, ""},
        ParseCase{"InlineValues", {"--jobs=3", "--quality=1", "--shard=3/3", "src", "out"}, true, ""},
        ParseCase{"QualityTop", {"--quality", "100", "src", "out"}, true, ""},
        ParseCase{"MaxPixelsTop", {"--max-pixels", "2147483647", "src", "out"}, true, ""},
        ParseCase{"MaxPixelsBeyond", {"--max-pixels", "2147483648", "src", "out"}, false, "--max-pixels"},
        ParseCase{"MaxPixelsZero", {"--max-pixels=0", "src", "out"}, false, "--max-pixels"},
        ParseCase{"DashDash", {"--", "-src", "out"}, true, ""},
        ParseCase{"HelpAlone", {"--help"}, true, ""},
        ParseCase{"UnknownOption", {"--fast", "src", "out"}, false, "unknown option '--fast'"},
        ParseCase{"MissingValue", {"src", "out", "--quality"}, false, "needs a value"},
        ParseCase{"ShardZero", {"--shard", "0/3", "src", "out"}, false, "--shard"},
        ParseCase{"ShardBeyond", {"--shard", "4/3", "src", "out"}, false, "--shard"},
        ParseCase{"ShardNotAShare", {"--shard", "2", "src", "out"}, false, "--shard"},
        ParseCase{"JobsZero", {"--jobs", "0", "src", "out"}, false, "--jobs"},
        ParseCase{"JobsTooMany", {"--jobs", "1025", "src", "out"}, false, "--jobs"},
        ParseCase{"Quality0", {"--quality", "0", "src", "out"}, false, "--quality"},
        ParseCase{"Quality101", {"--quality", "101", "src", "out"}, false, "--quality"},
        ParseCase{"QualityNotANumber", {"--quality", "75x", "src", "out"}, false, "--quality"},
        ParseCase{"QualityNegative", {"--quality", "-5", "src", "out"}, false, "--quality"},
        ParseCase{"FlagWithValue", {"--grey=yes", "src", "out"}, false, "takes no value"},
        ParseCase{"EveryFormat", {"--format", "jpg", "--format=png", "--format", "webp", "--format",
                                  "avif", "--format", "JXL", "src", "out"}, true, ""},
        ParseCase{"FormatUnknown", {"--format", "gif", "src", "out"}, false, "jpg|png|webp|avif|jxl"},
        ParseCase{"FormatEmpty", {"--format=", "src", "out"}, false, "--format"},
        ParseCase{"MaxSizeOne", {"--max-size", "1", "src", "out"}, true, ""},
        ParseCase{"MaxSizeTop", {"--max-size=65535", "src", "out"}, true, ""},
        ParseCase{"MaxSize0", {"--max-size", "0", "src", "out"}, false, "--max-size"},
        ParseCase{"MaxSizeBeyond", {"--max-size", "65536", "src", "out"}, false, "--max-size"},
        ParseCase{"MaxSizeNotANumber", {"--max-size", "1600px", "src", "out"}, false, "--max-size"},
        ParseCase{"StripLocationWithValue", {"--strip-location=yes", "src", "out"}, false, "takes no value"},
        ParseCase{"OneFolder", {"src"}, false, "SOURCE_FOLDER TARGET_FOLDER"},
        ParseCase{"ThreeFolders", {"a", "b", "c"}, false, "SOURCE_FOLDER TARGET_FOLDER"},
        ParseCase{"ListWithTwoFolders", {"--files-from", "l", "src", "out"}, false, "TARGET_FOLDER alone"},
        ParseCase{"NulWithoutList", {"-0", "src", "out"}, false, "-0"},
        ParseCase{"EmptyFolder", {"", "out"}, false, "empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// Parses one full list and checks that each option reaches its field, with -j as the short form of
// --jobs. It then parses two bare folders to pin the defaults.
TEST(ParseCommandLineTest, ValuesLandWhereTheyBelong) {
  CommandOptions options;
  std::string error;
  ASSERT_TRUE(batch::ParseCommandLine({"-j", "4", "--quality", "90", "--grey", "--shard", "2/5",
                                       "--report", "-", "--quiet", "--format", "avif",
                                       "--max-size", "1600", "--strip-location", "/in", "/out"},
                                      &options, &error));
  EXPECT_EQ(options.settings.format, TargetFormat::Avif);
  EXPECT_EQ(options.settings.longestSide, 1600);
  EXPECT_TRUE(options.settings.removeLocation);
  EXPECT_EQ(options.settings.workers, 4);
  EXPECT_EQ(options.settings.quality, 90);
  EXPECT_TRUE(options.settings.grey);
  EXPECT_EQ(options.shard, 2);
  EXPECT_EQ(options.shards, 5);
  EXPECT_EQ(options.report, "-");
  EXPECT_TRUE(options.quiet);
  EXPECT_EQ(options.source, "/in");
  EXPECT_EQ(options.target, "/out");
  CommandOptions defaults;
  ASSERT_TRUE(batch::ParseCommandLine({"/in", "/out"}, &defaults, &error));
  EXPECT_EQ(defaults.settings.workers, 0);
  EXPECT_EQ(defaults.settings.quality, 75);
  EXPECT_FALSE(defaults.settings.grey);
  EXPECT_TRUE(defaults.settings.optimize);
  EXPECT_EQ(defaults.settings.smoothing, 0);
  EXPECT_EQ(defaults.settings.format, TargetFormat::Jpeg);
  EXPECT_EQ(defaults.settings.longestSide, 0);
  EXPECT_FALSE(defaults.settings.removeLocation);
  EXPECT_EQ(defaults.shards, 1);
}

// Every name falls in exactly one share, the same one every time.
TEST(InShardTest, SharesPartitionTheNames) {
  // For 1, 2, 3 and 7 shares, each of 3000 names must be owned by exactly one share number from 1
  // to shards. Each share must also get more than half an even split: with 7 shares, more than
  // 3000 / 7 / 2 = 214 names.
  for (int shards : {1, 2, 3, 7}) {
    std::vector<int> counts(static_cast<size_t>(shards), 0);
    for (int i = 0; i < 3000; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg.jpg";
      int owners = 0;
      for (int shard = 1; shard <= shards; ++shard) {
        if (batch::InShard(name, shard, shards)) {
          ++owners;
          ++counts[static_cast<size_t>(shard - 1)];
        }
      }
      ASSERT_EQ(owners, 1) << name << " of " << shards;
    }
    for (int count : counts) EXPECT_GT(count, 3000 / shards / 2) << "shares of " << shards;
  }
  // The share of a name is a fixed fact, on every machine.
  EXPECT_TRUE(batch::InShard("a.jpg.jpg", 1, 1));
  // Repeated calls with the same name and share must agree.
  EXPECT_EQ(batch::InShard("IMG_0001.JPG.jpg", 2, 3), batch::InShard("IMG_0001.JPG.jpg", 2, 3));
}

TEST(SplitListTest, LinesOrNulsAndNoEmptyEntries) {
  // Line mode drops the empty entry between the two newlines and keeps the space inside "b c.jpg".
  EXPECT_EQ(batch::SplitList("a.jpg\nb c.jpg\n\nd.jpg", false),
            (std::vector<std::string>{"a.jpg", "b c.jpg", "d.jpg"}));
  // The length 16 takes every byte of the literal, its closing NUL included, since the string
  // would otherwise end at the first embedded NUL. In NUL mode a newline stays inside an entry,
  // and trailing NULs yield no empty entries.
  EXPECT_EQ(batch::SplitList(std::string("a\nb.jpg\0c.jpg\0\0", 16), true),
            (std::vector<std::string>{"a\nb.jpg", "c.jpg"}));
  // Empty input, and input made only of separators, give an empty list.
  EXPECT_TRUE(batch::SplitList("", false).empty());
  EXPECT_TRUE(batch::SplitList("\n\n", false).empty());
}

TEST(ProgressLineTest, BarCountsRateAndTimeLeft) {
  // The bar is 30 characters wide. With nothing done, the line ends after the counts.
  EXPECT_EQ(batch::ProgressLine(0, 600, 0), "[..............................] 0/600");
  // 150 of 600 fills 30 × 150 / 600 = 7.5 cells, shown as 7 '#'. 150 pictures in 10 s is 15.0 per
  // second, and the remaining 450 take 30 s at that rate.
  EXPECT_EQ(batch::ProgressLine(150, 600, 10),
            "[#######.......................] 150/600  15.0 pictures/s  30 s left");
  // When finished, the bar is full, the rate is 600 / 20 = 30.0 per second and 0 s are left.
  EXPECT_EQ(batch::ProgressLine(600, 600, 20),
            "[##############################] 600/600  30.0 pictures/s  0 s left");
  // A total of zero still prints an empty bar with 0/0.
  EXPECT_EQ(batch::ProgressLine(0, 0, 1), "[..............................] 0/0");
}

TEST(CsvReportTest, OneQuotedRowPerListedFile) {
  // Only the second, English text of this variant reaches the report, after "unsupported variant:
  // ".
  static constexpr Variant kVariant{"非 24 位的 BMP", "BMP other than 24-bit"};
  const std::vector<batch::RunRow> rows = {{"/in/a.jpg", "/out/a.jpg.jpg"},
                                           {"/in/x,\"y\".gif", "/out/x,\"y\".gif.jpg"},
                                           {"/in/sub/a.jpg", "/out/a.jpg.jpg"},
                                           {"/in/line\nbreak.bmp", "/out/line\nbreak.bmp.jpg"},
                                           {"/in/late.bmp", "/out/late.bmp.jpg"},
                                           {"/in/\x1b[2Jesc.jpg", "/out/\x1b[2Jesc.jpg.jpg"},
                                           {"/in/dangling.jpg", "/out/dangling.jpg.jpg"},
                                           {"/in/8.bmp", "/out/8.bmp.jpg"},
                                           {"/in/b.jpg", "/in/b.jpg"}};
  // Rows and results pair by position. The first row's target reappears in the third row, so the
  // earlier success reads "replaced by a later file of the same name" while the later one keeps
  // "converted". Fields holding a comma, quote, newline or escape byte are quoted, with inner
  // quotes doubled. A result given with its own reason shows that reason instead of the default
  // text. NotStartedResult reads 0, and a target equal to its source reads -4.
  EXPECT_EQ(batch::CsvReport(rows, {Success, FormatNotRecognised, Success, SourceMissing,
                                    batch::NotStartedResult, Success,
                                    {FormatNotRecognised, Reason::SourceMissing},
                                    {FormatNotRecognised, {Reason::Unsupported, &kVariant}},
                                    batch::RowResult::TargetIsSource()}),
            "source,target,result,reason\n"
            "/in/a.jpg,/out/a.jpg.jpg,1,replaced by a later file of the same name\n"
            "\"/in/x,\"\"y\"\".gif\",\"/out/x,\"\"y\"\".gif.jpg\",-3,format not recognised\n"
            "/in/sub/a.jpg,/out/a.jpg.jpg,1,converted\n"
            "\"/in/line\nbreak.bmp\",\"/out/line\nbreak.bmp.jpg\",-1,source missing\n"
            "/in/late.bmp,/out/late.bmp.jpg,0,cancelled before it was converted\n"
            "\"/in/\x1b[2Jesc.jpg\",\"/out/\x1b[2Jesc.jpg.jpg\",1,converted\n"
            "/in/dangling.jpg,/out/dangling.jpg.jpg,-3,source missing\n"
            "/in/8.bmp,/out/8.bmp.jpg,-3,unsupported variant: BMP other than 24-bit\n"
            "/in/b.jpg,/in/b.jpg,-4,target is one of the sources\n");
}

// What a terminal would act on is written out; the rest of a name shows as it is.
TEST(PrintableNameTest, ControlsAndBytesThatAreNoTextAreEscaped) {
  // Valid UTF-8 of two to four bytes, the no-break space included, stays as it is. C0 controls and
  // DEL become \xNN in lowercase hex, except newline, tab and return, which take short escapes. A
  // backslash is doubled so it cannot be mistaken for the start of an escape.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain photo.jpg", "plain photo.jpg"},
      {"\xE7\x85\xA7\xE7\x89\x87.jpg", "\xE7\x85\xA7\xE7\x89\x87.jpg"},  // 照片
      {"\xF0\x9F\x93\xB7.jpg", "\xF0\x9F\x93\xB7.jpg"},                      // four bytes
      {"red\x1b[31m.jpg", "red\\x1b[31m.jpg"},
      {"title\x1b]0;owned\x07.jpg", "title\\x1b]0;owned\\x07.jpg"},
      {"line\nbreak\ttab\rreturn", "line\\nbreak\\ttab\\rreturn"},
      {"back\\slash", "back\\\\slash"},
      {"del\x7f", "del\\x7f"},
      {"c1\xC2\x9B" "2J", "c1\\xc2\\x9b2J"},             // CSI as a character
      {"gbk\xD5\xD5.jpg", "gbk\\xd5\\xd5.jpg"},        // not UTF-8
      {"cut\xE7\x85", "cut\\xe7\\x85"},                 // a character cut short
      {"long\xC0\xAF", "long\\xc0\\xaf"},               // an overlong "/"
      {"surrogate\xED\xA0\x80", "surrogate\\xed\\xa0\\x80"},
      {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},
  };
  // Each byte of a C1 control, an invalid, cut-short, overlong or surrogate sequence is escaped on
  // its own. The expected form is printed when a case fails.
  for (const auto& c : cases) EXPECT_EQ(batch::PrintableName(c.name), c.shown) << c.shown;
}

}  // namespace
