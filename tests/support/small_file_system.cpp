#include "support/small_file_system.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace testsupport {

SmallFileSystem::SmallFileSystem(const std::string& folder, size_t bytes) : folder_(folder) {
  mkdir(folder.c_str(), 0755);
  // A namespace of this process's own: the mount goes when the process does, whatever happens.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallFileSystem::MakeReadOnly() {
  return mounted_ && mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                           nullptr) == 0;
}

}  // namespace testsupport
