/*
 * Matches names against "*" and "?" patterns, tells kernel pseudo file systems apart, and runs
 * directory searches in the find-first / find-next manner. First splits the pattern into folder_
 * and pattern_, then either looks at one named entry or opens the folder. Next reads entries,
 * keeps those MatchesPattern accepts and lets Fill turn each into FindData. Close releases the
 * directory and resets every field, and First calls it before anything else, so one FileSearch can
 * run search after search.
 */
#include "platform/file_search.h"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/codepage.h"

namespace platform {

bool MatchesPattern(const char* pattern, const char* name) {
  if (std::strcmp(pattern, "*.*") == 0) return true;
  // Greedy matching with one backtrack point for the last "*": linear for ordinary patterns.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != 0) {
    // A "*" matches nothing at first: star remembers the pattern after it, and resume remembers
    // the name where its match ends.
    if (*pattern == '*') {
      star = ++pattern;
      resume = name;
      continue;
    }
    const int nameLength = CharLength(name);
    const int patternLength = CharLength(pattern);
    // A character matches only itself, with the same byte length and the same bytes; "?" takes one
    // whole name character but steps over one pattern byte.
    if (*pattern == '?' ||
        (patternLength == nameLength && patternLength > 0 &&
         std::memcmp(pattern, name, static_cast<size_t>(nameLength)) == 0)) {
      pattern += (*pattern == '?') ? 1 : patternLength;
      name += nameLength;
      continue;
    }
    // On a mismatch the last "*" swallows one more name character and matching starts again after
    // it: "*b" against "ab" fails on "a", then retries at "b" and matches.
    if (star == nullptr) return false;
    pattern = star;
    resume += CharLength(resume);
    name = resume;
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool PathIdentity(const char* path, uint64_t* device, uint64_t* inode) {
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0) return false;
  *device = static_cast<uint64_t>(info.st_dev);
  *inode = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool IsPseudoFileSystem(const char* folder) {
  struct statfs info;
  if (folder == nullptr || statfs(folder, &info) != 0) return false;
  // devtmpfs is not among them: it reports itself as tmpfs, and holds device nodes only.
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case 0x19800202:  // mqueue
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
      return true;
    default:
      return false;
  }
}

static bool HasWildcard(const char* text) {
  return std::strpbrk(text, "*?") != nullptr;
}

bool FileSearch::Fill(const char* name, unsigned char type, FindData* data) const {
  if (detail_ == FindDetail::Basic && type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) {
    // The directory entry already tells all a basic search needs: not a folder, not a link.
    data->name = name;
    // Only the leading dot gives an attribute here; device and inode 0 say the identity is
    // unknown.
    data->attributes = name[0] == '.' ? uint32_t{AttributeHidden} : 0u;
    data->device = 0;
    data->inode = 0;
    return true;
  }
  const std::string path = folder_ + name;
  struct stat linkInfo;
  if (lstat(path.c_str(), &linkInfo) != 0) return false;
  struct stat info;
  // A dangling link fails stat, so its own lstat stands in and the entry is still found.
  const bool followed = stat(path.c_str(), &info) == 0;
  const struct stat& target = followed ? info : linkInfo;

  uint32_t attributes = 0;
  if (S_ISDIR(target.st_mode)) attributes |= AttributeDirectory;
  if (name[0] == '.') attributes |= AttributeHidden;
  if (S_ISLNK(linkInfo.st_mode)) attributes |= AttributeReparsePoint;
  // Other errors from access leave the read-only bit clear.
  if (detail_ == FindDetail::Full && access(path.c_str(), W_OK) != 0 &&
      (errno == EACCES || errno == EROFS)) {
    attributes |= AttributeReadOnly;
  }

  data->name = name;
  data->attributes = attributes;
  data->device = static_cast<uint64_t>(target.st_dev);
  data->inode = static_cast<uint64_t>(target.st_ino);
  return true;
}

bool FileSearch::First(const char* pattern, FindData* data, FindDetail detail) {
  Close();
  detail_ = detail;
  if (pattern == nullptr || pattern[0] == 0) return false;
  const char* slash = std::strrchr(pattern, '/');
  const char* last = slash != nullptr ? slash + 1 : pattern;
  if (*last == 0) return false;  // "dir/" names no entry
  folder_ = slash != nullptr ? std::string(pattern, static_cast<size_t>(last - pattern)) : "";
  pattern_ = last;

  if (!HasWildcard(last)) {
    // One lstat, not a folder listing: probing for free temporary names relies on this.
    return Fill(last, DT_UNKNOWN, data);
  }

  DIR* dir = opendir(folder_.empty() ? "." : folder_.c_str());
  if (dir == nullptr) return false;
  dir_ = dir;
  if (Next(data)) return true;
  // Nothing matched: release the directory so no DIR stays open.
  Close();
  return false;
}

bool FileSearch::Next(FindData* data) {
  if (dir_ == nullptr) return false;
  auto* dir = static_cast<DIR*>(dir_);
  while (const dirent* entry = readdir(dir)) {
    if (!MatchesPattern(pattern_.c_str(), entry->d_name)) continue;
    // An entry that vanished between readdir and lstat is passed over.
    if (Fill(entry->d_name, entry->d_type, data)) return true;
  }
  return false;
}

void FileSearch::Close() {
  if (dir_ != nullptr) closedir(static_cast<DIR*>(dir_));
  dir_ = nullptr;
  folder_.clear();
  pattern_.clear();
  detail_ = FindDetail::Full;
}

}  // namespace platform
