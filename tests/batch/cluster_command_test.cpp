// zephlora-convert as a job scheduler starts it: its own process, the job array's variables, the
// CPUs and the open-file limit it is given, a share killed and redone; real files throughout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/cluster_options.h"
#include "batch/command_line.h"
#include "batch/folder_scan.h"
#include "batch/redo.h"
#include "command_process.h"
#include "engine/convert.h"
#include "engine/corpus_expectations.h"
#include "jpeg_straight.h"
#include "platform/process_resources.h"
#include "platform/make_folders.h"
#include "support/test_support.h"
#include "target_name_cases.h"

namespace {

using commandprocess::Ran;
using commandprocess::Launch;
using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using Bytes = std::vector<uint8_t>;
using Variables = std::vector<std::pair<std::string, std::string>>;

class ClusterCommandTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* folder : {"src", "src/sub", "out"}) Folder(folder);
  }
  void Folder(const std::string& relative) {
    ASSERT_EQ(mkdir(PathIn(relative).c_str(), 0755), 0) << relative;
  }
  void Jpeg(const std::string& relative, int width, int height, uint32_t seed) {
    ASSERT_TRUE(testsupport::WriteFileBytes(
        PathIn(relative), jpegstraight::Encode(jpegstraight::MakePicture(width, height, 3, seed), {})));
  }
  // count small pictures p0.jpg ... in src, and one of the names again in src/sub.
  void Pictures(int count) {
    for (int i = 0; i < count; ++i) Jpeg("src/p" + std::to_string(i) + ".jpg", 20 + i % 17, 13, static_cast<uint32_t>(i));
    Jpeg("src/sub/p3.jpg", 41, 35, 1000);
  }
  Ran Run(const std::vector<std::string>& args, const Launch& setup = {}) {
    return commandprocess::Run(TempDir(), args, setup);
  }
  // The folder that one run of the whole source folder leaves.
  std::map<std::string, Bytes> WholeRun(std::vector<std::string>* sources = nullptr) {
    Folder("whole");
    const Ran whole = Run({"--report", "-", PathIn("src"), PathIn("whole")});
    EXPECT_LE(whole.status, 1) << whole.err;
    if (sources != nullptr) *sources = Sources(whole.out);
    return Contents(PathIn("whole"));
  }
  static std::vector<batch::ReportRow> Rows(const std::string& csv) {
    std::vector<batch::ReportRow> rows;
    std::string error;
    EXPECT_TRUE(batch::ParseReport(csv, &rows, &error)) << error;
    return rows;
  }
  static std::vector<std::string> Sources(const std::string& csv) {
    std::vector<std::string> sources;
    for (const batch::ReportRow& row : Rows(csv)) sources.push_back(row.source);
    return sources;
  }
  static std::map<std::string, Bytes> Contents(const std::string& folder) {
    std::map<std::string, Bytes> contents;
    for (const std::string& name : FolderEntries(folder)) contents[name] = ReadFileBytes(folder + "/" + name);
    return contents;
  }
  static std::string TextOf(const std::string& path) {
    const Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }
  static int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }
};

// The list is the run's: the same files, in the same order, passed over by the same rules.
TEST_F(ClusterCommandTest, ListIsTheRowsOfTheRunInOrder) {
  Folder("src/.cache");
  for (const char* name : {"src/a.jpg", "src/sub/a.jpg", "src/B.JPG", "src/photo.2024.jpg", "src/.cache/h.jpg",
                           "src/k.jpg.orig", "src/g.gif", "src/sub/.hidden.jpg"}) {
    Jpeg(name, 35, 39, 7);
  }
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/broken.png"), "no picture"));
  std::vector<std::string> run;
  WholeRun(&run);
  ASSERT_EQ(run.size(), 6u);

  const Ran list = Run({"--list", PathIn("src")});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(batch::SplitList(list.out, false), run);
  EXPECT_EQ(Lines(list.out), 6);
  std::string nul;
  for (const std::string& source : run) nul += source + '\0';
  EXPECT_EQ(Run({"--list", "-0", PathIn("src"), PathIn("out")}).out, nul);
  EXPECT_TRUE(FolderEntries(PathIn("out")).empty()) << "a list converts nothing";

  // A share's list is that share's rows.
  for (const char* shard : {"1/2", "2/2"}) {
    SCOPED_TRACE(shard);
    const Ran part = Run({"--shard", shard, "--report", "-", PathIn("src"), PathIn("out")});
    EXPECT_EQ(batch::SplitList(Run({"--list", "--shard", shard, PathIn("src")}).out, false), Sources(part.out));
  }
}

