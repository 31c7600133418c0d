/*
 * Builds small picture files in memory for the reader tests. BMP, PCX and Photo CD files are
 * assembled byte by byte. PNG, TIFF, GIF, WebP, JPEG XL and HEIF files go through their own
 * libraries, and ICC profiles through Little CMS. Every pixel comes from a fixed formula such as
 * Sample, PatternColour, PcxPatternIndex or GifIndex, so a test can recompute what each pixel must
 * decode to. Writers that need a path run through WrittenBytes, which creates a temporary file,
 * reads it back and removes it. The CMYK profile's two lookup tables are sampled from CmykToLab
 * and LabToCmyk, which share one pair of sRGB–Lab transforms built on first use.
 */
#include "sample_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jxl/encode.h>
#include <libheif/heif.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

#include <lcms2.h>

#include <cmath>

#include "engine/jpeg_straight.h"
#include "reader_test_support.h"
#include "support/test_support.h"

namespace samples {

using readertest::PatternColour;
using readertest::Put16;
using readertest::Put32;

// Mixes position and channel linearly, adds the low five bits of x*y so the pattern is not a plain
// ramp, and wraps to 8 bits; for example Sample(1, 2, 0) = 7 + 26 + 0 + 2 = 35.
uint8_t Sample(int x, int y, int channel) {
  return static_cast<uint8_t>(x * 7 + y * 13 + channel * 101 + ((x * y) & 0x1F));
}

// Rounds each row's bits up to a multiple of 32, giving whole 4-byte words; width 35 at 24 bits is
// 840 bits, so (840 + 31) / 32 * 4 = 108 bytes, which is 105 of pixels and 3 of padding.
int StoredRowLength(int width, int bitCount) { return (width * bitCount + 31) / 32 * 4; }

// A file whose pixel rows hold PatternColour, stored bottom-up unless the height is negative.
std::vector<uint8_t> MakeBmp(const BmpLayout& s) {
  // The 12-byte core header has 16-bit width and height at offsets 18 and 20 and no compression
  // field; any other size is written in the 40-byte layout.
  const bool core = s.headerSize == 12;
  const int rows = std::abs(s.height);
  const int rowLength = StoredRowLength(s.width, s.bitCount);
  // The pixels start after the 14-byte file header, the info header and the gap; the gap stays
  // zero because the buffer starts zero-filled.
  const size_t offset = 14 + s.headerSize + s.gap;
  std::vector<uint8_t> b(offset + static_cast<size_t>(rowLength) * rows, 0);
  b[0] = static_cast<uint8_t>(s.signature[0]);
  b[1] = static_cast<uint8_t>(s.signature[1]);
  // File size at offset 2 and pixel data offset at 10, both taken from the buffer as built.
  Put32(&b, 2, static_cast<uint32_t>(b.size()));
  Put32(&b, 10, static_cast<uint32_t>(offset));
  Put32(&b, 14, s.headerSize);
  if (core) {
    Put16(&b, 18, static_cast<uint32_t>(s.width));
    Put16(&b, 20, static_cast<uint32_t>(s.height));
    Put16(&b, 22, 1);
    Put16(&b, 24, static_cast<uint32_t>(s.bitCount));
  } else {
    Put32(&b, 18, static_cast<uint32_t>(s.width));
    Put32(&b, 22, static_cast<uint32_t>(s.height));
    Put16(&b, 26, 1);
    Put16(&b, 28, static_cast<uint32_t>(s.bitCount));
    // Compression is written as given, but the rows below are always stored uncompressed, so a
    // nonzero value describes data that does not match it.
    Put32(&b, 30, s.compression);
  }
  // i counts rows in storage order and y is the picture row; with height 39 stored bottom-up,
  // stored row 0 holds y = 38, and a negative height makes both equal.
  for (int i = 0; i < rows; ++i) {
    const int y = s.height < 0 ? i : rows - 1 - i;
    uint8_t* row = &b[offset + static_cast<size_t>(i) * rowLength];
    // Padding and, for any bit count other than 24, the whole row carry the fill byte, so only
    // 24-bit layouts hold a picture.
    std::fill(row, row + rowLength, s.fill);
    if (s.bitCount != 24) continue;
    for (int x = 0; x < s.width; ++x) {
      const readertest::Rgb c = PatternColour(x, y);
      // Each pixel is stored blue, green, red.
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  }
  return b;
}

// The header is 128 bytes with version 5 at byte 1; the window bounds are inclusive, so xmin 10
// and width 35 give xmax 44. Fields not set here stay zero.
Bytes PcxHeader(const PcxLayout& s) {
  Bytes b(128, 0);
  b[0] = s.manufacturer;
  b[1] = 5;
  b[2] = s.encoding;
  b[3] = s.bitsPerPlane;
  Put16(&b, 4, static_cast<uint32_t>(s.xmin));
  Put16(&b, 6, static_cast<uint32_t>(s.ymin));
  Put16(&b, 8, static_cast<uint32_t>(s.xmin + s.width - 1));
  Put16(&b, 10, static_cast<uint32_t>(s.ymin + s.height - 1));
  b[65] = s.planes;
  Put16(&b, 66, static_cast<uint32_t>(s.bytesPerLine));
  return b;
}

// A plain run-length encoder, separate from the decoder under test.
void AppendPcxRuns(Bytes* out, const Bytes& line) {
  // Each call encodes one line, so no run crosses a line end. Runs stop at 63 because the count
  // lives in the low six bits of a byte whose top two bits are set.
  for (size_t i = 0; i < line.size();) {
    size_t run = 1;
    while (i + run < line.size() && line[i + run] == line[i] && run < 63) ++run;
    // A single byte of 0xC0 or more must still go out as a run of one, or the decoder would take
    // it for a count; for example 5,5,5 becomes 0xC3 0x05, and a lone 0xC7 becomes 0xC1 0xC7.
    if (run > 1 || line[i] >= 0xC0) {
      out->push_back(static_cast<uint8_t>(0xC0 | run));
      out->push_back(line[i]);
    } else {
      out->push_back(line[i]);
    }
    i += run;
  }
}

// Wraps to 8 bits, so with a 256-entry palette every value is a valid index.
uint8_t PcxPatternIndex(int x, int y) { return static_cast<uint8_t>(x * 7 + y * 13); }

// Appends 768 bytes; blue i*3 wraps modulo 256.
void AppendPcxPalette(Bytes* b) {
  for (int i = 0; i < 256; ++i) {
    b->push_back(static_cast<uint8_t>(i));
    b->push_back(static_cast<uint8_t>(255 - i));
    b->push_back(static_cast<uint8_t>(i * 3));
  }
}

// An 8-bit file of PatternIndex; the bytes past the width of each line are 0xC7, a value that
// would show wherever it was kept.
Bytes MakePcxPaletted(const PcxLayout& s, uint8_t marker) {
  Bytes b = PcxHeader(s);
  for (int y = 0; y < s.height; ++y) {
    // Each line is planes * bytesPerLine bytes, prefilled with 0xC7; with the defaults (36 bytes
    // per line, width 35) one padding byte per line must never reach the picture.
    Bytes line(static_cast<size_t>(s.planes * s.bytesPerLine), 0xC7);
    // Stops at the line length, so a layout whose width exceeds its line writes only what fits.
    for (int x = 0; x < std::min<int>(s.width, static_cast<int>(line.size())); ++x) {
      line[static_cast<size_t>(x)] = PcxPatternIndex(x, y);
    }
    AppendPcxRuns(&b, line);
  }
  // The marker byte (0x0C unless the test passes another) precedes the 768-byte palette at the end
  // of the file.
  b.push_back(marker);
  AppendPcxPalette(&b);
  return b;
}

// A 24-bit file of PatternColour in planes red, green, blue of bytesPerLine bytes each.
Bytes MakePcxPlanes(const PcxLayout& s) {
  PcxLayout layout = s;
  // The header always says three planes; bitsPerPlane is kept from the layout.
  layout.planes = 3;
  Bytes b = PcxHeader(layout);
  for (int y = 0; y < s.height; ++y) {
    Bytes line(static_cast<size_t>(3 * s.bytesPerLine), 0xC7);
    // Each plane takes width samples from its own start, so width must not exceed bytesPerLine.
    for (int x = 0; x < s.width; ++x) {
      const readertest::Rgb c = PatternColour(x, y);
      line[static_cast<size_t>(x)] = c.r;
      line[static_cast<size_t>(s.bytesPerLine + x)] = c.g;
      line[static_cast<size_t>(2 * s.bytesPerLine + x)] = c.b;
    }
    AppendPcxRuns(&b, line);
  }
  return b;
}

// An image pack of size bytes with its signature and every sample zero.
Bytes MakePhotoCdPack(size_t size) {
  Bytes b(size, 0);
  const char signature[] = "PCD_IPI";
  // The seven signature characters, without a terminator, go at offset 2048, so size must be at
  // least 2055.
  std::copy(signature, signature + 7, b.begin() + 2048);
  return b;
}

// Grey and palette images both have one sample per pixel, through the default case.
int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    default: return 1;
  }
}

