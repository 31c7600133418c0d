#include "engine/readers/png_reader.h"

#include <gtest/gtest.h>
#include <magick/api.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/corpus_expectations.h"
#include "engine/readers/reader_test_support.h"
#include "magick_reference.h"
#include "sample_files.h"
#include "support/test_support.h"

using namespace engine;
using namespace samples;

namespace {

using readertest::ExpectedProgress;
using readertest::FolderEntries;
using readertest::ProgressReport;
using readertest::Reports;
using readertest::RecordProgress;
using readertest::StderrCapture;


// Offset of the first chunk of the given name, or 0.
size_t ChunkOffset(const std::vector<uint8_t>& bytes, const char* name) {
  for (size_t at = 8; at + 8 <= bytes.size();) {
    const uint32_t length = uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    if (std::memcmp(&bytes[at + 4], name, 4) == 0) return at;
    at += 12 + static_cast<size_t>(length);
  }
  return 0;
}

uint32_t ChunkLength(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}

// Puts a chunk with a correct CRC in front of the chunk at offset at.
void InsertChunk(std::vector<uint8_t>* bytes, size_t at, const char* name, const std::vector<uint8_t>& data) {
  // Sized once and filled by index: GCC 12 at -O3 takes byte-wise growth for an overflow.
  std::vector<uint8_t> chunk(12 + data.size());
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) chunk[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
  std::copy(name, name + 4, chunk.begin() + 4);
  std::copy(data.begin(), data.end(), chunk.begin() + 8);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(data.size() + 4)));
  for (int i = 0; i < 4; ++i) chunk[8 + data.size() + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  bytes->insert(bytes->begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
}

// ------------------------------------------------------------------------------------------------
// libpng straight, for the gamma cases: 8-bit samples with the gamma correction asked for.

bool DecodeWithGamma(const std::string& path, double screenGamma, double fileGamma, std::vector<uint8_t>* pixels) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  const bool ok = Guarded(png, [&] {
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_gamma(png, screenGamma, fileGamma);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    pixels->assign(rowBytes * height, 0);
    for (png_uint_32 y = 0; y < height; ++y) rows.push_back(pixels->data() + rowBytes * y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
  });
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return ok;
}

// What libpng makes of sample v for a file gamma g on a 2.2 screen: corrected only when the
// product of the two gammas is more than 5 % away from 1.
double Corrected(double v, double fileGamma) {
  if (std::fabs(fileGamma * 2.2 - 1.0) < 0.05) return v;
  return 255.0 * std::pow(v / 255.0, 1.0 / (fileGamma * 2.2));
}

// ------------------------------------------------------------------------------------------------

class PngReaderTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Reports().clear();
  }
  void TearDown() override {
    bitmap_.Release();
    TempDirTest::TearDown();
  }

  std::string Write(const PngFixture& fixture, const char* name = "picture.png") {
    const std::string path = PathIn(name);
    EXPECT_TRUE(WritePng(path, fixture));
    return path;
  }

  // Opens and reads, and checks that nothing was printed and that no file was added to the
  // temporary folder (the bitmap's store has no name there).
  int OpenAndRead(const std::string& path, int* opened = nullptr) {
    const std::vector<std::string> before = FolderEntries(TempDir());
    StderrCapture capture;
    int result = reader_.Open(path.c_str(), &bitmap_, RecordProgress);
    if (opened != nullptr) *opened = result;
    if (result == 1) result = reader_.Read();
    EXPECT_EQ(capture.Text(), "");
    for (const std::string& name : FolderEntries(TempDir())) {
      if (std::find(before.begin(), before.end(), name) != before.end()) continue;
      ADD_FAILURE() << name << " left in the temporary folder";
    }
    return result;
  }

  std::vector<uint8_t> Pixels() const { return {bitmap_.Bits(), bitmap_.Bits() + bitmap_.DataSize()}; }

  Bitmap bitmap_;
  PngReader reader_;
};

// ------------------------------------------------------------------------------------------------
// Colour types and depths: the bitmap each one becomes.

