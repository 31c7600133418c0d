#include "engine/convert.h"

#include "engine/bitmap.h"
#include "engine/jpeg_writer.h"
#include "engine/load_image.h"

namespace engine {

namespace {

// A converter keeps no store larger than a 64-megapixel colour picture needs.
constexpr uint32_t kLargestKeptStore = 64000000u * 3;

bool HasText(const char* text) { return text != nullptr && text[0] != 0; }

// The command on a bitmap of the caller's; the picture is released when it returns.
int ConvertWith(Bitmap* bitmap, const char* source, const char* target, bool grey, int quality,
                bool optimize, int smoothing, Status* why,
                const platform::FileTime* targetTime = nullptr, bool* timeSet = nullptr) {
  Status ignored;
  Status& status = why != nullptr ? *why : ignored;
  if (timeSet != nullptr) *timeSet = false;
  JpegWriter writer;
  writer.SetTargetTime(targetTime);
  if (!HasText(source) || !HasText(target) || quality < 1 || quality > 100 || smoothing < 0 ||
      smoothing > 100) {
    status = Reason::BadArgument;
    return BadArgument;
  }
  int result = LoadImage(source, bitmap, &status);
  if (result == Success) {
    bitmap->ComposeOntoWhite();
    result = writer.Write(target, bitmap, quality, !grey, optimize, smoothing, nullptr) == 1
                 ? Success
                 : WriteFailed;
    if (result == WriteFailed) status = writer.LastStatus();
    if (result == Success && timeSet != nullptr) *timeSet = writer.TargetTimeSet();
  }
  writer.Close();
  bitmap->Release();  // deletes the pixel file, unless the store is kept
  return result;
}

}  // namespace

JpegConverter::JpegConverter() : bitmap_(new Bitmap) { bitmap_->KeepStore(true); }

JpegConverter::~JpegConverter() = default;

int JpegConverter::Convert(const char* source, const char* target, bool grey, int quality,
                           bool optimize, int smoothing, Status* why) {
  return Convert(source, target, grey, quality, optimize, smoothing, why, nullptr, nullptr);
}

int JpegConverter::Convert(const char* source, const char* target, bool grey, int quality,
                           bool optimize, int smoothing, Status* why,
                           const platform::FileTime* targetTime, bool* timeSet) {
  const int result = ConvertWith(bitmap_.get(), source, target, grey, quality, optimize,
                                 smoothing, why, targetTime, timeSet);
  if (bitmap_->StoreCapacity() > kLargestKeptStore) {
    bitmap_->KeepStore(false);  // frees it
    bitmap_->KeepStore(true);
  }
  return result;
}

void JpegConverter::SetPixelLimit(uint64_t pixels) { bitmap_->SetPixelLimit(pixels); }

uint64_t JpegConverter::PixelLimit() const { return bitmap_->PixelLimit(); }

}  // namespace engine

int ConvertToJpeg(const char* source, const char* target, bool grey, int quality, bool optimize,
                  int smoothing) {
  return ConvertToJpeg(source, target, grey, quality, optimize, smoothing, nullptr);
}

int ConvertToJpeg(const char* source, const char* target, bool grey, int quality, bool optimize,
                  int smoothing, engine::Status* why) {
  engine::Bitmap bitmap;
  return engine::ConvertWith(&bitmap, source, target, grey, quality, optimize, smoothing, why);
}
