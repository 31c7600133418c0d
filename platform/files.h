#pragma once
// File services of the engine's storage: deletion, the temporary folder, mapped backing files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file_times.h"

namespace platform {

// $TMPDIR when set and not empty, else "/tmp". Never ends in "/" unless it is "/".
std::string TemporaryPath();

// True when the path, links followed, is a regular file: not a folder, pipe, socket or device.
bool IsRegularFile(const char* path);

// True when the path, links followed, is a folder.
bool IsFolder(const char* path);

// True when something stands at the path, links followed: a link that leads nowhere is not.
bool Exists(const char* path);

// Why a file could not be opened for reading.
enum class OpenError { None, Missing, NotRegular, NoPermission, TooManyFiles, Failed };

// A file as the system knows it, whatever name it goes by.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator<(const FileIdentity& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

// Opens a regular file for reading as a buffered stream. Never waits: a FIFO or a device is
// refused (NotRegular) without being read. Missing covers a link that leads nowhere. identity,
// when given, is set to the opened file's.
FILE* OpenForReading(const char* path, OpenError* error, FileIdentity* identity = nullptr);

// The files a path stands for: what stands at it and, when that is a symbolic link, also what
// the link leads to. Returns how many of identities it filled: 0 when nothing stands there.
int PathIdentities(const char* path, FileIdentity identities[2]);

// What a path stands for, found in one look (two for a link): the files of PathIdentities,
// whether a regular file stands at the path itself, and the modification time of what it leads
// to.
struct PathDetails {
  FileIdentity identities[2];
  int count = 0;           // as PathIdentities: 0 when nothing stands there
  bool regular = false;    // a regular file stands at the path itself (not a link)
  bool timeKnown = false;  // what the path leads to exists, and time is its modification time
  FileTime time;
};
PathDetails ReadPathDetails(const char* path);

// ReadPathDetails for many paths in turn, most of them in the folder of the path before: the
// folder is opened once while its paths come in a row, so that each look walks the last name
// alone. Holds one descriptor. One per thread.
class PathLooker {
 public:
  PathLooker() = default;
  ~PathLooker();
  PathLooker(const PathLooker&) = delete;
  PathLooker& operator=(const PathLooker&) = delete;
  PathDetails Details(const std::string& path);

 private:
  std::string folder_;
  int fd_ = -1;
  bool opened_ = false;  // folder_ was tried; fd_ is its descriptor, or -1
};

// Bytes in the file an open stream reads, found without moving the stream; 0 when unknown.
uint64_t StreamFileSize(FILE* stream);

// Removes a file or a symbolic link (never what a link points to). True on success.
bool DeleteFilePath(const char* path);

enum class CreateResult { Created, NameTaken, Failed };

// Creates a new file for reading and writing with mode 0600. Never follows a symbolic link and
// never opens an existing entry: a taken name gives NameTaken. fd is set only when Created.
CreateResult CreateExclusiveFile(const char* path, int* fd);

// Creates a file for reading and writing, mode 0600, on folder's file system but with no name in
// any folder (O_TMPFILE): it goes with its last descriptor, also when the process is killed.
// Unsupported where the kernel or the file system cannot make one.
enum class UnnamedResult { Created, Unsupported, Failed };
UnnamedResult CreateUnnamedFile(const char* folder, int* fd);

// Grows or shrinks an open file to size bytes; new bytes read as zero.
bool ResizeFile(int fd, size_t size);

// Maps size bytes of an open file shared and writable; nullptr on failure.
void* MapFile(int fd, size_t size);
// Makes a range of a shared mapping present and writable in one call, which costs far less than
// a fault per page, and claims its room in the file: false when there is none (a full disk),
// where writing to the range would end the process with SIGBUS.
bool PrepareForWriting(void* address, size_t bytes);
void UnmapFile(void* view, size_t size);

// Schedules a written range of a mapping for the disk without waiting for it.
bool FlushView(void* address, size_t bytes);

void CloseFile(int fd);

}  // namespace platform
