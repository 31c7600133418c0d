#pragma once
// Small picture files of every format the engine reads, built in code or written with each
// format's own library, for the readers' tests: the shared contract and each format's own.
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace samples {

using Bytes = std::vector<uint8_t>;

// Odd and not square, so a swap of width and height or a flip shows.
constexpr int kWidth = 35, kHeight = 39;

// A sample value that differs between neighbours, rows and channels.
uint8_t Sample(int x, int y, int channel);

// ---------------------------------------------------------------------------------------------
// BMP

struct BmpLayout {
  std::string signature = "BM";
  uint32_t headerSize = 40;  // 12: core header
  int32_t width = kWidth;
  int32_t height = kHeight;  // negative: top-down rows
  int bitCount = 24;
  uint32_t compression = 0;
  int gap = 0;  // bytes between the header and the pixel rows (palette, masks)
  uint8_t fill = 0xEE;  // row padding, never part of the picture
};

int StoredRowLength(int width, int bitCount);
// A file whose pixel rows hold readertest::PatternColour, stored bottom-up unless the height is
// negative.
Bytes MakeBmp(const BmpLayout& layout);

// ---------------------------------------------------------------------------------------------
// PCX

struct PcxLayout {
  uint8_t manufacturer = 0x0A;
  uint8_t encoding = 1;
  uint8_t bitsPerPlane = 8;
  uint8_t planes = 1;
  int xmin = 10, ymin = 20;  // the window need not start at 0
  int width = kWidth, height = kHeight;
  int bytesPerLine = kWidth + 1;
};

Bytes PcxHeader(const PcxLayout& layout);
// A plain run-length encoder, separate from the decoder under test.
void AppendPcxRuns(Bytes* out, const Bytes& line);
uint8_t PcxPatternIndex(int x, int y);
// 256 entries: red i, green 255 - i, blue 3i.
void AppendPcxPalette(Bytes* b);
// An 8-bit file of PcxPatternIndex; the bytes past the width of each line are 0xC7, a value that
// would show wherever it was kept.
Bytes MakePcxPaletted(const PcxLayout& layout, uint8_t marker = 0x0C);
// A 24-bit file of readertest::PatternColour in planes red, green, blue of bytesPerLine bytes.
Bytes MakePcxPlanes(const PcxLayout& layout);

// ---------------------------------------------------------------------------------------------
// Photo CD

constexpr size_t kMiB = 1048576;
// An image pack of size bytes with its signature and every sample zero.
Bytes MakePhotoCdPack(size_t size = kMiB);

// ---------------------------------------------------------------------------------------------
// PNG, written with libpng straight

// Runs body with libpng's error return point set; false when libpng jumped back to it. Bodies
// keep nothing that needs destroying in their own frame.
template <typename Body>
bool Guarded(png_structp png, Body&& body) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  body();
  return true;
}

struct PngFixture {
  int width = kWidth, height = kHeight;
  int bitDepth = 8;
  int colorType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  int paletteSize = 0;            // colour type 3: entries Sample(i, 0..2)
  std::vector<uint8_t> trnsAlpha;  // colour type 3: tRNS alpha of the first entries
  bool trnsColour = false;        // colour types 0 and 2: tRNS for the value 1 (grey) or (1, 2, 3)
  double gamma = 0;               // gAMA value; 0 for none
  bool text = false;              // a tEXt chunk before the image data
  bool storeOnly = false;         // no zlib compression, image data in IDAT chunks of 1 KiB
};

int Channels(int colorType);
// The sample of channel c of pixel (x, y) as written, at the fixture's bit depth.
int WrittenSample(const PngFixture& fixture, int x, int y, int c);
std::vector<uint8_t> PackedRows(const PngFixture& fixture);
png_color PaletteColour(int i);
bool WritePng(const std::string& path, const PngFixture& fixture);
// The bytes of the file of the default fixture.
Bytes SamplePng();

// ---------------------------------------------------------------------------------------------
// TIFF, written with libtiff straight: samples packed MSB first, rows top-down.