struct TypeCase {
  const char* name;
  int colorType, bitDepth, paletteSize;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

const TypeCase kTypeCases[] = {
    {"Grey1", PNG_COLOR_TYPE_GRAY, 1, 0},      {"Grey2", PNG_COLOR_TYPE_GRAY, 2, 0},
    {"Grey4", PNG_COLOR_TYPE_GRAY, 4, 0},      {"Grey8", PNG_COLOR_TYPE_GRAY, 8, 0},
    {"Rgb8", PNG_COLOR_TYPE_RGB, 8, 0},        {"Palette1", PNG_COLOR_TYPE_PALETTE, 1, 2},
    {"Palette2", PNG_COLOR_TYPE_PALETTE, 2, 3}, {"Palette4", PNG_COLOR_TYPE_PALETTE, 4, 16},
    {"Palette8", PNG_COLOR_TYPE_PALETTE, 8, 200}, {"GreyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0},
    {"Rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 0},   {"Grey16", PNG_COLOR_TYPE_GRAY, 16, 0},
    {"Rgb16", PNG_COLOR_TYPE_RGB, 16, 0},        {"GreyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 0},
    {"Rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 0},
};

PngFixture FixtureFor(const TypeCase& c) {
  PngFixture fixture;
  fixture.colorType = c.colorType;
  fixture.bitDepth = c.bitDepth;
  fixture.paletteSize = c.paletteSize;
  return fixture;
}

// A picture with an alpha channel or a tRNS chunk becomes 32-bit, alpha first.
bool Transparent(const PngFixture& fixture) {
  return (fixture.colorType & PNG_COLOR_MASK_ALPHA) != 0 || fixture.trnsColour || !fixture.trnsAlpha.empty();
}

int DepthOf(const PngFixture& fixture) {
  if (Transparent(fixture)) return 32;
  return fixture.colorType == PNG_COLOR_TYPE_RGB ? 24 : 8;
}

// The bitmap bytes of pixel (x, y) that the picture of fixture must give.
std::vector<uint8_t> ExpectedPixel(const PngFixture& fixture, int x, int y) {
  // A sample at 8 bits: 16-bit samples were written as v * 257, smaller ones stretched.
  const auto eight = [&](int c) {
    if (fixture.bitDepth >= 8) return Sample(x, y, c);
    return static_cast<uint8_t>(WrittenSample(fixture, x, y, c) * 255 / ((1 << fixture.bitDepth) - 1));
  };
  switch (fixture.colorType) {
    case PNG_COLOR_TYPE_GRAY: {
      const uint8_t g = eight(0);
      if (!fixture.trnsColour) return {g};
      return {static_cast<uint8_t>(WrittenSample(fixture, x, y, 0) == 1 ? 0 : 255), g, g, g};
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return {eight(1), eight(0), eight(0), eight(0)};
    case PNG_COLOR_TYPE_PALETTE: {
      const int index = WrittenSample(fixture, x, y, 0);
      if (fixture.trnsAlpha.empty()) return {static_cast<uint8_t>(index)};
      const png_color c = PaletteColour(index);
      const uint8_t alpha = index < static_cast<int>(fixture.trnsAlpha.size()) ? fixture.trnsAlpha[index] : 255;
      return {alpha, c.red, c.green, c.blue};
    }
    case PNG_COLOR_TYPE_RGB: {
      if (!fixture.trnsColour) return {eight(0), eight(1), eight(2)};
      const bool clear = WrittenSample(fixture, x, y, 0) == 1 && WrittenSample(fixture, x, y, 1) == 2 &&
                         WrittenSample(fixture, x, y, 2) == 3;
      return {static_cast<uint8_t>(clear ? 0 : 255), eight(0), eight(1), eight(2)};
    }
    case PNG_COLOR_TYPE_RGB_ALPHA:  // alpha first
      return {eight(3), eight(0), eight(1), eight(2)};
  }
  return {};
}

void ExpectPicture(const Bitmap& bitmap, const PngFixture& fixture) {
  const int depth = DepthOf(fixture);
  const int colours = depth == 8 ? fixture.paletteSize : 0;
  ASSERT_EQ(bitmap.Width(), fixture.width);
  ASSERT_EQ(bitmap.Height(), fixture.height);
  ASSERT_EQ(bitmap.BitsPerPixel(), depth);
  ASSERT_EQ(bitmap.PaletteCount(), colours);  // exactly the file's entries
  for (int i = 0; i < colours; ++i) {
    const png_color c = PaletteColour(i);
    ASSERT_EQ(bitmap.Palette()[i].red, c.red) << "entry " << i;
    ASSERT_EQ(bitmap.Palette()[i].green, c.green) << "entry " << i;
    ASSERT_EQ(bitmap.Palette()[i].blue, c.blue) << "entry " << i;
  }
  for (int y = 0; y < fixture.height; ++y) {
    for (int x = 0; x < fixture.width; ++x) {
      const std::vector<uint8_t> expected = ExpectedPixel(fixture, x, y);
      const uint8_t* p = bitmap.Row(y) + x * expected.size();
      ASSERT_EQ(std::vector<uint8_t>(p, p + expected.size()), expected) << "pixel " << x << "," << y;
    }
  }
}

class PngTypeTest : public PngReaderTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(PngTypeTest, BecomesTheBitmapOfItsType) {
  const PngFixture fixture = FixtureFor(GetParam());
  ASSERT_EQ(OpenAndRead(Write(fixture)), 1);
  ExpectPicture(bitmap_, fixture);
  EXPECT_EQ(Reports(), ExpectedProgress(kHeight, 1));
}

// Adam7 gives the same bitmap, with the rows reported once in each of the seven passes.
TEST_P(PngTypeTest, InterlacedEqualsNonInterlaced) {
  PngFixture fixture = FixtureFor(GetParam());
  ASSERT_EQ(OpenAndRead(Write(fixture, "plain.png")), 1);
  const std::vector<uint8_t> plain = Pixels();
  fixture.interlaced = true;
  Reports().clear();
  ASSERT_EQ(OpenAndRead(Write(fixture, "interlaced.png")), 1);
  EXPECT_EQ(Pixels(), plain);
  ExpectPicture(bitmap_, fixture);
  EXPECT_EQ(Reports(), ExpectedProgress(kHeight, 7));
}

INSTANTIATE_TEST_SUITE_P(Types, PngTypeTest, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// One row of the four levels 0, 1, 2, 3.
TEST_F(PngReaderTest, TwoBitGreyLevels) {
  const std::string path = PathIn("picture.png");
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_byte row[1] = {0x1B};  // 00 01 10 11
  const bool written = Guarded(png, [&] {
    png_init_io(png, file);
    png_set_IHDR(png, info, 4, 1, 2, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_row(png, row);
    png_write_end(png, info);
  });
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  ASSERT_TRUE(written);
  ASSERT_EQ(OpenAndRead(path), 1);
  ASSERT_EQ(bitmap_.BitsPerPixel(), 8);
  ASSERT_EQ(bitmap_.PaletteCount(), 0);
  EXPECT_EQ(Pixels(), (std::vector<uint8_t>{0, 85, 170, 255}));
}

// ------------------------------------------------------------------------------------------------

// 16-bit samples become 8 bits with rounding: each pair is the last value that rounds down and
// the first that rounds up.
TEST_F(PngReaderTest, SixteenBitSamplesAreRounded) {
  const std::vector<std::pair<uint16_t, uint8_t>> pairs = {
      {128, 0}, {129, 1}, {385, 1}, {386, 2}, {32767, 127}, {32768, 128}, {65406, 254}, {65407, 255}};
  const std::string path = PathIn("picture.png");
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row;
  for (const auto& pair : pairs) {
    row.push_back(static_cast<png_byte>(pair.first >> 8));
    row.push_back(static_cast<png_byte>(pair.first));
  }
  const bool written = Guarded(png, [&] {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pairs.size()), 1, 16, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_row(png, row.data());
    png_write_end(png, info);
  });
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  ASSERT_TRUE(written);
  ASSERT_EQ(OpenAndRead(path), 1);
  ASSERT_EQ(bitmap_.BitsPerPixel(), 8);
  std::vector<uint8_t> expected;
  for (const auto& pair : pairs) expected.push_back(pair.second);
  EXPECT_EQ(Pixels(), expected);
}

// ------------------------------------------------------------------------------------------------
// Transparency, of an alpha channel or a tRNS chunk: 32-bit alpha, red, green, blue, so that the
// JPEG writer puts it onto white.

struct TransparencyCase {
  const char* name;
  int colorType, bitDepth, paletteSize;
  bool trnsColour;
  std::vector<uint8_t> trnsAlpha;
};
void PrintTo(const TransparencyCase& c, std::ostream* os) { *os << c.name; }

class PngTransparencyTest : public PngReaderTest, public ::testing::WithParamInterface<TransparencyCase> {};

TEST_P(PngTransparencyTest, BecomesAlpha) {
  const TransparencyCase& c = GetParam();
  PngFixture fixture;
  fixture.colorType = c.colorType;
  fixture.bitDepth = c.bitDepth;
  fixture.paletteSize = c.paletteSize;
  fixture.trnsColour = c.trnsColour;
  fixture.trnsAlpha = c.trnsAlpha;
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    fixture.interlaced = interlaced;
    ASSERT_EQ(OpenAndRead(Write(fixture)), 1);
    ExpectPicture(bitmap_, fixture);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngTransparencyTest,
    ::testing::Values(TransparencyCase{"GreyAlpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0, false, {}},
                      TransparencyCase{"Grey1WithTrns", PNG_COLOR_TYPE_GRAY, 1, 0, true, {}},
                      TransparencyCase{"Grey2WithTrns", PNG_COLOR_TYPE_GRAY, 2, 0, true, {}},
                      TransparencyCase{"Grey4WithTrns", PNG_COLOR_TYPE_GRAY, 4, 0, true, {}},
                      TransparencyCase{"Grey8WithTrns", PNG_COLOR_TYPE_GRAY, 8, 0, true, {}},
                      TransparencyCase{"RgbWithTrns", PNG_COLOR_TYPE_RGB, 8, 0, true, {}},
                      TransparencyCase{"Palette4WithTrns", PNG_COLOR_TYPE_PALETTE, 4, 16, false, {0, 128, 255, 7}},
                      TransparencyCase{"Palette8WithTrns", PNG_COLOR_TYPE_PALETTE, 8, 100, false, {0, 50}},
                      TransparencyCase{"GreyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 0, false, {}},
                      TransparencyCase{"Rgb16WithTrns", PNG_COLOR_TYPE_RGB, 16, 0, true, {}}),
    [](const ::testing::TestParamInfo<TransparencyCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------------------------
// Gamma: corrected for a 2.2 screen as the gAMA chunk asks, unless an sRGB chunk says the samples
// are already right; no gamma information means no change.

struct GammaCase {
  const char* name;
  int colorType;
  double gamma;
  bool srgb;
  bool corrected;
};
void PrintTo(const GammaCase& c, std::ostream* os) { *os << c.name; }

class PngGammaTest : public PngReaderTest, public ::testing::WithParamInterface<GammaCase> {};

TEST_P(PngGammaTest, CorrectsAsTheFileAsks) {
  const GammaCase& c = GetParam();
  PngFixture fixture;
  fixture.colorType = c.colorType;
  fixture.gamma = c.gamma;
  const std::string path = Write(fixture);
  if (c.srgb) {
    // libpng's writer will not put an sRGB chunk beside a gamma that differs from it; a file may.
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
    InsertChunk(&bytes, ChunkOffset(bytes, "IDAT"), "sRGB", {0});
    ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes));
  }
  ASSERT_EQ(OpenAndRead(path), 1);
  const int channels = fixture.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
  ASSERT_EQ(bitmap_.BitsPerPixel(), channels * 8);
  if (!c.corrected) {
    ExpectPicture(bitmap_, fixture);
    return;
  }
  // The same correction by libpng used straight, and by the formula within one level.
  std::vector<uint8_t> straight;
  ASSERT_TRUE(DecodeWithGamma(path, 2.2, c.gamma, &straight));
  ASSERT_EQ(straight.size(), bitmap_.DataSize());
  const uint8_t* bits = bitmap_.Bits();
  int changed = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t at = (static_cast<size_t>(y) * kWidth + x) * channels;
      const std::vector<uint8_t> raw = ExpectedPixel(fixture, x, y);
      for (int k = 0; k < channels; ++k) {
        // straight is R, G, B (, A); the bitmap puts alpha first
        const int s = channels == 4 ? (k == 0 ? straight[at + 3] : straight[at + k - 1]) : straight[at + k];
        ASSERT_EQ(bits[at + k], s) << "pixel " << x << "," << y << " byte " << k;
        if (channels == 4 && k == 0) {
          ASSERT_EQ(bits[at], raw[0]) << "alpha is not corrected";
          continue;
        }
        ASSERT_NEAR(bits[at + k], Corrected(raw[k], c.gamma), 1.0) << "pixel " << x << "," << y;
        changed += bits[at + k] != raw[k];
      }
    }
  }
  EXPECT_GT(changed, kWidth * kHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngGammaTest,
    ::testing::Values(GammaCase{"Gamma1", PNG_COLOR_TYPE_RGB, 1.0, false, true},
                      GammaCase{"Gamma1Rgba", PNG_COLOR_TYPE_RGB_ALPHA, 1.0, false, true},
                      GammaCase{"Gamma07", PNG_COLOR_TYPE_RGB, 0.7, false, true},
                      GammaCase{"SrgbOnly", PNG_COLOR_TYPE_RGB, 0, true, false},
                      GammaCase{"SrgbBeforeGamma1", PNG_COLOR_TYPE_RGB, 1.0, true, false},
                      GammaCase{"NoGammaInformation", PNG_COLOR_TYPE_RGB, 0, false, false},
                      GammaCase{"GammaOfSrgb", PNG_COLOR_TYPE_RGB, 0.45455, false, false}),
    [](const ::testing::TestParamInfo<GammaCase>& info) { return std::string(info.param.name); });

// The palette is taken before the gamma correction is set up: its entries are the file's own.
TEST_F(PngReaderTest, PaletteEntriesAreTheFilesOwnWhateverTheGamma) {
  PngFixture fixture;
  fixture.colorType = PNG_COLOR_TYPE_PALETTE;
  fixture.bitDepth = 4;
  fixture.paletteSize = 16;
  fixture.gamma = 1.0;
  ASSERT_EQ(OpenAndRead(Write(fixture)), 1);
  ExpectPicture(bitmap_, fixture);
}

// ------------------------------------------------------------------------------------------------
// Damaged files and files that are not PNG.

TEST_F(PngReaderTest, DataCutShortFailsInRead) {
  PngFixture fixture;
  fixture.storeOnly = true;
  const std::string path = Write(fixture);
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
  const size_t idat = ChunkOffset(bytes, "IDAT");
  ASSERT_GT(idat, 0u);
  ASSERT_GT(bytes.size() / 2, idat + 2048);  // the first rows lie before the cut
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes));
  int opened = 0;
  EXPECT_EQ(OpenAndRead(path, &opened), 0);
  EXPECT_EQ(opened, 1);
  // The rows before the cut were decoded and reported; the read ends with the last row's report.
  ASSERT_GE(Reports().size(), 2u);
  EXPECT_EQ(Reports().back(), (ProgressReport{1, 100, kHeight - 1, 0}));
  for (int x = 0; x < kWidth; ++x) {
    ASSERT_EQ(std::vector<uint8_t>(bitmap_.Row(0) + 3 * x, bitmap_.Row(0) + 3 * x + 3), ExpectedPixel(fixture, x, 0));
  }
}

// A PNG file put together chunk by chunk: header, one IDAT holding a few zero bytes, end.
std::vector<uint8_t> MinimalPng(uint32_t width, uint32_t height, int bitDepth, int colorType) {
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(v >> shift));
  }
  header.insert(header.end(), {static_cast<uint8_t>(bitDepth), static_cast<uint8_t>(colorType), 0, 0, 0});
  const std::vector<uint8_t> zeros(64, 0);
  std::vector<uint8_t> packed(compressBound(zeros.size()));
  uLongf packedSize = packed.size();
  compress(packed.data(), &packedSize, zeros.data(), zeros.size());
  packed.resize(packedSize);
  InsertChunk(&bytes, bytes.size(), "IHDR", header);
  InsertChunk(&bytes, bytes.size(), "IDAT", packed);
  InsertChunk(&bytes, bytes.size(), "IEND", {});
  return bytes;
}

// Claims backed by data: zlib gives at most 1032 bytes for each of its own, so a file holds the
// rows of a picture (each with its filter byte) only if it has a 1032nd of their bytes. At the
// bound the picture is made and the missing data then fails the read; a byte short of it, the
// read fails before the picture is made. A text chunk pads the file to the size wanted.
TEST_F(PngReaderTest, ClaimsMustBeBackedByTheFile) {
  struct Case {
    const char* name;
    uint32_t width, height;
    int colorType;
  };
  const Case cases[] = {{"Grey", 4127, 1000, PNG_COLOR_TYPE_GRAY},
                        {"Rgba", 1000, 1032, PNG_COLOR_TYPE_RGB_ALPHA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t channels = c.colorType == PNG_COLOR_TYPE_GRAY ? 1 : 4;
    const uint64_t rows = c.height * (1 + c.width * channels);
    const size_t needed = static_cast<size_t>((rows + 1031) / 1032);
    for (size_t size : {needed, needed - 1}) {
      std::vector<uint8_t> bytes = MinimalPng(c.width, c.height, 8, c.colorType);
      ASSERT_LT(bytes.size() + 12, size);
      InsertChunk(&bytes, ChunkOffset(bytes, "IDAT"), "tEXt", std::vector<uint8_t>(size - bytes.size() - 12, 'a'));
      ASSERT_EQ(bytes.size(), size);
      const std::string path = PathIn("picture.png");
      ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes));
      bitmap_.Release();
      int opened = 0;
      EXPECT_EQ(OpenAndRead(path, &opened), 0);
      EXPECT_EQ(opened, 1);
      EXPECT_EQ(reader_.LastStatus().Why(), Reason::Damaged);
      EXPECT_EQ(bitmap_.Width(), size == needed ? static_cast<int>(c.width) : 0) << size << " bytes";
    }
  }
}

// A chunk libpng keeps may claim gigabytes in a file of a few dozen bytes; libpng is given at
// most 16 MiB for one, so such a file is refused at once instead of after allocating them.
TEST_F(PngReaderTest, AChunkClaimingGigabytesIsRefusedAtOnce) {
  std::vector<uint8_t> bytes = MinimalPng(1, 1, 8, PNG_COLOR_TYPE_GRAY);
  const size_t idat = ChunkOffset(bytes, "IDAT");
  const std::vector<uint8_t> claim = {0x7F, 0xFF, 0xFF, 0xF0, 'z', 'T', 'X', 't', 'k', 0, 0, 'x'};
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(idat), claim.begin(), claim.end());
  const std::string path = PathIn("picture.png");
  ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes));
  int opened = 0;
  EXPECT_EQ(OpenAndRead(path, &opened), 0);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(reader_.LastStatus().Why(), Reason::Damaged);
}

