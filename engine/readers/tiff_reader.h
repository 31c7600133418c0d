#pragma once
// TIFF files through libtiff's RGBA image interface: whatever libtiff renders (every depth,
// photometric interpretation, compression and layout it knows) into a 24-bit bitmap, or a 32-bit
// one when libtiff gives the picture alpha. CMYK pictures that carry a CMYK profile go through it
// with Little CMS instead of libtiff's naive formula. Only the first image of a file is read.
#include <cstdint>

#include "engine/image_reader.h"
#include "engine/mapped_buffer.h"
#include "engine/text_buffer.h"

struct tiff;

namespace engine {

class TiffReader : public ImageReader {
 public:
  TiffReader() : ImageReader(Sniff) {}
  ~TiffReader() override { Close(); }

  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  static bool Sniff(const FileHead& head);

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  // The profile, the XMP packet, the resolution and the EXIF fields, into the bitmap's metadata.
  void KeepMetadata();
  // Whether the file's strips or tiles can hold at least half the picture's samples at their
  // codec's best ratio; codecs with no known bound pass.
  bool StripsBackThePicture() const;
  // The raster as libtiff renders it, bottom row first; 0 when it could not.
  int RenderRaster(bool* alpha);

  tiff* image_ = nullptr;
  TextBuffer path_;  // exiv2 reads the EXIF fields from the file itself
  MappedBuffer raster_;
  bool separated_ = false;  // CMYK: its profile is not the picture's
  bool premultiplied_ = false;  // libtiff gives the colours multiplied by alpha
};

}  // namespace engine
