/*
 * Creates folder chains with POSIX calls. MakeFolders walks a whole path slash by slash, and
 * MakeFoldersBelow walks the parts of a relative path joined onto a base that already exists. Both
 * create each level through MakeOne. MakeOne counts a folder that is already there as success, so
 * two creators racing on one path both succeed; on false, errno says why.
 */
#include "platform/make_folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

namespace {

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// One level: made now, made already, or made by someone else between the two calls.
bool MakeOne(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  const int made = errno;
  // Any failure other than EEXIST, such as EACCES or ENAMETOOLONG, is passed on as it is.
  if (made != EEXIST) return false;
  if (IsFolder(path)) return true;
  errno = ENOTDIR;
  return false;
}

}  // namespace

bool MakeFolders(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::string folder = path.substr(0, end);
  // The search starts at 1 so the root itself is never made: "/a/b" makes "/a", then "/a/b"
  // through the final MakeOne.
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    if (folder[slash - 1] == '/') continue;  // "a//b" names a once
    if (!MakeOne(folder.substr(0, slash))) return false;
  }
  return MakeOne(folder);
}

bool MakeFoldersBelow(const std::string& base, const std::string& relative) {
  if (base.empty() || !IsFolder(base)) {
    errno = ENOENT;
    return false;
  }
  std::string folder = base;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) {
      if (folder.back() != '/') folder += '/';
      folder.append(relative, start, end - start);
      // Asking IsFolder first skips mkdir for existing levels. Empty parts are skipped because end
      // > start fails, so "x//y" adds "x" and then "y".
      if (!IsFolder(folder) && !MakeOne(folder)) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace platform
