#pragma once
// The conversion engine's public command.
#include <cstdint>
#include <memory>

#include "engine/status.h"
#include "engine/target_format.h"
#include "platform/file_times.h"

namespace engine {

enum ConvertResult {
  Success = 1,
  SourceMissing = -1,
  FormatNotRecognised = -3,
  WriteFailed = -4,
  BadArgument = -7
};

class Bitmap;

// The longest side a user may ask for.
constexpr int kLargestLongestSide = 65535;

// What a conversion is asked to make. The defaults are the batch's fixed settings, as the
// program has always converted: JPEG in colour at quality 75 with optimised tables, no smoothing,
// at full size, with every tag the picture carries.
struct ConvertOptions {
  TargetFormat format = TargetFormat::Jpeg;
  bool grey = false;
  int quality = 75;        // 1..100, onto each format's own scale
  bool optimize = true;    // JPEG's optimised Huffman tables
  int smoothing = 0;       // JPEG's input smoothing, 0..100
  // 0: full size. 1..kLargestLongestSide: a picture whose longer side is larger comes down to
  // it, its aspect kept; never up. Also brings a picture down to what its format holds.
  int longestSide = 0;
  bool removeLocation = false;  // every GPS field out of EXIF and XMP
};

// ConvertToJpeg for one picture after another on one thread, keeping the pixel store from one
// picture to the next: a store made anew for every picture costs more than the decoding of a
// small one. A store larger than a 64-megapixel colour picture needs (192,000,000 bytes) is given
// back once its picture is done, so one huge picture does not hold its memory and disk for the
// rest of a run. The store
// has no name in any folder, so nothing is left however the process ends. One per thread; the
// engine shares nothing else between them.
class JpegConverter {
 public:
  JpegConverter();
  ~JpegConverter();
  JpegConverter(const JpegConverter&) = delete;
  JpegConverter& operator=(const JpegConverter&) = delete;

  int Convert(const char* source, const char* target, bool grey, int quality, bool optimize,
              int smoothing, Status* why = nullptr);
  // The same, the target taking the modification time targetTime (when not null) before it
  // gets its name; *timeSet (when not null) says whether it took it. A file system that refuses
  // the time leaves the target converted, with the time it was written at.
  int Convert(const char* source, const char* target, bool grey, int quality, bool optimize,
              int smoothing, Status* why, const platform::FileTime* targetTime, bool* timeSet);
  // The same in any target format, with the options' choices; the same results.
  int Convert(const char* source, const char* target, const ConvertOptions& options,
              Status* why = nullptr, const platform::FileTime* targetTime = nullptr,
              bool* timeSet = nullptr);

  // Pictures of more pixels than this are not read: FormatNotRecognised, Reason::TooLarge.
  // kDefaultPixelLimit (2^28) unless raised here, for this converter's pictures alone; the
  // command's --max-pixels sets it.
  void SetPixelLimit(uint64_t pixels);
  uint64_t PixelLimit() const;

 private:
  std::unique_ptr<Bitmap> bitmap_;
  // The picture turned upright, and made smaller: stores kept like the first one's.
  std::unique_ptr<Bitmap> turned_;
  std::unique_ptr<Bitmap> resized_;
};

// Reads any picture the engine knows and writes it in the options' format and choices: turned
// upright first for formats whose readers heed no EXIF orientation (all but JPEG, which keeps
// its pixels and the tag as they are), brought down to the longest side asked for. A picture
// larger than its format holds, with no longest side asked for, is WriteFailed with the reason
// TooLargeForFormat naming the limit. Results as ConvertToJpeg's; BadArgument also for a longest
// side outside 0..kLargestLongestSide.
int ConvertPicture(const char* source, const char* target, const ConvertOptions& options,
                   Status* why = nullptr, const platform::FileTime* targetTime = nullptr,
                   bool* timeSet = nullptr);

}  // namespace engine

// Reads any picture the engine knows and writes it as a baseline JPEG file. A null pointer and
// an empty string are both "no text". Returns an engine::ConvertResult value.
int ConvertToJpeg(const char* source, const char* target, bool grey, int quality, bool optimize,
                  int smoothing);
// The same, and why the picture was not converted: Ok when it was, Incomplete when it was
// converted from data that ended early (the result is Success then).
int ConvertToJpeg(const char* source, const char* target, bool grey, int quality, bool optimize,
                  int smoothing, engine::Status* why);
