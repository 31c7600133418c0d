#pragma once
// Windows and OS/2 bitmap files: 1-, 2-, 4- and 8-bit palettes (RLE8 and RLE4 too), 16- and
// 32-bit pixels with or without bit fields, 24-bit pixels, with a core, information, V4 or V5
// header, in either row order. Palette pictures become 8-bit palette bitmaps; 24-bit and
// opaque 16- and 32-bit pictures 24-bit bitmaps; pictures whose bit fields give an alpha channel
// 32-bit bitmaps. Pictures that hold a JPEG or PNG stream, RLE24 and 64-bit pictures are refused
// at Open as unsupported variants.
#include <cstdint>

#include "engine/image_reader.h"

namespace engine {

class BmpReader : public ImageReader {
 public:
  BmpReader() : ImageReader(Sniff) {}
  ~BmpReader() override { Close(); }

  // "BM" (or OS/2's "BA") and a whole file header of 14 bytes.
  static bool Sniff(const FileHead& head);

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override { header_ = {}; }

 private:
  enum class Layout { Plain24, Palette, Fields, Rle8, Rle4 };
  // Where a colour channel lies in a 16- or 32-bit pixel.
  struct Field {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;  // mask >> shift
  };
  struct Header {
    uint32_t dataOffset = 0;
    bool bottomUp = false;
    int bitCount = 0;
    Layout layout = Layout::Plain24;
    Field fields[4];  // red, green, blue, alpha
    bool alpha = false;
    int paletteCount = 0;
    uint8_t palette[256][3] = {};  // red, green, blue
  };

  Status ReadPalette(const uint8_t* block, int blockLength, uint32_t start, int entrySize,
                     uint32_t used);
  Status DecodeRows(int64_t rowLength);
  Status DecodeRunLengths();

  Header header_;
};

}  // namespace engine
