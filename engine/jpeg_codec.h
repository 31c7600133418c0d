#pragma once
// The engine's JPEG reader (first of the loader chain) and its only writer, over libjpeg.
#include <cstdio>

#include <jpeglib.h>

#include "engine/cmyk_colour.h"
#include "engine/image_reader.h"
#include "engine/plain_buffer.h"
#include "platform/target_file.h"

namespace engine {

class Bitmap;

class JpegCodec : public ImageReader {
 public:
  JpegCodec();
  ~JpegCodec() override;

  // Open takes one-, three- and four-component (CMYK, YCCK) JPEG files of 8-bit samples; the file
  // and the started decompressor stay open. Read decodes into the bitmap as 24-bit red, green,
  // blue or 8-bit grey without palette; CMYK through the file's own CMYK profile when it has one
  // (which the picture then does not keep), else by the naive formula. A file whose data ends
  // early or breaks off reads all the same, libjpeg making up the rest: Read gives 1 and the
  // status Incomplete.

  // Writes any bitmap as a baseline JFIF file: three components when colour, else one (grey).
  // quality 1..100, smoothing 0..100. The target is replaced by the whole new file or not at
  // all: after any failure it holds what it held before.
  int Write(const char* path, const Bitmap* bitmap, int quality, bool colour, bool optimize,
            int smoothing, ProgressCallback callback);
  // Why the last Write gave 0: CannotWrite, or NoTemporaryRoom, TooManyOpenFiles when the
  // converted rows had no store; Ok after a 1.
  const Status& LastWriteStatus() const { return writeStatus_; }
  // The modification time the files of later Writes take before they get their names; null for
  // the time they are written at.
  void SetTargetTime(const platform::FileTime* time);
  // After a Write that gave 1: whether its file took that time (true when none was asked).
  bool TargetTimeSet() const { return targetTimeSet_; }

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  enum class Kind { None, Colour, Grey, Cmyk };

  Status StartDecompressor();
  Status DecodeRows();
  int WriteRows(const char* path, const Bitmap* bitmap, int quality, bool colour, bool optimize,
                int smoothing, ProgressCallback callback, Bitmap* converted);
  int FailWrite(int height, Bitmap* converted);

  ProgressCallback writeCallback_;
  Status writeStatus_;
  platform::TargetFile target_;  // the file being written
  bool hasTargetTime_;
  platform::FileTime targetTime_;
  bool targetTimeSet_;
  // Set from libjpeg's error and warning handlers, so they outlive the frame of the jump.
  int failure_;     // the message code of the fatal error, 0 for none
  int failureParameter_;
  bool dataLost_;   // a warning said data was missing or broken
  CmykColour cmyk_;
  PlainBuffer cmykRow_;  // one row of CMYK samples as libjpeg gives them
  int decompressing_;
  int compressing_;
  jpeg_decompress_struct decompressor_;
  jpeg_compress_struct compressor_;
  Kind kind_;
};

}  // namespace engine
