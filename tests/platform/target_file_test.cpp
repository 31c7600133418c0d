#include "platform/target_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using testsupport::WriteFileText;
using Bytes = std::vector<uint8_t>;

class TargetFileTest : public testsupport::TempDirTest {
 protected:
  // Writes text through a TargetFile; commit or abandon at the end.
  bool Write(const std::string& path, const std::string& text, bool commit = true) {
    platform::TargetFile target;
    if (!target.Open(path.c_str())) return false;
    std::fputs(text.c_str(), target.Stream());
    if (!commit) return false;
    return target.Commit();
  }
  mode_t ModeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }
};

TEST_F(TargetFileTest, TheTargetChangesOnlyAtCommit) {
  const std::string path = PathIn("out.jpg");
  ASSERT_TRUE(WriteFileText(path, "earlier"));
  platform::TargetFile target;
  ASSERT_TRUE(target.Open(path.c_str()));
  std::fputs("new", target.Stream());
  std::fflush(target.Stream());
  EXPECT_EQ(ReadFileBytes(path), B("earlier"));
  EXPECT_EQ(FolderEntries(TempDir()), std::vector<std::string>{"out.jpg"}) << "the new file shows";
  ASSERT_TRUE(target.Commit());
  EXPECT_EQ(ReadFileBytes(path), B("new"));
  EXPECT_EQ(target.Stream(), nullptr);

  EXPECT_FALSE(Write(path, "abandoned", false));
  EXPECT_EQ(ReadFileBytes(path), B("new"));
  EXPECT_EQ(FolderEntries(TempDir()), std::vector<std::string>{"out.jpg"});
}

TEST_F(TargetFileTest, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
  const mode_t saved = umask(027);
  EXPECT_TRUE(Write(PathIn("fresh.jpg"), "x"));
  umask(saved);
  EXPECT_EQ(ModeOf(PathIn("fresh.jpg")), 0640u);

  ASSERT_TRUE(WriteFileText(PathIn("kept.jpg"), "earlier"));
  ASSERT_EQ(chmod(PathIn("kept.jpg").c_str(), 0604), 0);
  EXPECT_TRUE(Write(PathIn("kept.jpg"), "x"));
  EXPECT_EQ(ModeOf(PathIn("kept.jpg")), 0604u);
}

// A link at the target name is replaced by the file; what it pointed to is never written.
TEST_F(TargetFileTest, ALinkIsReplacedNotFollowed) {
  ASSERT_TRUE(WriteFileText(PathIn("elsewhere.txt"), "keep"));
  ASSERT_EQ(symlink(PathIn("elsewhere.txt").c_str(), PathIn("out.jpg").c_str()), 0);
  EXPECT_TRUE(Write(PathIn("out.jpg"), "new"));
  struct stat info;
  ASSERT_EQ(lstat(PathIn("out.jpg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ReadFileBytes(PathIn("out.jpg")), B("new"));
  EXPECT_EQ(ReadFileBytes(PathIn("elsewhere.txt")), B("keep"));
}

TEST_F(TargetFileTest, RefusesWhatItMustNotReplace) {
  ASSERT_EQ(mkdir(PathIn("folder.jpg").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(PathIn("pipe.jpg").c_str(), 0600), 0);
  for (const std::string& path : {PathIn("folder.jpg"), PathIn("pipe.jpg"), PathIn("missing/out.jpg"),
                                  PathIn("folder.jpg/"), std::string()}) {
    platform::TargetFile target;
    EXPECT_FALSE(target.Open(path.c_str())) << path;
    EXPECT_EQ(target.Stream(), nullptr);
    EXPECT_FALSE(target.Commit());
  }
  EXPECT_EQ(FolderEntries(PathIn("folder.jpg")), std::vector<std::string>{});
  std::vector<std::string> entries = FolderEntries(TempDir());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"folder.jpg", "pipe.jpg"}));
}

// A relative path lands in the current folder, as the stream functions would have put it.
TEST_F(TargetFileTest, ARelativePathIsInTheCurrentFolder) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(TempDir().c_str()), 0);
  const bool written = Write("plain.jpg", "x");
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadFileBytes(PathIn("plain.jpg")), B("x"));
}

}  // namespace
