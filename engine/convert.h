#pragma once
// The conversion engine's public command.
#include <cstdint>
#include <memory>

#include "engine/status.h"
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

  // Pictures of more pixels than this are not read: FormatNotRecognised, Reason::TooLarge.
  // kDefaultPixelLimit (2^28) unless raised here, for this converter's pictures alone; the
  // command's --max-pixels sets it.
  void SetPixelLimit(uint64_t pixels);
  uint64_t PixelLimit() const;

 private:
  std::unique_ptr<Bitmap> bitmap_;
};

}  // namespace engine

// Reads any picture the engine knows and writes it as a baseline JPEG file. A null pointer and
// an empty string are both "no text". Returns an engine::ConvertResult value.
int ConvertToJpeg(const char* source, const char* target, bool grey, int quality, bool optimize,
                  int smoothing);
// The same, and why the picture was not converted: Ok when it was, Incomplete when it was
// converted from data that ended early (the result is Success then).
int ConvertToJpeg(const char* source, const char* target, bool grey, int quality, bool optimize,
                  int smoothing, engine::Status* why);