// The sample of channel c of pixel (x, y) as written, at the fixture's bit depth.
int WrittenSample(const PngFixture& fixture, int x, int y, int c) {
  // Palette images use channel 0's sample modulo the palette size, which must be nonzero.
  if (fixture.colorType == PNG_COLOR_TYPE_PALETTE) return Sample(x, y, 0) % fixture.paletteSize;
  const int v = Sample(x, y, c);
  // For 16 bits, v*257 copies the byte into both halves (0xAB becomes 0xABAB). Below 8 bits, only
  // the top bits are kept; at depth 2, 200 >> 6 = 3.
  return fixture.bitDepth == 16 ? v * 257 : v >> (8 - fixture.bitDepth);
}

std::vector<uint8_t> PackedRows(const PngFixture& fixture) {
  const int channels = Channels(fixture.colorType);
  // Rounds the row's bits up to whole bytes; a grey row of width 35 at depth 1 is 35 bits, so 5
  // bytes.
  const size_t rowBytes = (static_cast<size_t>(fixture.width) * channels * fixture.bitDepth + 7) / 8;
  // Zero-filled because samples under 8 bits are ORed into place.
  std::vector<uint8_t> data(rowBytes * fixture.height, 0);
  for (int y = 0; y < fixture.height; ++y) {
    uint8_t* row = data.data() + rowBytes * y;
    for (int x = 0; x < fixture.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const int v = WrittenSample(fixture, x, y, c);
        // The bit offset of the sample within its row. Below 8 bits, samples fill each byte from
        // the top: at depth 2, a sample at bit 2 shifts by 4. No sample straddles a byte because
        // the depth divides 8.
        const int bit = (x * channels + c) * fixture.bitDepth;
        if (fixture.bitDepth == 16) {
          // 16-bit samples are written high byte first.
          row[bit / 8] = static_cast<uint8_t>(v >> 8);
          row[bit / 8 + 1] = static_cast<uint8_t>(v);
        } else {
          row[bit / 8] |= static_cast<uint8_t>(v << (8 - fixture.bitDepth - bit % 8));
        }
      }
    }
  }
  return data;
}

