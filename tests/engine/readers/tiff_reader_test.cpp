/*
 * Tests the TIFF reader end to end. Each test writes a TIFF into the fixture's temporary folder,
 * either through WriteTiff from TiffPage descriptions or byte by byte through BuildTiff, then
 * reads it into a Bitmap and checks the pixels, the status and the progress reports. OpenAndRead
 * is the common path: it calls Open, calls Read only when Open returned 1, and fails the test if
 * anything reaches stderr or a new file appears in the temporary folder. Expected colours come
 * from three sources: formulas over the same Sample values used to write the file, libtiff's RGBA
 * interface used directly, or ImageMagick and GraphicsMagick. Pictures with alpha are compared
 * after compositing onto white, because libtiff returns premultiplied colours and the bitmap holds
 * them divided out.
 */
#include "engine/readers/tiff_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/corpus_expectations.h"
#include "engine/convert.h"
#include "engine/jpeg_straight.h"
#include "engine/readers/reader_test_support.h"
#include "magick_reference.h"
#include "sample_files.h"
#include "support/test_support.h"

using namespace engine;
using namespace samples;

namespace {

using readertest::ExpectedProgress;
using readertest::FolderEntries;
using readertest::Reports;
using readertest::RecordProgress;
using readertest::StderrCapture;


// A TIFF file put together byte by byte, for headers libtiff's writer would not make.
struct Entry {
  // Tag number from the TIFF standard, for example 256 for image width or 273 for strip offsets.
  // BuildTiff sorts entries by it because a directory must list its tags in ascending order.
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG
  // The entry's count field is the size of this vector, and the values are written in this order.
  std::vector<uint32_t> values;
};

// Writes a little-endian classic TIFF: 'II', then 42, then the directory offset at byte 4, strip
// data from byte 8, and one directory with no next directory. Example: GreyTags(35, 39, 1365) with
// 1365 data bytes gives 1373 bytes, padded to 1374. The 9 entries make the directory 2 + 108 + 4
// bytes, so it ends at 1488.
std::vector<uint8_t> BuildTiff(std::vector<Entry> entries, const std::vector<uint8_t>& stripData) {
  // Entries come in by value, so sorting leaves the caller's vector alone.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  // Header, then the strip data at offset 8, then the directory and its long values.
  std::vector<uint8_t> out(8 + stripData.size(), 0);
  out[0] = out[1] = 'I';
  out[2] = 42;
  std::copy(stripData.begin(), stripData.end(), out.begin() + 8);
  // Both writers store the least significant byte first, matching the 'II' byte order. put32 is
  // two put16 calls, low half first.
  auto put16 = [](std::vector<uint8_t>* v, size_t at, uint32_t x) {
    (*v)[at] = static_cast<uint8_t>(x);
    (*v)[at + 1] = static_cast<uint8_t>(x >> 8);
  };
  auto put32 = [&](std::vector<uint8_t>* v, size_t at, uint32_t x) {
    put16(v, at, x & 0xFFFF);
    put16(v, at + 2, x >> 16);
  };
  // TIFF wants directory offsets on a word boundary, so an odd end gets one pad byte.
  if (out.size() % 2 != 0) out.push_back(0);
  const size_t ifd = out.size();
  put32(&out, 4, static_cast<uint32_t>(ifd));
  // The four trailing zero bytes are the next-directory offset, which makes this the only page.
  out.resize(ifd + 2 + 12 * entries.size() + 4, 0);
  put16(&out, ifd, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const size_t at = ifd + 2 + 12 * i;
    // SHORT values take 2 bytes; any other type is written as 4-byte LONG.
    const size_t size = e.type == 3 ? 2 : 4;
    put16(&out, at, e.tag);
    put16(&out, at + 2, e.type);
    put32(&out, at + 4, static_cast<uint32_t>(e.values.size()));
    size_t where = at + 8;
    // Values stay inline in the entry's 4-byte value field when they total at most 4 bytes.
    // Otherwise they are appended at the end of the file and the field holds their offset. For
    // example, {258, 3, {16, 16, 16}} needs 6 bytes and is moved out.
    if (size * e.values.size() > 4) {
      where = out.size();
      put32(&out, at + 8, static_cast<uint32_t>(where));
      out.resize(where + size * e.values.size(), 0);
    }
    for (uint32_t v : e.values) {
      if (size == 2) put16(&out, where, v); else put32(&out, where, v);
      where += size;
    }
  }
  return out;
}

// The tags of an uncompressed one-strip 8-bit grey picture whose data sits at offset 8.
std::vector<Entry> GreyTags(uint32_t width, uint32_t height, uint32_t byteCount) {
  // The tags are: 256 and 257 for width and height, 258 for 8 bits a sample, 259 for compression 1
  // (none), 262 for photometric 1 (min-is-black), 273 for a strip at offset 8, 277 for one sample
  // a pixel, 278 for rows per strip equal to the height (so a single strip), and 279 for its byte
  // count.
  return {{256, 4, {width}}, {257, 4, {height}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}},
          {273, 4, {8}},     {277, 3, {1}},      {278, 4, {height}}, {279, 4, {byteCount}}};
}

class TiffReaderTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // RecordProgress collects reports outside the fixture, so each test starts with an empty list.
    Reports().clear();
  }
  void TearDown() override {
    // The bitmap is released first, while the temporary folder still exists.
    bitmap_.Release();
    TempDirTest::TearDown();
  }

  // Every call writes the same picture.tif, so a second call in one test replaces the first file.
  std::string Write(const std::vector<TiffPage>& pages) {
    const std::string path = PathIn("picture.tif");
    EXPECT_TRUE(WriteTiff(path, pages));
    return path;
  }

  // Opens and reads, and checks that nothing was printed and that no file was added to the
  // temporary folder (the bitmap's store has no name there).
  int OpenAndRead(const std::string& path, int* opened = nullptr) {
    // The folder's names before the call, so only names that are new after reading count as left
    // behind.
    std::vector<std::string> before = FolderEntries(TempDir());
    StderrCapture capture;
    int result = reader_.Open(path.c_str(), &bitmap_, RecordProgress);
    if (opened != nullptr) *opened = result;
    // Open returns 1 on success. The value returned is Read's when Read ran, otherwise Open's.
    if (result == 1) result = reader_.Read();
    EXPECT_EQ(capture.Text(), "");
    for (const std::string& name : FolderEntries(TempDir())) {
      if (std::find(before.begin(), before.end(), name) != before.end()) continue;
      ADD_FAILURE() << name << " left in the temporary folder";
    }
    return result;
  }

  void ExpectRgbAt(int x, int y, int r, int g, int b) {
    // Assumes 3 bytes a pixel in red, green, blue order, so it suits 24-bit bitmaps only. Row(0)
    // is the top row.
    const uint8_t* p = bitmap_.Row(y) + 3 * x;
    ASSERT_EQ(p[0], r) << "red at " << x << "," << y;
    ASSERT_EQ(p[1], g) << "green at " << x << "," << y;
    ASSERT_EQ(p[2], b) << "blue at " << x << "," << y;
  }

  Bitmap bitmap_;
  TiffReader reader_;
};

// ------------------------------------------------------------------------------------------------
// Every photometric kind goes through the RGBA path into 24-bit colour, top row first.

enum Kind { Rgb8, Palette8, Grey8, Grey4, Bilevel, BilevelWhite, Palette1, RgbAssocAlpha, RgbUnassocAlpha };

struct KindCase {
  const char* name;
  Kind kind;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Builds a picture whose samples all come from Sample(x, y, c), cut to the page's bit depth. Rgb8
// keeps the TiffPage defaults as they are; every other kind sets samples, bits, photometric or the
// alpha meaning.
TiffPage MakePage(Kind kind) {
  TiffPage page;
  switch (kind) {
    case Rgb8: break;
    case Palette8: page.samples = 1; page.photometric = PHOTOMETRIC_PALETTE; break;
    case Grey8: page.samples = 1; page.photometric = PHOTOMETRIC_MINISBLACK; break;
    case Grey4: page.samples = 1; page.bits = 4; page.photometric = PHOTOMETRIC_MINISBLACK; break;
    case Bilevel: page.samples = 1; page.bits = 1; page.photometric = PHOTOMETRIC_MINISBLACK; break;
    case BilevelWhite: page.samples = 1; page.bits = 1; page.photometric = PHOTOMETRIC_MINISWHITE; break;
    case Palette1: page.samples = 1; page.bits = 1; page.photometric = PHOTOMETRIC_PALETTE; break;
    case RgbAssocAlpha: page.samples = 4; page.extraSample = EXTRASAMPLE_ASSOCALPHA; break;
    case RgbUnassocAlpha: page.samples = 4; page.extraSample = EXTRASAMPLE_UNASSALPHA; break;
  }
  if (page.photometric == PHOTOMETRIC_PALETTE) {
    // A TIFF colormap holds all reds, then all greens, then all blues, 16 bits each; multiplying
    // by 257 maps 255 to 65535. Entry i gets the colour Sample(i, c, c), which ExpectedColour
    // reads back for index v.
    const int n = 1 << page.bits;
    page.colormap.resize(3 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) page.colormap[static_cast<size_t>(c * n + i)] = static_cast<uint16_t>(Sample(i, c, c) * 257);
    }
  }
  // Rows are zero-filled first because samples are ORed into place.
  page.data.assign(static_cast<size_t>(page.RowBytes()) * page.height, 0);
  for (int y = 0; y < page.height; ++y) {
    uint8_t* row = page.data.data() + static_cast<size_t>(y) * page.RowBytes();
    for (int x = 0; x < page.width; ++x) {
      for (int c = 0; c < page.samples; ++c) {
        // Keeps the top bits of the 8-bit sample; at 4 bits, 200 becomes 12.
        const int v = Sample(x, y, c) >> (8 - page.bits);
        // Samples pack most significant bit first. Example at 4 bits with one sample: x = 3 starts
        // at bit 12, so it goes into byte 1 shifted by 8 - 4 - 4 = 0, which is the low nibble.
        const int bit = (x * page.samples + c) * page.bits;
        row[bit / 8] |= static_cast<uint8_t>(v << (8 - page.bits - bit % 8));
      }
    }
  }
  return page;
}

// The colour libtiff renders for a pixel of MakePage, worked out from the samples written.
void ExpectedColour(Kind kind, int x, int y, int* r, int* g, int* b) {
  // Must agree with the bit depth MakePage sets for each kind.
  const int bits = kind == Grey4 ? 4 : (kind == Bilevel || kind == BilevelWhite || kind == Palette1) ? 1 : 8;
  // The stored sample (or, for palettes, the colour index) as MakePage reduced it.
  const int v = Sample(x, y, 0) >> (8 - bits);
  const int max = (1 << bits) - 1;
  switch (kind) {
    case Rgb8:
    case RgbAssocAlpha:  // as libtiff gives them: multiplied by alpha already
      *r = Sample(x, y, 0); *g = Sample(x, y, 1); *b = Sample(x, y, 2);
      return;
    case RgbUnassocAlpha: {  // libtiff premultiplies unassociated alpha
      // Example: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      const int a = Sample(x, y, 3);
      *r = (Sample(x, y, 0) * a + 127) / 255;
      *g = (Sample(x, y, 1) * a + 127) / 255;
      *b = (Sample(x, y, 2) * a + 127) / 255;
      return;
    }
    case Palette8:
    case Palette1:
      *r = Sample(v, 0, 0); *g = Sample(v, 1, 1); *b = Sample(v, 2, 2);
      return;
    // Grey scales the level up to 0..255. At 4 bits, level 9 gives 9 * 255 / 15 = 153; at 1 bit,
    // level 1 gives 255.
    case Grey8:
    case Grey4:
    case Bilevel:
      *r = *g = *b = v * 255 / max;
      return;
    // Min-is-white inverts the level, so a set bit comes out black.
    case BilevelWhite:
      *r = *g = *b = (max - v) * 255 / max;
      return;
  }
}

