// The headless command run for real: its own process, real files, real signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/folder_scan.h"
#include "engine/convert.h"
#include "engine/formats.h"
#include "jpeg_straight.h"
#include "picture_names.h"
#include "support/metadata_tools.h"
#include "support/pictures.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

struct Ran {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A CSV row of the report: source, target, result, reason (fields may be quoted).
struct ReportRow {
  std::string source, target;
  int result = 0;
  std::string reason;
};

// A small CSV reader: a quoted field may hold commas, line breaks and doubled quotes, so a source
// name with a line break stays one field. It starts with one record of one empty field; a comma
// opens a new field and a newline outside quotes a new record.
std::vector<ReportRow> ParseReport(const std::string& csv) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      // Inside quotes, two quotes in a row stand for one literal quote, and the index skips the
      // second.
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        records.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        records.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\n') {
      records.emplace_back(1);
    } else {
      records.back().back() += c;
    }
  }
  std::vector<ReportRow> rows;
  // Record 0 is the header and is skipped.
  for (size_t i = 1; i < records.size(); ++i) {
    // The final newline leaves a last record of one empty field; this drops it, along with any
    // record not of four fields.
    if (records[i].size() != 4) continue;
    // std::stoi throws on a result field that is not a number, which fails the test.
    rows.push_back({records[i][0], records[i][1], std::stoi(records[i][2]), records[i][3]});
  }
  // rfind at position 0 checks only that the text begins with the header.
  EXPECT_EQ(csv.rfind("source,target,result,reason\n", 0), 0u) << "the header";
  return rows;
}

class CommandTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    testpictures::StartGdiplus();
    // src/sub exists in every test, so a scan always meets one sub-folder; out starts empty, so
    // its listing holds only what a run wrote.
    for (const char* folder : {"src", "src/sub", "out"}) Folder(folder);
  }
  void Folder(const std::string& relative) { ASSERT_EQ(mkdir(PathIn(relative).c_str(), 0755), 0) << relative; }
  void Jpeg(const std::string& relative, int width, int height, uint32_t seed) {
    ASSERT_TRUE(WriteFileBytes(PathIn(relative), jpegstraight::Encode(
                                                     jpegstraight::MakePicture(width, height, 3, seed), {})));
  }
  void Picture(const std::string& relative, const std::string& format) {
    ASSERT_TRUE(testpictures::WritePicture(testpictures::Gradient(35, 39), format, PathIn(relative)));
  }
  // The file the batch panel writes for a source: the engine with the panel's settings.
  Bytes PanelBytes(const std::string& source) {
    const std::string reference = PathIn("reference.jpg");
    // Set beside the call after --quality 90 --grey, the second argument follows --grey and the
    // third --quality: a colour conversion at quality 75.
    EXPECT_EQ(ConvertToJpeg(source.c_str(), reference.c_str(), false, 75, true, 0), Success);
    const Bytes bytes = ReadFileBytes(reference);
    // The reference is removed so it never shows in a folder listing a test compares.
    unlink(reference.c_str());
    return bytes;
  }

  // Starts the command; its standard output and error go to files of the test.
  pid_t Start(const std::vector<std::string>& args, const std::string& input) {
    const std::string inputFile = PathIn("stdin");
    EXPECT_TRUE(testsupport::WriteFileText(inputFile, input));
    // The child rewires its standard streams and replaces itself with the program; the parent gets
    // only the pid and must call Finish to reap it.
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open(inputFile.c_str(), O_RDONLY);
      const int out = open(PathIn("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(PathIn("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // dup2 onto 0, 1 and 2 makes the files the program's standard input, output and error.
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      // argv holds the command's name first, then the arguments as given, then the null end execv
      // needs.
      std::vector<char*> argv{const_cast<char*>("zephlora-convert")};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(ZEPHLORA_CONVERT_PROGRAM, argv.data());
      // _exit rather than exit, so the forked copy of the test runs no exit handlers and flushes
      // none of the parent's buffers; 127 marks a program that could not be started.
      _exit(127);
    }
    return pid;
  }
  Ran Finish(pid_t pid) {
    Ran ran;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A process ended by a signal is reported as 128 + its number, as a shell does, so SIGINT
    // reads as 130.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.out = Text(ReadFileBytes(PathIn("stdout")));
    ran.err = Text(ReadFileBytes(PathIn("stderr")));
    return ran;
  }
  Ran Run(const std::vector<std::string>& args, const std::string& input = "") {
    return Finish(Start(args, input));
  }

  std::map<std::string, Bytes> Contents(const std::string& folder) {
    // Names map to bytes, so two folders compare equal only with the same names and the same
    // contents.
    std::map<std::string, Bytes> contents;
    for (const std::string& name : FolderEntries(folder)) contents[name] = ReadFileBytes(folder + "/" + name);
    return contents;
  }
};

