#include "platform/target_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// libjpeg and GraphicsMagick hand over a few kilobytes per call; fewer, larger writes cost less.
constexpr size_t kStreamBuffer = 1 << 16;
constexpr int kNameAttempts = 100;
const char kHiddenPrefix[] = ".zephlora-";
const char kHiddenSuffix[] = "tmp";
// Two boot seconds this close are one boot: the clocks behind them drift and are set.
constexpr long long kSameBootSeconds = 60;

// Set once this process has found that it cannot give a nameless file a name (no /proc, no
// right to link by descriptor): its later files are hidden ones from the start.
std::atomic<bool> namelessUnnamable{false};

struct Machine {
  uint32_t host;
  long long boot;
};

uint32_t Fnv1a(const char* bytes, size_t size, uint32_t hash) {
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 16777619u;
  }
  return hash;
}

// Containers of one image share a machine id but not a host name; cloned machines may share
// either. Both together tell them apart.
uint32_t HostHash() {
  uint32_t hash = 2166136261u;
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) == 0) hash = Fnv1a(name, std::strlen(name), hash);
  const int id = open("/etc/machine-id", O_RDONLY | O_CLOEXEC);
  if (id >= 0) {
    char text[64];
    const ssize_t got = read(id, text, sizeof text);
    if (got > 0) hash = Fnv1a(text, static_cast<size_t>(got), hash);
    close(id);
  }
  return hash;
}

// The second the machine booted, from two clocks, where the boot id would need /proc.
long long BootSecond() {
  timespec real{}, sinceBoot{};
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
  const long long nanoseconds = (real.tv_sec - sinceBoot.tv_sec) * 1000000000LL +
                                (real.tv_nsec - sinceBoot.tv_nsec);
  return (nanoseconds + 500000000LL) / 1000000000LL;
}

const Machine& ThisMachine() {
  static const Machine machine{HostHash(), BootSecond()};
  return machine;
}

// The hidden name of a new file of this process. A name that is taken anyway is simply tried
// again with the next count.
std::string HiddenName() {
  static std::atomic<unsigned> counter{0};
  const Machine& machine = ThisMachine();
  char name[96];
  std::snprintf(name, sizeof name, "%s%08x-%lld-%ld-%u.%s", kHiddenPrefix, machine.host,
                machine.boot, static_cast<long>(getpid()), counter++, kHiddenSuffix);
  return name;
}

// The digits of one field of a hidden name and the character that ends it.
bool ReadField(const char** at, int base, unsigned long long* value, char end) {
  unsigned long long number = 0;
  int digits = 0;
  for (;; ++*at, ++digits) {
    const char c = **at;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) break;
    if (digits >= 19) return false;
    number = number * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  if (digits == 0 || **at != end) return false;
  ++*at;
  *value = number;
  return true;
}

struct Owner {
  uint32_t host = 0;
  long long boot = 0;
  pid_t pid = 0;
};

// Whose a hidden temporary is, from its name; false for any other name.
bool OwnerOf(const char* name, Owner* owner) {
  const size_t prefix = sizeof kHiddenPrefix - 1;
  if (std::strncmp(name, kHiddenPrefix, prefix) != 0) return false;
  const char* at = name + prefix;
  unsigned long long host = 0, boot = 0, pid = 0, count = 0;
  if (!ReadField(&at, 16, &host, '-') || at - name != static_cast<long>(prefix) + 9 ||
      !ReadField(&at, 10, &boot, '-') || !ReadField(&at, 10, &pid, '-') ||
      !ReadField(&at, 10, &count, '.') || std::strcmp(at, kHiddenSuffix) != 0) {
    return false;
  }
  if (pid < 1 || pid > INT_MAX || boot > LLONG_MAX) return false;
  owner->host = static_cast<uint32_t>(host);
  owner->boot = static_cast<long long>(boot);
  owner->pid = static_cast<pid_t>(pid);
  return true;
}

// Removes one hidden temporary when nobody works on it any more. Its lock is held while it is
// judged and removed, so its owner cannot be at work on it meanwhile.
bool RemoveIfDead(int folder, const char* name, const Owner& owner) {
  const Machine& machine = ThisMachine();
  // Another machine's processes cannot be seen from here.
  if (owner.host != machine.host) return false;
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool dead = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // A file system without locks tells nothing here; the owner is then judged by the name alone.
  if (dead && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) dead = false;
  if (dead) {
    // A running process of that id may be the owner in the moment between creating its file and
    // locking it; a process of another boot is gone whatever now runs under its id.
    const long long bootsApart = owner.boot - machine.boot;
    const bool otherBoot = bootsApart > kSameBootSeconds || bootsApart < -kSameBootSeconds;
    dead = otherBoot || (kill(owner.pid, 0) != 0 && errno == ESRCH);
  }
  const bool removed = dead && unlinkat(folder, name, 0) == 0;
  close(fd);
  return removed;
}

bool StartsWith(const std::string& text, const char* start) {
  return text.compare(0, std::strlen(start), start) == 0;
}