struct CrcCase {
  const char* chunk;
  int opened, read;
};
void PrintTo(const CrcCase& c, std::ostream* os) { *os << c.chunk; }

class PngCrcTest : public PngReaderTest, public ::testing::WithParamInterface<CrcCase> {};

// A CRC error in a critical chunk is an error; in an ancillary chunk the chunk is dropped.
TEST_P(PngCrcTest, DamagedChunk) {
  PngFixture fixture;
  fixture.text = true;
  const std::string path = Write(fixture);
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
  const size_t at = ChunkOffset(bytes, GetParam().chunk);
  ASSERT_GT(at, 0u);
  bytes[at + 8 + ChunkLength(bytes, at) + 3] ^= 0x5A;  // last byte of the CRC
  ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes));
  int opened = 0;
  EXPECT_EQ(OpenAndRead(path, &opened), GetParam().read);
  EXPECT_EQ(opened, GetParam().opened);
  if (GetParam().read == 1) ExpectPicture(bitmap_, fixture);
}

INSTANTIATE_TEST_SUITE_P(Chunks, PngCrcTest,
                         ::testing::Values(CrcCase{"IHDR", 0, 0}, CrcCase{"IDAT", 1, 0}, CrcCase{"tEXt", 1, 1},
                                           CrcCase{"IEND", 1, 0}),
                         [](const ::testing::TestParamInfo<CrcCase>& info) { return std::string(info.param.chunk); });

