#include "engine/readers/bmp_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/corpus_expectations.h"
#include "magick_reference.h"
#include "reader_test_support.h"
#include "sample_files.h"

using namespace engine;

namespace {

using readertest::ExpectedReports;
using readertest::PatternColour;
using readertest::Put16;
using readertest::Put32;
using readertest::RecordProgress;
using readertest::Reports;

using samples::BmpLayout;
using samples::kHeight;
using samples::kWidth;
using samples::MakeBmp;
using samples::StoredRowLength;

class BmpReaderTest : public readertest::ReaderTest {
 protected:
  int OpenBytes(const std::vector<uint8_t>& bytes, Bitmap* bitmap,
                ProgressCallback callback = nullptr) {
    return reader_.Open(Input("picture.bmp", bytes).c_str(), bitmap, callback);
  }
  BmpReader reader_;
};

TEST_F(BmpReaderTest, BottomUpAndTopDownGiveTheSamePicture) {
  for (int32_t height : {kHeight, -kHeight}) {
    SCOPED_TRACE(height);
    BmpLayout layout;
    layout.height = height;
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(MakeBmp(layout), &bitmap), 1);
    ASSERT_EQ(reader_.Read(), 1);
    readertest::ExpectPattern(bitmap, kWidth, kHeight);
  }
}

struct Variant {
  const char* name;
  BmpLayout layout;
};

void PrintTo(const Variant& v, std::ostream* out) { *out << v.name; }

class BmpVariantTest : public BmpReaderTest, public testing::WithParamInterface<Variant> {};

TEST_P(BmpVariantTest, Decodes) {
  Bitmap bitmap;
  ASSERT_EQ(OpenBytes(MakeBmp(GetParam().layout), &bitmap), 1);
  ASSERT_EQ(reader_.Read(), 1);
  readertest::ExpectPattern(bitmap, GetParam().layout.width, std::abs(GetParam().layout.height));
}

BmpLayout With(void (*change)(BmpLayout*)) {
  BmpLayout layout;
  change(&layout);
  return layout;
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, BmpVariantTest,
    testing::Values(
        Variant{"CoreHeader", With([](BmpLayout* s) { s->headerSize = 12; })},
        Variant{"BA", With([](BmpLayout* s) { s->signature = "BA"; })},
        // Colour masks follow the header; they are ignored.
        Variant{"BitFieldsAsPlainRows", With([](BmpLayout* s) { s->compression = 3, s->gap = 12; })},
        Variant{"V4Header", With([](BmpLayout* s) { s->headerSize = 108; })},
        Variant{"V5HeaderTopDown", With([](BmpLayout* s) { s->headerSize = 124, s->height = -39; })},
        Variant{"PaletteBeforeThePixels", With([](BmpLayout* s) { s->gap = 1024; })},
        Variant{"Width1", With([](BmpLayout* s) { s->width = 1; })},
        Variant{"Width2", With([](BmpLayout* s) { s->width = 2; })},
        Variant{"Width4", With([](BmpLayout* s) { s->width = 4, s->height = 1; })}),
    [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

TEST_F(BmpReaderTest, SwapsBlueAndRed) {
  BmpLayout layout;
  layout.width = layout.height = 1;
  std::vector<uint8_t> bytes = MakeBmp(layout);
  bytes[54] = 0x10, bytes[55] = 0x20, bytes[56] = 0x30;
  Bitmap bitmap;
  ASSERT_EQ(OpenBytes(bytes, &bitmap), 1);
  ASSERT_EQ(reader_.Read(), 1);
  EXPECT_EQ(std::vector<uint8_t>(bitmap.Bits(), bitmap.Bits() + 3),
            (std::vector<uint8_t>{0x30, 0x20, 0x10}));
}

// Rows are filled to four bytes: the file with exactly the padded rows reads, one byte less is
// refused before the picture is made, whatever the depth.
TEST_F(BmpReaderTest, RowsArePaddedToFourBytes) {
  for (auto [width, rowLength] : {std::pair{1, 4}, {2, 8}, {4, 12}, {35, 108}}) {
    SCOPED_TRACE(width);
    BmpLayout layout;
    layout.width = width;
    layout.height = 3;
    std::vector<uint8_t> bytes = MakeBmp(layout);
    ASSERT_EQ(bytes.size(), 54u + 3 * rowLength);
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(bytes, &bitmap), 1);
    ASSERT_EQ(reader_.Read(), 1);
    readertest::ExpectPattern(bitmap, width, 3);
    bytes.pop_back();
    Bitmap other;
    ASSERT_EQ(OpenBytes(bytes, &other), 1);
    EXPECT_EQ(reader_.Read(), 0);
    EXPECT_EQ(other.Width(), 0);
  }
  for (auto [bitCount, rowLength] : {std::pair{1, 8}, {2, 12}, {4, 20}, {8, 36}, {16, 72}, {32, 140}}) {
    SCOPED_TRACE(testing::Message() << bitCount << " bits");
    EXPECT_EQ(StoredRowLength(kWidth, bitCount), rowLength);
    BmpLayout layout;
    layout.bitCount = bitCount;
    layout.gap = bitCount <= 8 ? 4 << bitCount : 0;  // a whole palette
    std::vector<uint8_t> bytes = MakeBmp(layout);
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(bytes, &bitmap), 1);
    EXPECT_EQ(reader_.Read(), 1);
    bytes.pop_back();
    Bitmap other;
    ASSERT_EQ(OpenBytes(bytes, &other), 1);
    EXPECT_EQ(reader_.Read(), 0);
    EXPECT_EQ(other.Width(), 0);
  }
}

