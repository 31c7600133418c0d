/*
 * Tests the batch conversion layer in two parts. The first part checks pure functions: target
 * naming, grouping rows by target, each row's outcome given its result and the later rows with the
 * same target, the Chinese and English reason texts, the summary report and the progress texts.
 * The second part runs BatchRun on real files in a temporary folder, using pictures encoded by
 * jpegstraight and the sequence Start then Wait. It compares result codes, outcomes, written bytes
 * and modification times, and expects Spools() to be empty afterwards. Tests that change process
 * state (TMPDIR, the descriptor limit, a refused call) put it back before checking.
 */
#include "batch/batch_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/folder_scan.h"

#include "engine/convert.h"
#include "jpeg_straight.h"
#include "platform/file_times.h"
#include "support/refused_call.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using engine::Reason;
using engine::Variant;

using batch::RowOutcome;
using batch::RunRow;
using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

// One-letter aliases keep the expected result lists short; N is the code a row keeps when the run
// never started it.
constexpr int S = Success, M = SourceMissing, F = FormatNotRecognised, W = WriteFailed,
              B = BadArgument, N = batch::NotStartedResult;

// Each row's source is "/in/<index>", so a report line names its row by index; for example
// Rows({"a","b"}) gives {"/in/0","a"} and {"/in/1","b"}.
std::vector<RunRow> Rows(const std::vector<std::string>& targets) {
  std::vector<RunRow> rows;
  for (size_t i = 0; i < targets.size(); ++i) rows.push_back({"/in/" + std::to_string(i), targets[i]});
  return rows;
}

TEST(TargetPathOfTest, FolderSeparatorNameAndFormat) {
  // The folder, a slash, the source's last path component and the suffix are joined without
  // normalising. A trailing slash on the folder therefore gives a double slash, the source's own
  // folders are dropped, and non-ASCII bytes in names pass through unchanged.
  EXPECT_EQ(batch::TargetPathOf("/out", "/pics/a.bmp", ".jpg"), "/out/a.bmp.jpg");
  EXPECT_EQ(batch::TargetPathOf("/out/", "/pics/a.bmp", ".jpg"), "/out//a.bmp.jpg");
  EXPECT_EQ(batch::TargetPathOf("/out", "/pics/sub/c.gif", ".jpg"), "/out/c.gif.jpg");
  EXPECT_EQ(batch::TargetPathOf("/out", "/\xE5\x9B\xBE/\xE7\x89\x87.jpg", ".jpg"),
            "/out/\xE7\x89\x87.jpg.jpg");
}

TEST(PlanRunTest, RowsOfOneTargetFormOneGroupInRowOrder) {
  const auto groups = batch::PlanRun(Rows({"a", "b", "a", "c", "b", "a", "A"}));
  // Groups are keyed by the exact target string, so "A" stands apart from "a". Groups come in the
  // order of their first row: a at 0, b at 1, c at 3, A at 6.
  EXPECT_EQ(groups, (std::vector<batch::RowGroup>{{0, 2, 5}, {1, 4}, {3}, {6}}));
  EXPECT_TRUE(batch::PlanRun({}).empty());
}

// One case per list of rows: targets, the result of each row, and the outcome expected for each
// row, all in row order.
struct OutcomeCase {
  const char* name;
  std::vector<std::string> targets;
  std::vector<batch::RowResult> results;
  std::vector<RowOutcome> outcomes;
};
// Lets gtest print a failing case by its name rather than by its vectors.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomesTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomesTest, EachRowAsItsResultAndItsLaterNamesakesSay) {
  EXPECT_EQ(batch::Outcomes(Rows(GetParam().targets), GetParam().results), GetParam().outcomes);
}

