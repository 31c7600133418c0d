#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace platform {

std::string TemporaryPath() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir != nullptr && dir[0] != 0) ? dir : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsRegularFile(const char* path) {
  struct stat info;
  return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const char* path) {
  struct stat info;
  return path != nullptr && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const char* path) {
  struct stat info;
  return path != nullptr && stat(path, &info) == 0;
}

FILE* OpenForReading(const char* path, OpenError* error, FileIdentity* identity) {
  *error = OpenError::Failed;
  if (path == nullptr || path[0] == 0) return nullptr;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR: *error = OpenError::Missing; break;
      case EACCES:
      case EPERM: *error = OpenError::NoPermission; break;
      case EMFILE:
      case ENFILE: *error = OpenError::TooManyFiles; break;
      default: break;
    }
    return nullptr;
  }
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *error = OpenError::NotRegular;
    return nullptr;
  }
  FILE* stream = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb")
                                                                            : nullptr;
  if (stream == nullptr) {
    *error = errno == EMFILE || errno == ENFILE ? OpenError::TooManyFiles : OpenError::Failed;
    close(fd);
    return nullptr;
  }
  if (identity != nullptr) *identity = {static_cast<uint64_t>(info.st_dev),
                                       static_cast<uint64_t>(info.st_ino)};
  *error = OpenError::None;
  return stream;
}

uint64_t StreamFileSize(FILE* stream) {
  struct stat info;
  if (stream == nullptr || fstat(fileno(stream), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

int PathIdentities(const char* path, FileIdentity identities[2]) {
  struct stat info;
  if (path == nullptr || lstat(path, &info) != 0) return 0;
  identities[0] = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  if (!S_ISLNK(info.st_mode) || stat(path, &info) != 0) return 1;
  identities[1] = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return 2;
}

namespace {

// The details of name in the folder open as folder (AT_FDCWD: the current one).
PathDetails DetailsAt(int folder, const char* name) {
  PathDetails details;
  struct stat info;
  if (name == nullptr || fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return details;
  details.identities[0] = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  details.count = 1;
  details.regular = S_ISREG(info.st_mode);
  if (S_ISLNK(info.st_mode)) {
    // A relative link leads on from the link's own folder, which is the one open.
    if (fstatat(folder, name, &info, 0) != 0) return details;
    details.identities[1] = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    details.count = 2;
  }
  details.timeKnown = true;
  details.time = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  return details;
}

}  // namespace

PathDetails ReadPathDetails(const char* path) { return DetailsAt(AT_FDCWD, path); }

PathLooker::~PathLooker() {
  if (fd_ >= 0) close(fd_);
}

PathDetails PathLooker::Details(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name that is no entry of its folder, or a path of the current folder, is looked at whole.
  if (slash == std::string::npos || name.empty() || name == "." || name == "..") {
    return ReadPathDetails(path.c_str());
  }
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  if (!opened_ || folder != folder_) {
    if (fd_ >= 0) close(fd_);
    fd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    folder_ = folder;
    opened_ = true;
  }
  if (fd_ < 0) return ReadPathDetails(path.c_str());
  return DetailsAt(fd_, name.c_str());
}

bool DeleteFilePath(const char* path) {
  return path != nullptr && unlink(path) == 0;
}

CreateResult CreateExclusiveFile(const char* path, int* fd) {
  const int opened = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (opened >= 0) {
    *fd = opened;
    return CreateResult::Created;
  }
  return errno == EEXIST ? CreateResult::NameTaken : CreateResult::Failed;
}

UnnamedResult CreateUnnamedFile(const char* folder, int* fd) {
  // O_EXCL: the file can never be given a name later either.
  const int opened = open(folder, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (opened >= 0) {
    *fd = opened;
    return UnnamedResult::Created;
  }
  // Older kernels and some file systems (overlay over old kernels, NFS, FUSE) do not know it.
  return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? UnnamedResult::Unsupported
                                                                    : UnnamedResult::Failed;
}

bool ResizeFile(int fd, size_t size) {
  int result;
  do {
    result = ftruncate(fd, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  // Reserve the blocks now: a sparse file that later finds the disk full kills the process with
  // SIGBUS on the first write into the mapping, where a refusal here is a clean failure.
  do {
    result = posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (result == EINTR);
  // File systems without block reservation keep the sparse file, as before.
  return result == 0 || result == EOPNOTSUPP || result == EINVAL;
}

void* MapFile(int fd, size_t size) {
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return view == MAP_FAILED ? nullptr : view;
}

bool PrepareForWriting(void* address, size_t bytes) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(address);
  const uintptr_t aligned = start - start % page;
  int result;
  do {
    result = madvise(reinterpret_cast<void*>(aligned), bytes + (start - aligned), MADV_POPULATE_WRITE);
  } while (result != 0 && errno == EINTR);
  // Kernels before 5.14 do not know the advice; their pages fault in one by one, as ever.
  return result == 0 || errno == EINVAL;
}

void UnmapFile(void* view, size_t size) {
  if (view != nullptr) munmap(view, size);
}

bool FlushView(void* address, size_t bytes) {
  // msync wants a page-aligned start; widen the range down to its page.
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(address);
  const uintptr_t aligned = start - start % page;
  return msync(reinterpret_cast<void*>(aligned), bytes + (start - aligned), MS_ASYNC) == 0;
}

void CloseFile(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace platform