TEST_F(PngReaderTest, NotPngFilesAreRefusedSilently) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"tiff header", {'I', 'I', 42, 0, 8, 0, 0, 0}},
      {"signature only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
      {"signature damaged by text mode", {0x89, 'P', 'N', 'G', '\r', '\r', '\n', 0x1A, '\r', '\n'}},
      {"header chunk cut", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathIn("picture.png");
    ASSERT_TRUE(testsupport::WriteFileBytes(path, c.bytes));
    EXPECT_EQ(OpenAndRead(path), 0);
    EXPECT_EQ(bitmap_.Width(), 0);
  }
  EXPECT_EQ(OpenAndRead(PathIn("missing.png")), 0);
  EXPECT_EQ(OpenAndRead(TempDir()), 0);
  EXPECT_EQ(OpenAndRead(""), 0);
  EXPECT_TRUE(Reports().empty());
}

// A bitmap of the right shape is filled in place; any other, a palette of another size included,
// is made anew.
TEST_F(PngReaderTest, ReusesABitmapOfTheSameShape) {
  PngFixture fixture;
  const std::string path = Write(fixture);
  ASSERT_EQ(bitmap_.Create(kWidth, kHeight, 24, 0), 1);
  const std::vector<std::string> store = Spools();
  ASSERT_EQ(OpenAndRead(path), 1);
  EXPECT_EQ(Spools(), store);
  fixture.colorType = PNG_COLOR_TYPE_PALETTE;
  fixture.paletteSize = 7;
  ASSERT_TRUE(WritePng(path, fixture));
  ASSERT_EQ(bitmap_.Create(kWidth, kHeight, 8, 9), 1);  // 8-bit, but another palette size
  ASSERT_EQ(OpenAndRead(path), 1);
  ExpectPicture(bitmap_, fixture);
}