// Entry i takes channel 0 at row 0, channel 1 at row 1 and channel 2 at row 2 of the Sample
// pattern.
png_color PaletteColour(int i) { return {Sample(i, 0, 0), Sample(i, 1, 1), Sample(i, 2, 2)}; }

bool WritePng(const std::string& path, const PngFixture& fixture) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const std::vector<uint8_t> data = PackedRows(fixture);
  std::vector<png_bytep> rows(static_cast<size_t>(fixture.height));
  // Recovers the row length from the packed buffer, so height must be nonzero.
  const size_t rowBytes = data.size() / fixture.height;
  // libpng takes non-const row pointers; the rows are only read.
  for (int y = 0; y < fixture.height; ++y) rows[y] = const_cast<png_bytep>(data.data()) + rowBytes * y;
  std::vector<png_color> palette;
  for (int i = 0; i < fixture.paletteSize; ++i) palette.push_back(PaletteColour(i));
  // Declared outside the guarded body, like the row pointers and palette, so the body's own frame
  // holds nothing to destroy if libpng jumps out of it.
  png_text text = {};
  const bool ok = Guarded(png, [&] {
    png_init_io(png, file);
    if (fixture.storeOnly) {
      // Level 0 stores the image data uncompressed, and the 1024-byte buffer makes the IDAT chunks
      // 1 KiB each.
      png_set_compression_level(png, 0);
      png_set_compression_buffer_size(png, 1024);
    }
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colorType,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!fixture.trnsAlpha.empty()) {
      png_set_tRNS(png, info, fixture.trnsAlpha.data(), static_cast<int>(fixture.trnsAlpha.size()), nullptr);
    }
    if (fixture.trnsColour) {
      // Fields are index, red, green, blue, grey: the transparent colour is (1, 2, 3) for RGB or
      // grey 1.
      png_color_16 colour = {0, 1, 2, 3, 1};
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (fixture.gamma > 0) png_set_gAMA(png, info, fixture.gamma);
    if (fixture.text) {
      text.compression = PNG_TEXT_COMPRESSION_NONE;
      text.key = const_cast<char*>("Comment");
      text.text = const_cast<char*>("made in a test");
      png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
  });
  // Runs whether or not libpng jumped out, so both structures and the file are released on every
  // path after the open.
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return ok;
}

