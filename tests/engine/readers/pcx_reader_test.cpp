#include "engine/readers/pcx_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/corpus_expectations.h"
#include "magick_reference.h"
#include "reader_test_support.h"
#include "sample_files.h"

using namespace engine;
using namespace samples;

namespace {

using readertest::ExpectedReports;
using readertest::PatternColour;
using readertest::Put16;
using readertest::RecordProgress;
using readertest::Reports;


// ---------------------------------------------------------------------------------------------
// The run-length code

struct LineCase {
  const char* name;
  Bytes source;
  int lineLength;
  Bytes line;     // expected decoded line; empty when the code ends early
  int consumed;   // bytes of source taken; -1 when the code ends early
};

const LineCase kLineCases[] = {
    {"RunOfFive", {0xC5, 0x07}, 5, {7, 7, 7, 7, 7}, 2},
    {"EmptyRunStillTakesItsValue", {0xC0, 0x55, 0x01, 0x02}, 2, {1, 2}, 4},
    {"LiteralBF", {0xBF, 0x00, 0x3F}, 3, {0xBF, 0x00, 0x3F}, 3},
    {"RunCutAtLineEnd", {0xFF, 0x22, 0x09}, 10, Bytes(10, 0x22), 2},
    {"RunAfterLiteralsCut", {0x01, 0xC4, 0x66, 0x77}, 3, {1, 0x66, 0x66}, 3},
    {"StopsWhenTheLineIsFull", {0x01, 0x02, 0xC0, 0x03}, 2, {1, 2}, 2},
    {"EndsInsideTheLine", {0xC3, 0x01}, 4, {}, -1},
    {"EndsBeforeARunValue", {0x01, 0xC3}, 4, {}, -1},
    {"NothingAtAll", {}, 1, {}, -1},
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class DecodePcxLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(DecodePcxLineTest, Decodes) {
  const LineCase& c = GetParam();
  // Exactly sized heap blocks, so a read or write past either end shows under AddressSanitizer.
  std::vector<uint8_t> source(c.source);
  std::vector<uint8_t> line(static_cast<size_t>(c.lineLength), 0xEE);
  const uint8_t* end = source.data() + source.size();
  const uint8_t* after =
      DecodePcxLine(line.data(), c.lineLength, source.data(), end, c.lineLength);
  if (c.consumed < 0) {
    EXPECT_EQ(after, nullptr);
    return;
  }
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after - source.data(), c.consumed);
  EXPECT_EQ(line, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Code, DecodePcxLineTest, testing::ValuesIn(kLineCases),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Bytes of the line beyond the destination are decoded and dropped, never written.
TEST(DecodePcxLine, StoresOnlyWhatTheDestinationHolds) {
  const Bytes source = {0x01, 0xC6, 0x09, 0x02, 0x03};
  for (int size : {0, 1, 3, 7, 8}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> destination(static_cast<size_t>(size), 0xEE);
    const uint8_t* after = DecodePcxLine(destination.data(), size, source.data(),
                                         source.data() + source.size(), 9);
    ASSERT_EQ(after, source.data() + source.size());
    const Bytes full = {1, 9, 9, 9, 9, 9, 9, 2, 3};
    EXPECT_EQ(destination, Bytes(full.begin(), full.begin() + std::min(size, 9)));
  }
}

// ---------------------------------------------------------------------------------------------
// Files built in code

void ExpectPalettedPattern(const Bitmap& bitmap, int width, int height) {
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  ASSERT_EQ(bitmap.BitsPerPixel(), 8);
  ASSERT_EQ(bitmap.PaletteCount(), 256);
  for (int i = 0; i < 256; ++i) {
    const PaletteEntry& e = bitmap.Palette()[i];
    ASSERT_TRUE(e.red == i && e.green == 255 - i && e.blue == static_cast<uint8_t>(i * 3)) << i;
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(bitmap.Row(y)[x], PcxPatternIndex(x, y)) << "pixel " << x << "," << y;
    }
  }
}

class PcxReaderTest : public readertest::ReaderTest {
 protected:
  int OpenBytes(const Bytes& bytes, Bitmap* bitmap, ProgressCallback callback = nullptr) {
    return reader_.Open(Input("picture.pcx", bytes).c_str(), bitmap, callback);
  }
  PcxReader reader_;
};

// The byte before the palette is not looked at.
TEST_F(PcxReaderTest, PalettedPictureTakesTheLast768BytesAsPalette) {
  for (uint8_t marker : {0x0C, 0x00}) {
    SCOPED_TRACE(static_cast<int>(marker));
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(MakePcxPaletted(PcxLayout{}, marker), &bitmap), 1);
    ASSERT_EQ(reader_.Read(), 1);
    ExpectPalettedPattern(bitmap, kWidth, kHeight);
  }
}

TEST_F(PcxReaderTest, ThreePlanesAreRedGreenBlue) {
  Bitmap bitmap;
  ASSERT_EQ(OpenBytes(MakePcxPlanes(PcxLayout{}), &bitmap), 1);
  ASSERT_EQ(reader_.Read(), 1);
  readertest::ExpectPattern(bitmap, kWidth, kHeight);
}

// A width of 3 with 4 bytes per line keeps three of each four decoded bytes.
TEST_F(PcxReaderTest, BytesPerLineBeyondTheWidthAreDropped) {
  PcxLayout layout;
  layout.width = 3;
  layout.bytesPerLine = 4;
  Bitmap bitmap;
  ASSERT_EQ(OpenBytes(MakePcxPaletted(layout), &bitmap), 1);
  ASSERT_EQ(reader_.Read(), 1);
  ExpectPalettedPattern(bitmap, 3, kHeight);
}

TEST_F(PcxReaderTest, ShortLinesLeaveTheRestOfTheRowBlank) {
  PcxLayout layout;
  layout.width = 5;
  layout.height = 2;
  layout.bytesPerLine = 2;
  Bytes bytes = PcxHeader(layout);
  for (uint8_t v : {0x11, 0x22, 0x33, 0x44}) bytes.push_back(v);
  bytes.push_back(0x0C);
  AppendPcxPalette(&bytes);
  Bitmap bitmap;
  ASSERT_EQ(OpenBytes(bytes, &bitmap), 1);
  ASSERT_EQ(reader_.Read(), 1);
  EXPECT_EQ(Bytes(bitmap.Bits(), bitmap.Bits() + 10),
            (Bytes{0x11, 0x22, 0, 0, 0, 0x33, 0x44, 0, 0, 0}));
}

// A run of 63 near the end of a line is cut there, and the next line starts after its value.
TEST_F(PcxReaderTest, RunIsCutAtTheEndOfTheLine) {
  PcxLayout layout;
  layout.width = 10;
  layout.height = 2;
  layout.bytesPerLine = 10;
  Bytes bytes = PcxHeader(layout);
  for (uint8_t v : {0x01, 0x02, 0xFF, 0x22}) bytes.push_back(v);
  for (uint8_t v = 0; v < 10; ++v) bytes.push_back(v);
  bytes.push_back(0x0C);
  AppendPcxPalette(&bytes);
  Bitmap bitmap;
  ASSERT_EQ(OpenBytes(bytes, &bitmap), 1);
  ASSERT_EQ(reader_.Read(), 1);
  EXPECT_EQ(Bytes(bitmap.Row(0), bitmap.Row(0) + 10),
            (Bytes{1, 2, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}));
  EXPECT_EQ(Bytes(bitmap.Row(1), bitmap.Row(1) + 10), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(PcxReaderTest, EncodingByteIsNotLookedAt) {
  PcxLayout layout;
  layout.encoding = 0;
  Bitmap bitmap;
  ASSERT_EQ(OpenBytes(MakePcxPaletted(layout), &bitmap), 1);
  ASSERT_EQ(reader_.Read(), 1);
  ExpectPalettedPattern(bitmap, kWidth, kHeight);
}

// Eight 1-bit planes and two 4-bit planes are read with the byte layout of one 8-bit plane.
TEST_F(PcxReaderTest, OtherSplitsOfEightBitsReadAsBytes) {
  for (auto [planes, bits] : {std::pair{8, 1}, {2, 4}, {4, 2}}) {
    SCOPED_TRACE(testing::Message() << planes << " x " << bits);
    PcxLayout layout;
    layout.planes = static_cast<uint8_t>(planes);
    layout.bitsPerPlane = static_cast<uint8_t>(bits);
    layout.bytesPerLine = 6;
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(MakePcxPaletted(layout), &bitmap), 1);
    ASSERT_EQ(reader_.Read(), 1);
    EXPECT_EQ(bitmap.BitsPerPixel(), 8);
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(bitmap.Row(2)[x], x < planes * 6 ? PcxPatternIndex(x, 2) : 0) << x;
    }
  }
}

// Claims backed by data: every scan line takes a run of its own, and a run gives at most 63
// bytes, so the data must have a byte for every 63 bytes of every line. At that bound the picture
// is made (and the data, too short to decode, then fails the read); a byte short, it is not.
TEST_F(PcxReaderTest, ClaimsMustBeBackedByTheFile) {
  struct Case {
    const char* name;
    uint8_t planes;
    int width, height, bytesPerLine;
    size_t overhead;  // bytes besides the compressed data, the byte before the palette counted in
  };
  const Case cases[] = {{"Paletted", 1, 63, 1000, 63, 128 + 768}, {"Planes", 3, 40, 700, 42, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcxLayout layout;
    layout.planes = c.planes;
    layout.width = c.width;
    layout.height = c.height;
    layout.bytesPerLine = c.bytesPerLine;
    const size_t lineLength = static_cast<size_t>(c.planes) * c.bytesPerLine;
    const size_t needed = static_cast<size_t>(c.height) * ((lineLength + 62) / 63);
    for (size_t data : {needed, needed - 1}) {
      Bytes bytes = PcxHeader(layout);
      // Runs of one byte, whose values are their codes; the palette's marker ends the data.
      bytes.resize(bytes.size() + data - (c.planes == 1 ? 1 : 0), 0xC1);
      if (c.planes == 1) {
        bytes.push_back(0x0C);
        AppendPcxPalette(&bytes);
      }
      ASSERT_EQ(bytes.size(), c.overhead + data);
      Bitmap bitmap;
      ASSERT_EQ(OpenBytes(bytes, &bitmap), 1);
      EXPECT_EQ(reader_.Read(), 0);
      EXPECT_EQ(reader_.LastStatus().Why(), Reason::Damaged);
      EXPECT_EQ(bitmap.Width(), data == needed ? c.width : 0) << data << " bytes of data";
    }
  }
}

TEST_F(PcxReaderTest, RefusesOtherDepthsAndManufacturers) {
  struct Case {
    int planes, bits;
  };
  for (const Case& c : {Case{1, 1}, {1, 2}, {1, 4}, {4, 1}, {1, 16}, {2, 8}, {1, 32}, {4, 8},
                        {0, 8}, {3, 0}}) {
    PcxLayout layout;
    layout.planes = static_cast<uint8_t>(c.planes);
    layout.bitsPerPlane = static_cast<uint8_t>(c.bits);
    EXPECT_EQ(OpenBytes(MakePcxPaletted(layout), nullptr), 0) << c.planes << " x " << c.bits;
  }
  for (uint8_t manufacturer : {0x00, 0x0B, 0x8A}) {
    PcxLayout layout;
    layout.manufacturer = manufacturer;
    EXPECT_EQ(OpenBytes(MakePcxPaletted(layout), nullptr), 0) << static_cast<int>(manufacturer);
  }
  const Bytes header = PcxHeader(PcxLayout{});
  EXPECT_EQ(OpenBytes(Bytes(header.begin(), header.end() - 1), nullptr), 0);  // 127 bytes
  EXPECT_EQ(reader_.Open(PathIn("missing.pcx").c_str(), nullptr, nullptr), 0);
}

// Two pixels is the least accepted in either direction.
TEST_F(PcxReaderTest, OnePixelWideOrHighIsRefused) {
  for (auto [width, height, expected] : {std::tuple{1, 5, 0}, {5, 1, 0}, {2, 2, 1}, {2, 5, 1}}) {
    PcxLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bytesPerLine = 6;
    Bitmap bitmap;
    EXPECT_EQ(OpenBytes(MakePcxPaletted(layout), &bitmap), expected) << width << " x " << height;
    if (expected == 1) {
      EXPECT_EQ(reader_.Read(), 1);
    }
  }
}

TEST_F(PcxReaderTest, ReversedWindowPassesOpenAndFailsInRead) {
  for (auto [width, height] : {std::pair{-3, 5}, {5, -3}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    PcxLayout layout;
    layout.xmin = layout.ymin = 100;
    layout.width = width;
    layout.height = height;
    layout.bytesPerLine = 6;
    Bytes bytes = PcxHeader(layout);
    bytes.resize(2000, 0);
    for (uint8_t planes : {1, 3}) {
      bytes[65] = planes;
      Bitmap bitmap;
      ASSERT_EQ(OpenBytes(bytes, &bitmap), 1);
      EXPECT_EQ(reader_.Read(), 0);
      EXPECT_EQ(bitmap.Width(), 0);
    }
  }
}

// The 24-bit line buffer holds 6 x width bytes; the decoded line and the plane reads at up to
// 2 x bytes per line + width - 1 must fit it. N fits and is read, N + 1 is refused.
TEST_F(PcxReaderTest, PlanesMustFitTheLineBuffer) {
  struct Case {
    int planes, bits, width, bytesPerLine, expected;
  };
  for (const Case& c : {Case{3, 8, 5, 10, 1}, {3, 8, 5, 11, 0},    // line length 3 x bpl
                        Case{1, 24, 4, 10, 1}, {1, 24, 4, 11, 0},  // planes at 2 x bpl + x
                        Case{24, 1, 8, 2, 1}, {24, 1, 8, 3, 0},    // line length 24 x bpl
                        Case{3, 8, 5, 0, 0}, {1, 8, 5, 0, 0}}) {   // no line at all
    SCOPED_TRACE(testing::Message() << c.planes << " x " << c.bits << ", width " << c.width
                                    << ", " << c.bytesPerLine << " bytes per line");
    PcxLayout layout;
    layout.planes = static_cast<uint8_t>(c.planes);
    layout.bitsPerPlane = static_cast<uint8_t>(c.bits);
    layout.width = c.width;
    layout.bytesPerLine = c.bytesPerLine;
    Bytes bytes = PcxHeader(layout);
    // Lines of varied bytes, so that every plane read has something to take.
    for (int y = 0; y < layout.height; ++y) {
      Bytes line(static_cast<size_t>(c.planes * c.bytesPerLine));
      for (size_t i = 0; i < line.size(); ++i) line[i] = PcxPatternIndex(static_cast<int>(i), y);
      AppendPcxRuns(&bytes, line);
    }
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(bytes, &bitmap), c.expected);
    if (c.expected == 0) continue;
    ASSERT_EQ(reader_.Read(), 1);
    ASSERT_EQ(bitmap.BitsPerPixel(), 24);
    // Plane bytes past the decoded line were never written: they read as zero.
    const int lineLength = c.planes * c.bytesPerLine;
    auto lineByte = [&](int i, int y) -> uint8_t {
      return i < lineLength ? PcxPatternIndex(i, y) : 0;
    };
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const uint8_t* p = bitmap.Row(y) + 3 * x;
        ASSERT_EQ(Bytes(p, p + 3), (Bytes{lineByte(x, y), lineByte(c.bytesPerLine + x, y),
                                          lineByte(2 * c.bytesPerLine + x, y)}))
            << "pixel " << x << "," << y;
      }
    }
  }
}

