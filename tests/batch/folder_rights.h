#pragma once
// A folder that cannot be read, for real, whoever runs the tests.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

// While it lives, the calling thread, and every thread it starts meanwhile, reads folders with
// the rights of an ordinary user: root's overrides of the permission bits (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) are out of its effective set, so a folder of mode 000 cannot be read.
// Other threads keep theirs. A process without those capabilities changes nothing.
class OrdinaryFolderRights {
 public:
  OrdinaryFolderRights() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;  // the calling thread
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, saved_, sizeof lowered);
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      lowered[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    }
    lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~OrdinaryFolderRights() {
    if (lowered_) syscall(SYS_capset, &header_, saved_);
  }
  OrdinaryFolderRights(const OrdinaryFolderRights&) = delete;
  OrdinaryFolderRights& operator=(const OrdinaryFolderRights&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

}  // namespace testsupport
