#pragma once
// PNG files of every depth through libpng: grey and palette pictures into 8-bit bitmaps, RGB into
// 24-bit, and every picture with transparency (an alpha channel, or a tRNS chunk) into 32-bit,
// alpha first. 16-bit samples are scaled to 8 with rounding.
#include "engine/image_reader.h"
#include "engine/plain_buffer.h"

struct png_struct_def;
struct png_info_def;

namespace engine {

class PngReader : public ImageReader {
 public:
  PngReader() : ImageReader(Sniff) {}
  ~PngReader() override { Close(); }

  // The eight bytes of PNG's signature.
  static bool Sniff(const FileHead& head);

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  // The frames that libpng errors jump back to; they hold nothing that needs destroying.
  int ReadInfo();
  int DecodeRows();
  // Whether the file's data can hold the picture's rows at zlib's best ratio.
  bool RowsBackedByData() const;
  Status PrepareBitmap();
  void KeepMetadata();

  png_struct_def* png_ = nullptr;
  png_info_def* info_ = nullptr;
  struct Header {
    int bitDepth = 0;
    int colorType = 0;
    int targetDepth = 0;
    int paletteCount = 0;
  };
  Header header_;
  Status refusal_;  // why ReadInfo refused the file
  PlainBuffer rows_;  // one row address per bitmap row
};

}  // namespace engine
