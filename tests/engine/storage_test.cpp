/*
 * Exercises the engine's file-backed and heap buffers and its path helpers against a fresh
 * temporary folder per test. MappedBuffer is checked through its whole life: a named or nameless
 * file created private and zero-filled, written through its mapping, then released with or without
 * deleting the file. It is also checked against refused sizes, prefixes and folders, and against
 * files or links already sitting at its candidate names. The free functions for choosing spool
 * names, testing and deleting paths, measuring streams and editing trailing separators are checked
 * on their edge cases, and PlainBuffer on allocation and freeing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/file_functions.h"
#include "engine/mapped_buffer.h"
#include "engine/plain_buffer.h"
#include "engine/text_buffer.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileText;

class StorageTest : public testsupport::TempDirTest {
 protected:
  // Uses lstat rather than stat, so a symlink reports its own mode and not its target's; a missing
  // path gives 0, so IsLink is false for it.
  static mode_t Mode(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
  }
  static bool IsLink(const std::string& path) { return S_ISLNK(Mode(path)); }
};

TEST_F(StorageTest, MappedBufferLivesInAPrivateZeroFilledFile) {
  MappedBuffer buffer;
  // Allocate returns 1 on success and names the file from the prefix plus the first free number
  // plus ".tmp", so the first spool in an empty folder is PIXSPOOL0.tmp.
  ASSERT_EQ(buffer.Allocate(10, "PIXSPOOL"), 1);
  const std::string path = PathIn("PIXSPOOL0.tmp");
  EXPECT_STREQ(buffer.Path(), path.c_str());
  EXPECT_EQ(buffer.Size(), 10u);
  EXPECT_EQ(Mode(path) & 0777, 0600u);
  EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>(10, 0));

  // The mapping is shared with the file, so after Flush the byte written through View is in the
  // file itself.
  buffer.View()[3] = 0x5A;
  EXPECT_EQ(buffer.Flush(), 1);
  EXPECT_EQ(ReadFileBytes(path)[3], 0x5A);  // shared with the file

  // Release(true) deletes the file and resets the buffer to no view, size 0 and an empty path.
  EXPECT_EQ(buffer.Release(true), 1);
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  EXPECT_EQ(buffer.View(), nullptr);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_STREQ(buffer.Path(), "");
}

TEST_F(StorageTest, ReleaseWithoutDeleteAndDestructionKeepTheFile) {
  {
    MappedBuffer buffer;
    ASSERT_EQ(buffer.Allocate(4, "PIXSPOOL"), 1);
    // Release(false) keeps PIXSPOOL0.tmp on disk, so the next allocation skips it and takes number
    // 1; leaving the block destroys the second buffer, and its file stays too.
    buffer.Release(false);
    MappedBuffer second;
    ASSERT_EQ(second.Allocate(4, "PIXSPOOL"), 1);
    EXPECT_STREQ(second.Path(), PathIn("PIXSPOOL1.tmp").c_str());
  }
  auto left = Spools();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"PIXSPOOL0.tmp", "PIXSPOOL1.tmp"}));
}

TEST_F(StorageTest, AllocateRefusals) {
  MappedBuffer buffer;
  // A zero size and an empty or null prefix are refused with 0.
  EXPECT_EQ(buffer.Allocate(0, "PIXSPOOL"), 0);
  EXPECT_EQ(buffer.Allocate(10, ""), 0);
  EXPECT_EQ(buffer.Allocate(10, nullptr), 0);
  // With TMPDIR naming a folder that does not exist, allocation fails, View stays null and no
  // spool file appears.
  setenv("TMPDIR", PathIn("missing").c_str(), 1);
  EXPECT_EQ(buffer.Allocate(10, "PIXSPOOL"), 0);
  EXPECT_EQ(buffer.View(), nullptr);
  EXPECT_TRUE(Spools().empty());
}

// A store its owner always deletes never shows in the folder: nothing of it can outlive the
// process, however the process ends.
TEST_F(StorageTest, UnnamedStoreHasNoNameInTheFolder) {
  // The planted file takes the name a named allocation would choose first; the nameless store must
  // neither use nor remove it.
  ASSERT_TRUE(WriteFileText(PathIn("PIXSPOOL0.tmp"), "someone else's"));
  MappedBuffer buffer;
  ASSERT_EQ(buffer.AllocateUnnamed(10, "PIXSPOOL"), 1);
  EXPECT_STREQ(buffer.Path(), "");
  EXPECT_EQ(buffer.Size(), 10u);
  EXPECT_EQ(testsupport::FolderEntries(TempDir()), std::vector<std::string>{"PIXSPOOL0.tmp"});
  // The store is reachable only through the path NamelessStorePaths gives, which shows mode 0600,
  // ten zero bytes, and a write through View without any Flush.
  ASSERT_EQ(NamelessStorePaths().size(), 1u);
  struct stat info;
  ASSERT_EQ(stat(NamelessStorePaths()[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileBytes(NamelessStorePaths()[0]), std::vector<uint8_t>(10, 0));
  buffer.View()[9] = 0x5A;
  EXPECT_EQ(ReadFileBytes(NamelessStorePaths()[0])[9], 0x5A);

  EXPECT_EQ(buffer.Release(true), 1);
  EXPECT_TRUE(NamelessStorePaths().empty());
  const auto other = ReadFileBytes(PathIn("PIXSPOOL0.tmp"));
  EXPECT_EQ(std::string(other.begin(), other.end()), "someone else's");

  // A nameless store refuses the same zero size, empty prefix and missing TMPDIR folder as a named
  // one.
  EXPECT_EQ(buffer.AllocateUnnamed(0, "PIXSPOOL"), 0);
  EXPECT_EQ(buffer.AllocateUnnamed(10, ""), 0);
  setenv("TMPDIR", PathIn("missing").c_str(), 1);
  EXPECT_EQ(buffer.AllocateUnnamed(10, "PIXSPOOL"), 0);
  EXPECT_EQ(buffer.View(), nullptr);
}

TEST_F(StorageTest, PlantedFileAndSymlinkAreLeftAlone) {
  ASSERT_TRUE(WriteFileText(PathIn("victim"), "precious"));
  // Numbers 0 to 2 are taken by a link to a real file, a plain file and a dangling link, so
  // allocation must pass over all three and land on PIXSPOOL3.tmp without writing through or
  // deleting any of them.
  ASSERT_EQ(symlink(PathIn("victim").c_str(), PathIn("PIXSPOOL0.tmp").c_str()), 0);
  ASSERT_TRUE(WriteFileText(PathIn("PIXSPOOL1.tmp"), "someone else's"));
  ASSERT_EQ(symlink(PathIn("nowhere").c_str(), PathIn("PIXSPOOL2.tmp").c_str()), 0);

  MappedBuffer buffer;
  ASSERT_EQ(buffer.Allocate(64, "PIXSPOOL"), 1);
  EXPECT_STREQ(buffer.Path(), PathIn("PIXSPOOL3.tmp").c_str());
  buffer.Release(true);

  EXPECT_TRUE(IsLink(PathIn("PIXSPOOL0.tmp")));
  EXPECT_TRUE(IsLink(PathIn("PIXSPOOL2.tmp")));
  EXPECT_EQ(access(PathIn("nowhere").c_str(), F_OK), -1);  // the dangling link was not followed
  const auto victim = ReadFileBytes(PathIn("victim"));
  EXPECT_EQ(std::string(victim.begin(), victim.end()), "precious");
  const auto other = ReadFileBytes(PathIn("PIXSPOOL1.tmp"));
  EXPECT_EQ(std::string(other.begin(), other.end()), "someone else's");
}

TEST_F(StorageTest, GivenBackingPath) {
  MappedBuffer buffer;
  ASSERT_TRUE(WriteFileText(PathIn("store.bin"), "old contents that are longer"));
  // A given backing path is truncated and zero-filled to the asked size: the 28-byte text becomes
  // 8 zero bytes, and Release(true) removes it.
  ASSERT_EQ(buffer.Allocate(8, "X", PathIn("store.bin").c_str()), 1);
  EXPECT_EQ(ReadFileBytes(PathIn("store.bin")), std::vector<uint8_t>(8, 0));
  buffer.Release(true);
  EXPECT_EQ(access(PathIn("store.bin").c_str(), F_OK), -1);
  // A backing path whose folder is missing is refused with 0.
  EXPECT_EQ(buffer.Allocate(8, "X", PathIn("missing/store.bin").c_str()), 0);
}

TEST_F(StorageTest, MakeTempFileNameTakesTheFirstFreeNumber) {
  ASSERT_TRUE(WriteFileText(PathIn("PIXSPOOL0.tmp"), ""));
  ASSERT_TRUE(WriteFileText(PathIn("PIXSPOOL1.tmp"), ""));
  TextBuffer name;
  // With 0 and 1 taken, the first free number is 2, and the name is only chosen: no file is
  // created.
  ASSERT_EQ(MakeTempFileName(&name, "PIXSPOOL", nullptr), 1);
  EXPECT_STREQ(name.Text(), PathIn("PIXSPOOL2.tmp").c_str());
  EXPECT_EQ(access(name.Text(), F_OK), -1);  // chosen, not created

  ASSERT_EQ(mkdir(PathIn("other").c_str(), 0700), 0);
  // The folder argument may end in a separator; a missing folder or a plain file given as the
  // folder gives 0.
  ASSERT_EQ(MakeTempFileName(&name, "P", PathIn("other/").c_str()), 1);
  EXPECT_STREQ(name.Text(), PathIn("other/P0.tmp").c_str());
  EXPECT_EQ(MakeTempFileName(&name, "P", PathIn("missing").c_str()), 0);
  ASSERT_TRUE(WriteFileText(PathIn("plain"), ""));
  EXPECT_EQ(MakeTempFileName(&name, "P", PathIn("plain").c_str()), 0);
}

TEST_F(StorageTest, ExistenceAndDirectories) {
  ASSERT_TRUE(WriteFileText(PathIn("photo.jpg"), "x"));
  ASSERT_EQ(mkdir(PathIn("dir").c_str(), 0700), 0);
  EXPECT_EQ(FileExists(PathIn("photo.jpg").c_str()), 1);
  EXPECT_EQ(FileExists(PathIn("dir").c_str()), 1);
  // FileExists treats wildcards as a pattern: "*.jpg" matches photo.jpg, while "*.png" matches
  // nothing.
  EXPECT_EQ(FileExists(PathIn("*.jpg").c_str()), 1);
  EXPECT_EQ(FileExists(PathIn("*.png").c_str()), 0);
  EXPECT_EQ(FileExists(PathIn("missing").c_str()), 0);
  EXPECT_EQ(FileExists(""), 0);
  EXPECT_EQ(FileExists(nullptr), 0);

  EXPECT_EQ(IsDirectory(PathIn("dir").c_str()), 1);
  // IsDirectory accepts a path with a trailing separator.
  EXPECT_EQ(IsDirectory(PathIn("dir/").c_str()), 1);
  EXPECT_EQ(IsDirectory(PathIn("photo.jpg").c_str()), 0);
  EXPECT_EQ(IsDirectory(PathIn("missing").c_str()), 0);
  EXPECT_EQ(IsDirectory(""), 0);
}

TEST_F(StorageTest, DeleteFileIfExists) {
  ASSERT_TRUE(WriteFileText(PathIn("gone"), "x"));
  EXPECT_EQ(DeleteFileIfExists(PathIn("gone").c_str()), 1);
  EXPECT_EQ(access(PathIn("gone").c_str(), F_OK), -1);
  // A path that never existed still counts as deleted, while a directory is refused with 0.
  EXPECT_EQ(DeleteFileIfExists(PathIn("never").c_str()), 1);
  ASSERT_EQ(mkdir(PathIn("dir").c_str(), 0700), 0);
  EXPECT_EQ(DeleteFileIfExists(PathIn("dir").c_str()), 0);
}

TEST_F(StorageTest, StreamSizeRewinds) {
  ASSERT_TRUE(testsupport::WriteFileBytes(PathIn("k"), std::vector<uint8_t>(1000, 7)));
  FILE* stream = std::fopen(PathIn("k").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // After one byte has been read, StreamSize still gives the full 1000 bytes and leaves the stream
  // at offset 0, not at the offset it had before.
  std::fgetc(stream);
  EXPECT_EQ(StreamSize(stream), 1000);
  EXPECT_EQ(std::ftell(stream), 0);
  std::fclose(stream);
  EXPECT_EQ(StreamSize(nullptr), 0);
}

TEST(TrailingSeparatorTest, AddAndRemove) {
  TextBuffer path;
  path.Assign("/tmp");
  // A slash is appended only when absent, and removal returns 1 even when there is nothing to
  // remove.
  EXPECT_EQ(AddTrailingBackslash(&path), 1);
  EXPECT_STREQ(path.Text(), "/tmp/");
  EXPECT_EQ(AddTrailingBackslash(&path), 1);
  EXPECT_STREQ(path.Text(), "/tmp/");
  EXPECT_EQ(RemoveTrailingBackslash(&path), 1);
  EXPECT_STREQ(path.Text(), "/tmp");
  EXPECT_EQ(RemoveTrailingBackslash(&path), 1);
  EXPECT_STREQ(path.Text(), "/tmp");

  TextBuffer empty;
  // On an empty buffer removal fails, adding gives "/", and removing that slash leaves the buffer
  // empty.
  EXPECT_EQ(RemoveTrailingBackslash(&empty), 0);
  EXPECT_EQ(AddTrailingBackslash(&empty), 1);
  EXPECT_STREQ(empty.Text(), "/");
  EXPECT_EQ(RemoveTrailingBackslash(&empty), 1);
  EXPECT_TRUE(empty.Empty());

  // A path ending in a multi-byte character is measured by characters.
  TextBuffer wide;
  wide.Assign("/\xE5\x9B\xBE");  // /图
  // The separator lands after all three bytes of the last character.
  AddTrailingBackslash(&wide);
  EXPECT_STREQ(wide.Text(), "/\xE5\x9B\xBE/");
}

TEST(PlainBufferTest, AllocateAndFree) {
  PlainBuffer buffer;
  // Zero and negative sizes are refused and leave Data null; Free resets the size to 0 and Data to
  // null.
  EXPECT_EQ(buffer.Allocate(0), 0);
  EXPECT_EQ(buffer.Allocate(-5), 0);
  EXPECT_EQ(buffer.Data(), nullptr);
  ASSERT_EQ(buffer.Allocate(16), 1);
  EXPECT_EQ(buffer.Size(), 16);
  EXPECT_NE(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Free(), 1);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Data(), nullptr);
}

}  // namespace
