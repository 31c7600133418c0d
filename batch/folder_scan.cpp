#include "batch/folder_scan.h"

#include <cstdint>
#include <set>
#include <utility>

#include "platform/file_search.h"
#include "engine/formats.h"

namespace {

constexpr char kSeparator = '/';

// Byte offset of the first c at or after start, stepping over multi-byte characters;
// npos when there is none.
size_t FindByte(const std::string& text, char c, size_t start, platform::CodePage codePage) {
  for (size_t i = start; i < text.size();) {
    if (text[i] == c) return i;
    const int length = platform::CharLength(text.c_str() + i, codePage);
    i += length > 0 ? static_cast<size_t>(length) : 1;  // an embedded zero byte counts as one
  }
  return std::string::npos;
}

using Identity = std::pair<uint64_t, uint64_t>;

struct Scan {
  std::vector<std::string>* found;
  std::set<Identity> entered;
  ScanProgress* progress;
  std::vector<std::string>* unreadable;

  bool Cancelled() const {
    return progress != nullptr && progress->cancel.load(std::memory_order_relaxed);
  }
  void Found(std::string path) {
    found->push_back(std::move(path));
    if (progress != nullptr) progress->pictures.fetch_add(1, std::memory_order_relaxed);
  }
};

// device: the folder's; a folder on another device than its parent's starts a file system,
// which is checked once.
void ScanInto(std::string folder, uint64_t device, bool newDevice, Scan* scan) {
  if (folder.empty() || folder.back() != kSeparator) folder += kSeparator;
  if (scan->Cancelled()) return;
  // Through /proc a link reaches real folders under borrowed, short-lived names (and the cycle
  // guard would then turn the real names away); /sys and its kind hold no pictures at all.
  if (newDevice && platform::IsPseudoFileSystem(folder.c_str())) return;
  if (scan->progress != nullptr) scan->progress->folders.fetch_add(1, std::memory_order_relaxed);
  const std::string pattern = folder + "*.*";

  platform::FileSearch search;
  platform::FindData entry;
  // A folder that can be read lists at least its own ".".
  bool more = search.First(pattern.c_str(), &entry, platform::FindDetail::Basic);
  if (!more) {
    if (scan->unreadable != nullptr) {
      scan->unreadable->push_back(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder);
    }
    return;
  }
  for (; more; more = search.Next(&entry)) {
    if ((entry.attributes & platform::AttributeDirectory) == 0 && IsPictureName(entry.name)) {
      scan->Found(folder + entry.name);
    }
  }
  for (more = search.First(pattern.c_str(), &entry, platform::FindDetail::Basic); more;
       more = search.Next(&entry)) {
    if (scan->Cancelled()) return;
    if ((entry.attributes & platform::AttributeDirectory) == 0 || entry.name[0] == '.') continue;
    if (!scan->entered.insert({entry.device, entry.inode}).second) continue;
    ScanInto(folder + entry.name, entry.device, entry.device != device, scan);
  }
}

}  // namespace

// Cameras write IMG_0001.JPG, browsers photo.jpeg, phones .png: the extension alone tells, in
// any case. (The rule of the program's first version, a second dot-part of exactly "jpg", "bmp"
// or "gif", passed most of a real picture library over without a word.)
bool IsPictureName(const std::string& name, platform::CodePage codePage) {
  if (name.empty() || name[0] == '.') return false;
  size_t last = std::string::npos;
  for (size_t at = FindByte(name, '.', 0, codePage); at != std::string::npos;
       at = FindByte(name, '.', at + 1, codePage)) {
    last = at;
  }
  if (last == std::string::npos) return false;
  std::string extension = name.substr(last + 1);
  // Only ASCII letters fold: no extension of ours has any other.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const engine::PictureFormat& format : engine::PictureFormats()) {
    for (const char* known : format.extensions) {
      if (extension == known) return true;
    }
  }
  return false;
}

std::string FileNameOf(const std::string& path, platform::CodePage codePage) {
  size_t last = std::string::npos;
  for (size_t at = FindByte(path, kSeparator, 0, codePage); at != std::string::npos;
       at = FindByte(path, kSeparator, at + 1, codePage)) {
    last = at;
  }
  return last == std::string::npos ? path : path.substr(last + 1);
}

void ScanFolder(const std::string& folder, std::vector<std::string>* found, ScanProgress* progress,
                std::vector<std::string>* unreadable) {
  Scan scan{found, {}, progress, unreadable};
  uint64_t device = 0, inode = 0;
  const std::string start = folder.empty() ? std::string(1, kSeparator) : folder;
  if (platform::PathIdentity(start.c_str(), &device, &inode)) scan.entered.insert({device, inode});
  ScanInto(folder, device, true, &scan);
}
