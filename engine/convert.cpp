/*
 * Runs one conversion from a source file to a target file. ConvertWith checks the options, loads
 * the picture into the loaded store and passes it to Shape, which turns it upright where the
 * target needs that, resamples it to the fitted size, checks the format's limit and fixes its
 * metadata. WriteTarget then hands the result to the format's writer. JpegConverter feeds
 * ConvertWith three Bitmaps kept from call to call and afterwards gives back any oversized store,
 * while ConvertPicture uses three local Bitmaps that die on return.
 */
#include "engine/convert.h"

#include <algorithm>

#include "engine/bitmap.h"
#include "engine/geometry.h"
#include "engine/jpeg_writer.h"
#include "engine/load_image.h"
#include "engine/metadata_edits.h"
#include "engine/writers/avif_writer.h"
#include "engine/writers/jxl_writer.h"
#include "engine/writers/png_writer.h"
#include "engine/writers/webp_writer.h"

namespace engine {

namespace {

// A converter keeps no store larger than a 64-megapixel colour picture needs.
constexpr uint32_t kLargestKeptStore = 64000000u * 3;

// A null pointer and an empty string both count as no text, and either makes ConvertWith answer
// BadArgument.
bool HasText(const char* text) { return text != nullptr && text[0] != 0; }

// A TargetFormat value missing from kTargetFormats, such as an integer cast to the enum, is turned
// away here before InfoOf is asked for its entry.
bool IsKnown(TargetFormat format) {
  return std::any_of(std::begin(kTargetFormats), std::end(kTargetFormats),
                     [format](const TargetFormatInfo& info) { return info.format == format; });
}

// The stores of one conversion: the picture as read, turned upright, made smaller.
struct Stores {
  // Filled by LoadImage; its metadata is the one copied into whichever later store ends up
  // written.
  Bitmap* loaded;
  // Written only when the orientation is not 1.
  Bitmap* turned;
  // Written only when the fitted size differs from the size of the picture in hand.
  Bitmap* resized;
};

// The picture as its target gets it: upright where the format needs it, at its size, with its
// metadata made true for that.
Status Shape(const Stores& stores, const ConvertOptions& options, int longest, Bitmap** shaped) {
  // picture moves from loaded to turned to resized, and each step reads the store before it.
  Bitmap* picture = stores.loaded;
  PictureChanges changes;
  changes.removeLocation = options.removeLocation;
  // The load may already have shrunk the picture, so Width can be less than FullWidth; the fit and
  // the resized flag are worked from the full size.
  int fullWidth = picture->FullWidth(), fullHeight = picture->FullHeight();
  // PNG, WebP, AVIF and JPEG XL viewers turn a picture as their own container says, or not at
  // all; the EXIF orientation only JPEG's honour.
  const int orientation =
      options.format == TargetFormat::Jpeg ? 1 : ExifOrientationOf(picture->Meta());
  // A JPEG target forces orientation 1, so its pixels are never turned and the tag stays as it
  // was.
  if (orientation != 1) {
    const Status turned = TurnUpright(*picture, orientation, stores.turned);
    if (!turned.Ok()) return turned;
    picture = stores.turned;
    changes.turned = true;
    // Orientations 5 to 8 swap the axes, so a 4000 x 3000 source with orientation 6 is fitted as
    // 3000 x 4000.
    if (orientation >= 5) std::swap(fullWidth, fullHeight);
  }
  // For example, 6000 x 4000 with longest 1500 gives (2 x 4000 x 1500 + 6000) / 12000 = 1000, so
  // 1500 x 1000; with longest 0 the full size comes back unchanged.
  const PictureSize fitted = FittedSize(fullWidth, fullHeight, longest);
  // The comparison is with the current size, so a picture the load already shrank to exactly the
  // fitted size is not resampled again.
  if (fitted.width != picture->Width() || fitted.height != picture->Height()) {
    const Status resized = Resample(*picture, fitted.width, fitted.height, stores.resized);
    if (!resized.Ok()) return resized;
    picture = stores.resized;
  }
  // True when the written size differs from the full size, whether the load or Resample made it
  // smaller.
  changes.resized = picture->Width() != fullWidth || picture->Height() != fullHeight;
  const TargetFormatInfo& format = InfoOf(options.format);
  // With no longest side asked for, nothing brings the picture down, so one over the format's
  // limit stops here with that format's message.
  if (picture->Width() > format.longestSide || picture->Height() > format.longestSide) {
    return Status(Reason::TooLargeForFormat, format.tooLarge);
  }
  // The turned and resized stores are built without the source's metadata, so it is copied in
  // before FitMetadata adjusts it; a failed copy counts as no temporary room.
  if (picture != stores.loaded && picture->Meta().CopyFrom(stores.loaded->Meta()) == 0) {
    return Reason::NoTemporaryRoom;
  }
  FitMetadata(*picture, changes, &picture->Meta());
  *shaped = picture;
  return {};
}

// PNG, WebP, AVIF and JPEG XL return straight from their own writers; only JPEG falls through to
// JpegWriter below.
Status WriteTarget(const char* target, Bitmap* picture, const ConvertOptions& options,
                   const platform::FileTime* targetTime, bool* timeSet) {
  WriterSettings settings;
  settings.quality = options.quality;
  settings.grey = options.grey;
  settings.targetTime = targetTime;
  settings.timeSet = timeSet;
  switch (options.format) {
    case TargetFormat::Png: return WritePng(target, *picture, settings);
    case TargetFormat::Webp: return WriteWebp(target, *picture, settings);
    case TargetFormat::Avif: return WriteAvif(target, *picture, settings);
    case TargetFormat::Jxl: return WriteJxl(target, *picture, settings);
    case TargetFormat::Jpeg: break;
  }
  // What a JPEG file cannot show is shown on white.
  picture->ComposeOntoWhite();
  // ComposeOntoWhite has already changed the picture in place, in whichever store Shape chose.
  JpegWriter writer;
  writer.SetTargetTime(targetTime);
  // A return of 1 means written; any other value takes its reason from LastStatus.
  const int written = writer.Write(target, picture, options.quality, !options.grey,
                                   options.optimize, options.smoothing, nullptr);
  const Status status = written == 1 ? Status() : writer.LastStatus();
  // timeSet is copied only after a successful write; on failure it keeps the false that
  // ConvertWith set.
  if (written == 1 && timeSet != nullptr) *timeSet = writer.TargetTimeSet();
  writer.Close();
  return status;
}

// The command on stores of the caller's; the pictures are released when it returns.
int ConvertWith(const Stores& stores, const char* source, const char* target,
                const ConvertOptions& options, Status* why,
                const platform::FileTime* targetTime = nullptr, bool* timeSet = nullptr) {
  Status ignored;
  // Through this alias, status can be assigned everywhere without checking why for null.
  Status& status = why != nullptr ? *why : ignored;
  // Set first, so every early return leaves it false.
  if (timeSet != nullptr) *timeSet = false;
  if (!HasText(source) || !HasText(target) || options.quality < 1 || options.quality > 100 ||
      options.smoothing < 0 || options.smoothing > 100 || options.longestSide < 0 ||
      options.longestSide > kLargestLongestSide || !IsKnown(options.format)) {
    // BadArgument goes back before anything is loaded, so there are no stores to release.
    status = Reason::BadArgument;
    return BadArgument;
  }
  const TargetFormatInfo& format = InfoOf(options.format);
  // Asked for a size, the user has a picture too large for its format brought down to it too.
  const int longest = options.longestSide > 0 ? std::min(options.longestSide, format.longestSide) : 0;
  // With 0 the picture loads at full size.
  stores.loaded->SetShrinkOnLoad(longest);
  int result = LoadImage(source, stores.loaded, &status);
  if (result == Success) {
    const Status loaded = status;  // Incomplete stays the word on a picture converted all the same
    Bitmap* picture = nullptr;
    Status written = Shape(stores, options, longest, &picture);
    // The writer runs only on a picture that Shape accepted.
    if (written.Ok()) written = WriteTarget(target, picture, options, targetTime, timeSet);
    if (written.Ok()) {
      status = loaded;
    } else {
      status = written;
      // A failure in shaping or writing becomes WriteFailed, even though the load itself
      // succeeded.
      result = WriteFailed;
    }
  }
  // Deletes the pixel files, unless the stores are kept.
  stores.resized->Release();
  // These run after a failed load too, so a partly filled store is released as well.
  stores.turned->Release();
  stores.loaded->Release();
  return result;
}

// The target format, longest side and location removal keep their defaults, so the result is a
// full-size JPEG.
ConvertOptions JpegOptions(bool grey, int quality, bool optimize, int smoothing) {
  ConvertOptions options;
  options.grey = grey;
  options.quality = quality;
  options.optimize = optimize;
  options.smoothing = smoothing;
  return options;
}

// Above 192,000,000 bytes, switching KeepStore off frees the store and switching it back on keeps
// the next picture's store for reuse.
void GiveBackLargeStore(Bitmap* bitmap) {
  if (bitmap->StoreCapacity() > kLargestKeptStore) {
    bitmap->KeepStore(false);  // frees it
    bitmap->KeepStore(true);
  }
}

}  // namespace

// Each store is kept, so the Release calls between pictures leave its memory ready for the next
// one.
JpegConverter::JpegConverter() : bitmap_(new Bitmap), turned_(new Bitmap), resized_(new Bitmap) {
  bitmap_->KeepStore(true);
  turned_->KeepStore(true);
  resized_->KeepStore(true);
}

// Defaulted here, where Bitmap is complete, because the header only declares it and unique_ptr
// needs the full type to delete it.
JpegConverter::~JpegConverter() = default;

int JpegConverter::Convert(const char* source, const char* target, bool grey, int quality,
                           bool optimize, int smoothing, Status* why) {
  return Convert(source, target, grey, quality, optimize, smoothing, why, nullptr, nullptr);
}

int JpegConverter::Convert(const char* source, const char* target, bool grey, int quality,
                           bool optimize, int smoothing, Status* why,
                           const platform::FileTime* targetTime, bool* timeSet) {
  return Convert(source, target, JpegOptions(grey, quality, optimize, smoothing), why, targetTime,
                 timeSet);
}

int JpegConverter::Convert(const char* source, const char* target, const ConvertOptions& options,
                           Status* why, const platform::FileTime* targetTime, bool* timeSet) {
  const int result = ConvertWith({bitmap_.get(), turned_.get(), resized_.get()}, source, target,
                                 options, why, targetTime, timeSet);
  // This runs after every conversion, whether it succeeded or failed.
  for (Bitmap* bitmap : {bitmap_.get(), turned_.get(), resized_.get()}) GiveBackLargeStore(bitmap);
  return result;
}

// Only bitmap_ gets the limit, because it is the store LoadImage reads into.
void JpegConverter::SetPixelLimit(uint64_t pixels) { bitmap_->SetPixelLimit(pixels); }

uint64_t JpegConverter::PixelLimit() const { return bitmap_->PixelLimit(); }

int ConvertPicture(const char* source, const char* target, const ConvertOptions& options,
                   Status* why, const platform::FileTime* targetTime, bool* timeSet) {
  // Their stores are not kept, so they are freed when the function returns.
  Bitmap loaded, turned, resized;
  return ConvertWith({&loaded, &turned, &resized}, source, target, options, why, targetTime,
                     timeSet);
}

}  // namespace engine

// Declared outside the namespace; both overloads go through engine::ConvertPicture with no target
// time.
int ConvertToJpeg(const char* source, const char* target, bool grey, int quality, bool optimize,
                  int smoothing) {
  return ConvertToJpeg(source, target, grey, quality, optimize, smoothing, nullptr);
}

int ConvertToJpeg(const char* source, const char* target, bool grey, int quality, bool optimize,
                  int smoothing, engine::Status* why) {
  return engine::ConvertPicture(source, target,
                                engine::JpegOptions(grey, quality, optimize, smoothing), why);
}