TEST_F(CommandTest, ScanConvertsAsThePanelDoesAndReportsEveryFile) {
  Jpeg("src/a.jpg", 35, 39, 1);
  Jpeg("src/sub/a.jpg", 41, 35, 2);  // same name, listed later: a numbered name of its own
  Picture("src/b.bmp", "BMP");
  Picture("src/c.gif", "GIF");
  Picture("src/D.PNG", "PNG");  // any case of a format the engine reads
  Picture("src/e.jpg.bak", "JPEG");  // not a name the scan lists
  // The target folder is typed with a trailing separator, yet the expected targets below read with
  // one separator; "-" sends the report to standard output.
  const Ran ran = Run({"--report", "-", PathIn("src"), PathIn("out") + "/"});
  EXPECT_EQ(ran.status, 0) << ran.err;

  std::vector<std::string> listed;
  // The library's own scan gives the order and the set the report must match, so a file it skips,
  // such as e.jpg.bak, must have no row.
  ScanFolder(PathIn("src"), &listed);
  const std::vector<ReportRow> report = ParseReport(ran.out);
  ASSERT_EQ(report.size(), listed.size());
  std::map<std::string, ReportRow> bySource;
  for (size_t i = 0; i < report.size(); ++i) {
    EXPECT_EQ(report[i].source, listed[i]) << "in the scan's order";
    bySource[report[i].source] = report[i];
  }
  EXPECT_EQ(bySource[PathIn("src/a.jpg")].result, 1);
  EXPECT_EQ(bySource[PathIn("src/a.jpg")].reason, "converted");
  EXPECT_EQ(bySource[PathIn("src/a.jpg")].target, PathIn("out/a.jpg.jpg"));
  EXPECT_EQ(bySource[PathIn("src/sub/a.jpg")].reason, "converted");
  // src/sub/a.jpg comes after src/a.jpg because a folder's files come before its sub-folders, so
  // it takes the numbered name.
  EXPECT_EQ(bySource[PathIn("src/sub/a.jpg")].target, PathIn("out/a.jpg (2).jpg"));
  EXPECT_EQ(bySource[PathIn("src/b.bmp")].result, 1);
  EXPECT_EQ(bySource[PathIn("src/D.PNG")].result, 1);
  EXPECT_EQ(bySource.count(PathIn("src/e.jpg.bak")), 0u);
  EXPECT_EQ(bySource[PathIn("src/c.gif")].result, 1);
  EXPECT_EQ(bySource[PathIn("src/c.gif")].reason, "converted");

  const auto written = Contents(PathIn("out"));
  // Five targets: four pictures plus the numbered second a.jpg; e.jpg.bak left nothing.
  ASSERT_EQ(written.size(), 5u);
  // Each target must equal, byte for byte, what the engine writes for the same source with the
  // panel's settings.
  EXPECT_EQ(written.at("a.jpg.jpg"), PanelBytes(PathIn("src/a.jpg")));
  EXPECT_EQ(written.at("a.jpg (2).jpg"), PanelBytes(PathIn("src/sub/a.jpg")));
  EXPECT_EQ(written.at("b.bmp.jpg"), PanelBytes(PathIn("src/b.bmp")));
  EXPECT_EQ(written.at("c.gif.jpg"), PanelBytes(PathIn("src/c.gif")));
  EXPECT_EQ(written.at("D.PNG.jpg"), PanelBytes(PathIn("src/D.PNG")));
  EXPECT_EQ(ran.err, "");
  EXPECT_TRUE(Spools().empty());
}