// Depths no bitmap file has are damaged; variants that exist but are not decoded are named.
TEST_F(BmpReaderTest, RefusesUnknownDepthsAndNamesUnsupportedVariants) {
  struct Case {
    int bitCount;
    uint32_t compression;
    uint32_t headerSize;
    Reason reason;
    const char* variant;  // English name of the variant, or null
  };
  const Case cases[] = {
      {0, 0, 40, Reason::Damaged, nullptr},
      {25, 0, 40, Reason::Damaged, nullptr},
      {64, 0, 40, Reason::Unsupported, "64-bit BMP"},
      {0, 4, 124, Reason::Unsupported, "BMP holding a JPEG picture"},
      {0, 5, 124, Reason::Unsupported, "BMP holding a PNG picture"},
      {24, 4, 64, Reason::Unsupported, "RLE24 compressed BMP"},
      {24, 7, 40, Reason::Unsupported, "BMP of an unknown compression"},
      {32, 0x80000000u, 40, Reason::Unsupported, "BMP of an unknown compression"},
      {24, 1, 40, Reason::Damaged, nullptr},  // RLE8 of 24-bit pixels
      {8, 2, 40, Reason::Damaged, nullptr},   // RLE4 of 8-bit pixels
      {8, 3, 40, Reason::Damaged, nullptr},   // bit fields of palette indexes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitCount << " bits, compression " << c.compression);
    BmpLayout layout;
    layout.bitCount = c.bitCount;
    layout.compression = c.compression;
    layout.headerSize = c.headerSize;
    Bitmap bitmap;
    EXPECT_EQ(OpenBytes(MakeBmp(layout), &bitmap), 0);
    EXPECT_EQ(reader_.LastStatus().Why(), c.reason);
    const engine::Variant* variant = reader_.LastStatus().Which();
    EXPECT_EQ(variant != nullptr ? std::string(variant->english) : "", c.variant ? c.variant : "");
  }
}

TEST_F(BmpReaderTest, RefusedFileLeavesTheBitmapAlone) {
  Bitmap bitmap;
  ASSERT_EQ(bitmap.Create(3, 2, 8, 0), 1);
  bitmap.Bits()[5] = 77;
  BmpLayout layout;
  layout.bitCount = 8;
  EXPECT_EQ(OpenBytes(MakeBmp(layout), &bitmap), 0);
  EXPECT_EQ(reader_.Read(), 0);
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.BitsPerPixel(), 8);
  EXPECT_EQ(bitmap.Bits()[5], 77);
}

TEST_F(BmpReaderTest, RefusesBadSizesInTheInformationHeader) {
  for (auto [width, height] : {std::pair{0, 39}, {-35, 39}, {35, 0}, {35, INT32_MIN}}) {
    std::vector<uint8_t> bytes = MakeBmp(BmpLayout{});
    Put32(&bytes, 18, static_cast<uint32_t>(width));
    Put32(&bytes, 22, static_cast<uint32_t>(height));
    EXPECT_EQ(OpenBytes(bytes, nullptr), 0) << width << " x " << height;
  }
}

