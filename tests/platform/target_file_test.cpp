#include "platform/target_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_times.h"
#include "support/refused_call.h"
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

// What happens to the names of a folder while code runs, as the kernel tells it (inotify); with
// times, also each change of a named file's details ("attrib NAME").
std::vector<std::string> NameEvents(const std::string& folder, const std::function<void()>& code,
                                    bool times = false) {
  std::vector<std::string> events;
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const uint32_t mask = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | (times ? IN_ATTRIB : 0u);
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), mask) < 0) {
    ADD_FAILURE() << "no inotify";
    return events;
  }
  code();
  alignas(inotify_event) char buffer[8192];
  for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      const char* kind = (event->mask & IN_CREATE)       ? "create "
                         : (event->mask & IN_MOVED_FROM) ? "moved from "
                         : (event->mask & IN_MOVED_TO)   ? "moved to "
                         : (event->mask & IN_ATTRIB)     ? "attrib "
                                                         : "delete ";
      events.push_back(kind + std::string(event->len > 0 ? event->name : ""));
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  return events;
}

bool FolderMakesNamelessFiles(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The parts of a hidden name between ".zephlora-" and ".tmp": host (8 hex digits), boot, process
// id and count; empty when the name is not one.
std::vector<std::string> HiddenParts(const std::string& name) {
  const std::string prefix = ".zephlora-", suffix = ".tmp";
  if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return {};
  }
  std::vector<std::string> parts(1);
  for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
    if (name[i] == '-') {
      parts.emplace_back();
    } else {
      parts.back() += name[i];
    }
  }
  const auto digits = [](const std::string& text, const char* allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
  };
  if (parts.size() != 4 || parts[0].size() != 8 || !digits(parts[0], "0123456789abcdef")) return {};
  for (size_t i = 1; i < 4; ++i) {
    if (!digits(parts[i], "0123456789")) return {};
  }
  return parts;
}

// A new target takes its name at once, with no hidden name ever seen; one that replaces a file
// goes through a hidden name that says whose it is.
TEST_F(TargetFileTest, ANewTargetIsLinkedStraightToItsName) {
  if (!FolderMakesNamelessFiles(TempDir())) GTEST_SKIP() << "no nameless files on this file system";
  const std::string path = PathIn("out.jpg");
  EXPECT_EQ(NameEvents(TempDir(), [&] { EXPECT_TRUE(Write(path, "new")); }),
            std::vector<std::string>{"create out.jpg"});
  EXPECT_EQ(ReadFileBytes(path), B("new"));

  const std::vector<std::string> replacing = NameEvents(TempDir(), [&] { EXPECT_TRUE(Write(path, "newer")); });
  ASSERT_EQ(replacing.size(), 3u);
  const std::string hidden = replacing[0].substr(std::string("create ").size());
  const std::vector<std::string> parts = HiddenParts(hidden);
  ASSERT_EQ(parts.size(), 4u) << hidden;
  EXPECT_EQ(std::stol(parts[2]), static_cast<long>(getpid()));
  EXPECT_EQ(replacing[1], "moved from " + hidden);
  EXPECT_EQ(replacing[2], "moved to out.jpg");
  EXPECT_EQ(ReadFileBytes(path), B("newer"));
  EXPECT_EQ(FolderEntries(TempDir()), std::vector<std::string>{"out.jpg"});
}

