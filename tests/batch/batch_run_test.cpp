#include "batch/batch_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/convert.h"
#include "jpeg_straight.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using batch::RowOutcome;
using batch::RunRow;
using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

constexpr int S = Success, M = SourceMissing, F = FormatNotRecognised, W = WriteFailed,
              B = BadArgument, N = batch::NotStartedResult;

std::vector<RunRow> Rows(const std::vector<std::string>& targets) {
  std::vector<RunRow> rows;
  for (size_t i = 0; i < targets.size(); ++i) rows.push_back({"/in/" + std::to_string(i), targets[i]});
  return rows;
}

TEST(TargetPathOfTest, FolderSeparatorNameAndFormat) {
  EXPECT_EQ(batch::TargetPathOf("/out", "/pics/a.bmp", ".jpg"), "/out/a.bmp.jpg");
  EXPECT_EQ(batch::TargetPathOf("/out/", "/pics/a.bmp", ".jpg"), "/out//a.bmp.jpg");
  EXPECT_EQ(batch::TargetPathOf("/out", "/pics/sub/c.gif", ".jpg"), "/out/c.gif.jpg");
  EXPECT_EQ(batch::TargetPathOf("/out", "/\xE5\x9B\xBE/\xE7\x89\x87.jpg", ".jpg"),
            "/out/\xE7\x89\x87.jpg.jpg");
}

TEST(PlanRunTest, RowsOfOneTargetFormOneGroupInRowOrder) {
  const auto groups = batch::PlanRun(Rows({"a", "b", "a", "c", "b", "a", "A"}));
  EXPECT_EQ(groups, (std::vector<batch::RowGroup>{{0, 2, 5}, {1, 4}, {3}, {6}}));
  EXPECT_TRUE(batch::PlanRun({}).empty());
}

struct OutcomeCase {
  const char* name;
  std::vector<std::string> targets;
  std::vector<int> results;
  std::vector<RowOutcome> outcomes;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomesTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomesTest, EachRowAsItsResultAndItsLaterNamesakesSay) {
  EXPECT_EQ(batch::Outcomes(Rows(GetParam().targets), GetParam().results), GetParam().outcomes);
}

using O = RowOutcome;
INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomesTest,
    ::testing::Values(
        OutcomeCase{"EveryCode", {"a", "b", "c", "d", "e", "f"}, {S, M, F, W, B, N},
                    {O::Converted, O::SourceMissing, O::NotAPicture, O::CannotWrite, O::BadPath,
                     O::NotStarted}},
        OutcomeCase{"LaterNamesakeReplaces", {"a", "a", "a"}, {S, S, S},
                    {O::Replaced, O::Replaced, O::Converted}},
        // A later failure leaves the earlier file where it is.
        OutcomeCase{"LaterFailureKeepsTheEarlierFile", {"a", "a"}, {S, F}, {O::Converted, O::NotAPicture}},
        OutcomeCase{"EarlierFailureReplacesNothing", {"a", "b", "a"}, {W, S, S},
                    {O::CannotWrite, O::Converted, O::Converted}},
        OutcomeCase{"CancelledBeforeTheLaterRow", {"a", "a"}, {S, N}, {O::Converted, O::NotStarted}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeReportTest, AnAllGoodRunSaysNothingMore) {
  const auto report = batch::MakeReport(Rows({"a", "b"}), {S, S});
  EXPECT_EQ(report.counts.converted, 2);
  EXPECT_EQ(report.counts.notConverted, 0);
  EXPECT_EQ(report.informative, "");
  EXPECT_EQ(report.details, "");
}

TEST(MakeReportTest, CountsAndOneLinePerRowNotConvertedOrReplaced) {
  const auto report = batch::MakeReport(Rows({"a", "b", "a", "c", "d", "e"}), {S, M, S, F, W, N});
  EXPECT_EQ(report.counts.converted, 2);
  EXPECT_EQ(report.counts.notConverted, 4);
  EXPECT_EQ(report.counts.replaced, 1);
  EXPECT_EQ(report.informative, "已转换 2 张，4 张未转换");
  EXPECT_EQ(report.details,
            "/in/0：被同名的后一张图片覆盖\n"
            "/in/1：文件不存在\n"
            "/in/3：无法识别的图片格式\n"
            "/in/4：无法写入目标文件\n"
            "/in/5：转换已取消，未转换");
  EXPECT_EQ(batch::MakeReport(Rows({"a", "a"}), {S, S}).informative, "已转换 2 张，0 张未转换");
}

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
  EXPECT_EQ(batch::ScanProgressText(12, 345), "已查找 12 个文件夹，找到 345 张图片");
}