class TiffKindTest : public TiffReaderTest, public ::testing::WithParamInterface<KindCase> {};

// Composited onto white, as the JPEG writer shows a colour of the given alpha.
int OnWhite(int colour, int alpha) { return (colour * alpha + 255 * (255 - alpha) + 127) / 255; }

// The bitmap is 32-bit only when there is alpha, and no kind keeps a palette, not even the palette
// ones.
TEST_P(TiffKindTest, ConvertsToColourTopRowFirst) {
  const Kind kind = GetParam().kind;
  const bool alpha = kind == RgbAssocAlpha || kind == RgbUnassocAlpha;
  ASSERT_EQ(OpenAndRead(Write({MakePage(kind)})), 1);
  ASSERT_EQ(bitmap_.Width(), kWidth);
  ASSERT_EQ(bitmap_.Height(), kHeight);
  ASSERT_EQ(bitmap_.BitsPerPixel(), alpha ? 32 : 24);
  ASSERT_EQ(bitmap_.PaletteCount(), 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int r = 0, g = 0, b = 0;
      ExpectedColour(kind, x, y, &r, &g, &b);
      if (!alpha) {
        ExpectRgbAt(x, y, r, g, b);
        continue;
      }
      // libtiff gives colours multiplied by alpha, which the bitmap divides out again: on white,
      // as a JPEG file shows them, within a level of what libtiff gives.
      const readertest::Rgba p = readertest::RgbaAt(bitmap_, x, y);
      // MakePage stores alpha as the fourth sample, so the expected alpha is Sample(x, y, 3).
      const int a = Sample(x, y, 3);
      ASSERT_EQ(p.a, a) << x << "," << y;
      const int premultiplied[3] = {r, g, b};
      const int ours[3] = {p.r, p.g, p.b};
      for (int c = 0; c < 3; ++c) {
        // A premultiplied colour c shown on white is c + 255 - a, capped at 255, and OnWhite does
        // the same for the bitmap's colour. Example: 200 at alpha 128 gives (25600 + 32385 + 127)
        // / 255 = 227 through OnWhite, and its premultiplied 100 gives 100 + 127 = 227.
        ASSERT_NEAR(OnWhite(ours[c], a), std::min(255, premultiplied[c] + 255 - a), 1) << x << "," << y;
      }
    }
  }
}

// Each case takes its name field as the test name and as its printed parameter.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TiffKindTest,
    ::testing::Values(KindCase{"Rgb8", Rgb8}, KindCase{"Palette8", Palette8}, KindCase{"Grey8", Grey8},
                      KindCase{"Grey4", Grey4}, KindCase{"Bilevel", Bilevel},
                      KindCase{"BilevelMinIsWhite", BilevelWhite}, KindCase{"Palette1", Palette1},
                      KindCase{"RgbAssociatedAlpha", RgbAssocAlpha},
                      KindCase{"RgbUnassociatedAlpha", RgbUnassocAlpha}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------------------------

class TiffFlipTest : public TiffReaderTest, public ::testing::WithParamInterface<int> {};

// Red and blue carry the row and green carries the column, so a misplaced row or column shows at
// once. Heights 1 to 3 cover both odd and even row counts for turning the rows top-down.
TEST_P(TiffFlipTest, RowsComeOutTopDown) {
  const int height = GetParam();
  TiffPage page;
  page.width = 3;
  page.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 3; ++x) page.data.insert(page.data.end(), {uint8_t(10 + y), uint8_t(20 * x), uint8_t(200 - y)});
  }
  ASSERT_EQ(OpenAndRead(Write({page})), 1);
  ASSERT_EQ(bitmap_.Height(), height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 3; ++x) ExpectRgbAt(x, y, 10 + y, 20 * x, 200 - y);
  }
}

INSTANTIATE_TEST_SUITE_P(Heights, TiffFlipTest, ::testing::Values(1, 2, 3));

TEST_F(TiffReaderTest, OnlyTheFirstPageIsRead) {
  // The second page has a different size, so the dimensions alone show which page was read.
  TiffPage first = MakePage(Rgb8);
  TiffPage second;
  second.width = 12;
  second.height = 7;
  second.data.assign(12 * 7 * 3, 0x80);
  ASSERT_EQ(OpenAndRead(Write({first, second})), 1);
  ASSERT_EQ(bitmap_.Width(), kWidth);
  ASSERT_EQ(bitmap_.Height(), kHeight);
  ExpectRgbAt(34, 38, Sample(34, 38, 0), Sample(34, 38, 1), Sample(34, 38, 2));
}