bool WriteTiff(const std::string& path, const std::vector<TiffPage>& pages) {
  // Every page goes into one file as its own directory.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  bool ok = true;
  for (const TiffPage& page : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // A rowsPerStrip of zero puts all rows in a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip > 0 ? page.rowsPerStrip : page.height);
    if (page.extraSample >= 0) {
      const uint16_t extra = static_cast<uint16_t>(page.extraSample);
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!page.colormap.empty()) {
      // The colormap holds three tables back to back, so n entries each for red, green and blue.
      const size_t n = page.colormap.size() / 3;
      std::vector<uint16_t> map = page.colormap;
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    // page.data must hold height * RowBytes bytes; each row is copied into a scratch buffer before
    // it is written.
    std::vector<uint8_t> row(static_cast<size_t>(page.RowBytes()));
    // Stops at the first failed scanline; later pages then skip their rows and directory writes,
    // because ok stays false.
    for (int y = 0; y < page.height && ok; ++y) {
      std::memcpy(row.data(), page.data.data() + static_cast<size_t>(y) * row.size(), row.size());
      ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif) == 1;
  }
  TIFFClose(tif);
  return ok;
}

TiffPage SampleTiffPage() {
  TiffPage page;
  page.data.resize(static_cast<size_t>(page.RowBytes()) * page.height);
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      // With 3 samples of 8 bits, a row is width * 3 bytes, so this index matches RowBytes.
      for (int c = 0; c < 3; ++c) page.data[(static_cast<size_t>(y) * page.width + x) * 3 + c] = Sample(x, y, c);
    }
  }
  return page;
}

namespace {

// What a writer that takes a path wrote, through a file that is gone again at once.
template <typename Write>
Bytes WrittenBytes(Write write) {
  // mkstemp replaces the X's and creates the file. It is closed at once because the writer reopens
  // it by path. The result is empty if the file cannot be made or the writer fails, and the file
  // is unlinked either way.
  char name[] = "/tmp/zephlora-sample-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  close(fd);
  Bytes bytes;
  if (write(std::string(name))) bytes = testsupport::ReadFileBytes(name);
  unlink(name);
  return bytes;
}

}  // namespace

Bytes SampleTiff() {
  return WrittenBytes([](const std::string& path) { return WriteTiff(path, {SampleTiffPage()}); });
}

Bytes SamplePng() {
  return WrittenBytes([](const std::string& path) { return WritePng(path, PngFixture{}); });
}

Bytes SampleJpeg() {
  // Encoded in memory, so no temporary file is needed.
  return jpegstraight::Encode(jpegstraight::MakePicture(kWidth, kHeight, 3, 7), {});
}

namespace {

// The share of its colour each ink removes at full coverage; black's share applies to all three
// channels.
constexpr double kInk[4] = {0.85, 0.9, 0.8, 0.95};  // of red, green, blue; black of all three

// Both directions go through sRGB: these transforms from and to Lab are made once.
struct LabTransforms {
  // Built once by Transforms() and kept for the rest of the process.
  cmsHTRANSFORM toLab = nullptr, fromLab = nullptr;
  LabTransforms() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    fromLab = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
  }
};
const LabTransforms& Transforms() {
  // A function-local static, built on first call; the CLUT samplers below share it.
  static const LabTransforms transforms;
  return transforms;
}

cmsInt32Number CmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  // Each ink scales its channel by 1 − share × coverage, and black scales all three. Full cyan
  // alone gives red 0.15 with green and blue at 1; full black alone leaves 0.05 in each channel.
  const double k = in[3] / 65535.0;
  double rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = (1 - kInk[c] * in[c] / 65535.0) * (1 - kInk[3] * k);
  cmsCIELab lab;
  cmsDoTransform(Transforms().toLab, rgb, &lab, 1);
  // Converts the Lab colour to the 16-bit encoding the table stores.
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

