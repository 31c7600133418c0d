/*
 * Checks the cluster helpers of the batch layer: how ShareOfArray turns a job array's Slurm
 * variables into a shard number and a shard count, how DefaultJobs picks the number of workers,
 * how JobsWithinOpenFiles caps it by the open-file limit, and how ParseCommandLine accepts or
 * refuses the cluster options and where it puts the folders. Two parameterised suites run each
 * array shape and each command line as a named case. The other tests are tables of worked numbers
 * and one-line refusals.
 */
#include "batch/cluster_options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "batch/command_line.h"

namespace {

using batch::ArrayVariables;
using batch::Share;

// An array as Slurm describes it to each of its tasks: --array=min-max:step.
struct ArrayCase {
  const char* name;
  int min, max, step;
};
// Lets gtest show a failing case by its name rather than by the bytes of the struct.
void PrintTo(const ArrayCase& c, std::ostream* os) { *os << c.name; }

class ShareOfArrayTest : public ::testing::TestWithParam<ArrayCase> {};

// Every task of the array takes one share of its own, and together they take every name once.
TEST_P(ShareOfArrayTest, EveryTaskOneShareEveryNameOnce) {
  const ArrayCase& array = GetParam();
  const std::string min = std::to_string(array.min), max = std::to_string(array.max),
                    step = std::to_string(array.step);
  // The task count of a plain range: for Stepped, 1..7 with step 3 gives (7-1)/3+1 = 3 tasks, ids
  // 1, 4 and 7.
  const std::string count = std::to_string((array.max - array.min) / array.step + 1);
  std::vector<Share> shares;
  std::set<int> taken;
  for (int id = array.min; id <= array.max; id += array.step) {
    const std::string idText = std::to_string(id);
    // The variables hold only C string pointers, so the std::string locals above must stay alive
    // until ShareOfArray returns.
    ArrayVariables variables{idText.c_str(), min.c_str(), max.c_str(), step.c_str(), count.c_str()};
    Share share;
    std::string error;
    ASSERT_TRUE(batch::ShareOfArray(variables, &share, &error)) << "task " << id << ": " << error;
    // insert returns false in .second when another task already took this shard, which catches two
    // tasks claiming one share.
    EXPECT_TRUE(taken.insert(share.shard).second) << "task " << id << " repeats share " << share.shard;
    shares.push_back(share);
  }
  for (const Share& share : shares) {
    // Every task must agree on the count, or the names would be divided in different ways.
    EXPECT_EQ(share.shards, static_cast<int>(shares.size()));
    EXPECT_GE(share.shard, 1);
    EXPECT_LE(share.shard, share.shards);
  }
  // The names take the form of targets such as "IMG_0.JPG.jpg". InShard's bool adds as 0 or 1, so
  // owners counts the shares that claim each name, and exactly one must.
  for (int i = 0; i < 500; ++i) {
    const std::string name = "IMG_" + std::to_string(i) + ".JPG.jpg";
    int owners = 0;
    for (const Share& share : shares) owners += batch::InShard(name, share.shard, share.shards);
    ASSERT_EQ(owners, 1) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arrays, ShareOfArrayTest,
    ::testing::Values(ArrayCase{"ZeroBased", 0, 3, 1}, ArrayCase{"OneBased", 1, 16, 1},
                      ArrayCase{"Stepped", 1, 7, 3}, ArrayCase{"SteppedFromZero", 0, 30, 10},
                      ArrayCase{"HighBase", 1000, 1004, 2}, ArrayCase{"OneTask", 5, 5, 1},
                      ArrayCase{"OneTaskStepped", 4, 4, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The numbers of a few tasks, read the way the formula says.
TEST(ShareOfArrayTest, ShareIsTheTasksPlaceInTheArray) {
  struct Case {
    const char *id, *min, *max, *step, *count;
    int shard, shards;
  };
  // The shard is the task's place in the range: id 4 of 1-7:3 is (4-1)/3+1 = 2 of 3, and id 9 of
  // 1-10:2 is (9-1)/2+1 = 5 of (10-1)/2+1 = 5. A null COUNT is accepted, so COUNT is optional when
  // the range is given.
  const Case cases[] = {
      {"0", "0", "15", "1", "16", 1, 16},   {"15", "0", "15", "1", "16", 16, 16},
      {"7", "1", "7", "3", "3", 3, 3},      {"4", "1", "7", "3", nullptr, 2, 3},
      {"3", "3", "3", "1", "1", 1, 1},      {"9", "1", "10", "2", "5", 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " of " + c.min + "-" + c.max + ":" + c.step);
    Share share;
    std::string error;
    ASSERT_TRUE(batch::ShareOfArray({c.id, c.min, c.max, c.step, c.count}, &share, &error)) << error;
    EXPECT_EQ(share.shard, c.shard);
    EXPECT_EQ(share.shards, c.shards);
  }
}

// Variables that are missing or make no sense are refused with one line naming the fault,
// never turned into some share.
TEST(ShareOfArrayTest, MissingOrNonsensicalVariablesAreRefused) {
  struct Case {
    const char* what;
    ArrayVariables array;
    const char* says;
  };
  // An empty string counts as unset, just like null. "A list, not a range" has COUNT 3 while 1..8
  // with step 1 would hold 8 tasks, so the variables disagree and are refused.
  const Case cases[] = {
      {"not in an array", {nullptr, nullptr, nullptr, nullptr, nullptr}, "SLURM_ARRAY_TASK_ID is not set"},
      {"empty ID", {"", "0", "3", "1", "4"}, "SLURM_ARRAY_TASK_ID is not set"},
      {"no MIN", {"1", nullptr, "3", "1", "4"}, "SLURM_ARRAY_TASK_MIN is not set"},
      {"no MAX", {"1", "0", "", "1", "4"}, "SLURM_ARRAY_TASK_MAX is not set"},
      {"no STEP", {"1", "0", "3", nullptr, "4"}, "SLURM_ARRAY_TASK_STEP is not set"},
      {"garbage ID", {"1x", "0", "3", "1", "4"}, "'1x', not a whole number"},
      {"negative MIN", {"1", "-1", "3", "1", "4"}, "'-1', not a whole number"},
      {"huge", {"1", "0", "99999999999", "1", "4"}, "not a whole number"},
      {"step 0", {"1", "0", "3", "0", "4"}, "SLURM_ARRAY_TASK_STEP is 0"},
      {"ID below MIN", {"0", "1", "4", "1", "4"}, "outside the array"},
      {"ID above MAX", {"5", "1", "4", "1", "4"}, "outside the array"},
      {"MIN above MAX", {"3", "4", "2", "1", "1"}, "outside the array"},
      {"ID off the step", {"2", "1", "7", "3", "3"}, "off the array's step"},
      {"a list, not a range", {"3", "1", "8", "1", "3"}, "has 3 tasks, not the 8"},
      {"garbage COUNT", {"1", "0", "3", "1", "four"}, "SLURM_ARRAY_TASK_COUNT is 'four'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from a share that cannot be computed from these variables shows that a refusal
    // leaves the output untouched.
    Share share{7, 9};
    std::string error;
    EXPECT_FALSE(batch::ShareOfArray(c.array, &share, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.rfind("--shard auto: ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(share.shard, 7) << "the share is left alone";
  }
}

TEST(DefaultJobsTest, SlurmCpusPerTaskWhenValidElseTheUsableCpus) {
  struct Case {
    const char* value;
    int usable;
    int jobs;
    bool note;
  };
  // Only values from 1 to 1024 are taken. A set but unusable value, such as "0", "1025", " 3" or
  // "2(x3)", falls back to the usable CPUs with a note. Unset or empty falls back silently. With 0
  // usable CPUs the result is still 1.
  const Case cases[] = {
      {nullptr, 2, 2, false}, {"", 2, 2, false},   {"1", 2, 1, false},      {"3", 2, 3, false},
      {"1024", 4, 1024, false}, {"garbage", 2, 2, true}, {"0", 5, 5, true}, {"1025", 2, 2, true},
      {"-3", 2, 2, true},     {" 3", 2, 2, true},   {"2(x3)", 2, 2, true},   {nullptr, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : "'" + std::string(c.value) + "'");
    std::string note;
    EXPECT_EQ(batch::DefaultJobs(c.value, c.usable, &note), c.jobs);
    EXPECT_EQ(!note.empty(), c.note) << note;
    if (c.note) {
      // The note quotes the rejected value and names the count it fell back to.
      EXPECT_NE(note.find(std::string("'") + c.value + "'"), std::string::npos) << note;
      EXPECT_NE(note.find("the " + std::to_string(c.jobs) + " this process"), std::string::npos) << note;
    }
  }
}

// Boundary pairs: the workers that exactly fit, and one descriptor short of one more.
TEST(JobsWithinOpenFilesTest, AsManyAsTheLimitLeavesRoomFor) {
  constexpr int D = batch::DescriptorsPerWorker;
  struct Case {
    int jobs;
    long limit;
    int inUse;
    int fit;
  };
  // With a limit of 10+7*D and 10 descriptors open, 7*D are left, so 7 workers fit. One descriptor
  // fewer gives 6. A limit at or below what is in use still yields 1 worker. A limit of -1 leaves
  // the jobs as asked. Asking for fewer jobs than fit keeps the count asked for.
  const Case cases[] = {
      {200, 10 + 7 * D, 10, 7}, {200, 10 + 7 * D - 1, 10, 6}, {7, 10 + 7 * D, 10, 7},
      {6, 10 + 7 * D, 10, 6},   {200, 10 + D, 10, 1},         {200, 10 + D - 1, 10, 1},
      {200, 5, 10, 1},          {200, -1, 10, 200},           {1, 64, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.jobs) + " jobs, limit " + std::to_string(c.limit) + ", " +
                 std::to_string(c.inUse) + " open");
    EXPECT_EQ(batch::JobsWithinOpenFiles(c.jobs, c.limit, c.inUse), c.fit);
  }
}

struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  // An empty error means the case must be accepted.
  const char* error;  // empty when accepted
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ClusterOptionsParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ClusterOptionsParseTest, AcceptsOrSaysWhy) {
  batch::CommandOptions options;
  std::string error;
  const bool accepted = batch::ParseCommandLine(GetParam().args, &options, &error);
  // A case is accepted exactly when its expected error text is empty.
  EXPECT_EQ(accepted, GetParam().error[0] == 0) << error;
  if (!accepted) {
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterOptionsParseTest,
    ::testing::Values(
        ParseCase{"ShardAuto", {"--shard", "auto", "src", "out"}, ""},
        ParseCase{"ShardAutoInline", {"--shard=auto", "src", "out"}, ""},
        ParseCase{"ShardAutoCapitals", {"--shard", "AUTO", "src", "out"}, "or auto"},
        ParseCase{"ListSourceAlone", {"--list", "src"}, ""},
        ParseCase{"ListWithTarget", {"--list", "-0", "src", "out"}, ""},
        ParseCase{"ListOfAList", {"--list", "--files-from", "l.txt"}, ""},
        ParseCase{"ListNothing", {"--list"}, "SOURCE_FOLDER TARGET_FOLDER"},
        ParseCase{"ListTakesNoValue", {"--list=yes", "src"}, "takes no value"},
        ParseCase{"Parents", {"-p", "src", "out"}, ""},
        ParseCase{"ParentsLong", {"--parents", "src", "out"}, ""},
        ParseCase{"RedoTargetAlone", {"--redo", "r.csv", "out"}, ""},
        ParseCase{"RedoWithSource", {"--redo", "r.csv", "src", "out"}, ""},
        ParseCase{"RedoWithList", {"--redo", "r.csv", "--files-from", "l.txt", "out"}, ""},
        ParseCase{"RedoListed", {"--redo", "r.csv", "--list"}, ""},
        ParseCase{"RedoNoFolder", {"--redo", "r.csv"}, "[SOURCE_FOLDER] TARGET_FOLDER"},
        ParseCase{"RedoThreeFolders", {"--redo", "r.csv", "a", "b", "c"}, "[SOURCE_FOLDER] TARGET_FOLDER"},
        ParseCase{"RedoEmpty", {"--redo=", "out"}, "needs a report"},
        ParseCase{"RedoNoValue", {"out", "--redo"}, "needs a value"},
        ParseCase{"BothFromStandardInput", {"--redo", "-", "--files-from", "-", "out"}, "standard input"},
        ParseCase{"NulWithoutListOrFiles", {"-0", "src", "out"}, "-0 applies"},
        ParseCase{"EmptySourceOfAList", {"--list", ""}, "empty"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClusterOptionsParseTest, FoldersLandWhereTheyBelong) {
  struct Case {
    std::vector<std::string> args;
    const char *source, *target;
  };
  // A folder not given stays empty: --list needs no target, --redo needs no source, and
  // --files-from with --list needs neither.
  const Case cases[] = {
      {{"--list", "/in"}, "/in", ""},
      {{"--list", "/in", "/out"}, "/in", "/out"},
      {{"--redo", "r.csv", "/out"}, "", "/out"},
      {{"--redo", "r.csv", "/in", "/out"}, "/in", "/out"},
      {{"--redo", "r.csv", "--list", "/in"}, "/in", ""},
      {{"--files-from", "l", "--list"}, "", ""},
  };
  for (const Case& c : cases) {
    batch::CommandOptions options;
    std::string error;
    ASSERT_TRUE(batch::ParseCommandLine(c.args, &options, &error)) << error;
    EXPECT_EQ(options.source, c.source);
    EXPECT_EQ(options.target, c.target);
  }
  batch::CommandOptions options;
  std::string error;
  // A later --shard replaces an earlier one, including auto, so shardAuto ends false and the shard
  // is 2.
  ASSERT_TRUE(batch::ParseCommandLine({"--shard", "auto", "--shard", "2/3", "a", "b"}, &options, &error));
  EXPECT_FALSE(options.shardAuto) << "the last --shard holds";
  EXPECT_EQ(options.shard, 2);
}

}  // namespace