// The table of names, run every way the command runs: a scan, the same files through
// --files-from, three shards, a redo of a share's report with the list and one without it. Each
// picture ends in its target of the table, holding its own picture.
TEST_F(ClusterCommandTest, EveryWayOfRunningGivesEachPictureItsNameOfTheTable) {
  using Targets = std::map<std::string, std::string>;  // source: target's name below the folder
  Targets all, scanned;
  std::string list;
  uint32_t seed = 1;
  for (const targetnames::Case& c : targetnames::kCases) {
    for (const targetnames::Picture& picture : c.pictures) {
      // A case a scan cannot list lies outside the scanned library.
      const std::string source = PathIn(std::string(c.scanned ? "lib/" : "listed/") + picture.source);
      ASSERT_TRUE(platform::MakeFolders(source.substr(0, source.rfind('/'))));
      ASSERT_TRUE(testsupport::WriteFileBytes(
          source, jpegstraight::Encode(jpegstraight::MakePicture(20 + static_cast<int>(seed), 13, 3, seed), {})));
      ++seed;
      all[source] = picture.target;
      if (c.scanned) scanned[source] = picture.target;
      list += source + "\n";
    }
  }
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("all.txt"), list));
  // What each target must hold: its source converted alone.
  std::map<std::string, Bytes> whole;
  for (const auto& picture : all) {
    const std::string reference = PathIn("reference.jpg");
    ASSERT_EQ(ConvertToJpeg(picture.first.c_str(), reference.c_str(), false, 75, true, 0), engine::Success);
    whole[picture.second] = ReadFileBytes(reference);
  }
  const auto targetsOf = [this](const std::string& csv, const std::string& folder) {
    Targets targets;
    for (const batch::ReportRow& row : Rows(csv)) {
      EXPECT_EQ(row.target.rfind(folder + "/", 0), 0u) << row.target;
      targets[row.source] = row.target.substr(folder.size() + 1);
    }
    return targets;
  };
  for (const char* folder : {"scan", "list", "shards", "redo", "alone"}) Folder(folder);
  const auto run = [this](std::vector<std::string> args, const std::string& folder) {
    args.push_back(PathIn(folder));
    const Ran ran = Run(args);
    EXPECT_EQ(ran.status, 0) << ran.err;
    return ran.out;
  };

  const std::string scan = run({"--report", "-", PathIn("lib")}, "scan");
  EXPECT_EQ(targetsOf(scan, PathIn("scan")), scanned);
  const std::string listedRun = run({"--files-from", PathIn("all.txt"), "--report", "-"}, "list");
  EXPECT_EQ(targetsOf(listedRun, PathIn("list")), all);
  EXPECT_EQ(Contents(PathIn("list")), whole);

  Targets shares;
  for (int shard = 1; shard <= 3; ++shard) {
    const std::string share = run({"--files-from", PathIn("all.txt"), "--shard", std::to_string(shard) + "/3",
                                   "--report", "-"}, "shards");
    for (const auto& picture : targetsOf(share, PathIn("shards"))) {
      EXPECT_TRUE(shares.insert(picture).second) << picture.first << " in two shares";
    }
  }
  EXPECT_EQ(shares, all);
  EXPECT_EQ(Contents(PathIn("shards")), whole);

  // One share run, the rest redone from its report and the list.
  ASSERT_TRUE(testsupport::WriteFileText(
      PathIn("share2.csv"), run({"--files-from", PathIn("all.txt"), "--shard", "2/3", "--report", "-"}, "redo")));
  run({"--redo", PathIn("share2.csv"), "--files-from", PathIn("all.txt")}, "redo");
  EXPECT_EQ(Contents(PathIn("redo")), whole);

  // A second phone's picture, gone when its share ran: its share's report alone names its
  // numbered target, which the redo keeps though the report knows no other picture of its name.
  const std::string second = PathIn("lib/100APPLE/IMG_0001.JPG");
  ASSERT_EQ(all[second], "IMG_0001.JPG (2).jpg");
  int shard = 1;
  while (!batch::InShard(all[second], shard, 3)) ++shard;
  ASSERT_EQ(rename(second.c_str(), PathIn("away.jpg").c_str()), 0);
  const Ran gone = Run({"--files-from", PathIn("all.txt"), "--shard", std::to_string(shard) + "/3",
                        "--report", PathIn("alone.csv"), PathIn("alone")});
  EXPECT_EQ(gone.status, 1);
  ASSERT_EQ(rename(PathIn("away.jpg").c_str(), second.c_str()), 0);
  const Ran redone = Run({"--redo", PathIn("alone.csv"), "--report", "-", PathIn("alone")});
  EXPECT_EQ(redone.status, 0) << redone.err;
  EXPECT_EQ(targetsOf(redone.out, PathIn("alone")), (Targets{{second, "IMG_0001.JPG (2).jpg"}}));
  EXPECT_EQ(ReadFileBytes(PathIn("alone/IMG_0001.JPG (2).jpg")), whole["IMG_0001.JPG (2).jpg"]);
  if (!batch::InShard("IMG_0001.JPG.jpg", shard, 3)) {
    EXPECT_NE(access(PathIn("alone/IMG_0001.JPG.jpg").c_str(), F_OK), 0) << "not in that share";
  }
}

