#pragma once
// The engine's JPEG reader (first of the loader chain) and its only writer, over libjpeg.
#include <cstdio>

#include <jpeglib.h>

#include "engine/image_reader.h"
#include "platform/target_file.h"

namespace engine {

class Bitmap;

class JpegCodec : public ImageReader {
 public:
  JpegCodec();
  ~JpegCodec() override;

  // Open takes one- and three-component JPEG files; the file and the started decompressor stay
  // open. Read decodes into the bitmap as 24-bit red, green, blue or 8-bit grey without palette.

  // Writes any bitmap as a baseline JFIF file: three components when colour, else one (grey).
  // quality 1..100, smoothing 0..100. The target is replaced by the whole new file or not at
  // all: after any failure it holds what it held before.
  int Write(const char* path, const Bitmap* bitmap, int quality, bool colour, bool optimize,
            int smoothing, ProgressCallback callback);

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  enum class Kind { None, Colour, Grey };

  int StartDecompressor();
  Status DecodeRows();
  int WriteRows(const char* path, const Bitmap* bitmap, int quality, bool colour, bool optimize,
                int smoothing, ProgressCallback callback, Bitmap* converted);
  int FailWrite(int height, Bitmap* converted);

  ProgressCallback writeCallback_;
  platform::TargetFile target_;  // the file being written
  int decompressing_;
  int compressing_;
  jpeg_decompress_struct decompressor_;
  jpeg_compress_struct compressor_;
  Kind kind_;
};

}  // namespace engine
