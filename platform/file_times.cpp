#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

bool ReadTime(const char* path, int flags, FileTime* time, bool regularOnly) {
  if (path == nullptr || path[0] == 0) return false;
  // statx asks for no more than the type and the time, which costs less on network file systems.
  struct statx info;
  if (statx(AT_FDCWD, path, flags, STATX_TYPE | STATX_MTIME, &info) != 0) return false;
  if ((info.stx_mask & STATX_MTIME) == 0) return false;
  if (regularOnly && ((info.stx_mask & STATX_TYPE) == 0 || !S_ISREG(info.stx_mode))) return false;
  time->seconds = info.stx_mtime.tv_sec;
  time->nanoseconds = info.stx_mtime.tv_nsec;
  return true;
}

// The time cut down to a whole number of steps of step nanoseconds.
FileTime Cut(const FileTime& time, int64_t step) {
  constexpr int64_t kSecond = 1000000000;
  if (step < kSecond) return {time.seconds, time.nanoseconds - time.nanoseconds % step};
  const int64_t seconds = step / kSecond;
  // Toward the past for times before 1970 too.
  int64_t cut = time.seconds - time.seconds % seconds;
  if (time.seconds % seconds < 0) cut -= seconds;
  return {cut, 0};
}

}  // namespace

bool ReadModificationTime(const char* path, FileTime* time) {
  return ReadTime(path, 0, time, false);
}

bool ReadRegularFileTime(const char* path, FileTime* time) {
  return ReadTime(path, AT_SYMLINK_NOFOLLOW, time, true);
}

bool SetModificationTime(int fd, const FileTime& time) {
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
  return futimens(fd, times) == 0;
}

bool SameModificationTime(const FileTime& source, const FileTime& target) {
  static const int64_t kSteps[] = {1, 100, 1000, 10000000, 1000000000, 2000000000};
  for (const int64_t step : kSteps) {
    if (Cut(source, step) == target) return true;
  }
  return false;
}

}  // namespace platform