cmsInt32Number LabToCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  cmsCIELab lab;
  cmsLabEncoded2Float(&lab, in);
  double rgb[3];
  cmsDoTransform(Transforms().fromLab, &lab, rgb, 1);
  // Black is set from the brightest channel. For rgb (0.5, 0.6, 0.7), light is 0.7 and k = 0.3 /
  // 0.95 ≈ 0.316, which leaves 1 − 0.95k = 0.7 of every channel.
  const double light = std::max({rgb[0], rgb[1], rgb[2], 1e-6});
  const double k = std::clamp((1 - std::min(light, 1.0)) / kInk[3], 0.0, 1.0);
  for (int c = 0; c < 3; ++c) {
    // Divides out what black left. Continuing the example, red 0.5 / 0.7 ≈ 0.714 gives cyan (1 −
    // 0.714) / 0.85 ≈ 0.336, and blue 0.7 / 0.7 needs no yellow, so CmykToLab maps the result back
    // to the same colour.
    const double left = std::clamp(rgb[c], 0.0, 1.0) / std::max(1 - kInk[3] * k, 1e-6);
    out[c] = static_cast<cmsUInt16Number>(std::lround(std::clamp((1 - left) / kInk[c], 0.0, 1.0) * 65535));
  }
  out[3] = static_cast<cmsUInt16Number>(std::lround(k * 65535));
  return 1;
}

// The first call with no buffer only measures the size; the second writes. A failure at either
// step yields empty bytes, and the profile is closed in every case.
Bytes SaveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  Bytes bytes;
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace

Bytes CmykProfile() {
  // A version 4.3 output-class profile from CMYK to Lab with a D50 white point, a description, and
  // one table in each direction.
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "test CMYK of inks not quite full");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  struct Direction {
    cmsTagSignature tag;
    cmsUInt32Number inputs, outputs, grid;
    cmsSAMPLER16 sampler;
  };
  // CMYK to Lab samples a 9-point grid on each of 4 inputs (6561 nodes); Lab to CMYK samples 33
  // points on each of 3 inputs (35937 nodes).
  for (const Direction& d : {Direction{cmsSigAToB0Tag, 4, 3, 9, CmykToLab},
                             Direction{cmsSigBToA0Tag, 3, 4, 33, LabToCmyk}}) {
    // Curves, table, curves: the layout a version 4 profile stores; the curves do nothing.
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, d.inputs, d.outputs);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, d.grid, d.inputs, d.outputs, nullptr);
    // Fills every grid node by calling the sampler with that node's input.
    cmsStageSampleCLut16bit(table, d.sampler, nullptr, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, d.inputs, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, d.outputs, nullptr));
    // The tag keeps its own copy of the pipeline, so the pipeline is freed right after.
    cmsWriteTag(profile, d.tag, pipeline);
    cmsPipelineFree(pipeline);
  }
  return SaveProfile(profile);
}

Bytes SrgbProfile() { return SaveProfile(cmsCreate_sRGBProfile()); }

GifColorType GifColour(int i, int set) {
  // Set 1 adds 50 to red, so a frame's own table differs from the screen's; all values wrap to
  // bytes.
  return {static_cast<GifByteType>(i * 5 + set * 50), static_cast<GifByteType>(255 - i),
          static_cast<GifByteType>(i * 11 + 3)};
}

uint8_t GifIndex(int x, int y, int frame, int colours) {
  // The modulus keeps every index inside a table of colours entries.
  return static_cast<uint8_t>((x * 3 + y * 7 + frame * 5 + ((x * y) & 7)) % colours);
}

uint8_t GifIndexOf(const GifFixture& fixture, int x, int y, int frame) {
  if (fixture.blocks > 0) {
    // Squares of side blocks step the index by one per square across and down, plus the frame
    // number; with blocks 4, the pixel (9, 2) of frame 0 gets 2 + 0 + 0 = 2.
    return static_cast<uint8_t>((x / fixture.blocks + y / fixture.blocks + frame) % fixture.colours);
  }
  return GifIndex(x, y, frame, fixture.colours);
}

int PhonePicture::At(int x, int y, int c) const {
  // With halfClear, alpha is 0 for x below width / 2 and 255 from there; width 35 leaves columns 0
  // to 16 clear. Above 8 bits, 255 at 10 bits becomes 65535 >> 6 = 1023.
  const int value = c == 3 && halfClear ? (x < width / 2 ? 0 : 255) : Sample(x, y, c);
  return bits == 8 ? value : (value * 257) >> (16 - bits);
}