TEST_F(CommandTest, AllConvertedIsExitZeroAndNothingButTheReportOnStandardOutput) {
  Jpeg("src/a.jpg", 35, 39, 1);
  Picture("src/sub/b.bmp", "BMP");
  // With no --report and no terminal, both streams stay empty on success.
  const Ran quiet = Run({PathIn("src"), PathIn("out")});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "") << "no progress off a terminal";
  EXPECT_EQ(FolderEntries(PathIn("out")).size(), 2u);

  const Ran reported = Run({"--report", PathIn("report.csv"), "--quality", "90", "--grey", "-j", "1",
                            PathIn("src"), PathIn("out")});
  EXPECT_EQ(reported.status, 0) << reported.err;
  EXPECT_EQ(reported.out, "");
  const auto rows = ParseReport(Text(ReadFileBytes(PathIn("report.csv"))));
  ASSERT_EQ(rows.size(), 2u);
  // The settings reach the engine.
  ASSERT_EQ(ConvertToJpeg(PathIn("src/a.jpg").c_str(), PathIn("grey.jpg").c_str(), true, 90, true, 0), Success);
  EXPECT_EQ(ReadFileBytes(PathIn("out/a.jpg.jpg")), ReadFileBytes(PathIn("grey.jpg")));

  const Ran help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: zephlora-convert", 0), 0u);
  // The extensions the scan lists by, as the engine's table of formats gives them.
  std::string extensions;
  for (const char* extension : engine::PictureExtensions()) extensions += std::string(" ") + extension;
  // The extensions must appear on a line of their own in the table's order, the line starting with
  // two spaces because each extension carries one before it.
  EXPECT_NE(help.out.find("\n " + extensions + "\n"), std::string::npos) << help.out;
  const Ran version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  // ZEPHLORA_VERSION is a string literal from the build, joined to the others at compile time.
  EXPECT_EQ(version.out, "zephlora-convert " ZEPHLORA_VERSION "\n");
}

