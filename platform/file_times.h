#pragma once
// Files' modification times, to the nanosecond where the file system keeps them.
#include <cstdint>

namespace platform {

struct FileTime {
  int64_t seconds = 0;      // since 1970-01-01 00:00 UTC
  int64_t nanoseconds = 0;  // 0 .. 999,999,999
  bool operator==(const FileTime& other) const {
    return seconds == other.seconds && nanoseconds == other.nanoseconds;
  }
  bool operator!=(const FileTime& other) const { return !(*this == other); }
};

// The modification time of the file at path, links followed. False when it cannot be read.
bool ReadModificationTime(const char* path, FileTime* time);

// The modification time of what stands at path itself, never what a link leads to; false when
// it is not a regular file or cannot be read.
bool ReadRegularFileTime(const char* path, FileTime* time);

// Gives an open file the modification time, leaving its access time as it is. False when the
// file system refuses.
bool SetModificationTime(int fd, const FileTime& time);

// Whether a file written with the time source, as a file system keeps it, shows target: the
// same time, or the same cut to the steps of the file systems that keep less: 100 ns (NTFS,
// SMB), 1 us, 10 ms (exFAT), 1 s, and 2 s (FAT).
bool SameModificationTime(const FileTime& source, const FileTime& target);

}  // namespace platform
