#pragma once
// A small file system of a test's own, to make disks fill up and folders read-only for real.
#include <cstddef>
#include <string>

namespace testsupport {

// Mounts a tmpfs of the given size on folder (created when missing) in a mount namespace private
// to this process, so nothing outside the test sees it; unmounted when destroyed. Needs the
// right to mount (root, as in CI): check Mounted() and skip the test without it.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& folder, size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  // Remounts it read-only: every write fails with EROFS, whoever the process is.
  bool MakeReadOnly();

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace testsupport

// Skips the test, visibly, when the small file system could not be mounted.
#define SKIP_WITHOUT_MOUNT(fs)                                                           \
  do {                                                                                   \
    if (!(fs).Mounted()) GTEST_SKIP() << "cannot mount a small file system here";        \
  } while (0)