// A bitmap of the right shape is filled in place; any other is made anew.
TEST_F(TiffReaderTest, ReusesABitmapOfTheSameShape) {
  const std::string path = Write({MakePage(Grey8)});
  // A 24-bit bitmap of the picture's size exists before reading.
  ASSERT_EQ(bitmap_.Create(kWidth, kHeight, 24, 0), 1);
  // Spools must list the same names after the read as before it.
  const std::vector<std::string> store = Spools();
  ASSERT_EQ(OpenAndRead(path), 1);
  EXPECT_EQ(Spools(), store);
  // Same size but 8 bits: after reading the bitmap is 24-bit, so it was made anew.
  ASSERT_EQ(bitmap_.Create(kWidth, kHeight, 8, 0), 1);
  ASSERT_EQ(OpenAndRead(path), 1);
  EXPECT_EQ(bitmap_.BitsPerPixel(), 24);
}

// ------------------------------------------------------------------------------------------------
// Headers built in code.

struct HeaderCase {
  const char* name;
  std::vector<Entry> entries;
  // The value Open must return: 1 to accept the header, 0 to refuse it.
  int opened;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class TiffHeaderTest : public TiffReaderTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(TiffHeaderTest, OpenDecidesOnTheSizeTags) {
  bitmap_.SetPixelLimit(UINT64_MAX);  // the raster's own bound, whatever the limit
  const std::string path = PathIn("picture.tif");
  // Strip data is always 35 * 39 bytes, whatever size the tags claim, since only Open runs here.
  ASSERT_TRUE(testsupport::WriteFileBytes(path, BuildTiff(GetParam().entries, std::vector<uint8_t>(35 * 39, 0x55))));
  StderrCapture capture;
  EXPECT_EQ(reader_.Open(path.c_str(), &bitmap_, nullptr), GetParam().opened);
  EXPECT_EQ(capture.Text(), "");
  // Close must report 1 whether Open accepted or refused.
  EXPECT_EQ(reader_.Close(), 1);
  EXPECT_EQ(bitmap_.Width(), 0);  // Open never touches the bitmap
  // Only picture.tif may remain in the folder.
  EXPECT_EQ(FolderEntries(TempDir()).size(), 1u);
}

// Takes the list by value and returns it without any entry for the given tag.
std::vector<Entry> Without(std::vector<Entry> entries, uint16_t tag) {
  entries.erase(std::remove_if(entries.begin(), entries.end(), [tag](const Entry& e) { return e.tag == tag; }),
                entries.end());
  return entries;
}

// At 4 bytes a pixel, 65536 * 16383 * 4 = 4294705152 fits below 2^32 = 4294967296, while 65536 *
// 16384 * 4 equals 2^32 and is refused. The tall pair swaps width and height.
INSTANTIATE_TEST_SUITE_P(
    Headers, TiffHeaderTest,
    ::testing::Values(
        HeaderCase{"Complete", GreyTags(35, 39, 35 * 39), 1},
        HeaderCase{"NoImageWidth", Without(GreyTags(35, 39, 35 * 39), 256), 0},
        HeaderCase{"NoImageLength", Without(GreyTags(35, 39, 35 * 39), 257), 0},
        HeaderCase{"ZeroWidth", GreyTags(0, 39, 35 * 39), 0},
        HeaderCase{"ZeroHeight", GreyTags(35, 0, 35 * 39), 0},
        // The RGBA raster of 4 bytes a pixel must fit a 32-bit store size.
        HeaderCase{"RasterJustFitsWide", GreyTags(65536, 16383, 35 * 39), 1},
        HeaderCase{"RasterTooLargeWide", GreyTags(65536, 16384, 35 * 39), 0},
        HeaderCase{"RasterJustFitsTall", GreyTags(16383, 65536, 35 * 39), 1},
        HeaderCase{"RasterTooLargeTall", GreyTags(16384, 65536, 35 * 39), 0},
        HeaderCase{"HugeBothWays", GreyTags(0xFFFFFFFFu, 0xFFFFFFFFu, 35 * 39), 0}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST_F(TiffReaderTest, HandBuiltGreyPictureDecodes) {
  std::vector<uint8_t> data(35 * 39);
  // Values i * 3 wrap at 256, so neighbouring pixels always differ.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  const std::string path = PathIn("picture.tif");
  ASSERT_TRUE(testsupport::WriteFileBytes(path, BuildTiff(GreyTags(35, 39, 35 * 39), data)));
  // The result checks the layout BuildTiff writes as well as the reader.
  ASSERT_EQ(OpenAndRead(path), 1);
  for (int y = 0; y < 39; ++y) {
    for (int x = 0; x < 35; ++x) {
      const int v = data[static_cast<size_t>(y * 35 + x)];
      ExpectRgbAt(x, y, v, v, v);
    }
  }
}

// A tiny file that claims one strip of more than a gigabyte (16-bit RGB, 16384 x 10923, deflate)
// fails in Read instead of having libtiff take that memory.
TEST_F(TiffReaderTest, GiganticSingleStripFailsWithoutTakingTheMemory) {
  // Zeros compress to a few bytes, far fewer than the strip claims.
  std::vector<uint8_t> zeros(4096, 0);
  std::vector<uint8_t> packed(compressBound(zeros.size()));
  uLongf packedSize = packed.size();
  ASSERT_EQ(compress(packed.data(), &packedSize, zeros.data(), zeros.size()), Z_OK);
  packed.resize(packedSize);
  // 16384 * 10923 pixels * 3 samples * 2 bytes = 1073774592 bytes, just over 2^30.
  const uint32_t width = 16384, height = 10923;
  const std::string path = PathIn("picture.tif");
  // The tags are: 258 for three 16-bit samples, 259 for compression 8 (deflate), 262 for
  // photometric 2 (RGB), 277 for three samples, 278 for one strip of all rows, and 284 for planar
  // configuration 1, with samples side by side.
  ASSERT_TRUE(testsupport::WriteFileBytes(
      path, BuildTiff({{256, 4, {width}}, {257, 4, {height}}, {258, 3, {16, 16, 16}}, {259, 3, {8}},
                       {262, 3, {2}}, {273, 4, {8}}, {277, 3, {3}}, {278, 4, {height}},
                       {279, 4, {static_cast<uint32_t>(packed.size())}}, {284, 3, {1}}},
                      packed)));
  int opened = 0;
  // Open accepts the header; only Read refuses.
  EXPECT_EQ(OpenAndRead(path, &opened), 0);
  EXPECT_EQ(opened, 1);
}

// ------------------------------------------------------------------------------------------------
// Damaged files, refusals.

// Strips of 13 rows of the 35 x 39 grey picture; the data of the first two is at offset 8.
std::vector<Entry> ThreeStripTags(uint32_t thirdOffset) {
  // The byte count of 0 is replaced below by three counts of 455 bytes.
  std::vector<Entry> tags = GreyTags(35, 39, 0);
  for (Entry& e : tags) {
    // The first strip starts at 8 and the second right after its 455 bytes; the third goes
    // wherever the caller says.
    if (e.tag == 273) e.values = {8, 8 + 13 * 35, thirdOffset};
    if (e.tag == 278) e.values = {13};
    if (e.tag == 279) e.values = {13 * 35, 13 * 35, 13 * 35};
  }
  return tags;
}

std::vector<uint8_t> GreyRamp(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  // Each byte is i * 5 + 1, wrapping at 256, so neighbours always differ by 5 modulo 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + 1);
  return data;
}

TEST_F(TiffReaderTest, StripBeyondTheEndFailsInReadWhenNothingDecodes) {
  std::vector<Entry> tags = GreyTags(35, 39, 35 * 39);
  for (Entry& e : tags) {
    // One strip starting at byte 1000000, far past the end of this small file.
    if (e.tag == 273) e.values = {1000000};
  }
  const std::string path = PathIn("picture.tif");
  // Only 100 bytes of data are written, and none of them where the strip offset points.
  ASSERT_TRUE(testsupport::WriteFileBytes(path, BuildTiff(tags, GreyRamp(100))));
  int opened = 0;
  EXPECT_EQ(OpenAndRead(path, &opened), 0);
  EXPECT_EQ(opened, 1);
  // A failed read still ends with the report of the last row.
  EXPECT_EQ(Reports(), (std::vector<readertest::ProgressReport>{{1, 100, 38, 0}}));
}

// libtiff is asked not to stop at the first damaged strip: what decodes is kept.
TEST_F(TiffReaderTest, DamagedLaterStripStillGivesThePicture) {
  // Data covers the first two strips, 26 rows. The third strip points at 1000000, beyond the file.
  const std::vector<uint8_t> data = GreyRamp(2 * 13 * 35);
  const std::string path = PathIn("picture.tif");
  ASSERT_TRUE(testsupport::WriteFileBytes(path, BuildTiff(ThreeStripTags(1000000), data)));
  ASSERT_EQ(OpenAndRead(path), 1);
  // Rows 26 to 38 are not checked, since their strip has no data.
  for (int y = 0; y < 26; ++y) {
    for (int x = 0; x < 35; ++x) {
      const int v = data[static_cast<size_t>(y * 35 + x)];
      ExpectRgbAt(x, y, v, v, v);
    }
  }
}

TEST_F(TiffReaderTest, NotTiffFilesAreRefusedSilently) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Cases cover an empty file, text, the start of a PNG signature, a little-endian header without
  // its directory offset, a big-endian header whose directory offset lies far past its eight
  // bytes, and a BigTIFF header that ends before its directory offset.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"png signature", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}},
      {"header only", {'I', 'I', 42, 0}},
      {"directory beyond the end", {'M', 'M', 0, 42, 0x7F, 0xFF, 0xFF, 0xF0}},
      {"bigtiff header only", {'I', 'I', 43, 0, 8, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathIn("picture.tif");
    ASSERT_TRUE(testsupport::WriteFileBytes(path, c.bytes));
    EXPECT_EQ(OpenAndRead(path), 0);
    // A refusal must leave the bitmap without a width.
    EXPECT_EQ(bitmap_.Width(), 0);
  }
  // A missing file and a folder are refused the same way, still without printing.
  EXPECT_EQ(OpenAndRead(PathIn("missing.tif")), 0);
  EXPECT_EQ(OpenAndRead(TempDir()), 0);
  // No progress is reported for any refused file.
  EXPECT_TRUE(Reports().empty());
}

// ------------------------------------------------------------------------------------------------
// The public corpus: what the reader decodes matches libtiff's RGBA interface used straight.

// ------------------------------------------------------------------------------------------------
// Files written by ImageMagick and GraphicsMagick at test time: 16-bit samples, alpha, CMYK in
// planes or side by side, compressed or not, with a CMYK profile and without. GraphicsMagick
// decodes the same files (converting through the profile into sRGB where there is one).

TEST_F(TiffReaderTest, FilesOfImageMagickAndGraphicsMagickMatchAnIndependentDecoder) {
  // Skipped unless both convert and gm can be run.
  SKIP_WITHOUT_PROGRAM("convert");
  SKIP_WITHOUT_PROGRAM("gm");
  samples::PngFixture opaque;
  const std::string rgb = PathIn("rgb.png");
  ASSERT_TRUE(samples::WritePng(rgb, opaque));
  samples::PngFixture translucent;
  translucent.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  const std::string rgba = PathIn("rgba.png");
  ASSERT_TRUE(samples::WritePng(rgba, translucent));
  // The sRGB profile bytes serve twice: written to disk for convert, and handed to the reference
  // decoder as the target of the CMYK conversion.
  const std::vector<uint8_t> srgb = samples::SrgbProfile();
  const std::string srgbProfile = PathIn("srgb.icc");
  const std::string cmykProfile = PathIn("cmyk.icc");
  ASSERT_TRUE(testsupport::WriteFileBytes(srgbProfile, srgb));
  ASSERT_TRUE(testsupport::WriteFileBytes(cmykProfile, samples::CmykProfile()));
  struct Made {
    const char* name;
    std::vector<std::string> command;
    // Expected bits a pixel of the bitmap: 32 only for the alpha files.
    int depth;
    // Whether the reference converts the file through its CMYK profile into the sRGB one.
    bool throughProfile;
    // Largest difference allowed in any channel, for the reasons given above the table.
    int tolerance;
  };
  // 8- and 16-bit samples as both round them: 1. The naive CMYK formula: 1. Through the profile,
  // both with Little CMS and their own intent and settings: 2. With alpha, compared on white.
  const std::vector<Made> made = {
      {"im-16bit.tif", {"convert", rgb, "-depth", "16", PathIn("im-16bit.tif")}, 24, false, 1},
      {"gm-16bit.tif", {"gm", "convert", rgb, "-depth", "16", PathIn("gm-16bit.tif")}, 24, false, 1},
      {"im-alpha.tif", {"convert", rgba, PathIn("im-alpha.tif")}, 32, false, 1},
      {"gm-alpha.tif", {"gm", "convert", rgba, PathIn("gm-alpha.tif")}, 32, false, 1},
      {"im-cmyk.tif", {"convert", rgb, "-colorspace", "CMYK", PathIn("im-cmyk.tif")}, 24, false, 1},
      {"im-cmyk-planes-lzw.tif",
       {"convert", rgb, "-colorspace", "CMYK", "-interlace", "plane", "-compress", "lzw", PathIn("im-cmyk-planes-lzw.tif")},
       24, false, 1},
      {"im-cmyk-profiled.tif",
       {"convert", rgb, "-profile", srgbProfile, "-profile", cmykProfile, PathIn("im-cmyk-profiled.tif")}, 24, true, 2},
      {"im-cmyk-profiled-planes.tif",
       {"convert", rgb, "-profile", srgbProfile, "-profile", cmykProfile, "-interlace", "plane",
        PathIn("im-cmyk-profiled-planes.tif")},
       24, true, 2},
      {"im-cmyk-profiled-jpeg.tif",
       {"convert", rgb, "-profile", srgbProfile, "-profile", cmykProfile, "-compress", "jpeg", "-quality", "95",
        PathIn("im-cmyk-profiled-jpeg.tif")},
       24, true, 2},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    // Each program must exit with 0 after writing the file named in its command.
    ASSERT_EQ(readertest::RunProgram(m.command), 0);
    const std::string path = PathIn(m.name);
    ASSERT_EQ(OpenAndRead(path), 1);
    ASSERT_EQ(bitmap_.BitsPerPixel(), m.depth);
    EXPECT_EQ(bitmap_.Meta().Icc().Size(), 0) << "no CMYK profile, and the RGB files carry none";
    readertest::MagickOptions options;
    // The reference keeps alpha only where the bitmap is expected to have it.
    options.alpha = m.depth == 32;
    if (m.throughProfile) options.toProfile = srgb;
    const readertest::Decoded expected = readertest::DecodeWithMagick("TIFF", path, options);
    ASSERT_TRUE(expected.ok);
    if (m.depth != 32) {
      // Opaque files are compared by the largest channel difference over the whole picture.
      EXPECT_LE(readertest::LargestDifference(bitmap_, expected), m.tolerance);
      continue;
    }
    int largest = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* e = &expected.rgb[(static_cast<size_t>(y) * kWidth + x) * 4];
        const readertest::Rgba p = readertest::RgbaAt(bitmap_, x, y);
        ASSERT_EQ(p.a, e[3]) << x << "," << y;
        const int ours[3] = {p.r, p.g, p.b};
        // Both sides are straight colour here, so each is composited onto white with OnWhite
        // before the difference is taken.
        for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(OnWhite(ours[c], p.a) - OnWhite(e[c], e[3])));
      }
    }
    EXPECT_LE(largest, m.tolerance);
  }
}