// 35 x 39 is 1365 pixels: one fewer allowed refuses the picture, exactly as many converts it.
TEST_F(CommandTest, MaxPixelsSetsTheLimitPictureByPicture) {
  Jpeg("src/a.jpg", 35, 39, 1);
  // 1364 is one below the picture's 1365 pixels, so its one picture is refused, the run ends with
  // 1 and out stays empty.
  const Ran refused = Run({"--max-pixels", "1364", PathIn("src"), PathIn("out")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("a.jpg: picture too large"), std::string::npos) << refused.err;
  EXPECT_TRUE(FolderEntries(PathIn("out")).empty());
  const Ran converted = Run({"--max-pixels", "1365", PathIn("src"), PathIn("out")});
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(FolderEntries(PathIn("out")).size(), 1u);
  EXPECT_TRUE(Spools().empty());
}

// --format, --max-size and --strip-location: targets named with the format's extension, brought
// down to the size, with no location; without a size, a picture larger than WebP holds is listed
// with the limit for its reason and leaves nothing.
TEST_F(CommandTest, FormatSizeAndLocationChoices) {
  SKIP_WITHOUT_EXIFTOOL();
  Jpeg("src/a.jpg", 400, 300, 1);
  // 16384 wide is one more than WebP's 16383 a side, so this picture fits only when brought down
  // by --max-size.
  Jpeg("src/wide.jpg", 16384, 8, 2);
  ASSERT_TRUE(metadatatools::WriteTags(PathIn("src/a.jpg"),
                                       {"-EXIF:Make=Canon", "-EXIF:GPSLatitude=31.2", "-EXIF:GPSLatitudeRef=N"}));
  const Ran small = Run({"--format", "webp", "--max-size", "100", "--strip-location", "--report", "-",
                         PathIn("src"), PathIn("out")});
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(FolderEntries(PathIn("out")).size(), 2u);
  const std::string webp = PathIn("out/a.jpg.webp");
  // 400 x 300 brought to 100 on its longer side gives 100 x 75; the make stays and the latitude is
  // gone.
  EXPECT_EQ(metadatatools::Tags(webp, {"EXIF:Make", "EXIF:GPSLatitude", "RIFF:ImageWidth", "RIFF:ImageHeight"}),
            (std::vector<std::string>{"Canon", "-", "100", "75"}));
  // 16384 x 8 scaled to 100 wide gives a height under one pixel, kept at 1.
  EXPECT_EQ(metadatatools::Tags(PathIn("out/wide.jpg.webp"), {"RIFF:ImageWidth", "RIFF:ImageHeight"}),
            (std::vector<std::string>{"100", "1"}));

  Folder("full");
  // The format name matches in any case; with no --max-size the wide picture cannot be written, so
  // the run ends with 1.
  const Ran full = Run({"--format", "WebP", "--report", "-", PathIn("src"), PathIn("full")});
  EXPECT_EQ(full.status, 1);
  const std::vector<ReportRow> rows = ParseReport(full.out);
  ASSERT_EQ(rows.size(), 2u);
  // The row is picked by source, not position, so the check does not depend on the scan's order of
  // the two.
  const ReportRow& wide = rows[0].source == PathIn("src/wide.jpg") ? rows[0] : rows[1];
  EXPECT_EQ(wide.target, PathIn("full/wide.jpg.webp"));
  EXPECT_EQ(wide.result, WriteFailed);
  EXPECT_EQ(wide.reason, "too large for the target format: WebP holds at most 16383 pixels a side");
  EXPECT_NE(full.err.find("wide.jpg: too large for the target format"), std::string::npos) << full.err;
  EXPECT_EQ(FolderEntries(PathIn("full")), std::vector<std::string>{"a.jpg.webp"});
  EXPECT_TRUE(Spools().empty());
}

// /dev/stdout names wherever standard output goes, here a file: the report goes into it, and
// /dev/stdout stays the link it is.
TEST_F(CommandTest, AReportToDevStdoutLandsWhereStandardOutputGoes) {
  Jpeg("src/a.jpg", 35, 39, 1);
  // /dev/stdout is a link; the report must go through it into the file behind standard output,
  // leaving the link in place.
  const Ran ran = Run({"--report", "/dev/stdout", PathIn("src"), PathIn("out")});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "source,target,result,reason\n" + PathIn("src/a.jpg") + "," +
                         PathIn("out/a.jpg.jpg") + ",1,converted\n");
  struct stat info;
  ASSERT_EQ(lstat("/dev/stdout", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "/dev/stdout was replaced";
}

TEST_F(CommandTest, BadUsageAndFoldersThatCannotBeUsedExitTwoWithOneLine) {
  Jpeg("src/a.jpg", 35, 39, 1);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("file"), "x"));
  const std::string src = PathIn("src"), out = PathIn("out");
  // Each case must be refused before anything converts: an unknown option, a missing value, shards
  // outside 1..3, zero jobs, quality 101, quality 0 with webp, an unsupported format, sizes 0 and
  // 65536, a lone folder, and unusable folders, list or report.
  const std::vector<std::vector<std::string>> cases = {
      {"--fast", src, out},
      {src, out, "--quality"},
      {"--shard", "0/3", src, out},
      {"--shard", "4/3", src, out},
      {"--jobs", "0", src, out},
      {"--quality", "101", src, out},
      {"--quality", "0", "--format", "webp", src, out},
      {"--format", "gif", src, out},
      {"--max-size", "0", src, out},
      {"--max-size", "65536", src, out},
      {src},
      {PathIn("missing"), out},
      {PathIn("file"), out},
      {src, PathIn("missing")},
      {src, PathIn("file")},
      {"--files-from", PathIn("missing.txt"), out},
      {"--report", PathIn("missing/report.csv"), src, out},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    SCOPED_TRACE(line);
    const Ran ran = Run(args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind("zephlora-convert: ", 0), 0u) << ran.err;
    // Exactly one line of error text per case.
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  }
  EXPECT_TRUE(FolderEntries(out).empty());
}