platform::FileTime TimeOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return {-1, -1};
  return {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// The new file takes the time asked for, to the nanosecond, before it has the target's name: the
// name never shows another time, whether the file is new or replaces one.
TEST_F(TargetFileTest, TheFileTakesItsTimeBeforeItsName) {
  const std::string path = PathIn("out.jpg");
  const platform::FileTime times[] = {{1234567890, 123456789}, {-31536000, 999999999}, {4102444800, 1}};
  for (const platform::FileTime& time : times) {
    SCOPED_TRACE(time.seconds);
    for (const bool replacing : {false, true}) {
      unlink(path.c_str());
      if (replacing) {
        ASSERT_TRUE(WriteFileText(path, "earlier"));
      }
      const std::vector<std::string> events = NameEvents(TempDir(), [&] {
        platform::TargetFile target;
        ASSERT_TRUE(target.Open(path.c_str()));
        target.SetModificationTime(time);
        std::fputs("new", target.Stream());
        ASSERT_TRUE(target.Commit());
        EXPECT_TRUE(target.ModificationTimeSet());
      }, true);
      EXPECT_EQ(TimeOf(path), time) << "replacing " << replacing;
      EXPECT_EQ(ReadFileBytes(path), B("new"));
      EXPECT_EQ(std::count(events.begin(), events.end(), "attrib out.jpg"), 0)
          << ::testing::PrintToString(events);
    }
  }
  // Without a time asked for, the file has the time it was written at.
  timespec before;
  clock_gettime(CLOCK_REALTIME, &before);
  ASSERT_TRUE(Write(path, "plain"));
  EXPECT_GE(TimeOf(path).seconds, before.tv_sec - 1);
}

// A file system that refuses the time leaves the file committed, with its own time, and says so.
TEST_F(TargetFileTest, ARefusedTimeLeavesTheFileCommittedAndSaysSo) {
  const std::string path = PathIn("out.jpg");
  const bool refused = testsupport::RunWithCallRefused(testsupport::RefusedCall::SetFileTime, [&] {
    platform::TargetFile target;
    ASSERT_TRUE(target.Open(path.c_str()));
    target.SetModificationTime({1234567890, 5});
    std::fputs("new", target.Stream());
    EXPECT_TRUE(target.Commit());
    EXPECT_FALSE(target.ModificationTimeSet());
  });
  if (!refused) GTEST_SKIP() << "the kernel takes no seccomp filter here";
  EXPECT_EQ(ReadFileBytes(path), B("new"));
  EXPECT_NE(TimeOf(path).seconds, 1234567890);
}

TEST(SameModificationTimeTest, TheSameAsFileSystemsThatKeepLessKeepIt) {
  using platform::FileTime;
  const FileTime source{1700000001, 123456789};
  const struct {
    FileTime target;
    bool same;
  } cases[] = {
      {{1700000001, 123456789}, true},   // kept whole
      {{1700000001, 123456700}, true},   // 100 ns steps
      {{1700000001, 123456000}, true},   // microseconds
      {{1700000001, 120000000}, true},   // exFAT's 10 ms
      {{1700000001, 0}, true},           // whole seconds
      {{1700000000, 0}, true},           // FAT's 2 s
      {{1700000001, 123456788}, false},  // another time
      {{1700000001, 123456790}, false},
      {{1700000002, 0}, false},          // never later
      {{1699999999, 0}, false},
      {{1700000001, 100000000}, false},  // cut to no step any file system has
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::SameModificationTime(source, c.target), c.same)
        << c.target.seconds << "." << c.target.nanoseconds;
  }
  // Before 1970, cut toward the past as well.
  EXPECT_TRUE(platform::SameModificationTime({-3, 500}, {-4, 0}));
  EXPECT_FALSE(platform::SameModificationTime({-3, 500}, {-2, 0}));
}

TEST_F(TargetFileTest, TimesReadByPathLinksFollowedOrNot) {
  const std::string path = PathIn("a.jpg");
  ASSERT_TRUE(WriteFileText(path, "a"));
  const timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 42}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(symlink("a.jpg", PathIn("link.jpg").c_str()), 0);
  platform::FileTime time;
  ASSERT_TRUE(platform::ReadModificationTime(PathIn("link.jpg").c_str(), &time));
  EXPECT_EQ(time, (platform::FileTime{1500000000, 42}));
  EXPECT_TRUE(platform::ReadRegularFileTime(path.c_str(), &time));
  EXPECT_FALSE(platform::ReadRegularFileTime(PathIn("link.jpg").c_str(), &time)) << "a link is no file";
  EXPECT_FALSE(platform::ReadRegularFileTime(TempDir().c_str(), &time)) << "nor is a folder";
  EXPECT_FALSE(platform::ReadModificationTime(PathIn("gone.jpg").c_str(), &time));
}

// A hidden name of this process as TargetFile makes it, with its process id and boot replaced.
std::string HiddenNameLike(const std::string& made, long pid, long long bootShift) {
  const std::vector<std::string> parts = HiddenParts(made);
  if (parts.empty()) return "";
  return ".zephlora-" + parts[0] + "-" + std::to_string(std::stoll(parts[1]) + bootShift) + "-" +
         std::to_string(pid) + "-" + parts[3] + ".tmp";
}

