#include "platform/target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// libjpeg and GraphicsMagick hand over a few kilobytes per call; fewer, larger writes cost less.
constexpr size_t kStreamBuffer = 1 << 16;
constexpr int kNameAttempts = 100;

// A hidden name nobody else is likely to pick: the process, a counter and the clock. A name
// that is taken anyway is simply tried again with the next count.
std::string HiddenName() {
  static std::atomic<unsigned> counter{0};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char name[64];
  std::snprintf(name, sizeof name, ".zephlora-%ld-%u-%lx.tmp", static_cast<long>(getpid()),
                counter++, static_cast<unsigned long>(now.tv_nsec));
  return name;
}

bool NamelessFilesLinkable() {
  // A nameless file gets its name through /proc, unless the process may link by descriptor.
  return access("/proc/self/fd", X_OK) == 0;
}

}  // namespace

bool TargetFile::Fail() {
  Abandon();
  return false;
}

bool TargetFile::Open(const char* path) {
  Abandon();
  if (path == nullptr || path[0] == 0) return false;
  const char* slash = std::strrchr(path, '/');
  const std::string folder =
      slash == nullptr ? "." : std::string(path, slash == path ? 1 : static_cast<size_t>(slash - path));
  name_ = slash == nullptr ? path : slash + 1;
  if (name_.empty() || name_ == "." || name_ == "..") return Fail();

  folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return Fail();
  struct stat existing;
  bool keepMode = false;
  if (fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) return Fail();
    keepMode = S_ISREG(existing.st_mode);
  } else if (errno != ENOENT) {
    return Fail();
  }

  int fd = -1;
  if (NamelessFilesLinkable()) {
    fd = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail();
  }
  if (fd >= 0) {
    nameless_ = dup(fd);
    if (nameless_ < 0) {
      close(fd);
      return Fail();
    }
  } else {
    fd = CreateHidden();
    if (fd < 0) return Fail();
  }
  if (keepMode && fchmod(fd, existing.st_mode & 07777) != 0) {
    close(fd);
    return Fail();
  }
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    close(fd);
    return Fail();
  }
  std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
  return true;
}

int TargetFile::CreateHidden() {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = HiddenName();
    const int fd = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
    if (fd >= 0) {
      hidden_ = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool TargetFile::LinkHidden() {
  char descriptor[32];
  std::snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", nameless_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = HiddenName();
    int linked = linkat(nameless_, "", folder_, name.c_str(), AT_EMPTY_PATH);
    if (linked != 0 && errno != EEXIST) {
      linked = linkat(AT_FDCWD, descriptor, folder_, name.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (linked == 0) {
      hidden_ = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool TargetFile::Commit() {
  if (stream_ == nullptr) return false;
  // A full disk shows here at the latest, while the target is still untouched.
  bool whole = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  whole = std::fclose(stream_) == 0 && whole;
  stream_ = nullptr;
  if (!whole) return Fail();
  if (nameless_ >= 0 && !LinkHidden()) return Fail();
  if (renameat(folder_, hidden_.c_str(), folder_, name_.c_str()) != 0) return Fail();
  hidden_.clear();
  Abandon();
  return true;
}

void TargetFile::Abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (nameless_ >= 0) close(nameless_);
  nameless_ = -1;
  if (!hidden_.empty() && folder_ >= 0) unlinkat(folder_, hidden_.c_str(), 0);
  hidden_.clear();
  if (folder_ >= 0) close(folder_);
  folder_ = -1;
  name_.clear();
}

}  // namespace platform