// A transparent pixel comes out white through the whole command.
TEST_F(TiffReaderTest, TransparentPixelsComeOutWhite) {
  TiffPage page;
  // Four samples with unassociated alpha. The left half is fully transparent and the right half
  // opaque, and every pixel is red 10, green 20, blue 200.
  page.samples = 4;
  page.extraSample = EXTRASAMPLE_UNASSALPHA;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool clear = x < kWidth / 2;
      page.data.insert(page.data.end(), {10, 20, 200, static_cast<uint8_t>(clear ? 0 : 255)});
    }
  }
  const std::string target = PathIn("out.jpg");
  // The whole conversion from this TIFF to a JPEG must report Success.
  ASSERT_EQ(ConvertToJpeg(Write({page}).c_str(), target.c_str(), false, 95, true, 0), Success);
  jpegstraight::Raster written;
  ASSERT_TRUE(jpegstraight::Decode(testsupport::ReadFileBytes(target), &written));
  for (int y = 0; y < kHeight; ++y) {
    // Column 4 lies in the transparent half and column kWidth - 5 in the opaque half, each a few
    // pixels in from its edge.
    const uint8_t* left = &written.samples[(static_cast<size_t>(y) * kWidth + 4) * 3];
    const uint8_t* right = &written.samples[(static_cast<size_t>(y) * kWidth + kWidth - 5) * 3];
    // JPEG loss is allowed for: anything above 250 counts as white, and the opaque colour may be
    // off by up to 5 in each channel.
    EXPECT_TRUE(left[0] > 250 && left[1] > 250 && left[2] > 250) << "row " << y;
    EXPECT_TRUE(std::abs(right[0] - 10) < 6 && std::abs(right[1] - 20) < 6 && std::abs(right[2] - 200) < 6)
        << "row " << y;
  }
}

