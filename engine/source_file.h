#pragma once
// A picture file as the readers take it: opened once (a regular file only, never waiting on a
// pipe), with its first bytes read once, by which every format knows its own files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/status.h"

namespace engine {

// The first bytes of a file and its size: all a format's sniff decides by.
struct FileHead {
  const uint8_t* bytes = nullptr;
  size_t count = 0;        // bytes there are: kHeadBytes, or fewer for a shorter file
  uint64_t fileBytes = 0;  // the file's size when it was opened

  // Whether the head holds length bytes at offset, equal to expected. Never looks past count.
  bool Holds(size_t offset, const void* expected, size_t length) const;
};

// A sniff: whether a file is a format's own by its first bytes. Never reads past head.count.
using Sniff = bool (*)(const FileHead& head);

class SourceFile {
 public:
  // Enough for every format's signature; Photo CD's lies deepest, at 2048.
  static constexpr size_t kHeadBytes = 4096;

  SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile() { Close(); }

  // Opens the file at path and reads its head. Ok, or why not: SourceMissing (a link that leads
  // nowhere too), CannotOpen, TooManyOpenFiles, BadArgument for no path, NotThisFormat for a
  // folder, a pipe or a device, which hold no picture of any format.
  Status Open(const char* path);
  void Close();

  // The stream back at offset 0, where every reader's header starts; false when it cannot be.
  bool Rewind() const;

  bool IsOpen() const { return stream_ != nullptr; }
  FILE* Stream() const { return stream_; }
  const char* Path() const { return path_.c_str(); }
  FileHead Head() const { return {head_, count_, bytes_}; }

 private:
  FILE* stream_ = nullptr;
  std::string path_;
  uint8_t head_[kHeadBytes] = {};
  size_t count_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace engine
