// Whatever fails, and whenever the process dies, a target name holds either what it held before
// or the whole new file, and the temporary folder is left as it was. Both converters of the
// program are held to it: the engine's (the batch) and the GDI+ stand-in's (the single panel).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/convert.h"
#include "jpeg_straight.h"
#include "single/gdiplus_converter.h"
#include "support/pictures.h"
#include "support/small_file_system.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using testsupport::SmallFileSystem;
using testsupport::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

constexpr int kJpegType = 2;  // the GDI+ encoder type of JPEG
constexpr size_t kTinyDisk = 16 * 1024;
const Bytes kEarlier(3000, 'e');

struct Converter {
  const char* name;
  bool engine;
};
void PrintTo(const Converter& c, std::ostream* os) { *os << c.name; }

class FaultTest : public testsupport::TempDirTest, public ::testing::WithParamInterface<Converter> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!Engine()) testpictures::StartGdiplus();
    ASSERT_EQ(mkdir(PathIn("in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(PathIn("reference").c_str(), 0755), 0);
    source_ = PathIn("in/photo.jpg");
    ASSERT_TRUE(WriteFileBytes(
        source_, jpegstraight::Encode(jpegstraight::MakePicture(401, 297, 3, 5), {})));
    ASSERT_EQ(Convert(source_, PathIn("reference/photo.jpg")), Success);
    whole_ = ReadFileBytes(PathIn("reference/photo.jpg"));
    ASSERT_GT(whole_.size(), kTinyDisk) << "the picture must not fit the tiny disk";
  }

  bool Engine() const { return GetParam().engine; }

  // The engine's ConvertResult; for the GDI+ converter Success or WriteFailed.
  int Convert(const std::string& source, const std::string& target) {
    if (Engine()) return ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0);
    return ConvertWithGdiplus(source, target, kJpegType) ? Success : WriteFailed;
  }

  // The folder holds the target's name alone, with the earlier file or the whole new one; or
  // nothing at all when there was no earlier file and nothing was converted.
  void ExpectEarlierOrWhole(const std::string& folder, const Bytes* earlier) {
    const std::vector<std::string> entries = FolderEntries(folder);
    if (entries.empty()) {
      EXPECT_EQ(earlier, nullptr) << "the earlier file is gone";
      return;
    }
    ASSERT_EQ(entries, std::vector<std::string>{"out.jpg"}) << "something else was left";
    const Bytes bytes = ReadFileBytes(folder + "/out.jpg");
    const bool isEarlier = earlier != nullptr && bytes == *earlier;
    EXPECT_TRUE(isEarlier || bytes == whole_) << "a partial or damaged target of "
                                              << bytes.size() << " bytes";
  }

  std::string source_;
  Bytes whole_;
};

TEST_P(FaultTest, FullTargetDiskKeepsTheEarlierFileAndLeavesNothing) {
  for (const Bytes* earlier : {static_cast<const Bytes*>(nullptr), &kEarlier}) {
    const std::string folder = PathIn(earlier ? "full-earlier" : "full-fresh");
    SmallFileSystem disk(folder, kTinyDisk);
    SKIP_WITHOUT_MOUNT(disk);
    if (earlier != nullptr) {
      ASSERT_TRUE(WriteFileBytes(folder + "/out.jpg", *earlier));
    }
    EXPECT_EQ(Convert(source_, folder + "/out.jpg"), WriteFailed);
    ExpectEarlierOrWhole(folder, earlier);
    EXPECT_EQ(FolderEntries(folder).size(), earlier ? 1u : 0u);
  }
  EXPECT_TRUE(Spools().empty());
}

// Every format of the single panel, so that the sanitizer build sees every coder fail its write.
class SinglePanelFormatsTest : public FaultTest {};

TEST_P(SinglePanelFormatsTest, FullTargetDiskFailsEveryFormatCleanly) {
  const std::string folder = PathIn("full");
  SmallFileSystem disk(folder, kTinyDisk);
  SKIP_WITHOUT_MOUNT(disk);
  ASSERT_TRUE(WriteFileBytes(folder + "/out.jpg", kEarlier));
  for (int type = 1; type <= 5; ++type) {
    EXPECT_FALSE(ConvertWithGdiplus(source_, folder + "/out.jpg", type)) << "type " << type;
    EXPECT_EQ(ReadFileBytes(folder + "/out.jpg"), kEarlier) << "type " << type;
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"out.jpg"}) << "type " << type;
  }
}

