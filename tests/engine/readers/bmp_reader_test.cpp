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

// Rows are filled to four bytes: the file with exactly the padded rows reads, one byte less not.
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
    ASSERT_EQ(OpenBytes(bytes, &bitmap), 1);
    EXPECT_EQ(reader_.Read(), 0);
  }
}

TEST_F(BmpReaderTest, RefusesOtherDepthsAndCompressions) {
  for (int bitCount : {1, 4, 8, 16, 32, 0, 25}) {
    BmpLayout layout;
    layout.bitCount = bitCount;
    EXPECT_EQ(OpenBytes(MakeBmp(layout), nullptr), 0) << bitCount << " bits";
    layout.headerSize = 12;
    EXPECT_EQ(OpenBytes(MakeBmp(layout), nullptr), 0) << bitCount << " bits, core header";
  }
  for (uint32_t compression : {1u, 2u, 4u, 5u, 0x80000000u}) {
    BmpLayout layout;
    layout.compression = compression;
    EXPECT_EQ(OpenBytes(MakeBmp(layout), nullptr), 0) << "compression " << compression;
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

TEST_F(BmpReaderTest, TruncatedFileKeepsTheCompleteRowsAndFails) {
  const int rowLength = StoredRowLength(kWidth, 24);
  std::vector<uint8_t> bytes = MakeBmp(BmpLayout{});
  bytes.resize(54 + 10 * rowLength + rowLength / 2);  // ten and a half stored rows
  Bitmap bitmap;
  ASSERT_EQ(OpenBytes(bytes, &bitmap, RecordProgress), 1);
  EXPECT_EQ(reader_.Read(), 0);
  ASSERT_EQ(bitmap.Height(), kHeight);
  for (int y = 0; y < kHeight; ++y) {
    const readertest::Rgb c = PatternColour(0, y);
    const uint8_t* p = bitmap.Row(y);
    // Bottom-up: the ten rows read are the bottom ten; the others stay blank.
    if (y >= kHeight - 10) {
      EXPECT_TRUE(p[0] == c.r && p[1] == c.g && p[2] == c.b) << "row " << y;
    } else {
      EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << "row " << y;
    }
  }
  EXPECT_EQ(Reports(), ExpectedReports({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, kHeight));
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
// The corpus files the BMP reader decodes, against GraphicsMagick's decoding.

// GraphicsMagick does not know the "BA" signature; the file is the plain one with it changed.
std::string ReferenceFor(const std::string& path) {
  return path == "bmp/gen_bs_rgb24_BA.bmp" ? "bmp/bs_g_rgb24.bmp" : path;
}

TEST_F(BmpReaderTest, CorpusPicturesMatchAnIndependentDecoder) {
  SKIP_WITHOUT_CORPUS();
  const std::string root = testsupport::CorpusDir() + "/";
  for (const corpus::Expectation& e : corpus::ClaimedBy("bmp")) {
    if (!e.decodes) continue;
    SCOPED_TRACE(e.path);
    Bitmap bitmap;
    ASSERT_EQ(reader_.Open((root + e.path).c_str(), &bitmap, nullptr), 1);
    ASSERT_EQ(reader_.Read(), 1);
    const readertest::Decoded expected =
        readertest::DecodeWithMagick("BMP", root + ReferenceFor(e.path));
    ASSERT_TRUE(expected.ok);
    ASSERT_EQ(bitmap.Width(), expected.width);
    ASSERT_EQ(bitmap.Height(), expected.height);
    EXPECT_TRUE(std::equal(expected.rgb.begin(), expected.rgb.end(), bitmap.Bits()));
  }
}

}  // namespace
