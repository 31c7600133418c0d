#pragma once
// JPEG XL files, bare code streams and containers, through libjxl: the first frame, turned as its
// orientation says, into a grey 8-bit bitmap, a 24-bit one, or 32-bit with its alpha. Samples of
// more than 8 bits are rounded to 8. The colour profile travels, colour given by code points
// gets a profile made to match; the EXIF and XMP boxes travel, Brotli-compressed ones
// decompressed, the EXIF orientation then upright. Pictures of a high dynamic range (PQ, HLG)
// are refused.
#include <cstddef>
#include <cstdint>

#include "engine/image_reader.h"
#include "engine/plain_buffer.h"

struct JxlDecoderStruct;

namespace engine {

class JxlReader : public ImageReader {
 public:
  JxlReader() : ImageReader(Sniff) {}
  ~JxlReader() override { Close(); }

  // A bare code stream (FF 0A) or a container (its "JXL " box), as libjxl tells them.
  static bool Sniff(const FileHead& head);

  // Threads libjxl decodes one picture with: 1 (the default) decodes it on the caller's thread,
  // which suits a batch that already converts one picture per core.
  void SetDecoderThreads(int threads) { threads_ = threads; }

  // Where libjxl hands over decoded pixels (from any of its threads).
  void TakePixels(size_t x, size_t y, size_t count, const void* pixels);

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  // One box being kept as it arrives.
  struct Box {
    PlainBuffer data;
    size_t size = 0;
    bool wanted = false;
  };

  // Gives libjxl the next part of the file; false at its end.
  bool Feed();
  Status TakeBasicInfo();
  Status TakeColour();
  Status PrepareOutput();
  // The picture is whole: its colour profile and the boxes kept go into its metadata.
  Status Finish();
  void StartBox();
  bool GrowBox();
  void EndBox();

  JxlDecoderStruct* decoder_ = nullptr;
  void* runner_ = nullptr;
  int threads_ = 1;
  PlainBuffer input_;
  size_t inputBytes_ = 0;
  bool inputEnded_ = false;

  int channels_ = 3;   // colour channels in the file: 1 or 3
  bool alpha_ = false;
  bool deep_ = false;  // samples of more than 8 bits
  bool lastFrame_ = true;
  bool pictureDone_ = false;
  PlainBuffer profile_;  // the colour profile the picture is to carry

  Box exif_, xmp_;
  Box* box_ = nullptr;  // the box libjxl is writing into
};

}  // namespace engine