TEST_P(FaultTest, ReadOnlyTargetFolderKeepsTheEarlierFile) {
  const std::string folder = PathIn("read-only");
  SmallFileSystem disk(folder, 1 << 20);
  SKIP_WITHOUT_MOUNT(disk);
  ASSERT_TRUE(WriteFileBytes(folder + "/out.jpg", kEarlier));
  ASSERT_TRUE(disk.MakeReadOnly());
  EXPECT_EQ(Convert(source_, folder + "/out.jpg"), WriteFailed);
  EXPECT_EQ(ReadFileBytes(folder + "/out.jpg"), kEarlier);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"out.jpg"});
}

TEST_P(FaultTest, FullTemporaryFolderIsLeftAsItWas) {
  const std::string temporary = PathIn("tmp");
  SmallFileSystem disk(temporary, kTinyDisk);
  SKIP_WITHOUT_MOUNT(disk);
  ASSERT_EQ(mkdir(PathIn("out").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(PathIn("out/out.jpg"), kEarlier));
  setenv("TMPDIR", temporary.c_str(), 1);
  const int result = Convert(source_, PathIn("out/out.jpg"));
  setenv("TMPDIR", TempDir().c_str(), 1);
  // The engine's pixel store finds no room; the GDI+ converter keeps its pixels in memory.
  if (Engine()) {
    EXPECT_EQ(result, FormatNotRecognised);
  }
  ExpectEarlierOrWhole(PathIn("out"), &kEarlier);
  EXPECT_EQ(FolderEntries(temporary), std::vector<std::string>{});
}

TEST_P(FaultTest, SourceGoneSinceTheListingTouchesNothing) {
  ASSERT_EQ(mkdir(PathIn("out").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(PathIn("out/out.jpg"), kEarlier));
  ASSERT_EQ(unlink(source_.c_str()), 0);
  EXPECT_EQ(Convert(source_, PathIn("out/out.jpg")), Engine() ? SourceMissing : WriteFailed);
  EXPECT_EQ(ReadFileBytes(PathIn("out/out.jpg")), kEarlier);
  EXPECT_EQ(FolderEntries(PathIn("out")), std::vector<std::string>{"out.jpg"});
}

// A process of its own converts a large picture and is killed with SIGKILL at moments spread
// over the time one conversion takes: reading, encoding, writing, renaming, done.
TEST_P(FaultTest, KilledAtAnyMomentLeavesNoTrace) {
  const std::string big = PathIn("in/big.jpg");
  ASSERT_TRUE(WriteFileBytes(big, jpegstraight::Encode(jpegstraight::MakePicture(2401, 1799, 3, 9), {})));
  const std::string temporary = PathIn("child-tmp");
  const std::string folder = PathIn("out");
  ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);

  const auto run = [&](const char* times) {
    const pid_t child = fork();
    if (child == 0) {
      setenv("TMPDIR", temporary.c_str(), 1);
      const std::string target = folder + "/out.jpg";
      execl(ZEPHLORA_CONVERT_CHILD, "convert_child", Engine() ? "engine" : "single", big.c_str(),
            target.c_str(), times, static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  };
  // One whole run first: the bytes a finished conversion leaves, and how long it takes.
  const auto start = std::chrono::steady_clock::now();
  const pid_t first = run("1");
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto took = std::chrono::steady_clock::now() - start;
  whole_ = ReadFileBytes(folder + "/out.jpg");

  int earlierLeft = 0, wholeLeft = 0;
  for (double moment : {0.05, 0.25, 0.5, 0.7, 0.85, 0.95, 1.1}) {
    ASSERT_TRUE(WriteFileBytes(folder + "/out.jpg", kEarlier));
    const pid_t child = run("1");
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(took * moment));
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    SCOPED_TRACE("killed at " + std::to_string(moment) + " of a conversion");
    ExpectEarlierOrWhole(folder, &kEarlier);
    EXPECT_EQ(FolderEntries(temporary), std::vector<std::string>{}) << "a store was left";
    (ReadFileBytes(folder + "/out.jpg") == kEarlier ? earlierLeft : wholeLeft)++;
  }
  EXPECT_GT(earlierLeft, 0) << "no kill came before the end";
}

INSTANTIATE_TEST_SUITE_P(Converters, SinglePanelFormatsTest,
                         ::testing::Values(Converter{"SinglePanel", false}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Converters, FaultTest,
                         ::testing::Values(Converter{"Engine", true}, Converter{"SinglePanel", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