// The core header keeps no signed sizes: one zero side passes Open, and the picture cannot be
// created.
TEST_F(BmpReaderTest, CoreHeaderWithAZeroSideFailsInRead) {
  for (auto [width, height] : {std::pair{0, 39}, {35, 0}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    BmpLayout layout;
    layout.headerSize = 12;
    layout.width = width;
    layout.height = height;
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(MakeBmp(layout), &bitmap), 1);
    EXPECT_EQ(reader_.Read(), 0);
    EXPECT_EQ(bitmap.Width(), 0);
  }
}

TEST_F(BmpReaderTest, RefusesBadSignatures) {
  for (const char* signature : {"MB", "BN", "bm", "BB"}) {
    BmpLayout layout;
    layout.signature = signature;
    EXPECT_EQ(OpenBytes(MakeBmp(layout), nullptr), 0) << signature;
  }
  EXPECT_EQ(OpenBytes({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0}, nullptr), 0);  // 13 bytes
  EXPECT_EQ(reader_.Open(PathIn("missing.bmp").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(reader_.Open(TempDir().c_str(), nullptr, nullptr), 0);
}

// The header block runs from offset 14 to the pixel data; it must hold every field read.
TEST_F(BmpReaderTest, HeaderBlockMustHoldTheFieldsRead) {
  struct Case {
    uint32_t headerSize, offset;
    int expected;
  };
  for (const Case& c : {Case{40, 14 + 20, 1}, Case{40, 14 + 19, 0}, Case{12, 14 + 12, 1},
                        Case{12, 14 + 11, 0}, Case{40, 14, 0}, Case{40, 13, 0},
                        Case{40, 0, 0}}) {
    BmpLayout layout;
    layout.headerSize = c.headerSize;
    std::vector<uint8_t> bytes = MakeBmp(layout);
    Put32(&bytes, 10, c.offset);
    Bitmap bitmap;
    EXPECT_EQ(OpenBytes(bytes, &bitmap), c.expected)
        << "header " << c.headerSize << ", pixel data at " << c.offset;
  }
}

// An offset beyond the file is refused before any block is allocated for it.
TEST_F(BmpReaderTest, PixelDataOffsetMustLieInsideTheFile) {
  const std::vector<uint8_t> bytes = MakeBmp(BmpLayout{});
  for (uint32_t offset : {0x7FFFFFB0u, 0xFFFFFFFFu, static_cast<uint32_t>(bytes.size()) + 1}) {
    std::vector<uint8_t> changed = bytes;
    Put32(&changed, 10, offset);
    EXPECT_EQ(OpenBytes(changed, nullptr), 0) << offset;
  }
  // At the very end: accepted, and no row can be read.
  std::vector<uint8_t> changed = bytes;
  Put32(&changed, 10, static_cast<uint32_t>(bytes.size()));
  Bitmap bitmap;
  ASSERT_EQ(OpenBytes(changed, &bitmap), 1);
  EXPECT_EQ(reader_.Read(), 0);
}

// Uncompressed rows must all be in the file before the picture is made: a file cut short fails
// without claiming a store, the bitmap as it was.
TEST_F(BmpReaderTest, CutShortFailsBeforeThePictureIsMade) {
  const int rowLength = StoredRowLength(kWidth, 24);
  std::vector<uint8_t> bytes = MakeBmp(BmpLayout{});
  bytes.resize(54 + 10 * rowLength + rowLength / 2);  // ten and a half stored rows
  Bitmap bitmap;
  ASSERT_EQ(OpenBytes(bytes, &bitmap, RecordProgress), 1);
  EXPECT_EQ(reader_.Read(), 0);
  EXPECT_EQ(reader_.LastStatus().Why(), Reason::Damaged);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(Reports(), ExpectedReports({}, kHeight));
  EXPECT_TRUE(Spools().empty());
}

TEST_F(BmpReaderTest, ReusesABitmapOfTheSameSize) {
  Bitmap bitmap;
  ASSERT_EQ(bitmap.Create(kWidth, kHeight, 24, 0), 1);
  const std::vector<std::string> store = Spools();
  ASSERT_EQ(OpenBytes(MakeBmp(BmpLayout{}), &bitmap), 1);
  ASSERT_EQ(reader_.Read(), 1);
  EXPECT_EQ(Spools(), store);
  readertest::ExpectPattern(bitmap, kWidth, kHeight);

  // Another size or depth makes a new picture.
  Bitmap grey;
  ASSERT_EQ(grey.Create(kWidth, kHeight, 8, 0), 1);
  ASSERT_EQ(OpenBytes(MakeBmp(BmpLayout{}), &grey), 1);
  ASSERT_EQ(reader_.Read(), 1);
  readertest::ExpectPattern(grey, kWidth, kHeight);
}

// ---------------------------------------------------------------------------------------------
// Files written by ImageMagick and GraphicsMagick at test time, in every depth and header they
// write, decoded as GraphicsMagick decodes them.

TEST_F(BmpReaderTest, FilesOfImageMagickAndGraphicsMagickMatchAnIndependentDecoder) {
  SKIP_WITHOUT_PROGRAM("convert");
  SKIP_WITHOUT_PROGRAM("gm");
  samples::PngFixture opaque;
  const std::string rgb = PathIn("in-rgb.png");
  ASSERT_TRUE(samples::WritePng(rgb, opaque));
  samples::PngFixture translucent;
  translucent.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  const std::string rgba = PathIn("in-rgba.png");
  ASSERT_TRUE(samples::WritePng(rgba, translucent));
  struct Made {
    const char* name;
    std::vector<std::string> arguments;  // the program and the options; last the target's prefix
    bool alpha;       // the source with alpha
    int depth;        // of the bitmap
    bool fewerBits;   // channels of fewer than 8 bits
  };
  const std::vector<Made> made = {
      {"im-pal1.bmp", {"convert", "-colors", "2", "-compress", "None", "BMP3:"}, false, 8, false},
      {"im-pal4.bmp", {"convert", "-colors", "16", "-compress", "None", "BMP3:"}, false, 8, false},
      {"im-pal8.bmp", {"convert", "-colors", "200", "-compress", "None", "BMP3:"}, false, 8, false},
      {"im-rle8.bmp", {"convert", "-colors", "200", "-compress", "RLE", "BMP3:"}, false, 8, false},
      {"im-core8.bmp", {"convert", "-colors", "200", "BMP2:"}, false, 8, false},
      {"im-rgb24.bmp", {"convert", "-type", "TrueColor", "BMP3:"}, false, 24, false},
      {"im-rgb565.bmp", {"convert", "-type", "TrueColor", "-define", "bmp:subtype=RGB565", ""}, false, 24, true},
      {"im-rgb555.bmp", {"convert", "-type", "TrueColor", "-define", "bmp:subtype=RGB555", ""}, false, 24, true},
      {"im-argb32.bmp", {"convert", ""}, true, 32, false},
      {"gm-pal4.bmp", {"gm", "convert", "-colors", "16", ""}, false, 8, false},
      {"gm-pal8.bmp", {"gm", "convert", "-colors", "200", ""}, false, 8, false},
      {"gm-rgb24.bmp", {"gm", "convert", "BMP3:"}, false, 24, false},
      {"gm-argb32.bmp", {"gm", "convert", ""}, true, 32, false},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    std::vector<std::string> command(m.arguments.begin(), m.arguments.end() - 1);
    // The program, the source, its options, then the target with its format prefix.
    const bool gm = command[0] == "gm";
    command.insert(command.begin() + (gm ? 2 : 1), m.alpha ? rgba : rgb);
    const std::string path = PathIn(std::string("in-") + m.name);
    command.push_back(m.arguments.back() + path);
    ASSERT_EQ(readertest::RunProgram(command), 0);
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(testsupport::ReadFileBytes(path), &bitmap), 1);
    ASSERT_EQ(reader_.Read(), 1);
    EXPECT_EQ(bitmap.BitsPerPixel(), m.depth);
    // Both decoders give the file's own values of 8-bit channels: tolerance 0. Channels of fewer
    // bits are scaled to 8 here with rounding, in ImageMagick by repeating their high bits (which
    // GraphicsMagick does not do): tolerance 1 against ImageMagick. (ImageMagick shifts 4- and
    // 1-bit alpha without scaling them; its ARGB4444 and ARGB1555 files are left to the bit
    // fields built in code below.)
    const readertest::Decoded expected =
        m.fewerBits ? readertest::DecodeWithImageMagick("BMP:" + path, PathIn("in-reference"))
                    : readertest::DecodeWithMagick("BMP", path, {m.alpha, {}});
    ASSERT_TRUE(expected.ok);
    const int tolerance = m.fewerBits ? 1 : 0;
    EXPECT_LE(readertest::LargestDifference(bitmap, expected, m.alpha), tolerance);
    if (!m.alpha) continue;
    int largest = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int a = expected.rgb[(static_cast<size_t>(y) * kWidth + x) * 4 + 3];
        largest = std::max(largest, std::abs(readertest::RgbaAt(bitmap, x, y).a - a));
      }
    }
    EXPECT_LE(largest, tolerance) << "alpha";
  }
}