namespace {

int WriteToFile(GifFileType* gif, const GifByteType* bytes, int length) {
  // giflib's output callback: UserData holds the FILE given to EGifOpen, and it returns the count
  // fwrite wrote.
  return static_cast<int>(std::fwrite(bytes, 1, static_cast<size_t>(length), static_cast<FILE*>(gif->UserData)));
}

ColorMapObject* MakeColours(int count, int set) {
  std::vector<GifColorType> colours;
  for (int i = 0; i < count; ++i) colours.push_back(GifColour(i, set));
  return GifMakeMapObject(count, colours.data());
}

// The frame's rows in the order the file holds them: four passes when interlaced.
std::vector<int> FileRowOrder(const GifFrame& frame) {
  std::vector<int> rows;
  if (!frame.interlaced) {
    for (int y = 0; y < frame.height; ++y) rows.push_back(y);
    return rows;
  }
  // GIF interlacing writes every eighth row from 0, then every eighth from 4, every fourth from 2,
  // and every second from 1; height 10 gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
    for (int y = start; y < frame.height; y += step) rows.push_back(y);
  }
  return rows;
}

}  // namespace

bool WriteGif(const std::string& path, const GifFixture& fixture) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  int error = 0;
  GifFileType* gif = EGifOpen(file, WriteToFile, &error);
  bool ok = gif != nullptr;
  if (ok) {
    // Marks the file as GIF89, the version whose extension blocks carry transparency.
    EGifSetGifVersion(gif, true);
    ColorMapObject* screen = MakeColours(fixture.colours, 0);
    // Colour resolution 8 and background index 0; the screen map is freed right after it is
    // written.
    ok = EGifPutScreenDesc(gif, fixture.screenWidth, fixture.screenHeight, 8, 0, screen) == GIF_OK;
    GifFreeMapObject(screen);
  }
  for (size_t f = 0; ok && f < fixture.frames.size(); ++f) {
    const GifFrame& frame = fixture.frames[f];
    if (frame.transparent >= 0) {
      // Fields are disposal, user input, delay and transparent index, packed into the 4-byte
      // graphic control extension.
      GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, frame.transparent};
      GifByteType block[4];
      EGifGCBToExtension(&control, block);
      ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) == GIF_OK;
    }
    ColorMapObject* own = frame.ownColours ? MakeColours(fixture.colours, 1) : nullptr;
    ok = ok && EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                                frame.interlaced, own) == GIF_OK;
    if (own != nullptr) GifFreeMapObject(own);
    std::vector<GifPixelType> line(static_cast<size_t>(frame.width));
    // Rows are written in file order, but each index comes from the true y, so an interlaced file
    // decodes to the same picture as a plain one.
    for (int y : FileRowOrder(frame)) {
      if (!ok) break;
      for (int x = 0; x < frame.width; ++x) {
        line[static_cast<size_t>(x)] = GifIndexOf(fixture, x, y, static_cast<int>(f));
      }
      ok = EGifPutLine(gif, line.data(), frame.width) == GIF_OK;
    }
  }
  // Closing flushes the rest of the file, so a failed close also counts as a failure.
  if (gif != nullptr && EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  std::fclose(file);
  return ok;
}

Bytes SampleGif() {
  return WrittenBytes([](const std::string& path) { return WriteGif(path, GifFixture{}); });
}

namespace {

// The picture's samples, interleaved, one byte each or two (native order) past 8 bits.
Bytes Interleaved(const PhonePicture& p) {
  // Samples above 8 bits take two bytes, copied in the host's byte order.
  const int sampleBytes = p.bits > 8 ? 2 : 1;
  Bytes out(static_cast<size_t>(p.width) * p.height * p.channels * sampleBytes);
  size_t at = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      for (int c = 0; c < p.channels; ++c) {
        const int v = p.At(x, y, c);
        if (sampleBytes == 1) {
          out[at++] = static_cast<uint8_t>(v);
        } else {
          const uint16_t word = static_cast<uint16_t>(v);
          std::memcpy(&out[at], &word, 2);
          at += 2;
        }
      }
    }
  }
  return out;
}

}  // namespace