using O = RowOutcome;
// Integer codes convert to RowResult implicitly, so this factory-made result can sit among them in
// the braced result lists.
const batch::RowResult T = batch::RowResult::TargetIsSource();
// The rule traced by these cases: a successful row becomes Replaced only when a later row of the
// same target also succeeds. Failures, cancellations and target-is-source rows replace nothing; in
// LaterNamesakeReplaces only the third row keeps its file.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomesTest,
    ::testing::Values(
        OutcomeCase{"EveryCode", {"a", "b", "c", "d", "e", "f", "g"}, {S, M, F, W, B, N, T},
                    {O::Converted, O::NotConverted, O::NotConverted, O::NotConverted,
                     O::NotConverted, O::NotStarted, O::TargetIsSource}},
        // A target left alone replaces nothing.
        OutcomeCase{"TargetIsSourceReplacesNothing", {"a", "a"}, {S, T}, {O::Converted, O::TargetIsSource}},
        OutcomeCase{"LaterNamesakeReplaces", {"a", "a", "a"}, {S, S, S},
                    {O::Replaced, O::Replaced, O::Converted}},
        // A later failure leaves the earlier file where it is.
        OutcomeCase{"LaterFailureKeepsTheEarlierFile", {"a", "a"}, {S, F}, {O::Converted, O::NotConverted}},
        OutcomeCase{"EarlierFailureReplacesNothing", {"a", "b", "a"}, {W, S, S},
                    {O::NotConverted, O::Converted, O::Converted}},
        OutcomeCase{"CancelledBeforeTheLaterRow", {"a", "a"}, {S, N}, {O::Converted, O::NotStarted}}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder scanned twice lists its pictures twice: one picture, converted once, lost to nobody.
TEST(OutcomesTest, ASourceListedTwiceIsOnePicture) {
  // Rows 0 and 2 are the same source into the same target, with a different source between them.
  // The file ends holding row 0's picture again, so only row 1 counts as Replaced.
  const std::vector<RunRow> rows = {{"/in/a", "/out/t"}, {"/in/b", "/out/t"}, {"/in/a", "/out/t"}};
  EXPECT_EQ(batch::Outcomes(rows, {S, S, S}),
            (std::vector<RowOutcome>{RowOutcome::Converted, RowOutcome::Replaced, RowOutcome::Converted}));
  // The same row twice still converts one picture, so neither copy is reported as replaced.
  EXPECT_EQ(batch::Outcomes({rows[0], rows[0]}, {S, S}),
            (std::vector<RowOutcome>{RowOutcome::Converted, RowOutcome::Converted}));
}

// Every reason has its words in both languages, the variant named where there is one.
struct ReasonCase {
  // Case name for gtest, the outcome and result given to both text functions, and the two texts
  // they must return.
  const char* name;
  RowOutcome outcome;
  batch::RowResult result;
  const char* chinese;
  const char* english;
};
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class ReasonWordsTest : public ::testing::TestWithParam<ReasonCase> {};

// ReasonText gives the Chinese words and ReasonWords the English ones for the same outcome and
// result.
TEST_P(ReasonWordsTest, ChineseForTheWindowEnglishForTheReport) {
  EXPECT_EQ(batch::ReasonText(GetParam().outcome, GetParam().result), GetParam().chinese);
  EXPECT_EQ(batch::ReasonWords(GetParam().outcome, GetParam().result), GetParam().english);
}

// Its address goes into a RowResult so the reason text can append the variant's name after the
// general words, as the Variant case expects.
constexpr Variant kTwelveBits{"12 位 JPEG", "12-bit JPEG"};
// Braced pairs such as {F, Reason::Damaged} carry a code with its reason. The last case, {M, {}},
// has no reason and must still yield the words of SourceMissing.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ReasonWordsTest,
    ::testing::Values(
        ReasonCase{"Converted", O::Converted, S, "已转换", "converted"},
        ReasonCase{"Replaced", O::Replaced, S, "被同名的后一张图片覆盖",
                   "replaced by a later file of the same name"},
        ReasonCase{"TargetIsSource", O::TargetIsSource, T, "目标文件是本次转换的原图片",
                   "target is one of the sources"},
        ReasonCase{"Cancelled", O::NotStarted, N, "转换已取消，未转换", "cancelled before it was converted"},
        ReasonCase{"Missing", O::NotConverted, {F, Reason::SourceMissing}, "原图片不存在", "source missing"},
        ReasonCase{"CannotOpen", O::NotConverted, {F, Reason::CannotOpen}, "无法读取原图片",
                   "cannot read the source"},
        ReasonCase{"NoDescriptors", O::NotConverted, {F, Reason::TooManyOpenFiles}, "打开的文件过多",
                   "too many open files"},
        ReasonCase{"NotAPicture", O::NotConverted, {F, Reason::NotThisFormat}, "无法识别的图片格式",
                   "format not recognised"},
        ReasonCase{"Damaged", O::NotConverted, {F, Reason::Damaged}, "图片已损坏", "damaged"},
        ReasonCase{"Variant", O::NotConverted, {F, {Reason::Unsupported, &kTwelveBits}},
                   "不支持的图片类型：12 位 JPEG", "unsupported variant: 12-bit JPEG"},
        ReasonCase{"UnnamedVariant", O::NotConverted, {F, Reason::Unsupported}, "不支持的图片类型",
                   "unsupported variant"},
        ReasonCase{"TooLarge", O::NotConverted, {F, Reason::TooLarge}, "图片太大", "picture too large"},
        ReasonCase{"NoTemporaryRoom", O::NotConverted, {F, Reason::NoTemporaryRoom},
                   "临时文件夹不可用或已满", "temporary folder unusable or full"},
        ReasonCase{"CannotWrite", O::NotConverted, {W, Reason::CannotWrite}, "无法写入目标文件",
                   "cannot write target"},
        ReasonCase{"BadArgument", O::NotConverted, {B, Reason::BadArgument}, "路径无效", "invalid path"},
        ReasonCase{"NameTooLong", O::NotConverted, {W, Reason::NameTooLong}, "目标文件名过长",
                   "target name too long"},
        ReasonCase{"AlreadyConverted", O::AlreadyConverted, batch::RowResult::AlreadyConverted(),
                   "已转换，跳过", "already converted"},
        ReasonCase{"FolderNotMade", O::FolderNotMade, batch::RowResult::FolderNotMade(),
                   "无法创建目标文件夹", "cannot make the target folder"},
        // A failure that came without a reason has the one its code implies.
        ReasonCase{"CodeAlone", O::NotConverted, {M, {}}, "原图片不存在", "source missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// With every row converted and nothing replaced, both the summary line and the detail text stay
// empty.
TEST(MakeReportTest, AnAllGoodRunSaysNothingMore) {
  const auto report = batch::MakeReport(Rows({"a", "b"}), {S, S});
  EXPECT_EQ(report.counts.converted, 2);
  EXPECT_EQ(report.counts.notConverted, 0);
  EXPECT_EQ(report.informative, "");
  EXPECT_EQ(report.details, "");
}

// Trace: targets a,b,a,c,d,e with results S,M,S,F,W,N. Rows 0 and 2 both succeed on target a, so
// converted is 2 and replaced is 1. M, F, W and the cancelled N make notConverted 4. The details
// get five lines: the replaced row 0 plus the four failures.
TEST(MakeReportTest, CountsAndOneLinePerRowNotConvertedOrReplaced) {
  const auto report = batch::MakeReport(Rows({"a", "b", "a", "c", "d", "e"}), {S, M, S, F, W, N});
  EXPECT_EQ(report.counts.converted, 2);
  EXPECT_EQ(report.counts.notConverted, 4);
  EXPECT_EQ(report.counts.replaced, 1);
  EXPECT_EQ(report.informative, "已转换 2 张，4 张未转换");
  EXPECT_EQ(report.details,
            "/in/0：被同名的后一张图片覆盖\n"
            "/in/1：原图片不存在\n"
            "/in/3：无法识别的图片格式\n"
            "/in/4：无法写入目标文件\n"
            "/in/5：转换已取消，未转换");
  // lines holds the same entries as details, with the path and the reason kept apart.
  ASSERT_EQ(report.lines.size(), 5u);
  EXPECT_EQ(report.lines[1].path, "/in/1");
  EXPECT_EQ(report.lines[1].reason, "原图片不存在");
  // A replacement alone is enough for a summary line, even though both rows count as converted.
  EXPECT_EQ(batch::MakeReport(Rows({"a", "a"}), {S, S}).informative, "已转换 2 张，0 张未转换");
}

// Pictures a run before converted are counted apart, and each row says it was left.
TEST(MakeReportTest, PicturesConvertedBeforeAreCountedAndNamed) {
  // Skipped rows go into their own count, not into converted or notConverted, and they add a
  // clause to the summary.
  const batch::RowResult skipped = batch::RowResult::AlreadyConverted();
  const auto report = batch::MakeReport(Rows({"a", "b", "c"}), {skipped, S, skipped});
  EXPECT_EQ(report.counts.converted, 1);
  EXPECT_EQ(report.counts.skipped, 2);
  EXPECT_EQ(report.counts.notConverted, 0);
  EXPECT_EQ(report.informative, "已转换 1 张，0 张未转换，2 张此前已转换，跳过");
  EXPECT_EQ(report.details, "/in/0：已转换，跳过\n/in/2：已转换，跳过");
}

// Folders the scans could not read come first, each once; a picture converted with a word from
// the engine is named though it counts as converted.
TEST(MakeReportTest, UnreadableFoldersAndConversionsWithAWord) {
  // The third argument lists unreadable folders. The duplicate "/in/closed" counts once, so there
  // are 2, and folder lines come first in first-seen order. A success carrying Damaged counts as
  // converted but gets a line; the target-is-source row counts as not converted.
  const auto report = batch::MakeReport(Rows({"a", "b", "c"}), {S, {S, Reason::Damaged}, T},
                                        {"/in/closed", "/in/other", "/in/closed"});
  EXPECT_EQ(report.counts.converted, 2);
  EXPECT_EQ(report.counts.notConverted, 1);
  EXPECT_EQ(report.unreadableFolders, 2);
  EXPECT_EQ(report.informative, "已转换 2 张，1 张未转换，2 个文件夹无法读取");
  EXPECT_EQ(report.details,
            "/in/closed：无法读取的文件夹\n"
            "/in/other：无法读取的文件夹\n"
            "/in/1：图片已损坏\n"
            "/in/2：目标文件是本次转换的原图片");
  // One unreadable folder is enough to add the folder clause even when every row converted.
  EXPECT_EQ(batch::MakeReport(Rows({"a"}), {S}, {"/in/closed"}).informative,
            "已转换 1 张，0 张未转换，1 个文件夹无法读取");
}

// The first line is done over total. The second is the current file, replaced by the cancelling
// note while cancelled and unfinished; once finished, the current name shows again.
TEST(ProgressTextTest, CountsAndTheCurrentFile) {
  batch::RunProgress progress;
  progress.total = 600;
  EXPECT_EQ(batch::RunProgressText(progress), "已转换 0 / 600");
  progress.done = 17;
  progress.current = "照片 1.jpg";
  EXPECT_EQ(batch::RunProgressText(progress), "已转换 17 / 600\n照片 1.jpg");
  progress.cancelled = true;
  EXPECT_EQ(batch::RunProgressText(progress), "已转换 17 / 600\n正在取消…");
  progress.finished = true;
  EXPECT_EQ(batch::RunProgressText(progress), "已转换 17 / 600\n照片 1.jpg");
  // The scan text reports folders searched and pictures found.
  EXPECT_EQ(batch::ScanProgressText(12, 345), "已查找 12 个文件夹，找到 345 张图片");
}

// Real pictures on disk, converted by the pool.
class BatchRunTest : public testsupport::TempDirTest {
 public:
  // in/sub lets a test list two sources with the same file name; out and one receive targets.
  // ASSERT inside SetUp stops the test if a folder cannot be made.
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* folder : {"in", "in/sub", "out", "one"}) {
      ASSERT_EQ(mkdir(PathIn(folder).c_str(), 0755), 0);
    }
  }
  // Writes an encoded picture built from seed under in/ and returns its path. EXPECT is used
  // because ASSERT cannot appear in a function that returns a value.
  std::string Picture(const std::string& name, int seed) {
    const std::string path = PathIn("in/" + name);
    EXPECT_TRUE(WriteFileBytes(path, jpegstraight::Encode(jpegstraight::MakePicture(35 + seed, 39, 3, seed), {})));
    return path;
  }
  // Runs the rows with the given number of workers and checks that the run finished uncancelled
  // with every row counted as done, then returns the per-row results.
  static std::vector<batch::RowResult> Run(const std::vector<RunRow>& rows, int workers) {
    batch::RunSettings settings;
    settings.workers = workers;
    batch::BatchRun run(rows, settings);
    run.Start();
    run.Wait();
    const batch::RunProgress progress = run.Progress();
    EXPECT_TRUE(progress.finished);
    EXPECT_FALSE(progress.cancelled);
    EXPECT_EQ(progress.done, static_cast<int>(rows.size()));
    return run.Results();
  }
  // Names and bytes of every file of a folder, sorted by name.
  std::vector<std::pair<std::string, Bytes>> Contents(const std::string& folder) {
    std::vector<std::pair<std::string, Bytes>> contents;
    for (const std::string& name : FolderEntries(folder)) contents.emplace_back(name, ReadFileBytes(folder + "/" + name));
    // Sorting the pairs makes the comparison independent of the order in which the folder lists
    // its entries.
    std::sort(contents.begin(), contents.end());
    return contents;
  }
};

// Identical rows run once into out with 4 workers and once into one with 1 worker; both folders
// must end byte for byte equal.
TEST_F(BatchRunTest, ManyWorkersLeaveWhatOneLeavesWithEveryResult) {
  std::vector<std::string> sources;
  for (int i = 0; i < 24; ++i) sources.push_back(Picture("p" + std::to_string(i) + ".jpg", i));
  // The same target for two sources (planned names never give one): the later row's picture stays.
  ASSERT_TRUE(WriteFileBytes(PathIn("in/sub/p3.jpg"), jpegstraight::Encode(jpegstraight::MakePicture(50, 20, 3, 99), {})));
  sources.push_back(PathIn("in/sub/p3.jpg"));
  // The text file expects F, the absent in/gone.jpg expects M, and the empty path expects B.
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("in/notes.gif"), "GIF89a but not really"));
  sources.push_back(PathIn("in/notes.gif"));
  sources.push_back(PathIn("in/gone.jpg"));
  sources.push_back("");

  for (const char* folder : {"out", "one"}) {
    std::vector<RunRow> rows;
    for (const std::string& source : sources) {
      // The empty source has no file name to reuse, so its target is named "empty.jpg".
      const std::string name = source.empty() ? "empty" : source.substr(source.rfind('/') + 1);
      rows.push_back({source, PathIn(std::string(folder) + "/" + name + ".jpg")});
    }
    // A target in a folder that does not exist expects W.
    rows.push_back({sources[0], PathIn("missing folder/x.jpg")});
    rows.push_back(rows[1]);  // listed again: the same picture, the same target
    const std::vector<batch::RowResult> results = Run(rows, folder == std::string("out") ? 4 : 1);
    std::vector<int> codes;
    for (const batch::RowResult& result : results) codes.push_back(result.code);
    std::vector<int> expected(24, S);
    // After the 24 pictures come in/sub/p3.jpg S, notes.gif F, gone.jpg M, the empty path B, the
    // missing folder W and the repeated row S.
    expected.insert(expected.end(), {S, F, M, B, W, S});
    EXPECT_EQ(codes, expected) << folder;
    EXPECT_EQ(batch::Outcomes(rows, results)[3], RowOutcome::Replaced);
  }
  EXPECT_EQ(Contents(PathIn("out")), Contents(PathIn("one")));
  // The surviving file must equal a direct ConvertToJpeg of in/sub/p3.jpg, so the later row's
  // picture is the one that stays.
  EXPECT_EQ(ReadFileBytes(PathIn("out/p3.jpg.jpg")), [&] {
    ConvertToJpeg(PathIn("in/sub/p3.jpg").c_str(), PathIn("p3.jpg").c_str(), false, 75, true, 0);
    return ReadFileBytes(PathIn("p3.jpg"));
  }());
  EXPECT_TRUE(Spools().empty());
}