// ---------------------------------------------------------------------------------------------
// Run lengths, built byte by byte: a 6 x 3 picture, bottom row first.

std::vector<uint8_t> RunLengthFile(int bitCount, const std::vector<uint8_t>& data, int width = 6,
                                   int height = 3) {
  BmpLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitCount = bitCount;
  layout.compression = bitCount == 8 ? 1 : 2;
  layout.gap = 16 * 4;  // sixteen colours
  std::vector<uint8_t> b = MakeBmp(layout);
  b.resize(54 + layout.gap);
  for (int i = 0; i < 16; ++i) {
    b[54 + 4 * i] = static_cast<uint8_t>(i * 16);  // blue
    b[54 + 4 * i + 1] = static_cast<uint8_t>(i);   // green
    b[54 + 4 * i + 2] = static_cast<uint8_t>(255 - i);
  }
  b.insert(b.end(), data.begin(), data.end());
  Put32(&b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

TEST_F(BmpReaderTest, RunLengthsDecodeEveryCode) {
  struct Case {
    const char* name;
    int bitCount;
    std::vector<uint8_t> data;
    std::vector<uint8_t> indexes;  // top row first; pixels no run reaches read 0
  };
  const std::vector<Case> cases = {
      {"Rle8RunsAndEnds", 8, {3, 5, 3, 6, 0, 0, 6, 7, 0, 0, 2, 8, 0, 1},
       {8, 8, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 5, 5, 5, 6, 6, 6}},
      {"Rle8AsTheyAre", 8, {0, 3, 1, 2, 3, 0, 0, 3, 4, 5, 6, 0, 0, 0, 0, 1},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}},
      {"Rle8MoveRightAndUp", 8, {1, 9, 0, 2, 3, 1, 2, 4, 0, 1},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 9, 0, 0, 0, 0, 0}},
      {"Rle8RunPastTheRowIsCut", 8, {9, 3, 0, 0, 0, 1},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 3, 3}},
      {"Rle8RowsPastTheTopAreDropped", 8, {6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 0, 6, 4, 0, 0},
       {3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1}},
      {"Rle4TwoIndexesTakeTurns", 4, {5, 0x12, 0, 0, 6, 0x34, 0, 1},
       {0, 0, 0, 0, 0, 0, 3, 4, 3, 4, 3, 4, 1, 2, 1, 2, 1, 0}},
      {"Rle4AsTheyAre", 4, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 1, 0x10, 0, 1},
       {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(RunLengthFile(c.bitCount, c.data), &bitmap), 1);
    ASSERT_EQ(reader_.Read(), 1);
    ASSERT_EQ(bitmap.BitsPerPixel(), 8);
    ASSERT_EQ(bitmap.PaletteCount(), 16);
    EXPECT_EQ(std::vector<uint8_t>(bitmap.Bits(), bitmap.Bits() + 18), c.indexes);
    EXPECT_EQ(bitmap.Palette()[5].red, 250);
    EXPECT_EQ(bitmap.Palette()[5].green, 5);
    EXPECT_EQ(bitmap.Palette()[5].blue, 80);
  }
  // Data that ends before the picture does is damaged; an absolute run's filler byte counts.
  for (const auto& data : {std::vector<uint8_t>{6, 1, 0, 0, 6}, std::vector<uint8_t>{0, 3, 1, 2, 3}}) {
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(RunLengthFile(8, data), &bitmap), 1);
    EXPECT_EQ(reader_.Read(), 0);
    EXPECT_EQ(reader_.LastStatus().Why(), Reason::Damaged);
  }
}

