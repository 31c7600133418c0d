#pragma once
// GIF files through giflib: the first frame, on the file's logical screen. A frame that has a
// transparent colour, or that leaves part of the screen uncovered, becomes a 32-bit picture whose
// transparent pixels have alpha 0 (white in a JPEG file); any other an 8-bit palette picture of
// the frame's colour table.
#include "engine/image_reader.h"
#include "engine/plain_buffer.h"

struct GifFileType;

namespace engine {

class GifReader : public ImageReader {
 public:
  GifReader() : ImageReader(Sniff) {}
  ~GifReader() override { Close(); }

  // "GIF87a" or "GIF89a".
  static bool Sniff(const FileHead& head);

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  // The frame's rows into the picture; row n of the frame goes to canvas row top + n.
  Status DecodeFrame();

  GifFileType* gif_ = nullptr;
  struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int transparent = -1;  // the colour index that is transparent, or -1
    bool withAlpha = false;  // a 32-bit picture
  };
  Frame frame_;
  PlainBuffer line_;  // one frame row of colour indexes
};

}  // namespace engine
