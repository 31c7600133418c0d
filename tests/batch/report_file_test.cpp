// The saved report: the command's CSV behind a byte-order mark, written whole or not at all.
#include "batch/report_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "batch/command_line.h"
#include "engine/convert.h"
#include "support/small_file_system.h"
#include "support/test_support.h"

namespace {

using testsupport::FolderEntries;
using testsupport::ReadFileBytes;

// Whole files compare as strings so that a mismatch prints readably.
std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(SpreadsheetReportTest, IsTheCommandsCsvBehindAByteOrderMark) {
  // Names a spreadsheet must keep whole: Chinese, a comma, a quote, a line break, bytes that are
  // not UTF-8; and every kind of result, one row never started.
  const std::vector<batch::RunRow> rows = {
      {"/图片/春节 全家福.jpg", "/输出/春节 全家福.jpg.jpg"},
      {"/in/a,b.bmp", "/out/a,b.bmp.jpg"},
      {"/in/say \"hi\".png", "/out/say \"hi\".png.jpg"},
      {"/in/line\nbreak.jpg", "/out/line\nbreak.jpg.jpg"},
      {"/in/\xFF\xFE.gif", "/out/\xFF\xFE.gif.jpg"},
      {"/in/late.tif", "/out/late.tif.jpg"},
  };
  // Five results for six rows: the sixth row, with no result, must be reported as never started.
  const std::vector<batch::RowResult> results = {engine::Success, engine::FormatNotRecognised,
                                                 engine::SourceMissing, engine::WriteFailed,
                                                 engine::BadArgument};
  // The saved form must be the UTF-8 byte-order mark EF BB BF followed by exactly CsvReport's
  // text, so the CSV itself never differs between the command and the file.
  const std::string saved = batch::SpreadsheetReport(rows, results);
  ASSERT_GE(saved.size(), 3u);
  EXPECT_EQ(saved.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(saved.substr(3), batch::CsvReport(rows, results));
  // The header is the first line after the mark.
  EXPECT_EQ(saved.substr(3, saved.find('\n') - 3), "source,target,result,reason");
  EXPECT_NE(saved.find("\n/图片/春节 全家福.jpg,/输出/春节 全家福.jpg.jpg,1,converted\n"),
            std::string::npos);
  // A field with a comma, quote or line break is wrapped in quotes with each inner quote doubled;
  // plain fields, Chinese ones too, stay bare.
  EXPECT_NE(saved.find("\n\"/in/a,b.bmp\",\"/out/a,b.bmp.jpg\",-3,"), std::string::npos);
  EXPECT_NE(saved.find("\n\"/in/say \"\"hi\"\".png\","), std::string::npos);
  EXPECT_NE(saved.find("\n\"/in/line\nbreak.jpg\","), std::string::npos);
}

class ReportFileTest : public testsupport::TempDirTest {};

TEST_F(ReportFileTest, WritesTheWholeFileAndReplacesAnEarlierOne) {
  const std::string path = PathIn("报告.csv");
  ASSERT_TRUE(testsupport::WriteFileText(path, "an earlier report"));
  const std::string bytes = std::string("\xEF\xBB\xBF") + "source,target,result,reason\n" +
                            std::string(300000, 'x') + "\n";
  // The earlier report must be replaced byte for byte by the new one, about 300000 bytes long.
  ASSERT_TRUE(batch::WriteReportFile(path, bytes));
  EXPECT_EQ(Text(ReadFileBytes(path)), bytes);
  // Only the report remains, so nothing written on the way to it is left behind.
  EXPECT_EQ(FolderEntries(TempDir()), std::vector<std::string>{"报告.csv"});
}

TEST_F(ReportFileTest, PlacesThatCannotTakeItLeaveEverythingAsItWas) {
  // A folder stands at a name the report would take.
  ASSERT_EQ(mkdir(PathIn("a folder.csv").c_str(), 0755), 0);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"a folder that does not exist", PathIn("gone/report.csv")},
      {"a folder where the file would go", PathIn("a folder.csv")},
      {"no name", PathIn("")},
      {"nothing at all", ""},
  };
  // Each place must fail without creating anything or touching the folder in the way.
  for (const auto& c : cases) {
    EXPECT_FALSE(batch::WriteReportFile(c.path, "source,target,result,reason\n")) << c.name;
  }
  EXPECT_EQ(FolderEntries(TempDir()), std::vector<std::string>{"a folder.csv"});
  EXPECT_TRUE(FolderEntries(PathIn("a folder.csv")).empty());
}

TEST_F(ReportFileTest, FullOrReadOnlyDiskKeepsTheEarlierReportWhole) {
  const std::string earlier = "source,target,result,reason\n/a.jpg,/out/a.jpg.jpg,1,converted\n";
  const std::string large(256 * 1024, 'r');
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "full");
    const std::string folder = PathIn(readOnly ? "read-only" : "full");
    // A 64 KiB file system cannot hold the 256 KiB report, so the write runs out of space; in the
    // read-only pass it cannot start at all.
    testsupport::SmallFileSystem disk(folder, 64 * 1024);
    if (!disk.Mounted()) {
      GTEST_SKIP() << "cannot mount a small file system here";
    }
    ASSERT_TRUE(testsupport::WriteFileText(folder + "/report.csv", earlier));
    if (readOnly) {
      ASSERT_TRUE(disk.MakeReadOnly());
    }
    EXPECT_FALSE(batch::WriteReportFile(folder + "/report.csv", large));
    // Either failure must leave the earlier report exactly as it was, with no other file beside
    // it.
    EXPECT_EQ(Text(ReadFileBytes(folder + "/report.csv")), earlier);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"report.csv"});
  }
}

}  // namespace
