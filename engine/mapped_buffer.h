#pragma once
// A block of memory backed by a file and mapped read/write: pixel stores and large scratch stores.
#include <cstdint>

#include "engine/text_buffer.h"

namespace engine {

class MappedBuffer {
 public:
  MappedBuffer() = default;
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;
  // The backing file stays on disk; owners that want it gone call Release(true) first.
  ~MappedBuffer() { Release(false); }

  // A new zero-filled store of size bytes, backed by filePath when given, else by a new file
  // name + n + ".tmp" in the temporary folder, created exclusively with mode 0600.
  int Allocate(uint32_t size, const char* name, const char* filePath = nullptr);
  // The same for a store whose owner always deletes it: its file never has a name in the
  // temporary folder (or loses it as soon as it is created), so nothing is left behind even
  // when the process is killed. name is the prefix of the short-lived name, where one is needed.
  int AllocateUnnamed(uint32_t size, const char* name);
  // Takes the current store again for size bytes, zero-filled as a new one, when its mapping
  // holds that many; 0 and nothing changed otherwise. Pages already in place cost nothing new.
  int Reuse(uint32_t size);
  int Release(bool deleteFile);
  // Writes a range of the view back to its file; bytes 0 means from address to the end.
  int Flush(const void* address = nullptr, uint32_t bytes = 0);
  // Makes a range ready to be written: present, and with its room in the file claimed. 0 when
  // the file system has no room for it; the range must not be written then.
  int Prepare(const void* address, uint32_t bytes);

  uint8_t* View() const { return view_; }
  uint32_t Size() const { return size_; }
  // Bytes mapped: the most Reuse can take.
  uint32_t Capacity() const { return mapped_; }
  // errno of the step that failed the last Allocate or AllocateUnnamed; 0 after a success.
  int Error() const { return error_; }
  const char* Path() const { return path_.Text(); }

 private:
  int CreateBackingFile(const char* name, const char* filePath);
  int CreateUnnamedBackingFile(const char* name);
  int MapBackingFile(uint32_t size);

  int file_ = -1;
  uint8_t* view_ = nullptr;
  TextBuffer path_;
  uint32_t size_ = 0;
  uint32_t mapped_ = 0;  // bytes of the live mapping, kept for unmapping
  int error_ = 0;
};

}  // namespace engine
