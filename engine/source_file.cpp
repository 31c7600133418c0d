/*
 * Opens a picture file through the platform layer, keeps its path, size and first kHeadBytes
 * bytes, then puts the stream back at offset 0 for whichever reader takes it. Open errors from the
 * platform become Reasons.
 */
#include "engine/source_file.h"

#include <cstring>

#include "platform/files.h"

namespace engine {

namespace {

Reason ReasonOf(platform::OpenError error) {
  switch (error) {
    case platform::OpenError::Missing: return Reason::SourceMissing;
    case platform::OpenError::NoPermission: return Reason::CannotOpen;
    case platform::OpenError::TooManyFiles: return Reason::TooManyOpenFiles;
    // A folder, a pipe or a device holds no picture of any format.
    case platform::OpenError::NotRegular: return Reason::NotThisFormat;
    case platform::OpenError::Failed:
    case platform::OpenError::None: break;
  }
  // Failed and None end here.
  return Reason::CannotOpen;
}

}  // namespace

bool FileHead::Holds(size_t offset, const void* expected, size_t length) const {
  // offset is checked first so count - offset cannot wrap. Example: with count 3, Holds(8, ..., 4)
  // is false without reading.
  return offset <= count && length <= count - offset &&
         std::memcmp(bytes + offset, expected, length) == 0;
}

Status SourceFile::Open(const char* path) {
  // Reopening drops the previous stream, path and head first.
  Close();
  if (path == nullptr || path[0] == 0) return Reason::BadArgument;
  platform::OpenError error;
  stream_ = platform::OpenForReading(path, &error);
  if (stream_ == nullptr) return ReasonOf(error);
  path_ = path;
  bytes_ = platform::StreamFileSize(stream_);
  // A short file gives fewer bytes; count_ keeps how many there are.
  count_ = std::fread(head_, 1, kHeadBytes, stream_);
  if (!Rewind()) {
    Close();
    return Reason::CannotOpen;
  }
  return {};
}

void SourceFile::Close() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  path_.clear();
  count_ = 0;
  bytes_ = 0;
}

bool SourceFile::Rewind() const {
  if (stream_ == nullptr) return false;
  // Clears the end-of-file flag a short head read leaves, so the reader starts from a clean
  // stream.
  std::clearerr(stream_);
  return std::fseek(stream_, 0, SEEK_SET) == 0;
}

}  // namespace engine