// The smallest files around a 2 x 2 picture: its code, less one byte, and none at all.
TEST_F(PcxReaderTest, FileMustHoldTheWholeCode) {
  PcxLayout layout;
  layout.width = layout.height = 2;
  layout.bytesPerLine = 2;
  auto paletted = [&](size_t codeBytes, size_t paletteBytes) {
    const Bytes code = {0xC2, 0x05, 0xC2, 0x06};
    Bytes b = PcxHeader(layout);
    b.insert(b.end(), code.begin(), code.begin() + codeBytes);
    Bytes palette;
    AppendPcxPalette(&palette);
    b.insert(b.end(), palette.begin(), palette.begin() + paletteBytes);
    return b;
  };
  auto planes = [&](size_t codeBytes) {
    PcxLayout threePlanes = layout;
    threePlanes.planes = 3;
    Bytes b = PcxHeader(threePlanes);
    for (size_t i = 0; i < codeBytes; ++i) b.push_back(static_cast<uint8_t>(i + 1));  // literals
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    int read;
  };
  const Case cases[] = {
      {"paletted, whole code", paletted(4, 768), 1},
      {"paletted, one byte of code short", paletted(3, 768), 0},
      {"paletted, 896 bytes", paletted(0, 768), 0},
      {"paletted, 895 bytes", paletted(0, 767), 0},
      {"planes, whole code", planes(12), 1},
      {"planes, one byte short", planes(11), 0},
      {"planes, 128 bytes", planes(0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(c.bytes, &bitmap, RecordProgress), 1);
    EXPECT_EQ(reader_.Read(), c.read);
    ASSERT_FALSE(Reports().empty());
    EXPECT_EQ(Reports().back(), (readertest::ProgressReport{1, 100, 1, 0}));
    Reports().clear();
  }
}

// Code that ends early must not be continued into the palette.
TEST_F(PcxReaderTest, CodeEndingBeforeThePaletteFails) {
  PcxLayout layout;
  layout.width = layout.height = 2;
  layout.bytesPerLine = 2;
  Bytes bytes = PcxHeader(layout);
  for (uint8_t v : {0xC2, 0x05, 0xC2}) bytes.push_back(v);  // second run lacks its value
  AppendPcxPalette(&bytes);
  Bitmap bitmap;
  ASSERT_EQ(OpenBytes(bytes, &bitmap), 1);
  EXPECT_EQ(reader_.Read(), 0);
}

// The compressed data lives in a temporary file for the length of Read only.
TEST_F(PcxReaderTest, KeepsNoTemporaryFileBeyondTheBitmap) {
  PcxLayout layout;
  Bytes good = MakePcxPaletted(layout);
  Bytes bad = good;
  bad.erase(bad.begin() + 200, bad.end() - 768);
  for (const Bytes* bytes : {&good, &bad}) {
    Bitmap bitmap;
    ASSERT_EQ(OpenBytes(*bytes, &bitmap), 1);
    EXPECT_EQ(reader_.Read(), bytes == &good ? 1 : 0);
    EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
    EXPECT_EQ(Spools().size(), bitmap.Width() > 0 ? 1u : 0u) << "only the bitmap's own store lives";
  }
}

// ---------------------------------------------------------------------------------------------
// The corpus files the PCX reader decodes, against GraphicsMagick's decoding.

TEST_F(PcxReaderTest, CorpusPicturesMatchAnIndependentDecoder) {
  SKIP_WITHOUT_CORPUS();
  const std::string root = testsupport::CorpusDir() + "/";
  for (const corpus::Expectation& e : corpus::ClaimedBy("pcx")) {
    if (!e.decodes) continue;
    SCOPED_TRACE(e.path);
    Bitmap bitmap;
    ASSERT_EQ(reader_.Open((root + e.path).c_str(), &bitmap, nullptr), 1);
    ASSERT_EQ(reader_.Read(), 1);
    const readertest::Decoded expected = readertest::DecodeWithMagick("PCX", root + e.path);
    ASSERT_TRUE(expected.ok);
    ASSERT_EQ(bitmap.Width(), expected.width);
    ASSERT_EQ(bitmap.Height(), expected.height);
    Bitmap colour;
    ASSERT_EQ(bitmap.ConvertTo(&colour, 24, 0), 1);  // palette indexes to their colours
    EXPECT_TRUE(std::equal(expected.rgb.begin(), expected.rgb.end(), colour.Bits()));
  }
}

}  // namespace