// A name with a line break would read as two names in a list of lines: -0 lists it, a list of
// lines is refused before anything is written.
TEST_F(ClusterCommandTest, ANameWithALineBreakIsListedWithNulsOnly) {
  Jpeg("src/a.jpg", 35, 39, 1);
  Jpeg("src/line\nbreak.jpg", 35, 39, 2);
  const Ran lines = Run({"--list", PathIn("src")});
  EXPECT_EQ(lines.status, 2);
  EXPECT_EQ(lines.out, "");
  EXPECT_EQ(Lines(lines.err), 1) << lines.err;
  EXPECT_NE(lines.err.find("-0"), std::string::npos) << lines.err;
  const Ran nuls = Run({"--list", "-0", PathIn("src")});
  EXPECT_EQ(nuls.status, 0);
  const std::vector<std::string> listed = batch::SplitList(nuls.out, true);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
            (std::set<std::string>{PathIn("src/a.jpg"), PathIn("src/line\nbreak.jpg")}));
  EXPECT_EQ(listed.size(), 2u);
}

// Every task of an array of any base and step converts its share: together each file once, and
// the folder one run leaves.
TEST_F(ClusterCommandTest, ShardAutoOverArraysOfAnyBaseAndStep) {
  Pictures(24);
  std::vector<std::string> whole;
  const auto expected = WholeRun(&whole);
  struct Array {
    const char* name;
    int min, max, step;
  };
  for (const Array& array : {Array{"zero-based", 0, 3, 1}, Array{"stepped", 1, 7, 3}, Array{"one task", 5, 5, 1}}) {
    SCOPED_TRACE(array.name);
    const std::string out = PathIn(std::string("out-") + array.name);
    Folder(std::string("out-") + array.name);
    std::multiset<std::string> converted;
    for (int id = array.min; id <= array.max; id += array.step) {
      Launch task;
      task.environment = {{"SLURM_ARRAY_TASK_ID", std::to_string(id)},
                          {"SLURM_ARRAY_TASK_MIN", std::to_string(array.min)},
                          {"SLURM_ARRAY_TASK_MAX", std::to_string(array.max)},
                          {"SLURM_ARRAY_TASK_STEP", std::to_string(array.step)},
                          {"SLURM_ARRAY_TASK_COUNT", std::to_string((array.max - array.min) / array.step + 1)}};
      const Ran ran = Run({"--shard", "auto", "--report", "-", PathIn("src"), out}, task);
      ASSERT_EQ(ran.status, 0) << "task " << id << ": " << ran.err;
      for (const std::string& source : Sources(ran.out)) converted.insert(source);
    }
    EXPECT_EQ(converted, std::multiset<std::string>(whole.begin(), whole.end())) << "every file once";
    EXPECT_EQ(Contents(out), expected);
  }
}