struct TiffPage {
  int width = kWidth, height = kHeight;
  int samples = 3, bits = 8;
  int photometric = PHOTOMETRIC_RGB;
  int extraSample = -1;  // EXTRASAMPLE_* of a fourth sample, or -1 for none
  int rowsPerStrip = 0;  // 0: all rows in one strip
  std::vector<uint16_t> colormap;  // red, green, blue tables of 1 << bits entries each
  std::vector<uint8_t> data;
  int RowBytes() const { return (width * samples * bits + 7) / 8; }
};

bool WriteTiff(const std::string& path, const std::vector<TiffPage>& pages);
// An 8-bit RGB page of Sample values.
TiffPage SampleTiffPage();
// The bytes of a file of that one page.
Bytes SampleTiff();

// ---------------------------------------------------------------------------------------------
// JPEG, encoded with libjpeg straight: a colour picture of kWidth x kHeight.

Bytes SampleJpeg();

// ---------------------------------------------------------------------------------------------
// Colour profiles, made with Little CMS

// A CMYK printer profile of inks that are not quite full (cyan takes 85 % of red, black 95 % of
// every colour...), so that pictures through it differ from the naive formula; both directions.
Bytes CmykProfile();
Bytes SrgbProfile();

// ---------------------------------------------------------------------------------------------
// GIF, encoded with giflib straight

struct GifFrame {
  int left = 0, top = 0, width = kWidth, height = kHeight;
  bool interlaced = false;
  int transparent = -1;       // the transparent index of a graphic control block, -1 for none
  bool ownColours = false;    // a colour table of the frame's own (GifColour(i, 1))
};

struct GifFixture {
  int screenWidth = kWidth, screenHeight = kHeight;
  int colours = 256;  // entries in each colour table, a power of two from 2 to 256
  int blocks = 0;     // > 0: squares of this side, the indexes taking turns, instead of GifIndex
  std::vector<GifFrame> frames = {GifFrame{}};
};

// Colour i of the screen's table (set 0) or of a frame's own (set 1).
GifColorType GifColour(int i, int set = 0);
// The index at (x, y) of frame number frame, below colours.
uint8_t GifIndex(int x, int y, int frame, int colours);
// The index the fixture's file holds at (x, y) of frame number frame.
uint8_t GifIndexOf(const GifFixture& fixture, int x, int y, int frame);
bool WriteGif(const std::string& path, const GifFixture& fixture);
// The bytes of the file of the default fixture: one frame of 256 colours covering the screen.
Bytes SampleGif();

// ---------------------------------------------------------------------------------------------
// HEIF (AVIF), WebP and JPEG XL, written with libheif, libwebp and libjxl straight.

// A picture of Sample values with the given channels (3, or 4 with alpha).
struct PhonePicture {
  int width = kWidth, height = kHeight;
  int channels = 3;
  int bits = 8;  // 8, or 10 to 16: samples then are Sample values times 257, shifted down
  bool halfClear = false;  // alpha 0 on the left half, opaque on the right; else Sample values
  // The sample of channel c of pixel (x, y), at the picture's bits.
  int At(int x, int y, int c) const;
};

// A lossless WebP file of the picture.
Bytes MakeWebp(const PhonePicture& picture);
// A JPEG XL code stream of the picture, lossless; orientation 1..8 as its header holds it, boxes
// (type and contents, "Exif" with its 4-byte offset) in a container when there are any, each
// Brotli-compressed when compressBoxes.
struct JxlBox {
  std::string type;
  Bytes contents;
};
// The colour the code stream names: sRGB, Display P3 (sRGB curve) or BT.2020 with PQ.
enum class JxlColour { Srgb, DisplayP3, Bt2020Pq };
Bytes MakeJxl(const PhonePicture& picture, int orientation = 1,
              const std::vector<JxlBox>& boxes = {}, bool compressBoxes = false,
              JxlColour colour = JxlColour::Srgb);
// A HEIF file of the picture through libheif: AVIF (its AV1 encoder) or HEIC (x265), near
// lossless; the container turns it as EXIF orientation 1..8 would, and an EXIF block given is
// added to the image.
enum class HeifCodec { Av1, Hevc };
Bytes MakeHeif(const PhonePicture& picture, HeifCodec codec = HeifCodec::Av1,
               int orientation = 1, const Bytes& exifBlock = {});

Bytes SampleHeif();
Bytes SampleWebp();
Bytes SampleJxl();

}  // namespace samples
