/*
 * Implements the open, read and close cycle that every format reader shares. Open drops any
 * earlier state, then Claim opens a path into own_ or takes the caller's file, and Begin sniffs
 * it, rewinds, keeps the bitmap and callback, runs the format's ReadHeader and checks the pixel
 * count. Any failure closes the reader and leaves its reason in status_. Read works only after a
 * successful Open, and it always closes.
 */
#include "engine/image_reader.h"

#include <cerrno>

#include "engine/bitmap.h"
#include "platform/files.h"

namespace engine {

ImageReader::~ImageReader() = default;

int ImageReader::Open(const char* path, Bitmap* bitmap, ProgressCallback callback) {
  // Closing first means no file, bitmap or decoder state from an earlier picture reaches this one.
  Close();
  return Claim(path, bitmap, callback);
}

int ImageReader::Open(SourceFile* file, Bitmap* bitmap, ProgressCallback callback) {
  Close();
  return Claim(file, bitmap, callback);
}

int ImageReader::Claim(const char* path, Bitmap* bitmap, ProgressCallback callback) {
  if (path == nullptr || path[0] == 0 || bitmap == nullptr) {
    status_ = Reason::BadArgument;
    return 0;
  }
  const Status opened = own_.Open(path);
  if (!opened.Ok()) {
    status_ = opened;
    return 0;
  }
  // From here own_ is treated like a caller's file; Close closes only own_, so a caller's file
  // stays open.
  return Claim(&own_, bitmap, callback);
}

int ImageReader::Claim(SourceFile* file, Bitmap* bitmap, ProgressCallback callback) {
  status_ = Begin(file, bitmap, callback);
  if (!status_.Ok()) {
    Close();
    return 0;
  }
  opened_ = true;
  return 1;
}

Status ImageReader::Begin(SourceFile* file, Bitmap* bitmap, ProgressCallback callback) {
  if (file == nullptr || !file->IsOpen() || bitmap == nullptr) return Reason::BadArgument;
  file_ = file;
  if (!sniff_(file->Head())) return Reason::NotThisFormat;
  if (!file->Rewind()) return Reason::CannotOpen;
  bitmap_ = bitmap;
  callback_ = callback;
  const Status header = ReadHeader(file->Path());
  if (!header.Ok()) return header;
  // Negative header sizes become 0 before the unsigned cast, which would otherwise wrap them to
  // huge values.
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
  // HasPicture lets an Incomplete decode still return 1.
  return status_.HasPicture() ? 1 : 0;
}

int ImageReader::Close() {
  Reset();
  own_.Close();
  file_ = nullptr;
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
  // Create failed. Tell a size no store can hold apart from a store that could not be made.
  if (!Bitmap::Holds(width, height, bitsPerPixel)) return Reason::TooLarge;
  const int error = bitmap_->StoreError();
  return error == EMFILE || error == ENFILE ? Reason::TooManyOpenFiles : Reason::NoTemporaryRoom;
}

Status ImageReader::CheckPixelCount(uint64_t width, uint64_t height) const {
  const uint64_t limit = bitmap_ != nullptr ? bitmap_->PixelLimit() : kDefaultPixelLimit;
  // Dividing avoids overflowing width times height. With a limit of 100 and a width of 30, a
  // height of 4 exceeds 3 and is TooLarge.
  if (width != 0 && height > limit / width) return Reason::TooLarge;
  return {};
}

uint64_t ImageReader::FileBytes() const {
  return file_ != nullptr ? platform::StreamFileSize(file_->Stream()) : 0;
}

bool ImageReader::FileCanHold(uint64_t units, uint64_t perByte) const {
  if (perByte == 0) return units == 0;
  // The bytes it takes at best, rounded up, against the bytes there are.
  return units / perByte + (units % perByte != 0 ? 1 : 0) <= FileBytes();
}

}  // namespace engine
