#pragma once
// A system call the kernel refuses, for real, to the code a test runs: to show what the program
// does when a file system will not set a file's time, or a file's details cannot be read.
#include <functional>

namespace testsupport {

enum class RefusedCall {
  SetFileTime,    // utimensat, behind futimens and utimensat: EPERM
  ReadFileTimes,  // statx: EPERM (plain stat and fstat still answer)
};

// Runs code on a thread of its own on which, and on every thread it starts, the call fails with
// EPERM (a seccomp filter, which ends with the thread). False, without running code, where the
// kernel takes no filter.
bool RunWithCallRefused(RefusedCall call, const std::function<void()>& code);

}  // namespace testsupport