// ---------------------------------------------------------------------------------------------
// Bit fields, built byte by byte: a 16-bit 5-6-5 picture and a 32-bit one of 10-bit colours and
// 2-bit alpha.

std::vector<uint8_t> FieldsFile(int bitCount, const std::vector<uint32_t>& masks,
                                const std::vector<uint32_t>& pixels, uint32_t headerSize = 40) {
  BmpLayout layout;
  layout.width = static_cast<int32_t>(pixels.size());
  layout.height = 1;
  layout.bitCount = bitCount;
  layout.headerSize = headerSize;
  layout.compression = masks.size() == 4 && headerSize == 40 ? 6 : 3;
  layout.gap = headerSize == 40 ? static_cast<int>(4 * masks.size()) : 0;
  std::vector<uint8_t> b = MakeBmp(layout);
  for (size_t i = 0; i < masks.size(); ++i) Put32(&b, 14 + 40 + 4 * i, masks[i]);
  const size_t start = 14 + headerSize + layout.gap;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (bitCount == 16) {
      Put16(&b, start + 2 * i, pixels[i]);
    } else {
      Put32(&b, start + 4 * i, pixels[i]);
    }
  }
  return b;
}

TEST_F(BmpReaderTest, BitFieldsScaleEachChannelToEightBits) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int depth;
    std::vector<uint8_t> pixels;
  };
  const std::vector<Case> cases = {
      {"Rgb565", FieldsFile(16, {0xF800, 0x07E0, 0x001F}, {0xFFFF, 0x0841, 0x8410, 0x001F}), 24,
       {255, 255, 255, 8, 8, 8, 132, 130, 132, 0, 0, 255}},
      {"Rgb555Default", [] {
         BmpLayout l;
         l.width = 2, l.height = 1, l.bitCount = 16;
         std::vector<uint8_t> b = MakeBmp(l);
         Put16(&b, 54, 0x7C00);
         Put16(&b, 56, 0x0421);
         return b;
       }(), 24, {255, 0, 0, 8, 8, 8}},
      {"Rgb10Alpha2", FieldsFile(32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
                                  {0xFFFFFFFF, 0x401FFC00, 0x80000000}), 32,
       {255, 255, 255, 255, 85, 0, 255, 0, 170, 0, 0, 0}},
      {"V4HeaderAlpha", FieldsFile(32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
                                   {0x80102030}, 108), 32, {128, 0x10, 0x20, 0x30}},
      // An alpha channel that is zero everywhere means a writer left it empty: opaque.
      {"AlphaAllZero", FieldsFile(32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
                                  {0x00102030, 0x00405060}), 32, {255, 0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60}},
      {"ThirtyTwoPlainDropsTheFourthByte", [] {
         BmpLayout l;
         l.width = 1, l.height = 1, l.bitCount = 32;
         std::vector<uint8_t> b = MakeBmp(l);
         Put32(&b, 54, 0x7F102030);
         return b;
       }(), 24, {0x10, 0x20, 0x30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(c.file, &bitmap), 1);
    ASSERT_EQ(reader_.Read(), 1);
    ASSERT_EQ(bitmap.BitsPerPixel(), c.depth);
    EXPECT_EQ(std::vector<uint8_t>(bitmap.Bits(), bitmap.Bits() + bitmap.DataSize()), c.pixels);
  }
  // Masks whose bits are not side by side, or that do not fit the header block, are damaged.
  for (const auto& file : {FieldsFile(16, {0xF801, 0x07E0, 0x001E}, {0}),
                           [] {
                             std::vector<uint8_t> b = FieldsFile(16, {0xF800, 0x07E0, 0x001F}, {0});
                             Put32(&b, 10, 14 + 40 + 8);  // the pixels start inside the masks
                             return b;
                           }()}) {
    Bitmap bitmap;
    EXPECT_EQ(OpenBytes(file, &bitmap), 0);
    EXPECT_EQ(reader_.LastStatus().Why(), Reason::Damaged);
  }
}

