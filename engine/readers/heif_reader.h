#pragma once
// HEIF files, HEIC from phones and cameras and AVIF from the web, through libheif and the HEVC
// and AV1 decoders behind it: the primary image only (no thumbnails, depth or gain maps), turned
// and mirrored as its container says, into a 24-bit bitmap, or 32-bit with its alpha. Samples of
// 10 and 12 bits are rounded to 8; the colour profile travels, and colour given as code points
// gets a profile made to match; the EXIF block (its orientation then upright) and the XMP packet
// travel. Pictures of a high dynamic range (PQ, HLG) are refused.
#include <cstdint>
#include <cstdio>

#include "engine/image_reader.h"
#include "engine/plain_buffer.h"

struct heif_context;
struct heif_image_handle;

namespace engine {

class HeifReader : public ImageReader {
 public:
  HeifReader() : ImageReader(Sniff) {}
  ~HeifReader() override { Close(); }

  // An ISO media file whose brands libheif knows for HEIF (sequences too). Other ISO media files
  // (video, 3GP, JPEG 2000) are no HEIF at all.
  static bool Sniff(const FileHead& head);

  // Threads libheif decodes the tiles of one picture with: 0 (the default) decodes them on the
  // caller's thread, which suits a batch that already converts one picture per core.
  void SetDecoderThreads(int threads) { threads_ = threads; }

  // The open file as libheif reads it.
  struct Source {
    FILE* stream = nullptr;
    int64_t size = 0;
  };

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  Status CheckColour();
  void KeepMetadata();

  heif_context* context_ = nullptr;
  heif_image_handle* handle_ = nullptr;
  Source source_;
  int threads_ = 0;
  bool alpha_ = false;
  int bits_ = 8;
  PlainBuffer profile_;  // the colour profile the picture is to carry
};

}  // namespace engine
