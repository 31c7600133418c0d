// A run of zephlora-convert killed with SIGKILL at the moment a target is written and about to
// take its name: whatever it leaves, the next run into the folder takes away, with /proc mounted
// and without it. The kill comes exactly there: every rename of the process first stops for
// the test (seccomp's user notification), which then sends SIGKILL. Without /proc the process
// is also refused linking a nameless file by its descriptor, as kernels before 6.10 refuse it
// to a process without CAP_DAC_READ_SEARCH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/convert.h"
#include "jpeg_straight.h"
#include "support/test_support.h"

namespace {

using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

constexpr int kPictures = 6;
constexpr int kCannotSetUp = 97;  // the child's exit status when the machine does not allow it
const Bytes kEarlier(3000, 'e');

struct KillCase {
  const char* name;
  bool withProc;      // false: /proc hidden, nameless files cannot be linked by descriptor
  bool earlierFiles;  // targets already there, so each new file must be renamed over one
  bool killed;        // the first run meets a rename and is killed there
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledRunTest : public testsupport::TempDirTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* folder : {"src", "out"}) ASSERT_EQ(mkdir(PathIn(folder).c_str(), 0755), 0);
    for (int i = 0; i < kPictures; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      ASSERT_TRUE(WriteFileBytes(PathIn("src/" + name),
                                 jpegstraight::Encode(jpegstraight::MakePicture(35 + i, 39, 3, i), {})));
      ASSERT_EQ(ConvertToJpeg(PathIn("src/" + name).c_str(), PathIn("whole.jpg").c_str(), false, 75,
                              true, 0),
                engine::Success);
      whole_.push_back(ReadFileBytes(PathIn("whole.jpg")));
      if (GetParam().earlierFiles) {
        ASSERT_TRUE(WriteFileBytes(Target(i), kEarlier));
      }
    }
    unlink(PathIn("whole.jpg").c_str());
  }

  std::string Target(int i) const { return PathIn("out/p" + std::to_string(i) + ".jpg.jpg"); }

  // Runs the command into out/ in a process of its own; with stopAtRename, it is killed at its
  // first rename. Its exit status, 128 + the signal that ended it, or kCannotSetUp.
  int RunCommand(bool stopAtRename) {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return kCannotSetUp;
    const pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      const bool withProc = GetParam().withProc;
      if (!withProc && !HideProc()) _exit(kCannotSetUp);
      if ((stopAtRename || !withProc) && !Filter(stopAtRename, !withProc, channel[1])) {
        _exit(kCannotSetUp);
      }
      const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
      dup2(quiet, 1);
      dup2(quiet, 2);
      const std::string src = PathIn("src"), out = PathIn("out");
      execl(ZEPHLORA_CONVERT_PROGRAM, "zephlora-convert", "-j", "2", src.c_str(), out.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(channel[1]);
    const int listener = stopAtRename ? ReceiveDescriptor(channel[0]) : -1;
    close(channel[0]);
    if (listener >= 0) {
      // A pending notification is a thread of the child stopped at a rename.
      pollfd waiting{listener, POLLIN, 0};
      if (poll(&waiting, 1, 120000) == 1 && (waiting.revents & POLLIN) != 0) kill(child, SIGKILL);
      close(listener);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<std::string> Hidden() const {
    std::vector<std::string> hidden;
    for (const std::string& name : FolderEntries(PathIn("out"))) {
      if (name.rfind(".zephlora-", 0) == 0) hidden.push_back(name);
    }
    return hidden;
  }

  std::vector<Bytes> whole_;

 private:
  // In a mount namespace of the child's own, /proc becomes an empty folder.
  static bool HideProc() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") == 0 &&
           access("/proc/self/fd", F_OK) != 0;
  }

  // With stopAtRenames, every rename, renameat and renameat2 of the process to come waits for
  // the test, which gets the other end of the notification through channel; with refuseLinks,
  // linkat fails as it does without the capability on older kernels (ENOENT).
  static bool Filter(bool stopAtRenames, bool refuseLinks, int channel) {
#if defined(__x86_64__)
    const uint32_t renamed = stopAtRenames ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_ALLOW;
    const uint32_t linked = refuseLinks ? SECCOMP_RET_ERRNO | ENOENT : SECCOMP_RET_ALLOW;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 2, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, renamed),
        BPF_STMT(BPF_RET | BPF_K, linked),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    const int listener = static_cast<int>(syscall(
        SYS_seccomp, SECCOMP_SET_MODE_FILTER, stopAtRenames ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0,
        &program));
    if (listener < 0) return false;
    if (!stopAtRenames) return true;
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof listener);
    const bool sent = sendmsg(channel, &message, 0) == 1;
    close(listener);
    return sent;
#else
    (void)stopAtRenames;
    (void)refuseLinks;
    (void)channel;
    return false;
#endif
  }

  static int ReceiveDescriptor(int channel) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
  }
};

// The sanitizers, in a command built as the tests are, read their options and, at exit, the
// process's threads from /proc, and fail without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCommandNeedsProc = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCommandNeedsProc = true;
#else
constexpr bool kCommandNeedsProc = false;
#endif
#else
constexpr bool kCommandNeedsProc = false;
#endif

TEST_P(KilledRunTest, TheNextRunLeavesNothingHidden) {
  const KillCase& c = GetParam();
  if (!c.withProc && kCommandNeedsProc) GTEST_SKIP() << "a sanitized command needs /proc";
  const int first = RunCommand(true);
  if (first == kCannotSetUp) GTEST_SKIP() << "cannot hide /proc or stop at a rename here";
  if (!c.killed) {
    // Every target was new and could be linked straight to its name: no rename, no kill.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(Hidden(), std::vector<std::string>{});
    for (int i = 0; i < kPictures; ++i) EXPECT_EQ(ReadFileBytes(Target(i)), whole_[i]) << i;
    return;
  }
  ASSERT_EQ(first, 128 + SIGKILL);
  // Killed with a target written whole under a hidden name; every target holds what it held
  // before or its whole new file.
  const std::vector<std::string> left = Hidden();
  ASSERT_FALSE(left.empty()) << "the kill left nothing to clear";
  for (int i = 0; i < kPictures; ++i) {
    const Bytes bytes = ReadFileBytes(Target(i));
    const bool before = c.earlierFiles ? bytes == kEarlier : bytes.empty();
    EXPECT_TRUE(before || bytes == whole_[i]) << i;
  }

  EXPECT_EQ(RunCommand(false), 0);
  EXPECT_EQ(Hidden(), std::vector<std::string>{});
  EXPECT_EQ(FolderEntries(PathIn("out")).size(), static_cast<size_t>(kPictures));
  for (int i = 0; i < kPictures; ++i) EXPECT_EQ(ReadFileBytes(Target(i)), whole_[i]) << i;
  EXPECT_TRUE(Spools().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledRunTest,
    ::testing::Values(KillCase{"ReplacingWithProc", true, true, true},
                      KillCase{"ReplacingWithoutProc", false, true, true},
                      KillCase{"NewTargetsWithProc", true, false, false},
                      KillCase{"NewTargetsWithoutProc", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