// ------------------------------------------------------------------------------------------------
// The public corpus: what the reader decodes matches GraphicsMagick's decoding of the file:
// exactly, or within one level where the file asks for a gamma correction (GraphicsMagick leaves
// the samples as stored).

// The corpus files the PNG reader decodes, wherever they lie; one placeholder that skips when
// there is no corpus.
std::vector<std::string> PngCorpusFiles() {
  std::vector<std::string> paths;
  if (!testsupport::CorpusDir().empty()) {
    for (const corpus::Expectation& e : corpus::ClaimedBy("png")) {
      if (e.decodes) paths.push_back(e.path);
    }
  }
  if (paths.empty()) paths.push_back("no_corpus");
  return paths;
}

void IgnoreMagickMessage(ExceptionType, const char*, const char*) {}

// GraphicsMagick is started once, on first use, and stopped at the end of the program.
class MagickEnvironment : public ::testing::Environment {
 public:
  static void Start() {
    static std::once_flag once;
    std::call_once(once, [] {
      InitializeMagick(nullptr);
      SetWarningHandler(IgnoreMagickMessage);
      SetErrorHandler(IgnoreMagickMessage);
      started_ = true;
    });
  }
  void TearDown() override {
    if (started_) DestroyMagick();
  }

 private:
  static bool started_;
};
bool MagickEnvironment::started_ = false;
::testing::Environment* const kMagick = ::testing::AddGlobalTestEnvironment(new MagickEnvironment);