TEST_F(ClusterCommandTest, ShardAutoWithVariablesThatMakeNoSenseEndsWithTwo) {
  Pictures(3);
  const Variables array = {{"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "3"}, {"SLURM_ARRAY_TASK_STEP", "1"}};
  struct Case {
    const char* what;
    Variables variables;
    const char* says;
  };
  const Case cases[] = {
      {"outside an array", {}, "SLURM_ARRAY_TASK_ID is not set"},
      {"ID outside MIN..MAX", {{"SLURM_ARRAY_TASK_ID", "4"}}, "outside the array"},
      {"STEP 0", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_STEP", "0"}}, "STEP is 0"},
      {"a list of IDs", {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "2"}}, "has 2 tasks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Launch task;
    if (!c.variables.empty()) task.environment = array;
    for (const auto& variable : c.variables) task.environment.push_back(variable);
    const Ran ran = Run({"--shard", "auto", PathIn("src"), PathIn("out")}, task);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind("zephlora-convert: --shard auto: ", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    EXPECT_EQ(Lines(ran.err), 1) << ran.err;
  }
  EXPECT_TRUE(FolderEntries(PathIn("out")).empty());
}

// Without --jobs the task's CPUs decide (SLURM_CPUS_PER_TASK), else the CPUs the process may run
// on; which number was taken shows in the one line that says it was lowered to the open-file
// limit's one worker. Every picture converts either way.
TEST_F(ClusterCommandTest, JobsFromSlurmCpusPerTaskElseTheAffinityMask) {
  Pictures(6);
  const int cpus = std::min(2, commandprocess::UsableCpus());
  // Standard input, output and error open, room for one worker and a half.
  const long limit = 3 + batch::DescriptorsPerWorker * 3 / 2;
  const auto lowered = [limit](int from) {
    return "zephlora-convert: converting on 1 thread, not " + std::to_string(from) +
           ": the open-file limit (ulimit -n " + std::to_string(limit) + ") leaves room for no more\n";
  };
  const std::string fromCpus = cpus > 1 ? lowered(cpus) : "";
  struct Case {
    const char* what;
    Variables environment;
    std::string err;
  };
  const Case cases[] = {
      {"unset", {}, fromCpus},
      {"empty", {{"SLURM_CPUS_PER_TASK", ""}}, fromCpus},
      {"1", {{"SLURM_CPUS_PER_TASK", "1"}}, ""},
      {"3", {{"SLURM_CPUS_PER_TASK", "3"}}, lowered(3)},
      {"garbage", {{"SLURM_CPUS_PER_TASK", "lots"}},
       "zephlora-convert: SLURM_CPUS_PER_TASK is 'lots', not a number of CPUs from 1 to 1024; "
       "converting on the " + std::to_string(cpus) + " this process may run on\n" + fromCpus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::RemoveTree(PathIn("out"));
    Launch setup;
    setup.environment = c.environment;
    setup.cpus = cpus;
    setup.openFiles = limit;
    const Ran ran = Run({PathIn("src"), PathIn("out"), "--parents"}, setup);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(FolderEntries(PathIn("out")).size(), 7u) << "six pictures and sub/p3.jpg";
  }
}

// Far more workers than the open-file limit allows: lowered, said once, and every picture converts.
TEST_F(ClusterCommandTest, JobsAboveTheOpenFileLimitAreLoweredAndEveryPictureConverts) {
  Jpeg("one.jpg", 35, 39, 5);
  const Bytes picture = ReadFileBytes(PathIn("one.jpg"));
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(testsupport::WriteFileBytes(PathIn("src/p" + std::to_string(i) + ".jpg"), picture));
  Launch setup;
  setup.openFiles = 64;
  const Ran ran = Run({"--jobs", "200", "--report", PathIn("report.csv"), PathIn("src"), PathIn("out")}, setup);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(Lines(ran.err), 1) << ran.err;
  EXPECT_NE(ran.err.find(", not 200: the open-file limit (ulimit -n 64)"), std::string::npos) << ran.err;
  const auto rows = Rows(TextOf(PathIn("report.csv")));
  ASSERT_EQ(rows.size(), 400u);
  for (const batch::ReportRow& row : rows) EXPECT_EQ(row.result, 1) << row.source << ": " << row.reason;
  EXPECT_EQ(FolderEntries(PathIn("out")).size(), 400u);
}

// One worker, with no more descriptors than DescriptorsPerWorker, converts every picture of the
// corpus that a reader claims as it does without a limit: the measure the lowering relies on holds
// for every reader. (A file that every reader refuses holds no more than one probe's descriptor.)
TEST_F(ClusterCommandTest, OneWorkerNeedsNoMoreDescriptorsThanReckoned) {
  SKIP_WITHOUT_CORPUS();
  ASSERT_FALSE(corpus::Expectations().empty());
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  engine::JpegConverter worker;
  // Room for exactly one worker below the limit, whatever this process has open.
  long limit = batch::DescriptorsPerWorker;
  while (limit - platform::OpenDescriptorCount(limit) < batch::DescriptorsPerWorker) ++limit;
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::string target = PathIn("out/one.jpg");
  for (const corpus::Expectation& e : corpus::Expectations()) {
    if (e.reader.empty()) continue;
    SCOPED_TRACE(e.path);
    const std::string source = testsupport::CorpusDir() + "/" + e.path;
    engine::Status why;
    EXPECT_EQ(worker.Convert(source.c_str(), target.c_str(), false, 75, true, 0, &why), e.result);
    EXPECT_EQ(why.Why(), e.reason);
  }
  setrlimit(RLIMIT_NOFILE, &saved);
}

// --parents makes the target folder and those above it, as mkdir -p: with the usual mode, also
// when it is there already or several runs make it at once; a file in the way is refused.
TEST_F(ClusterCommandTest, ParentsMakeTheTargetFolderAsMkdirP) {
  Pictures(3);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("file"), "x"));
  const mode_t mask = umask(022);
  umask(mask);
  struct Case {
    const char* what;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"three levels", PathIn("made/deeper/still"), 0},
      {"there already", PathIn("out"), 0},
      {"a final separator", PathIn("made/slash/"), 0},
      {"doubled separators", PathIn("made//double///folder"), 0},
      {"a file in the way", PathIn("file/below"), 2},
      {"a file at the place", PathIn("file"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran ran = Run({"-p", PathIn("src"), c.target});
    EXPECT_EQ(ran.status, c.status) << ran.err;
    if (c.status != 0) {
      EXPECT_EQ(Lines(ran.err), 1) << ran.err;
      continue;
    }
    struct stat info;
    ASSERT_EQ(stat(c.target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask);
    EXPECT_EQ(FolderEntries(c.target).size(), 4u);
  }
  // Four tasks making the same folders at once all find them.
  std::vector<pid_t> tasks;
  for (int shard = 1; shard <= 4; ++shard) {
    tasks.push_back(commandprocess::Start(TempDir(), {"--parents", "--shard", std::to_string(shard) + "/4",
                                                      PathIn("src"), PathIn("race/a/b/c/d")}));
  }
  for (const pid_t task : tasks) {
    const Ran ran = commandprocess::Finish(TempDir(), task);
    EXPECT_EQ(ran.status, 0) << ran.err;
  }
  EXPECT_EQ(FolderEntries(PathIn("race/a/b/c/d")).size(), 4u);
  EXPECT_EQ(Run({"--list", "-p", PathIn("src"), PathIn("listed/only")}).status, 0);
  EXPECT_NE(access(PathIn("listed").c_str(), F_OK), 0) << "a list makes no folder";
}

// Three shards into one folder: one fails a file, one is killed before it writes its report.
// The reports joined as the README says, then --redo with the same source folder, leave the
// folder one run of the repaired source leaves: the killed share's files, never reported, and
// the failed one into its own target, its namesake's file left as it was.
TEST_F(ClusterCommandTest, RedoConvertsWhatFailedAndWhatAKilledShareNeverReported) {
  Pictures(24);
  for (int i = 0; i < 12; ++i) Jpeg("src/sub/big" + std::to_string(i) + ".jpg", 900, 700, static_cast<uint32_t>(50 + i));
  // p3.jpg fails and is repaired later; src/sub/p3.jpg, converted into p3.jpg (2).jpg, stays done.
  const Bytes p3 = ReadFileBytes(PathIn("src/p3.jpg"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/p3.jpg"), "damaged in transfer"));
  const auto shareOf = [](const std::string& name) {
    for (int shard = 1; shard <= 3; ++shard) {
      if (batch::InShard(name + ".jpg", shard, 3)) return shard;
    }
    return 0;
  };
  const int failing = shareOf("p3.jpg"), killed = failing % 3 + 1;
  for (int shard = 1; shard <= 3; ++shard) {
    const std::vector<std::string> args = {"--shard", std::to_string(shard) + "/3", "--report",
                                           PathIn("report-" + std::to_string(shard) + ".csv"),
                                           PathIn("src"), PathIn("out")};
    if (shard != killed) {
      EXPECT_EQ(Run(args).status, shard == failing ? 1 : 0);
      continue;
    }
    // Killed once its first file is written, or at the latest after ten seconds.
    const size_t before = FolderEntries(PathIn("out")).size();
    const pid_t task = commandprocess::Start(TempDir(), args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FolderEntries(PathIn("out")).size() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(kill(task, SIGKILL), 0);
    commandprocess::Finish(TempDir(), task);
    unlink(PathIn("report-" + std::to_string(shard) + ".csv").c_str());  // had it been in time
  }
  ASSERT_TRUE(testsupport::WriteFileBytes(PathIn("src/p3.jpg"), p3));
  const std::string joined = "cd '" + TempDir() + "' && awk 'FNR>1 || NR==1' report-*.csv > all.csv";
  ASSERT_EQ(std::system(joined.c_str()), 0);

  const Ran listed = Run({"--redo", PathIn("all.csv"), "--list", PathIn("src")});
  const Ran redo = Run({"--redo", PathIn("all.csv"), "--report", "-", PathIn("src"), PathIn("out")});
  EXPECT_EQ(redo.status, 0) << redo.err;
  const std::vector<std::string> redone = Sources(redo.out);
  EXPECT_EQ(batch::SplitList(listed.out, false), redone) << "--list says what --redo converts";
  std::set<std::string> expected{PathIn("src/p3.jpg")};
  for (const std::string& source : batch::SplitList(Run({"--list", "--shard", std::to_string(killed) + "/3",
                                                          PathIn("src")}).out, false)) {
    expected.insert(source);
  }
  EXPECT_EQ(std::set<std::string>(redone.begin(), redone.end()), expected);
  EXPECT_EQ(redone.size(), expected.size()) << "each once";
  EXPECT_EQ(Contents(PathIn("out")), WholeRun());
}

TEST_F(ClusterCommandTest, RedoFromAReportThatIsNotOursEndsWithTwo) {
  Pictures(2);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("list.txt"), PathIn("src/p0.jpg") + "\n"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("other.csv"), "file,status\n" + PathIn("src/p0.jpg") + ",failed\n"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("short.csv"), "source,target,result,reason\n" + PathIn("src/p0.jpg") + ",x,-3\n"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"a missing report", {"--redo", PathIn("gone.csv"), PathIn("out")}, "No such file"},
      {"a folder", {"--redo", PathIn("src"), PathIn("out")}, "Is a directory"},
      {"a list of files", {"--redo", PathIn("list.txt"), PathIn("out")}, "not a report of zephlora-convert"},
      {"another CSV", {"--redo", PathIn("other.csv"), PathIn("src"), PathIn("out")}, "header"},
      {"a row cut short", {"--redo", PathIn("short.csv"), PathIn("out")}, "record 2 has 3 fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran ran = Run(c.args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind("zephlora-convert: cannot redo from the report '", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    EXPECT_EQ(Lines(ran.err), 1) << ran.err;
  }
  EXPECT_TRUE(FolderEntries(PathIn("out")).empty());
}

// Rows naming files that are gone are redone like any other and come back with their reason, on
// standard error and in the new report; none is passed over in silence.
TEST_F(ClusterCommandTest, RedoOfFilesThatAreGoneReportsEachWithItsReason) {
  Pictures(2);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/bad.jpg"), "no picture"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/worse.png"), "no picture"));
  const Ran first = Run({"--report", PathIn("report.csv"), PathIn("src"), PathIn("out")});
  ASSERT_EQ(first.status, 1);
  ASSERT_EQ(unlink(PathIn("src/bad.jpg").c_str()), 0);
  const Ran redo = Run({"--redo", "-", "--report", "-", PathIn("out")}, Launch{{}, 0, 0, TextOf(PathIn("report.csv"))});
  EXPECT_EQ(redo.status, 1);
  std::map<std::string, int> results;
  for (const batch::ReportRow& row : Rows(redo.out)) results[row.source] = row.result;
  EXPECT_EQ(results, (std::map<std::string, int>{{PathIn("src/bad.jpg"), engine::SourceMissing},
                                                 {PathIn("src/worse.png"), engine::FormatNotRecognised}}));
  EXPECT_EQ(Lines(redo.err), 2) << redo.err;
  EXPECT_NE(redo.err.find(PathIn("src/bad.jpg")), std::string::npos) << redo.err;
}

}  // namespace