Bytes MakeWebp(const PhonePicture& p) {
  const Bytes pixels = Interleaved(p);
  uint8_t* encoded = nullptr;
  const size_t size =
      p.channels == 4
          ? WebPEncodeLosslessRGBA(pixels.data(), p.width, p.height, p.width * 4, &encoded)
          : WebPEncodeLosslessRGB(pixels.data(), p.width, p.height, p.width * 3, &encoded);
  // Copies the encoder's buffer and frees it; a size of 0 from a failed encode gives empty bytes.
  Bytes out(encoded, encoded + size);
  WebPFree(encoded);
  return out;
}

Bytes MakeJxl(const PhonePicture& p, int orientation, const std::vector<JxlBox>& boxes,
              bool compressBoxes, JxlColour named) {
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  Bytes out;
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(p.width);
  info.ysize = static_cast<uint32_t>(p.height);
  info.bits_per_sample = static_cast<uint32_t>(p.bits);
  // Three or four channels are colour and one or two are grey; four or two carry one extra
  // channel, used as alpha.
  info.num_color_channels = p.channels >= 3 ? 3 : 1;
  info.num_extra_channels = p.channels == 4 || p.channels == 2 ? 1 : 0;
  info.alpha_bits = info.num_extra_channels > 0 ? info.bits_per_sample : 0;
  // libjxl lossless encoding needs the original colour profile kept.
  info.uses_original_profile = JXL_TRUE;
  info.orientation = static_cast<JxlOrientation>(orientation);
  JxlColorEncoding colour;
  // The sRGB encoding (grey if one channel) is the base. P3 swaps only the primaries and keeps the
  // sRGB curve; BT.2020 also switches to the PQ curve.
  JxlColorEncodingSetToSRGB(&colour, info.num_color_channels == 1 ? JXL_TRUE : JXL_FALSE);
  if (named == JxlColour::DisplayP3) colour.primaries = JXL_PRIMARIES_P3;
  if (named == JxlColour::Bt2020Pq) {
    colour.primaries = JXL_PRIMARIES_2100;
    colour.transfer_function = JXL_TRANSFER_FUNCTION_PQ;
  }
  // Boxes need the container enabled before they are added, and closing them afterwards tells the
  // encoder none follow.
  if (!boxes.empty()) JxlEncoderUseBoxes(encoder);
  bool ok = JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS &&
            JxlEncoderSetColorEncoding(encoder, &colour) == JXL_ENC_SUCCESS;
  for (const JxlBox& box : boxes) {
    JxlBoxType type;
    // Copies exactly four characters, so each box type must have at least four.
    std::memcpy(type, box.type.data(), 4);
    ok = ok && JxlEncoderAddBox(encoder, type, box.contents.data(), box.contents.size(),
                                compressBoxes ? JXL_TRUE : JXL_FALSE) == JXL_ENC_SUCCESS;
  }
  if (!boxes.empty()) JxlEncoderCloseBoxes(encoder);
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  ok = ok && JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS &&
       JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3) ==
           JXL_ENC_SUCCESS;
  const Bytes pixels = Interleaved(p);
  // Channel count, 8- or 16-bit samples, native endianness to match Interleaved, and no row
  // alignment.
  const JxlPixelFormat format = {static_cast<uint32_t>(p.channels),
                                 p.bits > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                 JXL_NATIVE_ENDIAN, 0};
  ok = ok && JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) ==
                 JXL_ENC_SUCCESS;
  // Closing input before output tells the encoder this frame is the last.
  JxlEncoderCloseInput(encoder);
  if (ok) {
    // The buffer starts at 4096 bytes and doubles while more output is needed, keeping the write
    // position; a 5000-byte stream fills 4096, grows to 8192 with 4096 left, then is trimmed to
    // 5000. On error it ends empty.
    out.resize(4096);
    uint8_t* next = out.data();
    size_t left = out.size();
    JxlEncoderStatus status;
    while ((status = JxlEncoderProcessOutput(encoder, &next, &left)) ==
           JXL_ENC_NEED_MORE_OUTPUT) {
      const size_t used = static_cast<size_t>(next - out.data());
      out.resize(out.size() * 2);
      next = out.data() + used;
      left = out.size() - used;
    }
    out.resize(status == JXL_ENC_SUCCESS ? static_cast<size_t>(next - out.data()) : 0);
  }
  JxlEncoderDestroy(encoder);
  return out;
}