// GraphicsMagick's decoding as 16-bit red, green, blue, alpha: 8-bit samples as v * 257, 16-bit
// ones as the file has them.
bool MagickDecode(const std::string& path, int* width, int* height, std::vector<uint16_t>* rgba) {
  MagickEnvironment::Start();
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  ImageInfo* info = CloneImageInfo(nullptr);
  std::snprintf(info->filename, sizeof info->filename, "png:%s", path.c_str());
  Image* image = ReadImage(info, &exception);
  bool ok = image != nullptr;
  if (ok) {
    *width = static_cast<int>(image->columns);
    *height = static_cast<int>(image->rows);
    rgba->assign(static_cast<size_t>(*width) * *height * 4, 0);
    ok = DispatchImage(image, 0, 0, image->columns, image->rows, "RGBA", ShortPixel, rgba->data(), &exception) ==
         MagickPass;
    DestroyImage(image);
  }
  DestroyImageInfo(info);
  DestroyExceptionInfo(&exception);
  return ok;
}

// The file's own gamma information, read with libpng straight.
struct GammaInfo {
  bool srgb = false;
  bool hasGamma = false;
  double gamma = 0;
  int bitDepth = 0;
};

GammaInfo ReadGammaInfo(const std::string& path) {
  GammaInfo result;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return result;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_error_fn(png, nullptr, nullptr, [](png_structp, png_const_charp) {});
  Guarded(png, [&] {
    png_init_io(png, file);
    png_read_info(png, info);
    int intent = 0;
    result.srgb = png_get_sRGB(png, info, &intent) != 0;
    result.hasGamma = png_get_gAMA(png, info, &result.gamma) != 0;
    result.bitDepth = png_get_bit_depth(png, info);
  });
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return result;
}

