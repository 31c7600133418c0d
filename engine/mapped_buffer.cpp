/*
 * Creates, maps, reuses and releases a store backed by a file. Allocate and AllocateUnnamed first
 * drop any current store, then make a backing file, which is named, or unnamed where the platform
 * allows. MapBackingFile then sizes the file and maps it, and Release undoes all of this and
 * resets every field. A failure at any step leaves the object empty, with error_ set to the errno
 * saved before Release, because Release itself zeroes error_. Flush and Prepare act only inside
 * the live view.
 */
#include "engine/mapped_buffer.h"

#include <cerrno>
#include <cstring>

#include "engine/file_functions.h"
#include "platform/files.h"

namespace engine {

// With a given path, whatever sits there is deleted first so that the exclusive create can
// succeed; without a path, temporary names are probed instead.
int MappedBuffer::CreateBackingFile(const char* name, const char* filePath) {
  if (filePath != nullptr && filePath[0] != 0) {
    if (path_.Assign(filePath) == 0 || DeleteFileIfExists(filePath) == 0) return 0;
    return platform::CreateExclusiveFile(filePath, &file_) == platform::CreateResult::Created;
  }
  // Another process may take a probed name before we create it; then the next number is tried.
  // The file is never opened if it exists, so a planted link or file is left alone.
  for (long n = 0;; ++n) {
    if (MakeTempFileName(&path_, name, nullptr, n, &n) == 0) return 0;
    switch (platform::CreateExclusiveFile(path_.Text(), &file_)) {
      case platform::CreateResult::Created: return 1;
      case platform::CreateResult::NameTaken: continue;
      case platform::CreateResult::Failed: return 0;
    }
  }
}

int MappedBuffer::CreateUnnamedBackingFile(const char* name) {
  switch (platform::CreateUnnamedFile(platform::TemporaryPath().c_str(), &file_)) {
    case platform::UnnamedResult::Created: return 1;
    case platform::UnnamedResult::Failed: return 0;
    case platform::UnnamedResult::Unsupported: break;
  }
  // A probed name, created exclusively, goes again at once: the open file lives on without it.
  if (CreateBackingFile(name, nullptr) == 0) return 0;
  // Unlinks the name while file_ stays open; path_ is cleared so that a later Release(true) finds
  // no path to delete.
  platform::DeleteFilePath(path_.Text());
  path_.Clear();
  return 1;
}

int MappedBuffer::Allocate(uint32_t size, const char* name, const char* filePath) {
  Release(false);
  if (size == 0 || name == nullptr || name[0] == 0) return 0;
  if (CreateBackingFile(name, filePath) == 0) {
    // errno is taken before Release makes further calls and zeroes error_.
    const int error = errno;
    // Nothing of ours exists at the path: whatever is there belongs to someone else.
    path_.Clear();
    Release(false);
    error_ = error;
    return 0;
  }
  return MapBackingFile(size);
}

int MappedBuffer::AllocateUnnamed(uint32_t size, const char* name) {
  Release(false);
  if (size == 0 || name == nullptr || name[0] == 0) return 0;
  if (CreateUnnamedBackingFile(name) == 0) {
    const int error = errno;
    path_.Clear();
    Release(false);
    error_ = error;
    return 0;
  }
  return MapBackingFile(size);
}

int MappedBuffer::Reuse(uint32_t size) {
  if (view_ == nullptr || size == 0 || size > mapped_) return 0;
  // Only the first size bytes are cleared, and mapped_ is left as it was, so a later Reuse may
  // grow back up to it.
  std::memset(view_, 0, size);
  size_ = size;
  return 1;
}

int MappedBuffer::MapBackingFile(uint32_t size) {
  // Any failed resize is reported as ENOSPC, whatever its cause; Release(true) deletes the file
  // only if path_ still holds a name.
  if (!platform::ResizeFile(file_, size)) {
    Release(true);
    error_ = ENOSPC;
    return 0;
  }
  view_ = static_cast<uint8_t*>(platform::MapFile(file_, size));
  if (view_ == nullptr) {
    const int error = errno;
    Release(true);
    error_ = error;
    return 0;
  }
  mapped_ = size;
  size_ = size;
  return 1;
}

int MappedBuffer::Release(bool deleteFile) {
  platform::UnmapFile(view_, mapped_);
  platform::CloseFile(file_);
  // Without deleteFile the backing file stays on disk; an unnamed store has no path, so it is
  // never deleted here.
  if (deleteFile && !path_.Empty()) DeleteFileIfExists(path_.Text());
  file_ = -1;
  view_ = nullptr;
  mapped_ = 0;
  size_ = 0;
  error_ = 0;
  path_.Clear();
  return 1;
}

int MappedBuffer::Flush(const void* address, uint32_t bytes) {
  if (view_ == nullptr) return 0;
  const auto* start = address != nullptr ? static_cast<const uint8_t*>(address) : view_;
  if (start < view_ || start >= view_ + size_) return 0;
  const uint32_t available = static_cast<uint32_t>(view_ + size_ - start);
  // A length of 0, or one that runs past the end, is cut to what is left: with size_ 4096 and a
  // start 1000 bytes in, 3096 bytes are flushed.
  if (bytes == 0 || bytes > available) bytes = available;
  return platform::FlushView(const_cast<uint8_t*>(start), bytes) ? 1 : 0;
}

int MappedBuffer::Prepare(const void* address, uint32_t bytes) {
  if (view_ == nullptr || address == nullptr) return 0;
  const auto* start = static_cast<const uint8_t*>(address);
  // Unlike Flush, a range that overruns the view is refused, not shortened.
  if (start < view_ || start >= view_ + size_ || bytes > static_cast<uint32_t>(view_ + size_ - start)) {
    return 0;
  }
  return platform::PrepareForWriting(const_cast<uint8_t*>(start), bytes) ? 1 : 0;
}

}  // namespace engine
