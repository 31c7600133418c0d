#include "engine/load_image.h"

#include <memory>

#include "engine/convert.h"
#include "engine/file_functions.h"
#include "engine/formats.h"
#include "engine/source_file.h"

namespace engine {

int LoadImage(const char* path, Bitmap* bitmap, Status* why) {
  Status ignored;
  Status& status = why != nullptr ? *why : ignored;
  if (FileExists(path) == 0) {
    status = Reason::SourceMissing;
    return SourceMissing;
  }
  // Opened once; every reader whose sniff knows the file reads from the same stream.
  SourceFile file;
  status = file.Open(path);
  if (!status.Ok()) return FormatNotRecognised;
  const FileHead head = file.Head();

  status = Reason::NotThisFormat;
  for (const PictureFormat& format : PictureFormats()) {
    if (!format.sniff(head)) continue;
    const std::unique_ptr<ImageReader> reader = format.makeReader();
    if (reader->Open(&file, bitmap, nullptr) == 1) {
      // The reader that took the file has the last word, even when it cannot decode it.
      const int read = reader->Read();
      status = reader->LastStatus();
      return read == 1 ? Success : FormatNotRecognised;
    }
    const Status refusal = reader->LastStatus();
    // What stops one reader from reading the file stops them all.
    if (IsEnvironmental(refusal.Why())) {
      status = refusal;
      return FormatNotRecognised;
    }
    if (status.Why() == Reason::NotThisFormat) status = refusal;
  }
  return FormatNotRecognised;
}

}  // namespace engine