// 400 rows convert one source into distinct targets with 2 workers, giving the test room to cancel
// while rows are still waiting.
TEST_F(BatchRunTest, CancelStartsNoNewRowAndLeavesOnlyWholeFiles) {
  std::vector<RunRow> rows;
  const std::string source = PathIn("in/big.jpg");
  ASSERT_TRUE(WriteFileBytes(source, jpegstraight::Encode(jpegstraight::MakePicture(800, 600, 3, 1), {})));
  for (int i = 0; i < 400; ++i) rows.push_back({source, PathIn("out/" + std::to_string(i) + ".jpg")});
  batch::RunSettings settings;
  settings.workers = 2;
  batch::BatchRun run(rows, settings);
  run.Start();
  while (run.Progress().done < 3) std::this_thread::yield();
  // The loop above spins until three rows are done, so Cancel arrives in the middle of the run.
  run.Cancel();
  run.Wait();
  const batch::RunProgress progress = run.Progress();
  EXPECT_TRUE(progress.finished);
  EXPECT_TRUE(progress.cancelled);
  // At least the three seen rows finished, and the cancel stopped the run before all 400.
  EXPECT_GE(progress.done, 3);
  EXPECT_LT(progress.done, 400);

  int converted = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int result = run.Results()[i].code;
    // Every row either converted or was never started; no row ends in a failure code because of
    // the cancel.
    ASSERT_TRUE(result == S || result == N) << i;
    converted += result == S;
  }
  // done counts only rows that finished converting.
  EXPECT_EQ(converted, progress.done);
  const Bytes whole = ReadFileBytes(PathIn("out/0.jpg"));
  const std::vector<std::string> files = FolderEntries(PathIn("out"));
  // One file per converted row, each equal to out/0.jpg, means no partly written target is left
  // behind.
  EXPECT_EQ(static_cast<int>(files.size()), converted) << "one whole file per converted row, nothing else";
  for (const std::string& name : files) EXPECT_EQ(ReadFileBytes(PathIn("out/" + name)), whole) << name;
  EXPECT_TRUE(Spools().empty());
}