// Variants libtiff's RGBA interface cannot render are refused at Open, by name.
TEST_F(TiffReaderTest, NamesTheVariantsItDoesNotDecode) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* variant;
  };
  // Returns a copy of the entries with one tag's values replaced; a tag that is absent stays
  // absent.
  auto with = [](std::vector<Entry> entries, uint16_t tag, std::vector<uint32_t> values) {
    for (Entry& e : entries) {
      if (e.tag == tag) e.values = values;
    }
    return entries;
  };
  // Photometric 5 (separated, CMYK) with 4 samples of 16 bits, so 8 bytes a pixel.
  const std::vector<Entry> cmyk16 =
      with(with(with(GreyTags(35, 39, 35 * 39 * 8), 262, {5}), 277, {4}), 258, {16, 16, 16, 16});
  const Case cases[] = {
      {"SixteenBitCmyk", cmyk16, "CMYK TIFF of other than 8-bit samples"},
      {"TwelveBitGrey", with(GreyTags(35, 39, 35 * 39 * 2), 258, {12}), "TIFF of other than 1- to 16-bit samples"},
      {"UnknownColourSpace", with(GreyTags(35, 39, 35 * 39), 262, {33000}), "TIFF of an unsupported colour space"},
      {"UnknownCompression", with(GreyTags(35, 39, 35 * 39), 259, {60000}), "TIFF of an unsupported compression"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathIn("picture.tif");
    // 35 * 39 * 8 bytes of data cover the largest claim here, the 16-bit CMYK one.
    ASSERT_TRUE(testsupport::WriteFileBytes(path, BuildTiff(c.entries, std::vector<uint8_t>(35 * 39 * 8, 0x55))));
    EXPECT_EQ(OpenAndRead(path), 0);
    // Each refusal carries Reason::Unsupported and a variant whose english text names the case.
    EXPECT_EQ(reader_.LastStatus().Why(), Reason::Unsupported);
    ASSERT_NE(reader_.LastStatus().Which(), nullptr);
    EXPECT_STREQ(reader_.LastStatus().Which()->english, c.variant);
  }
}

