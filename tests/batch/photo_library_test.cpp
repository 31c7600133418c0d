// zephlora-convert on a photo library as people keep one: folders within folders with Chinese
// names, the tree kept in the target on request, and runs again over the same library that
// convert only what changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "batch/command_line.h"
#include "batch/redo.h"
#include "command_process.h"
#include "engine/convert.h"
#include "jpeg_straight.h"
#include "platform/file_times.h"
#include "platform/make_folders.h"
#include "support/test_support.h"

namespace {

using commandprocess::Ran;
using testsupport::ReadFileBytes;
using Bytes = std::vector<uint8_t>;

// 相册/2023/春节, 相册/2024, 手机/DCIM/100APPLE
const std::string kAlbum = "\xE7\x9B\xB8\xE5\x86\x8C";
const std::string kSpring = "\xE6\x98\xA5\xE8\x8A\x82";
const std::string kPhone = "\xE6\x89\x8B\xE6\x9C\xBA";

class PhotoLibraryTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(platform::MakeFolders(PathIn("out")));
  }
  // A small picture of its own at lib/relative, folders made as needed.
  void Photo(const std::string& relative, uint32_t seed) {
    const std::string path = PathIn("lib/" + relative);
    ASSERT_TRUE(platform::MakeFolders(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(testsupport::WriteFileBytes(
        path, jpegstraight::Encode(jpegstraight::MakePicture(17 + static_cast<int>(seed % 19), 13, 3, seed), {})));
  }
  Ran Run(const std::vector<std::string>& args) { return commandprocess::Run(TempDir(), args); }
  static std::vector<batch::ReportRow> Rows(const std::string& csv) {
    std::vector<batch::ReportRow> rows;
    std::string error;
    EXPECT_TRUE(batch::ParseReport(csv, &rows, &error)) << error;
    return rows;
  }
  // Every file below folder, by its path below it, with its bytes.
  static std::map<std::string, Bytes> Tree(const std::string& folder, const std::string& below = "") {
    std::map<std::string, Bytes> tree;
    for (const std::string& name : testsupport::FolderEntries(folder)) {
      const std::string path = folder + "/" + name, relative = below + name;
      struct stat info;
      if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        for (auto& entry : Tree(path, relative + "/")) tree.insert(std::move(entry));
      } else {
        tree[relative] = ReadFileBytes(path);
      }
    }
    return tree;
  }
  // What a target must hold: its source converted alone.
  Bytes Converted(const std::string& relative) {
    const std::string reference = PathIn("reference.jpg");
    EXPECT_EQ(ConvertToJpeg(PathIn("lib/" + relative).c_str(), reference.c_str(), false, 75, true, 0),
              engine::Success);
    const Bytes bytes = ReadFileBytes(reference);
    unlink(reference.c_str());
    return bytes;
  }
};

// The folders below the source folder come along, Chinese names and all, and are made as
// needed; numbered names are only needed within one folder. A list of the same files gives the
// same tree, and so do three shares of it.
TEST_F(PhotoLibraryTest, KeepFoldersMirrorsANestedTreeWithChineseNames) {
  const std::vector<std::string> photos = {
      "cover.jpg",
      kAlbum + "/2023/" + kSpring + "/IMG_0001.JPG",
      kAlbum + "/2023/" + kSpring + "/img_0001.jpg",  // one file on a case-blind disk
      kAlbum + "/2024/IMG_0001.JPG",
      kPhone + "/DCIM/100APPLE/IMG_0001.JPG",
      kPhone + "/DCIM/101APPLE/IMG_0001.JPG",
  };
  for (size_t i = 0; i < photos.size(); ++i) Photo(photos[i], static_cast<uint32_t>(i + 1));
  std::map<std::string, Bytes> expected;
  for (const std::string& photo : photos) expected[photo + ".jpg"] = Converted(photo);
  // Of the two case-twins the one the scan lists second (the folder's own order) is (2).
  const std::string springFolder = kAlbum + "/2023/" + kSpring + "/";
  const std::vector<std::string> listed = batch::SplitList(Run({"--list", PathIn("lib")}).out, false);
  ASSERT_EQ(listed.size(), photos.size());
  bool twinSeen = false;
  for (const std::string& path : listed) {
    const std::string relative = path.substr(PathIn("lib/").size());
    if (relative.compare(0, springFolder.size(), springFolder) != 0) continue;
    if (twinSeen) {
      expected.erase(relative + ".jpg");
      expected[relative + " (2).jpg"] = Converted(relative);
    }
    twinSeen = true;
  }

  const Ran scan = Run({"--keep-folders", PathIn("lib"), PathIn("out")});
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(Tree(PathIn("out")), expected);

  std::string list;
  for (const std::string& path : listed) list += path + "\n";
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("list.txt"), list));
  ASSERT_TRUE(platform::MakeFolders(PathIn("fromlist")));
  for (int shard = 1; shard <= 3; ++shard) {
    const Ran share = Run({"--keep-folders", "--files-from", PathIn("list.txt"), "--shard",
                           std::to_string(shard) + "/3", PathIn("fromlist")});
    EXPECT_EQ(share.status, 0) << share.err;
  }
  EXPECT_EQ(Tree(PathIn("fromlist")), expected);

  // Without the option the target folder stays flat, every picture under a name of its own.
  ASSERT_TRUE(platform::MakeFolders(PathIn("flat")));
  EXPECT_EQ(Run({PathIn("lib"), PathIn("flat")}).status, 0);
  EXPECT_EQ(Tree(PathIn("flat")).size(), photos.size());
}