// The scan of a folder run into that same folder: a target that is one of the listed files,
// by its name, a link or another name of the same file, is left as it is.
TEST_F(BatchRunTest, ARunIntoItsOwnSourceFolderLeavesEverySourceByteForByte) {
  // Setup: p.jpg's target p.jpg.jpg is itself a listed picture; s.jpg's target s.jpg.jpg is a
  // symlink to p.jpg; h.jpg's target is a hard link of sub/h.jpg.jpg.
  Picture("p.jpg", 1);
  Picture("p.jpg.jpg", 2);  // the target of p.jpg, and a picture of the list
  Picture("s.jpg", 3);
  ASSERT_EQ(symlink("p.jpg", PathIn("in/s.jpg.jpg").c_str()), 0);  // listed, as a link
  Picture("h.jpg", 4);
  Picture("sub/h.jpg.jpg", 5);
  ASSERT_EQ(link(PathIn("in/sub/h.jpg.jpg").c_str(), PathIn("in/h.jpg.jpg").c_str()), 0);
  std::vector<std::string> listed;
  // ScanFolder appends every picture found under in, sub included, to listed.
  ScanFolder(PathIn("in"), &listed);
  // h.jpg.jpg in the folder is another name of sub/h.jpg.jpg, which is listed under its own.
  listed.erase(std::remove(listed.begin(), listed.end(), PathIn("in/h.jpg.jpg")), listed.end());
  std::vector<RunRow> rows;
  std::vector<std::pair<std::string, Bytes>> before;
  for (const std::string& source : listed) {
    // Every target goes into the same in folder that holds the sources.
    rows.push_back({source, batch::TargetPathOf(PathIn("in"), source, ".jpg")});
    before.emplace_back(source, ReadFileBytes(source));
  }
  const std::vector<batch::RowResult> results = Run(rows, 2);
  const std::vector<RowOutcome> outcomes = batch::Outcomes(rows, results);
  std::map<std::string, RowOutcome> byName;
  // Rows are keyed by file name; after the erase above, the listed names are all different.
  for (size_t row = 0; row < rows.size(); ++row) byName[FileNameOf(rows[row].source)] = outcomes[row];
  // A target that reaches a source by the same name, through a symlink, or through a hard link is
  // each left alone.
  EXPECT_EQ(byName["p.jpg"], RowOutcome::TargetIsSource);
  EXPECT_EQ(byName["s.jpg"], RowOutcome::TargetIsSource);
  EXPECT_EQ(byName["h.jpg"], RowOutcome::TargetIsSource);
  // s.jpg.jpg is read through its link, so it converts p.jpg's picture into s.jpg.jpg.jpg.
  EXPECT_EQ(byName["p.jpg.jpg"], RowOutcome::Converted);  // into p.jpg.jpg.jpg, new
  EXPECT_EQ(byName["s.jpg.jpg"], RowOutcome::Converted);
  for (const auto& source : before) EXPECT_EQ(ReadFileBytes(source.first), source.second) << source.first;
  // readlink returning 5, the length of "p.jpg", shows the link is still a link and was not
  // replaced by a file.
  EXPECT_EQ(readlink(PathIn("in/s.jpg.jpg").c_str(), std::vector<char>(64).data(), 64), 5);
  // The new file must equal a direct conversion of p.jpg.jpg.
  EXPECT_EQ(ReadFileBytes(PathIn("in/p.jpg.jpg.jpg")), [&] {
    ConvertToJpeg(PathIn("in/p.jpg.jpg").c_str(), PathIn("reference.jpg").c_str(), false, 75, true, 0);
    return ReadFileBytes(PathIn("reference.jpg"));
  }());
}

