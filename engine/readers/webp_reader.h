#pragma once
// WebP files, lossy and lossless, through libwebp and its demuxer: the picture, or the first frame
// of an animation on its canvas, into a 24-bit bitmap, or 32-bit when it has alpha. The ICC
// profile, the EXIF block and the XMP packet travel; WebP holds no orientation of its own, so
// the pixels stay as stored and the EXIF orientation travels with them.
#include "engine/image_reader.h"
#include "engine/plain_buffer.h"

struct WebPDemuxer;

namespace engine {

class WebpReader : public ImageReader {
 public:
  WebpReader() : ImageReader(Sniff) {}
  ~WebpReader() override { Close(); }

  // A RIFF file of the form "WEBP".
  static bool Sniff(const FileHead& head);

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  void KeepMetadata();

  PlainBuffer file_;  // the whole file: the demuxer indexes it in place
  WebPDemuxer* demux_ = nullptr;
  bool alpha_ = false;
  // The first frame on the canvas.
  int frameX_ = 0, frameY_ = 0, frameWidth_ = 0, frameHeight_ = 0;
  const uint8_t* frame_ = nullptr;
  size_t frameBytes_ = 0;
};

}  // namespace engine
