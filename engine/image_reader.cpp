#include "engine/image_reader.h"

#include <cerrno>

#include "engine/bitmap.h"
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
  return Reason::CannotOpen;
}

}  // namespace

ImageReader::~ImageReader() {
  // The format's state went with the derived reader, which closes itself.
  if (stream_ != nullptr) std::fclose(stream_);
}

int ImageReader::Open(const char* path, Bitmap* bitmap, ProgressCallback callback) {
  Close();
  return Claim(path, bitmap, callback);
}

int ImageReader::Claim(const char* path, Bitmap* bitmap, ProgressCallback callback) {
  status_ = Begin(path, bitmap, callback);
  if (!status_.Ok()) {
    Close();
    return 0;
  }
  opened_ = true;
  return 1;
}

Status ImageReader::Begin(const char* path, Bitmap* bitmap, ProgressCallback callback) {
  if (path == nullptr || path[0] == 0 || bitmap == nullptr) return Reason::BadArgument;
  platform::OpenError error;
  stream_ = platform::OpenForReading(path, &error);
  if (stream_ == nullptr) return ReasonOf(error);
  bitmap_ = bitmap;
  callback_ = callback;
  const Status header = ReadHeader(path);
  if (!header.Ok()) return header;
  return CheckPixelCount(static_cast<uint64_t>(width_ > 0 ? width_ : 0),
                         static_cast<uint64_t>(height_ > 0 ? height_ : 0));
}

int ImageReader::Read() {
  if (!opened_) {
    Close();
    status_ = Reason::BadArgument;
    return 0;
  }
  bitmap_->Meta().Clear();  // a bitmap kept from another picture must not keep its metadata
  status_ = Decode();
  // Once more for the last row, whether the picture was read or not.
  ReportProgress(callback_, PhaseReading, height_ - 1, height_);
  Close();
  return status_.HasPicture() ? 1 : 0;
}

int ImageReader::Close() {
  Reset();
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  bitmap_ = nullptr;
  callback_ = nullptr;
  opened_ = false;
  width_ = 0;
  height_ = 0;
  return 1;
}

Status ImageReader::CreatePicture(int width, int height, int bitsPerPixel,
                                  int paletteCount) const {
  if (width > 0 && height > 0) {
    const Status size = CheckPixelCount(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    if (!size.Ok()) return size;
  }
  if (bitmap_->Create(width, height, bitsPerPixel, paletteCount) == 1) return {};
  if (!Bitmap::Holds(width, height, bitsPerPixel)) return Reason::TooLarge;
  const int error = bitmap_->StoreError();
  return error == EMFILE || error == ENFILE ? Reason::TooManyOpenFiles : Reason::NoTemporaryRoom;
}

Status ImageReader::CheckPixelCount(uint64_t width, uint64_t height) const {
  const uint64_t limit = bitmap_ != nullptr ? bitmap_->PixelLimit() : kDefaultPixelLimit;
  if (width != 0 && height > limit / width) return Reason::TooLarge;
  return {};
}

uint64_t ImageReader::FileBytes() const { return platform::StreamFileSize(stream_); }

bool ImageReader::FileCanHold(uint64_t units, uint64_t perByte) const {
  if (perByte == 0) return units == 0;
  // The bytes it takes at best, rounded up, against the bytes there are.
  return units / perByte + (units % perByte != 0 ? 1 : 0) <= FileBytes();
}

}  // namespace engine