// A run that converts a share of a list protects the pictures of the other shares as well.
TEST_F(BatchRunTest, AShareNeverWritesOverAPictureOfAnotherShare) {
  // theirs is exactly the target that mine's row would write.
  const std::string mine = Picture("a.jpg", 1), theirs = Picture("a.jpg.jpg", 2);
  const Bytes kept = ReadFileBytes(theirs);
  const std::vector<RunRow> rows = {{mine, batch::TargetPathOf(PathIn("in"), mine, ".jpg")}};
  // The third argument lists the sources of the whole list, including theirs, which has no row in
  // this run.
  batch::BatchRun run(rows, {}, {mine, theirs});
  // Prepare runs before IsSource is asked, and IsSource must then know every listed source but not
  // the out folder.
  run.Prepare();
  EXPECT_TRUE(run.IsSource(theirs));
  EXPECT_TRUE(run.IsSource(mine));
  EXPECT_FALSE(run.IsSource(PathIn("out")));
  run.Start();
  run.Wait();
  // The row is marked targetIsSource, and theirs keeps its bytes.
  EXPECT_TRUE(run.Results()[0].targetIsSource);
  EXPECT_EQ(ReadFileBytes(theirs), kept);
}

// Each reason on real files, as the engine finds it and the run keeps it beside the code.
class RealReasonTest;
struct RealReasonCase {
  const char* name;
  // Called with the test so it can make files under its temporary folder.
  std::function<std::string(RealReasonTest*)> source;  // makes the source, gives its path
  // How the test changes the surroundings before the single row runs.
  enum Setting { Plain, NoTemporaryFolder, NoDescriptorsLeft, MissingTargetFolder, TargetIsASource };
  Setting setting;
  // The result code expected for row 0.
  int code;
  const char* chinese;
  const char* english;
};
void PrintTo(const RealReasonCase& c, std::ostream* os) { *os << c.name; }