// A folder of the tree that cannot be made (a file stands at its name) fails its own pictures
// with their reason; every other picture converts.
TEST_F(PhotoLibraryTest, AFolderThatCannotBeMadeFailsOnlyItsPictures) {
  Photo("a.jpg", 1);
  Photo(kAlbum + "/b.jpg", 2);
  Photo(kAlbum + "/c.jpg", 3);
  Photo("other/d.jpg", 4);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("out/" + kAlbum), "a file, not a folder"));
  const Ran ran = Run({"--keep-folders", "--report", "-", PathIn("lib"), PathIn("out")});
  EXPECT_EQ(ran.status, 1);
  std::map<std::string, std::string> reasons;
  for (const batch::ReportRow& row : Rows(ran.out)) {
    reasons[row.source.substr(PathIn("lib/").size())] = std::to_string(row.result) + " " + row.reason;
  }
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                         {"a.jpg", "1 converted"},
                         {kAlbum + "/b.jpg", "-4 cannot make the target folder"},
                         {kAlbum + "/c.jpg", "-4 cannot make the target folder"},
                         {"other/d.jpg", "1 converted"}}));
  EXPECT_NE(ran.err.find(kAlbum + "/b.jpg: cannot make the target folder"), std::string::npos) << ran.err;
  EXPECT_EQ(Tree(PathIn("out")).size(), 3u) << "two pictures and the file in the way";
}

platform::FileTime TimeOf(const std::string& path) {
  platform::FileTime time{-1, -1};
  platform::ReadModificationTime(path.c_str(), &time);
  return time;
}

ino_t InodeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A second run with --skip-converted writes nothing; once a source changes, or a target is
// gone, exactly that picture is written again. Its rows say why each was left.
TEST_F(PhotoLibraryTest, SkipConvertedWritesOnlyWhatChanged) {
  const std::vector<std::string> photos = {"a.jpg", kAlbum + "/b.jpg", kAlbum + "/2023/c.jpg",
                                           "d.jpg"};
  for (size_t i = 0; i < photos.size(); ++i) Photo(photos[i], static_cast<uint32_t>(i + 1));
  const std::vector<std::string> args = {"--keep-folders", "--skip-converted", "--report", "-",
                                         PathIn("lib"), PathIn("out")};
  const Ran first = Run(args);
  ASSERT_EQ(first.status, 0) << first.err;
  std::map<std::string, ino_t> inodes;
  for (const std::string& photo : photos) {
    const std::string target = PathIn("out/" + photo + ".jpg");
    EXPECT_EQ(TimeOf(target), TimeOf(PathIn("lib/" + photo))) << photo;
    inodes[photo] = InodeOf(target);
  }

  const Ran second = Run(args);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "") << "nothing to say of pictures converted before";
  for (const batch::ReportRow& row : Rows(second.out)) {
    EXPECT_EQ(row.result, 1) << row.source;
    EXPECT_EQ(row.reason, "already converted") << row.source;
  }
  for (const std::string& photo : photos) {
    EXPECT_EQ(InodeOf(PathIn("out/" + photo + ".jpg")), inodes[photo]) << photo << " written again";
  }

  // One source edited (new content, new time), one target taken away, one target older than
  // its source as a copy without times would leave it.
  Photo(kAlbum + "/b.jpg", 99);
  const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 7}};
  ASSERT_EQ(utimensat(AT_FDCWD, PathIn("lib/" + kAlbum + "/b.jpg").c_str(), later, 0), 0);
  ASSERT_EQ(unlink(PathIn("out/d.jpg.jpg").c_str()), 0);
  const timespec earlier[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, PathIn("out/a.jpg.jpg").c_str(), earlier, 0), 0);
  const Ran third = Run(args);
  EXPECT_EQ(third.status, 0) << third.err;
  std::map<std::string, std::string> reasons;
  for (const batch::ReportRow& row : Rows(third.out)) reasons[row.source.substr(PathIn("lib/").size())] = row.reason;
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"a.jpg", "converted"},
                                                         {kAlbum + "/b.jpg", "converted"},
                                                         {kAlbum + "/2023/c.jpg", "already converted"},
                                                         {"d.jpg", "converted"}}));
  EXPECT_EQ(InodeOf(PathIn("out/" + kAlbum + "/2023/c.jpg.jpg")), inodes[kAlbum + "/2023/c.jpg"]);
  EXPECT_EQ(ReadFileBytes(PathIn("out/" + kAlbum + "/b.jpg.jpg")), Converted(kAlbum + "/b.jpg"));
  EXPECT_EQ(TimeOf(PathIn("out/" + kAlbum + "/b.jpg.jpg")), (platform::FileTime{2000000000, 7}));

  // Without the option a run again replaces its own earlier targets.
  const Ran plain = Run({"--keep-folders", PathIn("lib"), PathIn("out")});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(InodeOf(PathIn("out/" + kAlbum + "/2023/c.jpg.jpg")), inodes[kAlbum + "/2023/c.jpg"]);
}

// A numbered name past the file system's 255 bytes is a reason of its own, and the picture
// with the plain name converts.
TEST_F(PhotoLibraryTest, ANumberedNameTooLongForTheFileSystemGetsAReason) {
  const std::string name = std::string(246, 'n') + ".jpg";  // 250 bytes; the target 254
  Photo(name, 1);
  Photo("second/" + name, 2);
  const Ran ran = Run({"--report", "-", PathIn("lib"), PathIn("out")});
  EXPECT_EQ(ran.status, 1);
  const std::vector<batch::ReportRow> rows = Rows(ran.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].reason, "converted");
  EXPECT_EQ(rows[1].target, PathIn("out/" + name + " (2).jpg"));
  EXPECT_EQ(rows[1].result, engine::WriteFailed);
  EXPECT_EQ(rows[1].reason, "target name too long");
  EXPECT_EQ(testsupport::FolderEntries(PathIn("out")), std::vector<std::string>{name + ".jpg"});
}

}  // namespace
