#pragma once
// The engine's only writer: any bitmap as a baseline JFIF file, through libjpeg.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "engine/jpeg_errors.h"
#include "engine/progress.h"
#include "engine/status.h"
#include "platform/target_file.h"

namespace engine {

class Bitmap;

class JpegWriter {
 public:
  JpegWriter();
  ~JpegWriter();
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  // Writes the bitmap at path: three components when colour, else one (grey), converting the
  // bitmap first when its depth does not match. quality 1..100, smoothing 0..100. The bitmap's
  // metadata goes along. The target is replaced by the whole new file or not at all: after any
  // failure it holds what it held before. Reports its rows to callback (PhaseWriting).
  int Write(const char* path, const Bitmap* bitmap, int quality, bool colour, bool optimize,
            int smoothing, ProgressCallback callback);
  // Why the last Write gave 0: BadArgument, CannotWrite, or NoTemporaryRoom, TooManyOpenFiles
  // when the converted rows had no store; Ok after a 1.
  const Status& LastStatus() const { return status_; }
  // The modification time the files of later Writes take before they get their names; null for
  // the time they are written at.
  void SetTargetTime(const platform::FileTime* time);
  // After a Write that gave 1: whether its file took that time (true when none was asked).
  bool TargetTimeSet() const { return targetTimeSet_; }
  // Drops whatever a Write left; Write always ends with it. Returns 1.
  int Close();

 private:
  int WriteRows(const char* path, const Bitmap* bitmap, int quality, bool colour, bool optimize,
                int smoothing, ProgressCallback callback, Bitmap* converted);
  int Fail(int height, Bitmap* converted);

  ProgressCallback callback_;
  Status status_;
  platform::TargetFile target_;  // the file being written
  bool hasTargetTime_;
  platform::FileTime targetTime_;
  bool targetTimeSet_;
  JpegTrouble trouble_;
  int compressing_;
  jpeg_compress_struct compressor_;
};

}  // namespace engine