// A run clears what killed processes of this machine left, and nothing anybody may still use.
TEST_F(TargetFileTest, DeadTemporariesGoAndEverythingElseStays) {
  if (!FolderMakesNamelessFiles(TempDir())) GTEST_SKIP() << "no nameless files on this file system";
  ASSERT_TRUE(WriteFileText(PathIn("out.jpg"), "earlier"));
  std::string made;
  for (const std::string& event : NameEvents(TempDir(), [&] { EXPECT_TRUE(Write(PathIn("out.jpg"), "x")); })) {
    if (event.rfind("create ", 0) == 0) made = event.substr(7);
  }
  ASSERT_FALSE(HiddenParts(made).empty()) << made;
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // a process id that nobody has now
  const long dead = child, alive = getpid();
  std::string otherHost = made;
  otherHost[10] = otherHost[10] == '0' ? '1' : '0';

  struct Case {
    std::string name;
    bool locked;  // somebody holds its lock
    bool gone;
  };
  const Case cases[] = {
      {HiddenNameLike(made, dead, 0), false, true},
      {HiddenNameLike(made, dead, 0) + "x", false, false},             // not such a name
      {HiddenNameLike(made, alive, 0), false, false},                  // its owner may be creating it
      {HiddenNameLike(made, alive, 0).replace(0, 1, "_"), false, false},
      {HiddenNameLike(made, alive, -7200), false, true},               // an earlier boot's
      {HiddenNameLike(made, alive, 30), false, false},                 // the clocks moved a little
      {HiddenNameLike(made, dead, -7200) + ".", false, false},
      {HiddenNameLike(made, dead, 1), true, false},                    // its owner is at work
      {HiddenNameLike(made, alive, -7201), true, false},
      {HiddenNameLike(otherHost, dead, 0), false, false},              // another machine's
      {".zephlora-" + std::to_string(dead) + "-0-1f.tmp", false, false},  // no owner said
      {".zephlora-0000000-1-" + std::to_string(dead) + "-0.tmp", false, false},
  };
  std::vector<int> locks;
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileText(PathIn(c.name), "part")) << c.name;
    if (!c.locked) continue;
    const int fd = open(PathIn(c.name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    locks.push_back(fd);
  }
  // Only files are taken: a folder or a link of such a name stays.
  const std::string folder = HiddenNameLike(made, dead, -1);
  ASSERT_EQ(mkdir(PathIn(folder).c_str(), 0755), 0);
  const std::string link = HiddenNameLike(made, dead, -2);
  ASSERT_EQ(symlink("out.jpg", PathIn(link).c_str()), 0);

  EXPECT_EQ(platform::RemoveDeadTemporaries(TempDir().c_str()), 2);
  for (const Case& c : cases) {
    struct stat info;
    EXPECT_EQ(lstat(PathIn(c.name).c_str(), &info) != 0, c.gone) << c.name;
  }
  struct stat info;
  EXPECT_EQ(lstat(PathIn(folder).c_str(), &info), 0);
  EXPECT_EQ(lstat(PathIn(link).c_str(), &info), 0);
  EXPECT_EQ(ReadFileBytes(PathIn("out.jpg")), B("x"));
  for (const int fd : locks) close(fd);
  EXPECT_EQ(platform::RemoveDeadTemporaries(PathIn("missing").c_str()), 0);
}

// A device, a pipe or a descriptor of the process is written into; Open alone still refuses them.
TEST_F(TargetFileTest, DevicesPipesAndDescriptorsAreWrittenInto) {
  ASSERT_TRUE(WriteFileText(PathIn("log.txt"), "kept\n"));
  const int log = open(PathIn("log.txt").c_str(), O_WRONLY | O_CLOEXEC);  // at offset 0
  ASSERT_GE(log, 0);
  const std::string descriptor = "/dev/fd/" + std::to_string(log);
  platform::TargetFile target;
  ASSERT_TRUE(target.OpenOrWriteInto(descriptor.c_str()));
  std::fputs("added\n", target.Stream());
  EXPECT_TRUE(target.Commit());
  close(log);
  EXPECT_EQ(ReadFileBytes(PathIn("log.txt")), B("kept\nadded\n"));

  ASSERT_EQ(mkfifo(PathIn("pipe").c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&] {
    const int fd = open(PathIn("pipe").c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[256];
    for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;) piped.append(buffer, static_cast<size_t>(got));
    if (fd >= 0) close(fd);
  });
  EXPECT_TRUE(Write(PathIn("pipe"), "through", true) == false) << "Open replaced a pipe";
  ASSERT_TRUE(target.OpenOrWriteInto(PathIn("pipe").c_str()));
  std::fputs("through", target.Stream());
  EXPECT_TRUE(target.Commit());
  reader.join();
  EXPECT_EQ(piped, "through");
  // A file, or a link to one, is replaced whole as ever.
  ASSERT_TRUE(target.OpenOrWriteInto(PathIn("log.txt").c_str()));
  std::fputs("whole", target.Stream());
  EXPECT_TRUE(target.Commit());
  EXPECT_EQ(ReadFileBytes(PathIn("log.txt")), B("whole"));
  std::vector<std::string> entries = FolderEntries(TempDir());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"log.txt", "pipe"}));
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