class PngCorpusTest : public PngReaderTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PngCorpusTest, PixelsMatchAnIndependentDecoder) {
  SKIP_WITHOUT_CORPUS();
  const std::string path = testsupport::CorpusDir() + "/" + GetParam();
  ASSERT_EQ(OpenAndRead(path), 1);
  int width = 0, height = 0;
  std::vector<uint16_t> rgba;
  ASSERT_TRUE(MagickDecode(path, &width, &height, &rgba));
  ASSERT_EQ(bitmap_.Width(), width);
  ASSERT_EQ(bitmap_.Height(), height);

  // Samples are gamma-corrected unless the file is sRGB or has no gamma; palettes are not. A
  // 16-bit sample is corrected before it is rounded to 8 bits, so the formula takes it whole;
  // libpng looks its correction up by the sample's high bits, which costs up to one more level.
  const GammaInfo gamma = ReadGammaInfo(path);
  const bool palette = bitmap_.PaletteCount() > 0;
  const bool corrected = !palette && !gamma.srgb && gamma.hasGamma;
  const int depth = bitmap_.BitsPerPixel();
  ASSERT_TRUE(depth == 8 || depth == 24 || depth == 32);
  // GraphicsMagick takes no transparency from the tRNS chunk of an RGB file; ImageMagick does.
  bool imageMagickAlpha = depth == 32;
  for (size_t i = 3; i < rgba.size() && imageMagickAlpha; i += 4) imageMagickAlpha = rgba[i] == 65535;
  readertest::Decoded imageMagick;
  if (imageMagickAlpha) {
    imageMagick = readertest::DecodeWithImageMagick("PNG:" + path, PathIn("reference"));
    ASSERT_TRUE(imageMagick.ok);
  }
  const auto eight = [](uint16_t v) { return static_cast<int>((v + 128u) / 257u); };
  const bool sixteen = gamma.bitDepth == 16;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = bitmap_.Row(y) + x * depth / 8;
      const uint16_t* m = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      int rgb[3];
      if (palette) {
        ASSERT_LT(p[0], bitmap_.PaletteCount()) << "pixel " << x << "," << y;
        const PaletteEntry& e = bitmap_.Palette()[p[0]];
        rgb[0] = e.red, rgb[1] = e.green, rgb[2] = e.blue;
      } else if (depth == 8) {
        rgb[0] = rgb[1] = rgb[2] = p[0];
      } else {
        const uint8_t* c = depth == 32 ? p + 1 : p;
        rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
      }
      for (int k = 0; k < 3; ++k) {
        if (corrected) {
          ASSERT_NEAR(rgb[k], Corrected(m[k] / 257.0, gamma.gamma), sixteen ? 2.0 : 1.0)
              << "pixel " << x << "," << y << " channel " << k;
        } else {
          ASSERT_EQ(rgb[k], eight(m[k])) << "pixel " << x << "," << y << " channel " << k;
        }
      }
      if (depth == 32 && !imageMagickAlpha) {
        ASSERT_EQ(p[0], eight(m[3])) << "alpha of pixel " << x << "," << y;
      } else if (depth == 32) {
        ASSERT_EQ(p[0], imageMagick.rgb[(static_cast<size_t>(y) * width + x) * 4 + 3]) << "alpha of pixel " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(Reports().back(), (ProgressReport{1, 100, height - 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(Corpus, PngCorpusTest, ::testing::ValuesIn(PngCorpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
