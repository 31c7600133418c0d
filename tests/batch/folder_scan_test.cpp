#include "batch/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "folder_rights.h"
#include "picture_names.h"
#include "support/test_support.h"

using platform::CodePage;
using picturenames::kNames;
using picturenames::NameCase;

namespace {

class PictureNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PictureNameTest, TheExtensionInAnyCaseDecides) {
  EXPECT_EQ(IsPictureName(GetParam().name, GetParam().codePage), GetParam().listed)
      << "name " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, PictureNameTest, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FileNameOfTest, TextAfterTheLastSeparator) {
  EXPECT_EQ(FileNameOf("/pics/sub/a.bmp"), "a.bmp");
  EXPECT_EQ(FileNameOf("/a.bmp"), "a.bmp");
  EXPECT_EQ(FileNameOf("//out//a.bmp"), "a.bmp");
  EXPECT_EQ(FileNameOf("/\xE5\x9B\xBE/\xE7\x89\x87.jpg"), "\xE7\x89\x87.jpg");
  EXPECT_EQ(FileNameOf("a.bmp"), "a.bmp");  // no separator: the whole text
  EXPECT_EQ(FileNameOf("/pics/"), "");
  // The "/" after a 936 lead byte belongs to that character.
  EXPECT_EQ(FileNameOf("/d/\x81/x.jpg", CodePage::Gbk936), "\x81/x.jpg");
  EXPECT_EQ(FileNameOf("/d/\x81/x.jpg", CodePage::Utf8), "x.jpg");
}

class ScanFolderTest : public testsupport::TempDirTest {
 protected:
  void Touch(const std::string& relative) {
    ASSERT_TRUE(testsupport::WriteFileText(PathIn(relative), "x")) << relative;
  }
  void Folder(const std::string& relative) { ASSERT_EQ(mkdir(PathIn(relative).c_str(), 0755), 0); }

  std::vector<std::string> Relative(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(p.substr(TempDir().size()));
    return names;
  }
};

TEST_F(ScanFolderTest, ListsTheNamesOfTheRule) {
  for (const NameCase& c : kNames) {
    if (c.codePage == CodePage::Utf8 && c.name[0] != 0) Touch(c.name);
  }
  Folder("dir.jpg");  // folders never count as pictures
  std::vector<std::string> found;
  ScanFolder(TempDir(), &found);
  std::vector<std::string> expected;
  for (const NameCase& c : kNames) {
    if (c.codePage == CodePage::Utf8 && c.listed) expected.push_back(std::string("/") + c.name);
  }
  auto names = Relative(found);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(ScanFolderTest, FilesOfAFolderComeBeforeItsSubFolders) {
  Folder("sub");
  Touch("sub/s.jpg");
  Folder("sub/deeper");
  Touch("sub/deeper/d.gif");
  Touch("t.jpg");
  Folder(".cache");
  Touch(".cache/c.jpg");
  Folder("shown");  // listed in .hidden, which file managers hide; still entered
  Touch("shown/h.bmp");
  Touch(".hidden");
  ASSERT_TRUE(testsupport::WriteFileText(PathIn(".hidden"), "shown\n"));

  std::vector<std::string> found;
  ScanFolder(TempDir() + "/", &found);  // a folder given with its separator gets no second one
  const auto names = Relative(found);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "/t.jpg");
  const auto s = std::find(names.begin(), names.end(), "/sub/s.jpg");
  const auto d = std::find(names.begin(), names.end(), "/sub/deeper/d.gif");
  ASSERT_NE(s, names.end());
  ASSERT_NE(d, names.end());
  EXPECT_EQ(d, s + 1);  // pre-order: sub's own file, then its sub-folder's
  EXPECT_NE(std::find(names.begin(), names.end(), "/shown/h.bmp"), names.end());
}

TEST_F(ScanFolderTest, LinkCyclesEndAndEachFileComesOnce) {
  Folder("a");
  Touch("a/one.jpg");
  Folder("a/b");
  Touch("a/b/two.jpg");
  ASSERT_EQ(symlink("..", PathIn("a/b/up").c_str()), 0);        // back to a
  ASSERT_EQ(symlink(TempDir().c_str(), PathIn("a/top").c_str()), 0);  // back to the start
  std::vector<std::string> found;
  ScanFolder(TempDir(), &found);
  auto names = Relative(found);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/a/b/two.jpg", "/a/one.jpg"}));
}

// Removes a tree whose paths may be too long to name whole.
void RemoveAt(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* dir = fdopendir(fd)) {
      while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          RemoveAt(fd, entry->d_name);
        }
      }
      closedir(dir);
    } else {
      close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
  } else {
    unlinkat(parent, name, 0);
  }
}