namespace {

// libheif's writer callback appends each chunk to the Bytes passed as out and always reports
// success.
heif_error AppendTo(heif_context*, const void* data, size_t size, void* out) {
  auto* bytes = static_cast<Bytes*>(out);
  const auto* p = static_cast<const uint8_t*>(data);
  bytes->insert(bytes->end(), p, p + size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

namespace {

Bytes EncodeHeif(const PhonePicture& p, HeifCodec codec, int orientation, const Bytes& exif);

}  // namespace

Bytes MakeHeif(const PhonePicture& p, HeifCodec codec, int orientation, const Bytes& exif) {
  // AV1 encodes in this process; HEVC goes to a child process.
  if (codec == HeifCodec::Av1) return EncodeHeif(p, codec, orientation, exif);
  // x265 keeps some of its memory until the process ends, which the leak checker of a
  // sanitized test would report: it encodes in a child process that ends without exit handlers.
  return WrittenBytes([&](const std::string& path) {
    // The child encodes and writes the file itself, since memory is not shared, then leaves
    // through _exit with 0 only when bytes came out and were written. A failed fork returns false.
    const pid_t child = fork();
    if (child == 0) {
      const Bytes bytes = EncodeHeif(p, codec, orientation, exif);
      _exit(!bytes.empty() && testsupport::WriteFileBytes(path, bytes) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  });
}

namespace {

Bytes EncodeHeif(const PhonePicture& p, HeifCodec codec, int orientation, const Bytes& exif) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  Bytes out;
  const bool alpha = p.channels == 4;
  const bool deep = p.bits > 8;
  // Above 8 bits, the little-endian layouts of two bytes per sample; otherwise one byte. Alpha
  // picks the RGBA forms.
  const heif_chroma chroma =
      deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
           : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  const heif_compression_format format =
      codec == HeifCodec::Hevc ? heif_compression_HEVC : heif_compression_AV1;
  // Encoder, image and plane are made in order; any failure skips encoding and returns empty
  // bytes, and whatever was made is released below.
  if (heif_context_get_encoder_for_format(context, format, &encoder).code == heif_error_Ok &&
      heif_image_create(p.width, p.height, heif_colorspace_RGB, chroma, &image).code ==
          heif_error_Ok &&
      heif_image_add_plane(image, heif_channel_interleaved, p.width, p.height, p.bits).code ==
          heif_error_Ok) {
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const Bytes pixels = Interleaved(p);
    // The plane's stride may exceed the packed row length, so rows are copied one at a time.
    const size_t rowBytes = pixels.size() / static_cast<size_t>(p.height);
    for (int y = 0; y < p.height; ++y) {
      std::memcpy(plane + static_cast<size_t>(y) * stride, &pixels[y * rowBytes], rowBytes);
    }
    heif_encoder_set_lossless(encoder, 1);
    heif_encoder_set_logging_level(encoder, 0);
    // 4:4:4 keeps full chroma resolution.
    heif_encoder_set_parameter(encoder, "chroma", "444");
    if (codec == HeifCodec::Av1) heif_encoder_set_parameter(encoder, "speed", "8");
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = static_cast<heif_orientation>(orientation);
    heif_image_handle* handle = nullptr;
    const bool encoded =
        heif_context_encode_image(context, image, encoder, options, &handle).code == heif_error_Ok;
    heif_encoding_options_free(options);
    // Exif needs the handle of an encoded image, so it is only added after a successful encode.
    if (encoded && !exif.empty()) {
      heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size()));
    }
    if (handle != nullptr) heif_image_handle_release(handle);
    if (encoded) {
      // Writer API version 1; a failed write discards partial output.
      heif_writer writer = {1, AppendTo};
      if (heif_context_write(context, &writer, &out).code != heif_error_Ok) out.clear();
    }
  }
  // Image and encoder are released before the context, which is freed last.
  if (image != nullptr) heif_image_release(image);
  if (encoder != nullptr) heif_encoder_release(encoder);
  heif_context_free(context);
  return out;
}

}  // namespace

// Each sample file uses the default picture and settings.
Bytes SampleHeif() { return MakeHeif(PhonePicture{}); }
Bytes SampleWebp() { return MakeWebp(PhonePicture{}); }
Bytes SampleJxl() { return MakeJxl(PhonePicture{}); }

}  // namespace samples