// A PCX header of 128 bytes: depth, planes, the last column and row, bytes per line.
Bytes PcxHeader(int bits, int planes, int xmax, int ymax, int bytesPerLine) {
  // Every byte the arguments do not set stays zero. The 16-bit fields are stored low byte first,
  // so xmax 34 gives bytes 34 and 0.
  Bytes header(128, 0);
  header[0] = 0x0A;
  header[1] = 5;
  header[2] = 1;
  header[3] = static_cast<uint8_t>(bits);
  header[8] = static_cast<uint8_t>(xmax & 0xFF);
  header[9] = static_cast<uint8_t>(xmax >> 8);
  header[10] = static_cast<uint8_t>(ymax & 0xFF);
  header[11] = static_cast<uint8_t>(ymax >> 8);
  header[65] = static_cast<uint8_t>(planes);
  header[66] = static_cast<uint8_t>(bytesPerLine & 0xFF);
  header[67] = static_cast<uint8_t>(bytesPerLine >> 8);
  return header;
}

// No descriptor is left for this process while it lives; every one is given back at the end.
class NoDescriptorsLeft {
 public:
  // The soft limit is lowered to at most 256 so the loop opening /dev/null ends quickly. It holds
  // every free descriptor until open fails.
  NoDescriptorsLeft() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  // Descriptors are closed before the old limit is restored, so the saved limit never falls below
  // the number still open.
  ~NoDescriptorsLeft() {
    for (const int fd : taken_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// The using-declaration makes PathIn public here, so the source lambdas can call it through the
// pointer they receive.
class RealReasonTest : public BatchRunTest, public ::testing::WithParamInterface<RealReasonCase> {
 public:
  using BatchRunTest::PathIn;
};

TEST_P(RealReasonTest, TheRowSaysWhy) {
  const RealReasonCase& c = GetParam();
  const std::string source = c.source(this);
  std::string folder = PathIn("out");
  // The target folder "gone" is never created, so the write must fail.
  if (c.setting == RealReasonCase::MissingTargetFolder) folder = PathIn("gone");
  if (c.setting == RealReasonCase::TargetIsASource) folder = PathIn("in");
  std::vector<RunRow> rows = {{source, batch::TargetPathOf(folder, source, ".jpg")}};
  // a.jpg.jpg is made a real picture with a row of its own, so row 0's target is another row's
  // source.
  if (c.setting == RealReasonCase::TargetIsASource) {
    Picture(FileNameOf(source) + ".jpg", 9);
    rows.push_back({rows[0].target, rows[0].target + ".jpg"});
  }
  batch::RunSettings settings;
  settings.workers = 1;
  batch::BatchRun run(rows, settings);
  // TMPDIR points at a missing folder only after the run is built and before it starts.
  if (c.setting == RealReasonCase::NoTemporaryFolder) setenv("TMPDIR", PathIn("gone").c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers test memory through a pipe of their own; with no descriptor left they
  // take every object for invalid.
  if (c.setting == RealReasonCase::NoDescriptorsLeft) {
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
  }
#endif
  {
    // Descriptors are held only around Start and Wait, and are given back when the scope ends,
    // before results are read.
    std::unique_ptr<NoDescriptorsLeft> none;
    if (c.setting == RealReasonCase::NoDescriptorsLeft) none = std::make_unique<NoDescriptorsLeft>();
    run.Start();
    run.Wait();
  }
  // Restores TMPDIR to the fixture's folder whatever the case changed.
  setenv("TMPDIR", TempDir().c_str(), 1);
  const batch::RowResult& result = run.Results()[0];
  // The outcome is computed over all rows, because in the TargetIsASource case row 1 matters for
  // row 0.
  const RowOutcome outcome = batch::Outcomes(rows, run.Results())[0];
  EXPECT_EQ(result.code, c.code);
  EXPECT_EQ(batch::ReasonText(outcome, result), c.chinese);
  EXPECT_EQ(batch::ReasonWords(outcome, result), c.english);
  const std::vector<std::string> written = FolderEntries(PathIn("out"));
  // Only a converted row leaves a file in out; the other cases fail or aim their targets
  // elsewhere.
  EXPECT_EQ(written.size(), c.code == S ? 1u : 0u);
  EXPECT_TRUE(Spools().empty());
}

// Several cases share wording but not codes: Gone gives M and DanglingLink gives F, yet both read
// "source missing".
INSTANTIATE_TEST_SUITE_P(
    Rows, RealReasonTest,
    ::testing::Values(
        RealReasonCase{"Converted", [](RealReasonTest* t) { return t->Picture("a.jpg", 1); },
                       RealReasonCase::Plain, S, "已转换", "converted"},
        // A JPEG whose data breaks off still converts, and says so.
        RealReasonCase{"EndsEarly",
                       [](RealReasonTest* t) {
                         std::vector<uint8_t> bytes =
                             jpegstraight::Encode(jpegstraight::MakePicture(35, 39, 3, 1), {});
                         // Cutting the encoded bytes to two thirds leaves the picture unfinished,
                         // and it still converts with code S.
                         bytes.resize(bytes.size() * 2 / 3);
                         EXPECT_TRUE(WriteFileBytes(t->PathIn("in/cut.jpg"), bytes));
                         return t->PathIn("in/cut.jpg");
                       },
                       RealReasonCase::Plain, S, "图片数据不完整，已转换可读部分",
                       "data ends early, the readable part converted"},
        RealReasonCase{"Gone", [](RealReasonTest* t) { return t->PathIn("in/gone.jpg"); },
                       RealReasonCase::Plain, M, "原图片不存在", "source missing"},
        RealReasonCase{"DanglingLink",
                       [](RealReasonTest* t) {
                         // The link points at a name that does not exist.
                         EXPECT_EQ(symlink("nowhere.jpg", t->PathIn("in/dangling.jpg").c_str()), 0);
                         return t->PathIn("in/dangling.jpg");
                       },
                       RealReasonCase::Plain, F, "原图片不存在", "source missing"},
        RealReasonCase{"LinkLoop",
                       [](RealReasonTest* t) {
                         // The link points at itself, so opening it cannot resolve.
                         EXPECT_EQ(symlink("loop.jpg", t->PathIn("in/loop.jpg").c_str()), 0);
                         return t->PathIn("in/loop.jpg");
                       },
                       RealReasonCase::Plain, F, "无法读取原图片", "cannot read the source"},
        RealReasonCase{"NotAPicture",
                       [](RealReasonTest* t) {
                         EXPECT_TRUE(testsupport::WriteFileText(t->PathIn("in/notes.jpg"), "not a picture"));
                         return t->PathIn("in/notes.jpg");
                       },
                       RealReasonCase::Plain, F, "无法识别的图片格式", "format not recognised"},
        RealReasonCase{"Pipe",
                       [](RealReasonTest* t) {
                         // A named pipe with a picture suffix must be reported as not recognised.
                         EXPECT_EQ(mkfifo(t->PathIn("in/pipe.jpg").c_str(), 0600), 0);
                         return t->PathIn("in/pipe.jpg");
                       },
                       RealReasonCase::Plain, F, "无法识别的图片格式", "format not recognised"},
        RealReasonCase{"Damaged",
                       [](RealReasonTest* t) {
                         // A header with zero bytes per line and no pixel data is expected to read
                         // as damaged.
                         EXPECT_TRUE(WriteFileBytes(t->PathIn("in/d.pcx"), PcxHeader(8, 1, 34, 38, 0)));
                         return t->PathIn("in/d.pcx");
                       },
                       RealReasonCase::Plain, F, "图片已损坏", "damaged"},
        RealReasonCase{"Variant",
                       [](RealReasonTest* t) {
                         // A depth of 1 is expected to be reported as an unsupported variant.
                         EXPECT_TRUE(WriteFileBytes(t->PathIn("in/v.pcx"), PcxHeader(1, 1, 34, 38, 6)));
                         return t->PathIn("in/v.pcx");
                       },
                       RealReasonCase::Plain, F, "不支持的图片类型：非 8 位或 24 位的 PCX",
                       "unsupported variant: PCX other than 8 or 24 bits"},
        // 65500 x 65500 pixels claimed by a few hundred bytes.
        RealReasonCase{"TooLarge",
                       [](RealReasonTest* t) {
                         // WithFrameSize rewrites the size the encoded picture claims, leaving its
                         // small data as it is.
                         EXPECT_TRUE(WriteFileBytes(
                             t->PathIn("in/l.jpg"),
                             jpegstraight::WithFrameSize(
                                 jpegstraight::Encode(jpegstraight::MakePicture(35, 39, 3, 1), {}), 65500, 65500)));
                         return t->PathIn("in/l.jpg");
                       },
                       RealReasonCase::Plain, F, "图片太大", "picture too large"},
        RealReasonCase{"NoTemporaryFolder", [](RealReasonTest* t) { return t->Picture("a.jpg", 1); },
                       RealReasonCase::NoTemporaryFolder, F, "临时文件夹不可用或已满",
                       "temporary folder unusable or full"},
        RealReasonCase{"NoDescriptorsLeft", [](RealReasonTest* t) { return t->Picture("a.jpg", 1); },
                       RealReasonCase::NoDescriptorsLeft, F, "打开的文件过多", "too many open files"},
        RealReasonCase{"NoTargetFolder", [](RealReasonTest* t) { return t->Picture("a.jpg", 1); },
                       RealReasonCase::MissingTargetFolder, W, "无法写入目标文件", "cannot write target"},
        RealReasonCase{"NoPath", [](RealReasonTest*) { return std::string(); }, RealReasonCase::Plain, B,
                       "路径无效", "invalid path"},
        RealReasonCase{"TargetIsASource", [](RealReasonTest* t) { return t->Picture("a.jpg", 1); },
                       RealReasonCase::TargetIsASource, W, "目标文件是本次转换的原图片",
                       "target is one of the sources"}),
    [](const auto& info) { return std::string(info.param.name); });

// If the read fails, the result stays {-1, -1}.
platform::FileTime TimeOf(const std::string& path) {
  platform::FileTime time{-1, -1};
  platform::ReadModificationTime(path.c_str(), &time);
  return time;
}

void SetTime(const std::string& path, const platform::FileTime& time) {
  // UTIME_OMIT leaves the access time unchanged while the second entry sets the modification time;
  // flag 0 makes the change follow symlinks.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(time.seconds), time.nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every target takes its source's modification time to the nanosecond, before 1970 and after
// 2038 too, and a source listed through a link gives the time of the picture it leads to.
TEST_F(BatchRunTest, EveryTargetTakesItsSourcesTimeToTheNanosecond) {
  // -31536000 is 365 days before 1970 with the largest nanosecond value; 4102444800 exceeds
  // 2147483647, the top of a signed 32-bit second count.
  const platform::FileTime times[] = {{1234567890, 123456789}, {-31536000, 999999999}, {4102444800, 1}};
  std::vector<RunRow> rows;
  for (size_t i = 0; i < 3; ++i) {
    const std::string source = Picture("t" + std::to_string(i) + ".jpg", static_cast<int>(i));
    SetTime(source, times[i]);
    rows.push_back({source, PathIn("out/t" + std::to_string(i) + ".jpg.jpg")});
  }
  // Row 3 goes through a link to t0.jpg, so i % 3 expects t0's time for it.
  ASSERT_EQ(symlink(rows[0].source.c_str(), PathIn("in/link.jpg").c_str()), 0);
  rows.push_back({PathIn("in/link.jpg"), PathIn("out/link.jpg.jpg")});
  // A target that already exists is replaced and still takes its source's time.
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("out/t1.jpg.jpg"), "an earlier file, replaced"));
  const std::vector<batch::RowResult> results = Run(rows, 2);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(results[i], batch::RowResult(S)) << i;
    EXPECT_EQ(TimeOf(rows[i].target), times[i % 3]) << rows[i].target;
  }
  // A plain conversion with its time kept is not noteworthy, so it gets no report line.
  EXPECT_FALSE(batch::Noteworthy(RowOutcome::Converted, results[0]));
}

// A time that cannot be read or set leaves the picture converted, and its row says what was
// left undone; a failed row says nothing of times.
TEST_F(BatchRunTest, ATimeNotKeptIsSaidBesideTheConversion) {
  struct Case {
    testsupport::RefusedCall refused;
    batch::TimeNote note;
    const char* chinese;
    const char* english;
  };
  // Each case refuses one call: refusing to set a time must give NotSet, and refusing to read one
  // must give SourceUnread.
  const Case cases[] = {
      {testsupport::RefusedCall::SetFileTime, batch::TimeNote::NotSet,
       "已转换，目标文件未能设为原图片的修改时间",
       "converted; the target could not take the source's modification time"},
      {testsupport::RefusedCall::ReadFileTimes, batch::TimeNote::SourceUnread,
       "已转换，未能读取原图片的修改时间", "converted; the source's modification time could not be read"},
  };
  const std::string source = Picture("a.jpg", 1);
  SetTime(source, {1234567890, 5});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    const std::vector<RunRow> rows = {{source, PathIn("out/a.jpg.jpg")}, {PathIn("in/gone.jpg"), PathIn("out/gone.jpg.jpg")}};
    std::vector<batch::RowResult> results;
    // RunWithCallRefused returns false when the refusal cannot be installed, and the test is then
    // skipped.
    if (!testsupport::RunWithCallRefused(c.refused, [&] { results = Run(rows, 1); })) {
      GTEST_SKIP() << "the kernel takes no seccomp filter here";
    }
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].code, S);
    // The conversion still succeeds, with the note stored in the result's time field.
    EXPECT_EQ(results[0].time, c.note);
    EXPECT_TRUE(batch::Noteworthy(RowOutcome::Converted, results[0]));
    EXPECT_EQ(batch::ReasonText(RowOutcome::Converted, results[0]), c.chinese);
    EXPECT_EQ(batch::ReasonWords(RowOutcome::Converted, results[0]), c.english);
    // The refused call leaves the target without the source's time.
    EXPECT_NE(TimeOf(PathIn("out/a.jpg.jpg")), (platform::FileTime{1234567890, 5}));
    // A failed row reports only its failure, with nothing about times.
    EXPECT_EQ(batch::ReasonWords(RowOutcome::NotConverted, results[1]), "source missing");
    const batch::RunReport report = batch::MakeReport(rows, results);
    EXPECT_EQ(report.counts.converted, 1);
    // The report's first line carries the time note even though the row counts as converted.
    EXPECT_EQ(report.lines[0].reason, c.chinese);
  }
}

// With no rows, Start and Wait return a finished run with total 0 and no results.
TEST_F(BatchRunTest, AnEmptyRunIsFinishedAtOnce) {
  batch::BatchRun run({}, {});
  run.Start();
  run.Wait();
  EXPECT_TRUE(run.Progress().finished);
  EXPECT_EQ(run.Progress().total, 0);
  EXPECT_TRUE(run.Results().empty());
}

}  // namespace