// Claims backed by data: the strips must hold at least half the picture's samples at their
// codec's best ratio (uncompressed: 1, deflate: 1032). At that bound the picture is read, as
// libtiff renders what it has; a byte short of it, the read fails before anything is claimed.
TEST_F(TiffReaderTest, ClaimsMustBeBackedByTheFile) {
  // 1000 zeros must compress to at most 50 bytes, which the loop asserts before use.
  std::vector<uint8_t> zeros(1000, 0);
  std::vector<uint8_t> packed(compressBound(zeros.size()));
  uLongf packedSize = packed.size();
  ASSERT_EQ(compress(packed.data(), &packedSize, zeros.data(), zeros.size()), Z_OK);
  packed.resize(packedSize);
  struct Case {
    const char* name;
    uint32_t compression, width, height;
    uint32_t bytesNeeded;  // of strip data
    std::vector<uint8_t> data;
  };
  // Uncompressed 35 x 40 grey is 1400 samples, half of which is 700 = 35 * 20 bytes. Deflate 1032
  // x 100 is 103200 samples, half is 51600, and 51600 / 1032 = 50 bytes.
  const Case cases[] = {{"Uncompressed", 1, 35, 40, 35 * 20, std::vector<uint8_t>(35 * 20, 0x55)},
                        {"Deflate", 8, 1032, 100, 50, packed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The real data must fit within the bytes needed; any rest is zero padding.
    ASSERT_LE(c.data.size(), c.bytesNeeded);
    // Each case is tried at the bound, where the read succeeds, and one byte short, where it
    // fails.
    for (uint32_t bytes : {c.bytesNeeded, c.bytesNeeded - 1}) {
      std::vector<Entry> tags = GreyTags(c.width, c.height, bytes);
      for (Entry& e : tags) {
        if (e.tag == 259) e.values = {c.compression};
        // Uncompressed: four strips of 10 rows, the last two lost beyond the end of the file.
        if (c.compression == 1 && e.tag == 273) e.values = {0, 0, 0, 0};
        if (c.compression == 1 && e.tag == 278) e.values = {10};
        if (c.compression == 1 && e.tag == 279) e.values = {350, 350, 350, 350};
      }
      // The strip data after the directory, so that the file ends where the data does.
      const size_t start = BuildTiff(tags, {}).size();
      for (Entry& e : tags) {
        if (e.tag != 273) continue;
        e.values = {static_cast<uint32_t>(start)};
        // The first two strips of 350 bytes follow the directory; the last two point past the end
        // of any file written here.
        if (c.compression == 1) e.values = {static_cast<uint32_t>(start), static_cast<uint32_t>(start + 350), 1000000, 1000000};
      }
      std::vector<uint8_t> file = BuildTiff(tags, {});
      // New offsets keep the same value counts, so the layout and size must not move.
      ASSERT_EQ(file.size(), start);
      std::vector<uint8_t> data = c.data;
      // Padded or cut to exactly bytes, so the file ends with the data. In the uncompressed case
      // at 699 bytes, the second strip is one byte short.
      data.resize(bytes, 0);
      file.insert(file.end(), data.begin(), data.end());
      const std::string path = PathIn("picture.tif");
      ASSERT_TRUE(testsupport::WriteFileBytes(path, file));
      // Released so that the check after a failed read sees this pass's bitmap, not one left from
      // the previous pass.
      bitmap_.Release();
      int opened = 0;
      const int read = OpenAndRead(path, &opened);
      EXPECT_EQ(opened, 1);
      // Open accepts both sizes; only Read tells them apart.
      EXPECT_EQ(read, bytes == c.bytesNeeded ? 1 : 0) << bytes << " bytes";
      if (read == 0) {
        // A failed read here is reported as Reason::Damaged and leaves the bitmap empty.
        EXPECT_EQ(reader_.LastStatus().Why(), Reason::Damaged);
        EXPECT_EQ(bitmap_.Width(), 0);
      }
    }
  }
}

// The corpus files the TIFF reader decodes; one placeholder that skips when there is no corpus.
std::vector<std::string> TiffCorpusFiles() {
  std::vector<std::string> paths;
  if (!testsupport::CorpusDir().empty()) {
    for (const corpus::Expectation& e : corpus::ClaimedBy("tiff")) {
      // Only files the corpus expects to decode are tested.
      if (e.decodes) paths.push_back(e.path);
    }
  }
  // A single placeholder keeps the parameterized suite from being empty; its test skips through
  // SKIP_WITHOUT_CORPUS.
  if (paths.empty()) paths.push_back("no_corpus");
  return paths;
}

// Per-file error and warning handler for libtiff. It ignores the message and returns 1, telling
// libtiff the message was handled.
int DiscardTiffMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff straight: the first page through TIFFReadRGBAImage, turned top-down: red, green, blue
// and alpha, the colours multiplied by alpha.
bool ReferenceDecode(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* rgba,
                     bool* premultiplied) {
  // Messages go to DiscardTiffMessage, so the reference decode prints nothing.
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, DiscardTiffMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, DiscardTiffMessage, nullptr);
  TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
  // The options are only needed while opening, so they are freed at once.
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return false;
  *width = *height = 0;
  // Missing size tags leave width or height at 0. That makes the raster empty and the decode fail.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, height);
  std::vector<uint32_t> raster(static_cast<size_t>(*width) * *height);
  // The last argument 0 asks libtiff to carry on past errors instead of stopping at the first one.
  const bool ok = !raster.empty() && TIFFReadRGBAImage(tif, *width, *height, raster.data(), 0) == 1;
  uint16_t extras = 0;
  uint16_t* meanings = nullptr;
  // The extra-sample meanings decide how the corpus test treats colours: any first meaning other
  // than unspecified counts as premultiplied.
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &meanings);
  *premultiplied = extras > 0 && meanings != nullptr && meanings[0] != EXTRASAMPLE_UNSPECIFIED;
  TIFFClose(tif);
  if (!ok) return false;
  rgba->clear();
  for (uint32_t y = 0; y < *height; ++y) {
    for (uint32_t x = 0; x < *width; ++x) {
      // TIFFReadRGBAImage fills the raster from the bottom row up, so output row y is raster row
      // height - 1 - y.
      const uint32_t p = raster[static_cast<size_t>(*height - 1 - y) * *width + x];
      rgba->insert(rgba->end(), {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)), uint8_t(TIFFGetA(p))});
    }
  }
  return true;
}

