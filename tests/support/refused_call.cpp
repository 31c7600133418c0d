/*
 * Makes one system call fail with EPERM for code run on a thread of its own. It does this by
 * installing a seccomp filter on that thread before the code runs. The caller's thread never
 * carries the filter.
 */
#include "support/refused_call.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <thread>

namespace testsupport {

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;  // no filter: the tests that need one skip
#endif

long NumberOf(RefusedCall call) {
  switch (call) {
    case RefusedCall::SetFileTime: return SYS_utimensat;
    case RefusedCall::ReadFileTimes: return SYS_statx;
  }
  return -1;
}

// NO_NEW_PRIVS must be set first: without it the kernel accepts a filter only from a privileged
// thread.
bool Install(long number) {
  if (kArch == 0) return false;
  // Calls under another architecture's numbering are allowed, and of the rest only the chosen
  // number gets EPERM.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Both act on the calling thread alone.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

}  // namespace

bool RunWithCallRefused(RefusedCall call, const std::function<void()>& code) {
  bool installed = false;
  std::thread thread([&] {
    installed = Install(NumberOf(call));
    if (installed) code();
  });
  // installed is read only after join, so capturing it by reference needs no locking.
  thread.join();
  return installed;
}

}  // namespace testsupport