TEST_F(ScanFolderTest, FolderTooDeepToOpenAddsNothingAndTheScanGoesOn) {
  // Even root cannot open a folder whose path is longer than the system takes.
  Folder("deep");
  Touch("deep/top.jpg");
  Folder("z");
  Touch("z/after.jpg");
  const std::string level(200, 'd');
  int fd = open(PathIn("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int depth = 0; depth < 25; ++depth) {  // 5,000 bytes and more below deep/
    ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
    const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = openat(fd, "bottom.jpg", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);

  std::vector<std::string> found;
  ScanFolder(TempDir(), &found);
  auto names = Relative(found);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/deep/top.jpg", "/z/after.jpg"}));
  RemoveAt(AT_FDCWD, PathIn("deep").c_str());
}

// A folder the scan cannot read is named, without changing what is listed; so is a start folder
// that cannot be read or is not there.
TEST_F(ScanFolderTest, FoldersThatCannotBeReadAreNamedAndTheListStaysAsItWas) {
  Touch("a.jpg");
  Folder("closed");
  Touch("closed/inside.jpg");
  Folder("open");
  Touch("open/b.jpg");
  Folder("open/closed too");
  Touch("open/closed too/c.jpg");
  for (const char* closed : {"closed", "open/closed too"}) {
    ASSERT_EQ(chmod(PathIn(closed).c_str(), 0), 0);
  }
  std::vector<std::string> plain, found, unreadable, fromClosed, closedStart, fromMissing, missing;
  {
    testsupport::OrdinaryFolderRights rights;
    ScanFolder(TempDir(), &plain);
    ScanFolder(TempDir(), &found, nullptr, &unreadable);
    ScanFolder(PathIn("closed"), &fromClosed, nullptr, &closedStart);
  }
  ScanFolder(PathIn("missing"), &fromMissing, nullptr, &missing);
  for (const char* closed : {"closed", "open/closed too"}) {
    ASSERT_EQ(chmod(PathIn(closed).c_str(), 0755), 0);
  }
  EXPECT_EQ(found, plain);
  auto names = Relative(found);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/a.jpg", "/open/b.jpg"}));
  auto folders = Relative(unreadable);
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"/closed", "/open/closed too"}));
  EXPECT_TRUE(fromClosed.empty());
  EXPECT_EQ(closedStart, std::vector<std::string>{PathIn("closed")});
  EXPECT_TRUE(fromMissing.empty());
  EXPECT_EQ(missing, std::vector<std::string>{PathIn("missing")});
}

// Through /proc a link reaches real folders under borrowed names, and /sys holds views of the
// kernel: the scan enters neither, from a link or as its start.
TEST_F(ScanFolderTest, PseudoFileSystemsAreNeverEntered) {
  Touch("a.jpg");
  ASSERT_EQ(symlink("/proc", PathIn("proc").c_str()), 0);
  ASSERT_EQ(symlink("/sys", PathIn("sys").c_str()), 0);
  ASSERT_EQ(symlink("/proc/self", PathIn("self").c_str()), 0);
  std::vector<std::string> found;
  ScanProgress progress;
  ScanFolder(TempDir(), &found, &progress);
  EXPECT_EQ(Relative(found), std::vector<std::string>{"/a.jpg"});
  EXPECT_EQ(progress.folders.load(), 1);
  found.clear();
  ScanFolder("/proc", &found);
  ScanFolder("/sys/", &found);
  EXPECT_TRUE(found.empty());
}

// The whole file system, as a cancelled picker gives it: every picture under its own path, the
// one in this process's current folder too, and nothing under /proc.
TEST_F(ScanFolderTest, TheRootListsRealFilesUnderTheirRealPaths) {
  Touch("here.jpg");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(TempDir().c_str()), 0);
  std::vector<std::string> found;
  ScanFolder("", &found);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_NE(std::find(found.begin(), found.end(), PathIn("here.jpg")), found.end());
  for (const std::string& path : found) {
    ASSERT_NE(path.rfind("/proc/", 0), 0u) << path;
    ASSERT_NE(path.rfind("/sys/", 0), 0u) << path;
  }
}

TEST_F(ScanFolderTest, ProgressCountsAndACancelKeepsWhatWasFound) {
  for (int folder = 0; folder < 40; ++folder) {
    const std::string name = "f" + std::to_string(folder);
    Folder(name);
    for (int file = 0; file < 25; ++file) Touch(name + "/p" + std::to_string(file) + ".jpg");
  }
  std::vector<std::string> all;
  ScanProgress counted;
  ScanFolder(TempDir(), &all, &counted);
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(counted.pictures.load(), 1000);
  EXPECT_EQ(counted.folders.load(), 41);

  ScanProgress before;
  before.cancel = true;
  std::vector<std::string> none;
  ScanFolder(TempDir(), &none, &before);
  EXPECT_TRUE(none.empty());

  // Cancelled from another thread part way (unless the scan won the race): what was found is
  // the start of the full list.
  ScanProgress progress;
  std::vector<std::string> some;
  std::thread canceller([&progress] {
    while (progress.pictures.load() < 100) std::this_thread::yield();
    progress.cancel = true;
  });
  ScanFolder(TempDir(), &some, &progress);
  canceller.join();
  EXPECT_GE(some.size(), 100u);
  ASSERT_LE(some.size(), all.size());
  EXPECT_TRUE(std::equal(some.begin(), some.end(), all.begin()));
}

TEST_F(ScanFolderTest, RescansAppendAndMissingFoldersAddNothing) {
  Touch("a.jpg");
  std::vector<std::string> found;
  ScanFolder(TempDir(), &found);
  ScanFolder(TempDir(), &found);
  ScanFolder(PathIn("missing"), &found);
  EXPECT_EQ(Relative(found), (std::vector<std::string>{"/a.jpg", "/a.jpg"}));
}

}  // namespace