// Real pictures on disk, converted by the pool.
class BatchRunTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* folder : {"in", "in/sub", "out", "one"}) {
      ASSERT_EQ(mkdir(PathIn(folder).c_str(), 0755), 0);
    }
  }
  std::string Picture(const std::string& name, int seed) {
    const std::string path = PathIn("in/" + name);
    EXPECT_TRUE(WriteFileBytes(path, jpegstraight::Encode(jpegstraight::MakePicture(35 + seed, 39, 3, seed), {})));
    return path;
  }
  static std::vector<int> Run(const std::vector<RunRow>& rows, int workers) {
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
    std::sort(contents.begin(), contents.end());
    return contents;
  }
};

TEST_F(BatchRunTest, ManyWorkersLeaveWhatOneLeavesWithEveryResult) {
  std::vector<std::string> sources;
  for (int i = 0; i < 24; ++i) sources.push_back(Picture("p" + std::to_string(i) + ".jpg", i));
  // The same name in two folders: the later row's picture stays.
  ASSERT_TRUE(WriteFileBytes(PathIn("in/sub/p3.jpg"), jpegstraight::Encode(jpegstraight::MakePicture(50, 20, 3, 99), {})));
  sources.push_back(PathIn("in/sub/p3.jpg"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("in/notes.gif"), "GIF89a but not really"));
  sources.push_back(PathIn("in/notes.gif"));
  sources.push_back(PathIn("in/gone.jpg"));
  sources.push_back("");

  for (const char* folder : {"out", "one"}) {
    std::vector<RunRow> rows;
    for (const std::string& source : sources) {
      const std::string name = source.empty() ? "empty" : source.substr(source.rfind('/') + 1);
      rows.push_back({source, PathIn(std::string(folder) + "/" + name + ".jpg")});
    }
    rows.push_back({sources[0], PathIn("missing folder/x.jpg")});
    const std::vector<int> results = Run(rows, folder == std::string("out") ? 4 : 1);
    std::vector<int> expected(24, S);
    expected.insert(expected.end(), {S, F, M, B, W});
    EXPECT_EQ(results, expected) << folder;
    EXPECT_EQ(batch::Outcomes(rows, results)[3], RowOutcome::Replaced);
  }
  EXPECT_EQ(Contents(PathIn("out")), Contents(PathIn("one")));
  EXPECT_EQ(ReadFileBytes(PathIn("out/p3.jpg.jpg")), [&] {
    ConvertToJpeg(PathIn("in/sub/p3.jpg").c_str(), PathIn("p3.jpg").c_str(), false, 75, true, 0);
    return ReadFileBytes(PathIn("p3.jpg"));
  }());
  EXPECT_TRUE(Spools().empty());
}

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
  run.Cancel();
  run.Wait();
  const batch::RunProgress progress = run.Progress();
  EXPECT_TRUE(progress.finished);
  EXPECT_TRUE(progress.cancelled);
  EXPECT_GE(progress.done, 3);
  EXPECT_LT(progress.done, 400);

  int converted = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int result = run.Results()[i];
    ASSERT_TRUE(result == S || result == N) << i;
    converted += result == S;
  }
  EXPECT_EQ(converted, progress.done);
  const Bytes whole = ReadFileBytes(PathIn("out/0.jpg"));
  const std::vector<std::string> files = FolderEntries(PathIn("out"));
  EXPECT_EQ(static_cast<int>(files.size()), converted) << "one whole file per converted row, nothing else";
  for (const std::string& name : files) EXPECT_EQ(ReadFileBytes(PathIn("out/" + name)), whole) << name;
  EXPECT_TRUE(Spools().empty());
}

TEST_F(BatchRunTest, AnEmptyRunIsFinishedAtOnce) {
  batch::BatchRun run({}, {});
  run.Start();
  run.Wait();
  EXPECT_TRUE(run.Progress().finished);
  EXPECT_EQ(run.Progress().total, 0);
  EXPECT_TRUE(run.Results().empty());
}

}  // namespace