// Whether what stands at path is written into rather than replaced: a device, a pipe or a
// socket, or a descriptor of the process, which a link into /proc or /dev/fd names whatever it
// leads to (a regular file too, as /dev/stdout does for "> file").
bool WrittenInto(const char* path) {
  struct stat info;
  if (stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return true;
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {  // as many links as the kernel follows
    if (StartsWith(at, "/proc/") || StartsWith(at, "/dev/fd/")) return true;
    struct stat entry;
    if (lstat(at.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return false;
    char text[PATH_MAX];
    const ssize_t length = readlink(at.c_str(), text, sizeof text);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof text)) return false;
    std::string next(text, static_cast<size_t>(length));
    if (next[0] != '/') {
      const size_t slash = at.rfind('/');
      next = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + next;
    }
    at = next;
  }
  return false;
}

bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool TargetFile::Fail() {
  Abandon();
  return false;
}

bool TargetFile::Open(const char* path) {
  Abandon();
  hasTime_ = false;
  timeSet_ = true;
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
  if (!namelessUnnamable.load(std::memory_order_relaxed)) {
    // Readable too: where it cannot be named after all, its bytes are copied into a hidden file.
    fd = openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail();
    nameless_ = fd >= 0;
  }
  if (fd < 0) {
    fd = CreateHidden();
    if (fd < 0) return Fail();
  }
  // Nobody clearing the folder may take the file while it is worked on. Where the file system
  // has no locks the name alone tells whose it is.
  (void)flock(fd, LOCK_EX | LOCK_NB);
  file_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (file_ < 0 || (keepMode && fchmod(fd, existing.st_mode & 07777) != 0)) {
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

bool TargetFile::OpenOrWriteInto(const char* path) {
  if (path == nullptr || path[0] == 0 || !WrittenInto(path)) return Open(path);
  Abandon();
  hasTime_ = false;
  timeSet_ = true;
  const int fd = open(path, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail();
  stream_ = fdopen(fd, "ab");
  if (stream_ == nullptr) {
    close(fd);
    return Fail();
  }
  writeInto_ = true;
  return true;
}

int TargetFile::CreateHidden() {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = HiddenName();
    const int fd = openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
    if (fd >= 0) {
      hidden_ = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Gives the nameless file a name in the folder; false (errno EEXIST) when the name is taken.
bool TargetFile::Link(const std::string& name) {
  if (linkat(file_, "", folder_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // Linking by descriptor wants a capability; /proc does it for anyone, where it is mounted.
  char descriptor[32];
  std::snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", file_);
  return linkat(AT_FDCWD, descriptor, folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool TargetFile::NameNameless() {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = HiddenName();
    if (Link(name)) {
      hidden_ = name;
      nameless_ = false;
      return true;
    }
    if (errno != EEXIST) return CopyIntoHidden();
  }
  return false;
}

// For a process that cannot name a nameless file: its bytes go into a hidden file instead.
bool TargetFile::CopyIntoHidden() {
  namelessUnnamable.store(true, std::memory_order_relaxed);
  struct stat info;
  if (fstat(file_, &info) != 0) return false;
  const int copy = CreateHidden();
  if (copy < 0) return false;
  (void)flock(copy, LOCK_EX | LOCK_NB);
  bool copied = fchmod(copy, info.st_mode & 07777) == 0;
  std::vector<char> buffer(kStreamBuffer);
  for (off_t offset = 0; copied;) {
    const ssize_t got = pread(file_, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    copied = WriteAll(copy, buffer.data(), static_cast<size_t>(got));
    offset += got;
  }
  close(file_);
  file_ = copy;
  nameless_ = false;
  return copied;
}

void TargetFile::SetModificationTime(const FileTime& time) {
  hasTime_ = true;
  time_ = time;
}

// On the file as it will be named: after its last byte, which would move the time again.
void TargetFile::ApplyTime() {
  if (hasTime_) timeSet_ = platform::SetModificationTime(file_, time_);
}

bool TargetFile::Commit() {
  if (stream_ == nullptr) return false;
  // A full disk shows here at the latest, while the target is still untouched.
  bool whole = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  whole = std::fclose(stream_) == 0 && whole;
  stream_ = nullptr;
  if (!whole) return Fail();
  if (writeInto_) {
    timeSet_ = !hasTime_;
    Abandon();
    return true;
  }
  ApplyTime();
  if (nameless_) {
    // Nothing at the name yet: the file takes it at once, and a kill leaves nothing behind.
    struct stat existing;
    if (fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        Link(name_)) {
      nameless_ = false;
      Abandon();
      return true;
    }
    if (!NameNameless()) return Fail();
    ApplyTime();  // its bytes may have moved into another file
  }
  if (renameat(folder_, hidden_.c_str(), folder_, name_.c_str()) != 0) return Fail();
  hidden_.clear();
  Abandon();
  return true;
}

void TargetFile::Abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  // The name goes before the lock, so nobody clearing the folder meets it unlocked.
  if (!hidden_.empty() && folder_ >= 0) unlinkat(folder_, hidden_.c_str(), 0);
  hidden_.clear();
  if (file_ >= 0) close(file_);
  file_ = -1;
  nameless_ = false;
  writeInto_ = false;
  if (folder_ >= 0) close(folder_);
  folder_ = -1;
  name_.clear();
}

int RemoveDeadTemporaries(const char* folder) {
  if (folder == nullptr || folder[0] == 0) return 0;
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return 0;
  }
  std::vector<std::pair<std::string, Owner>> hidden;
  while (const dirent* entry = readdir(listing)) {
    Owner owner;
    if (OwnerOf(entry->d_name, &owner)) hidden.emplace_back(entry->d_name, owner);
  }
  int removed = 0;
  for (const auto& file : hidden) removed += RemoveIfDead(fd, file.first.c_str(), file.second) ? 1 : 0;
  closedir(listing);
  return removed;
}

}  // namespace platform
