#pragma once
// TIFF files through libtiff's RGBA image interface, into a 24-bit bitmap. Only the first image
// of a file is read.
#include <cstdint>

#include "engine/image_reader.h"
#include "engine/mapped_buffer.h"
#include "engine/text_buffer.h"

struct tiff;

namespace engine {

class TiffReader : public ImageReader {
 public:
  ~TiffReader() override { Close(); }

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  // The profile, the XMP packet, the resolution and the EXIF fields, into the bitmap's metadata.
  void KeepMetadata();

  tiff* image_ = nullptr;
  TextBuffer path_;  // exiv2 reads the EXIF fields from the file itself
  MappedBuffer raster_;
};

}  // namespace engine