// The scan's name rule, as the command lists a folder: the same table as the scan's own test.
TEST_F(CommandTest, ListsTheNamesOfTheRule) {
  std::vector<std::string> expected;
  for (const picturenames::NameCase& c : picturenames::kNames) {
    // Only names kept as UTF-8 and not empty are written; c.listed says whether the scan must list
    // each one.
    if (c.codePage != platform::CodePage::Utf8 || c.name[0] == 0) continue;
    ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/") + c.name, "x")) << c.name;
    if (c.listed) expected.push_back(PathIn("src/") + c.name);
  }
  // --list with -0 prints the scan's names separated by NUL; both sides are sorted, so only the
  // sets are compared.
  const Ran ran = Run({"--list", "-0", PathIn("src")});
  EXPECT_EQ(ran.status, 0) << ran.err;
  std::vector<std::string> listed;
  std::istringstream out(ran.out);
  for (std::string name; std::getline(out, name, '\0');) listed.push_back(name);
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

TEST_F(CommandTest, ListsFromStandardInputNulSeparatedAndWithWhatIsNoPicture) {
  // A name holding a line break can be given only in a NUL-separated list, since a newline list
  // would split it in two.
  Jpeg("src/line\nbreak.jpg", 35, 39, 1);
  Jpeg("src/plain.jpg", 35, 39, 2);
  const std::string list = PathIn("src/line\nbreak.jpg") + '\0' + PathIn("src/plain.jpg") + '\0';
  // "-" reads the list from standard input and -0 makes NUL its separator.
  const Ran nul = Run({"--files-from", "-", "-0", "--report", "-", PathIn("out")}, list);
  EXPECT_EQ(nul.status, 0) << nul.err;
  const auto rows = ParseReport(nul.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].source, PathIn("src/line\nbreak.jpg"));
  EXPECT_EQ(ReadFileBytes(PathIn("out/line\nbreak.jpg.jpg")), PanelBytes(PathIn("src/line\nbreak.jpg")));

  // Folders, missing files and devices are refused one by one; the rest converts.
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("list.txt"),
                                         PathIn("src/sub") + "\n" + PathIn("src/gone.jpg") + "\n/dev/null\n\n" +
                                             PathIn("src/plain.jpg") + "\n"));
  const Ran mixed = Run({"--files-from", PathIn("list.txt"), "--report", "-", PathIn("out")});
  EXPECT_EQ(mixed.status, 1);
  std::vector<int> results;
  for (const ReportRow& row : ParseReport(mixed.out)) results.push_back(row.result);
  EXPECT_EQ(results, (std::vector<int>{-3, -1, -3, 1}));
  // Three refusals give three lines on standard error; the converted picture adds none.
  EXPECT_EQ(std::count(mixed.err.begin(), mixed.err.end(), '\n'), 3) << mixed.err;
}

// Three shards of one list, run one after another into one folder, leave what one run leaves,
// with every file converted once, and both files of one name in one share.
TEST_F(CommandTest, ThreeShardsMakeOneRun) {
  // Thirty pictures of distinct sizes, plus src/sub/p7.jpg sharing p7.jpg's name, so its numbered
  // name holds only if both land in one share.
  for (int i = 0; i < 30; ++i) Jpeg("src/p" + std::to_string(i) + ".jpg", 20 + i, 17, static_cast<uint32_t>(i));
  Jpeg("src/sub/p7.jpg", 50, 10, 99);
  Folder("whole");
  // One unsharded run into whole is the reference the three shards must rebuild.
  const Ran whole = Run({"--report", "-", PathIn("src"), PathIn("whole")});
  ASSERT_EQ(whole.status, 0) << whole.err;

  std::multiset<std::string> sources;
  std::map<std::string, int> shardOf;
  for (int shard = 1; shard <= 3; ++shard) {
    // Each share runs on its own into the same out folder, one after another.
    const Ran part = Run({"--shard", std::to_string(shard) + "/3", "--report", "-", PathIn("src"), PathIn("out")});
    ASSERT_EQ(part.status, 0) << part.err;
    for (const ReportRow& row : ParseReport(part.out)) {
      sources.insert(row.source);
      // The multiset keeps duplicates, so a source converted by two shares would make it differ
      // from the whole run's set.
      shardOf[row.source] = shard;
    }
  }
  std::multiset<std::string> all;
  for (const ReportRow& row : ParseReport(whole.out)) all.insert(row.source);
  EXPECT_EQ(sources, all) << "every file once";
  // Both p7.jpg must be in one share, so that share's planner sees both and numbers the second.
  EXPECT_EQ(shardOf[PathIn("src/p7.jpg")], shardOf[PathIn("src/sub/p7.jpg")]);
  EXPECT_EQ(Contents(PathIn("out")), Contents(PathIn("whole")));
}