// The colour table holds as many entries as the header says are used, never more than the depth
// addresses or than lie before the pixels; with no room for any, the file is damaged.
TEST_F(BmpReaderTest, PaletteEntriesAreThoseUsedAndPresent) {
  struct Case {
    const char* name;
    uint32_t used;
    int gap;
    int expected;  // entries; 0: refused
  };
  const Case cases[] = {{"AllOfTheDepth", 0, 1024, 256},  {"UsedSays3", 3, 1024, 3},
                        {"UsedSaysTooMany", 300, 1200, 256}, {"RoomForFive", 0, 20, 5},
                        {"NoRoom", 0, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpLayout layout;
    layout.bitCount = 8;
    layout.gap = c.gap;
    std::vector<uint8_t> bytes = MakeBmp(layout);
    Put32(&bytes, 46, c.used);
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(bytes, &bitmap), c.expected > 0 ? 1 : 0);
    if (c.expected == 0) {
      EXPECT_EQ(reader_.LastStatus().Why(), Reason::Damaged);
      continue;
    }
    ASSERT_EQ(reader_.Read(), 1);
    EXPECT_EQ(bitmap.PaletteCount(), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// The corpus files the BMP reader decodes, against GraphicsMagick's decoding.

// Files whose picture is that of another file: GraphicsMagick does not know the "BA" signature,
// and both GraphicsMagick and ImageMagick take the colours of OS/2's second header wrongly; the
// suite gives these files the picture of pal8.bmp.
std::string ReferenceFor(const std::string& path) {
  if (path == "bmp/gen_bs_rgb24_BA.bmp") return "bmp/bs_g_rgb24.bmp";
  if (path.rfind("bmp/bs_q_pal8os2v2", 0) == 0) return "bmp/bs_g_pal8.bmp";
  return path;
}

// Files where the other decoders differ, and why.
const char* NoReference(const std::string& path) {
  if (path == "bmp/bs_b_badrle.bmp") return "runs past the rows' ends: cut off here, carried on there";
  if (path == "bmp/bs_q_rgb16-231.bmp") return "a 1-bit channel: 255 here, 128 there";
  return nullptr;
}

// The corpus files the BMP reader decodes, against GraphicsMagick's decoding, or ImageMagick's
// where GraphicsMagick does not decode the file or its channels have fewer than 8 bits.
TEST_F(BmpReaderTest, CorpusPicturesMatchAnIndependentDecoder) {
  SKIP_WITHOUT_CORPUS();
  SKIP_WITHOUT_PROGRAM("convert");
  const std::string root = testsupport::CorpusDir() + "/";
  int compared = 0;
  std::vector<std::string> unreferenced;
  for (const corpus::Expectation& e : corpus::ClaimedBy("bmp")) {
    if (!e.decodes || NoReference(e.path) != nullptr) continue;
    SCOPED_TRACE(e.path);
    Bitmap bitmap;
    ASSERT_EQ(reader_.Open((root + e.path).c_str(), &bitmap, nullptr), 1);
    ASSERT_EQ(reader_.Read(), 1);
    const std::string reference = root + ReferenceFor(e.path);
    // Pixels whose channels come through bit fields, of 16 bits or of masked 32 bits.
    const std::vector<uint8_t> file = testsupport::ReadFileBytes(reference);
    const bool core = file[14] == 12;
    const int bitCount = file[core ? 24 : 28];
    const int compression = core ? 0 : file[30];
    const bool fewerBits = bitCount == 16 || (bitCount == 32 && (compression == 3 || compression == 6));
    readertest::Decoded expected;
    if (!fewerBits) expected = readertest::DecodeWithMagick("BMP", reference, {true, {}});
    if (!expected.ok) expected = readertest::DecodeWithImageMagick("BMP:" + reference, PathIn("in-reference"));
    if (!expected.ok) {
      unreferenced.push_back(e.path);
      continue;
    }
    // 8-bit channels and palettes are the file's own values; channels of other widths may round
    // differently by 1.
    EXPECT_LE(readertest::LargestDifference(bitmap, expected, true), fewerBits ? 1 : 0);
    ++compared;
  }
  EXPECT_GT(compared, 50);
  // Bad or odd files neither decodes, which this reader reads: checked by the tests above.
  EXPECT_LE(unreferenced.size(), 6u) << testing::PrintToString(unreferenced);
}

}  // namespace