class TiffCorpusTest : public TiffReaderTest, public ::testing::WithParamInterface<std::string> {};

// Exactly libtiff's colours where the picture is opaque; with alpha, the same alpha and, on
// white, colours within a level (the bitmap divides out the alpha libtiff multiplied in).
TEST_P(TiffCorpusTest, PixelsMatchAnIndependentDecoder) {
  // Skips when no corpus folder is set, which also covers the no_corpus placeholder.
  SKIP_WITHOUT_CORPUS();
  const std::string path = testsupport::CorpusDir() + "/" + GetParam();
  ASSERT_EQ(OpenAndRead(path), 1);
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> expected;
  bool premultiplied = false;
  ASSERT_TRUE(ReferenceDecode(path, &width, &height, &expected, &premultiplied));
  ASSERT_EQ(bitmap_.Width(), static_cast<int>(width));
  ASSERT_EQ(bitmap_.Height(), static_cast<int>(height));
  // A bitmap that is not 32-bit must be 24-bit.
  const bool alpha = bitmap_.BitsPerPixel() == 32;
  if (!alpha) {
    ASSERT_EQ(bitmap_.BitsPerPixel(), 24);
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* e = &expected[(static_cast<size_t>(y) * width + x) * 4];
      const readertest::Rgba p = readertest::RgbaAt(bitmap_, static_cast<int>(x), static_cast<int>(y));
      if (!alpha) {
        // Opaque pictures must match libtiff exactly, with no tolerance.
        ASSERT_TRUE(p.r == e[0] && p.g == e[1] && p.b == e[2]) << x << "," << y;
        continue;
      }
      ASSERT_EQ(p.a, e[3]) << x << "," << y;
      const int ours[3] = {p.r, p.g, p.b};
      for (int c = 0; c < 3; ++c) {
        // A premultiplied reference colour shown on white is c + 255 - a, capped at 255; a
        // straight one goes through OnWhite like the bitmap's.
        const int white = premultiplied ? std::min(255, e[c] + 255 - e[3]) : OnWhite(e[c], e[3]);
        ASSERT_NEAR(OnWhite(ours[c], p.a), white, 1) << x << "," << y;
      }
    }
  }
  // The progress reports must equal ExpectedProgress for this picture's height.
  EXPECT_EQ(Reports(), ExpectedProgress(static_cast<int>(height), 1));
}

std::string CaseName(const std::string& file) {
  std::string name = file;
  for (char& c : name) {
    // Test names may hold only letters, digits and underscores, so every other character becomes
    // '_'; for example, a-b.tif becomes a_b_tif.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, TiffCorpusTest, ::testing::ValuesIn(TiffCorpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return CaseName(info.param); });

}  // namespace