// SIGINT: no new file starts, the files in flight are finished, the report is written and the
// command ends with 130; only whole files are left.
TEST_F(CommandTest, InterruptFinishesWhatIsInFlightAndExits130) {
  // Two hundred copies of a 900 x 700 picture give the run time to be interrupted mid-way.
  Jpeg("one.jpg", 900, 700, 3);
  const Bytes picture = ReadFileBytes(PathIn("one.jpg"));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(WriteFileBytes(PathIn("src/p" + std::to_string(i) + ".jpg"), picture));
  const Bytes whole = PanelBytes(PathIn("one.jpg"));
  const pid_t pid = Start({"--report", PathIn("report.csv"), "-j", "2", PathIn("src"), PathIn("out")}, "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for three targets, or at most 60 seconds, so the signal arrives after the run has
  // started.
  while (FolderEntries(PathIn("out")).size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(kill(pid, SIGINT), 0);
  const Ran ran = Finish(pid);
  EXPECT_EQ(ran.status, 130) << ran.err;

  const auto rows = ParseReport(Text(ReadFileBytes(PathIn("report.csv"))));
  // Every listed source still has a row, whether converted or cancelled.
  ASSERT_EQ(rows.size(), 200u);
  int converted = 0, cancelled = 0;
  for (const ReportRow& row : rows) {
    converted += row.result == 1;
    cancelled += row.result == 0 && row.reason == "cancelled before it was converted";
  }
  EXPECT_GT(cancelled, 0);
  // No other result may appear: each file either finished or never started.
  EXPECT_EQ(converted + cancelled, 200);
  const auto written = Contents(PathIn("out"));
  EXPECT_EQ(static_cast<int>(written.size()), converted) << "nothing but whole targets";
  // Every target must equal the whole conversion of the one picture, so none is left partly
  // written.
  for (const auto& file : written) EXPECT_EQ(file.second, whole) << file.first;
  EXPECT_TRUE(Spools().empty());
}

// GNU parallel fans one list out over several runs, which together leave what one run leaves.
TEST_F(CommandTest, GnuParallelOverFilesFromGivesTheFilesOfOneRun) {
  // A nonzero status from std::system means the parallel tool could not run, and the test is
  // skipped.
  if (std::system("parallel --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is missing";
  for (int i = 0; i < 40; ++i) Jpeg("src/p" + std::to_string(i) + ".jpg", 20 + i, 13, static_cast<uint32_t>(i));
  Folder("whole");
  ASSERT_EQ(Run({PathIn("src"), PathIn("whole")}).status, 0);
  // find lists every file, and parallel --pipe hands blocks of 7 lines to separate runs, each
  // reading its list from "-".
  const std::string command = "find '" + PathIn("src") + "' -type f | parallel --will-cite --pipe -N 7 '" +
                              ZEPHLORA_CONVERT_PROGRAM + "' --quiet --files-from - '" + PathIn("out") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The separate runs together must leave the same names and bytes as the single run into whole.
  EXPECT_EQ(Contents(PathIn("out")), Contents(PathIn("whole")));
}

}  // namespace
