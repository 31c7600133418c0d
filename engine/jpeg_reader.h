#pragma once
// JPEG files through libjpeg: the first reader of the loader chain.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "engine/cmyk_colour.h"
#include "engine/image_reader.h"
#include "engine/jpeg_errors.h"
#include "engine/plain_buffer.h"

namespace engine {

// Open takes one-, three- and four-component (CMYK, YCCK) JPEG files of 8-bit samples; the file
// and the started decompressor stay open. Read decodes into the bitmap as 24-bit red, green,
// blue or 8-bit grey without palette; CMYK through the file's own CMYK profile when it has one
// (which the picture then does not keep), else by the naive formula. A file whose data ends
// early or breaks off reads all the same, libjpeg making up the rest: Read gives 1 and the
// status Incomplete. The file's Exif, XMP, colour profile, density and the segments a JPEG
// target carries on go into the bitmap's metadata.
class JpegReader : public ImageReader {
 public:
  JpegReader();
  ~JpegReader() override;

  // A JPEG file starts with the marker FF D8.
  static bool Sniff(const FileHead& head);

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  enum class Kind { None, Colour, Grey, Cmyk };

  // The frames libjpeg's errors jump back to.
  Status StartDecompressor();
  Status DecodeRows();

  JpegTrouble trouble_;
  CmykColour cmyk_;
  PlainBuffer cmykRow_;  // one row of CMYK samples as libjpeg gives them
  int decompressing_;
  jpeg_decompress_struct decompressor_;
  Kind kind_;
};

}  // namespace engine
