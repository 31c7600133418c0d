/*
 * Exercises a GDI+-style flat API: start-up, argument checks, saving through five encoder CLSIDs,
 * loading chosen by file content, bitmaps built from memory, resolution, per-format transparency
 * and HasDecoderForFile. Inputs come either from pictures that GraphicsMagick writes through
 * support/pictures.h or from byte builders here. The builders assemble BMP, PNG, GIF, JPEG, TIFF
 * and ICO headers field by field, often declaring far more than the data backs. Each TEST_F works
 * on paths from TempDirTest's PathIn, with GDI+ started in SetUp, and decodes its output again
 * with GraphicsMagick to compare sample by sample. RefusedSilently is the shared check that a load
 * fails, returns a null image and prints nothing.
 */
#include "platform/gdiplus.h"

#include <gtest/gtest.h>
#include <magick/api.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "png_chunks.h"
#include "support/pictures.h"
#include "support/test_support.h"

using testpictures::Rgb;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using testsupport::WriteFileText;

namespace {

using namespace gdiplus;

// Converts a narrow path in two calls. The first call, given no buffer and a length of -1, returns
// the size including the terminator; the second fills the buffer. For "ab", n is 3, and the string
// holds 'a', 'b', 0 until the terminator is popped.
std::u16string Wide(const std::string& text) {
  std::u16string wide;
  const int n = MultiByteToWideChar(0, 0, text.c_str(), -1, nullptr, 0);
  wide.resize(static_cast<size_t>(n));
  MultiByteToWideChar(0, 0, text.c_str(), -1, wide.data(), n);
  wide.pop_back();  // the terminator; std::u16string keeps its own
  return wide;
}

// Uses lstat, so a symbolic link counts as present even when its target is not; any failure reads
// as absent.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Encoder CLSIDs differ only in Data1, which is the fixed base plus last, so the low byte of Data1
// equals last.
CLSID Encoder(int last) {
  return CLSID{0x557CF400u + static_cast<uint32_t>(last), 0x1A04, 0x11D3,
               {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
}
// The five encoders the saver must accept; indices 3, 4 and 7 serve elsewhere as unknown ones.
const CLSID kBmpEncoder = Encoder(0), kJpegEncoder = Encoder(1), kGifEncoder = Encoder(2),
            kTiffEncoder = Encoder(5), kPngEncoder = Encoder(6);

// Little-endian and big-endian field writers for headers built in code.
void Le16(std::vector<uint8_t>* b, uint32_t v) {
  // Only the low 16 bits of v are kept, low byte first; callers pass values that fit.
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(std::vector<uint8_t>* b, uint32_t v) {
  // Low half first, as little-endian order needs.
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
void Be16(std::vector<uint8_t>* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
void Be32(std::vector<uint8_t>* b, uint32_t v) {
  // High half first for big-endian order.
  Be16(b, v >> 16);
  Be16(b, v & 0xFFFF);
}
void Append(std::vector<uint8_t>* b, std::initializer_list<uint8_t> bytes) {
  b->insert(b->end(), bytes);
}

// A 24-bit BMP; with pixels, every row is there (all black).
std::vector<uint8_t> Bmp(uint32_t width, uint32_t height, bool withPixels) {
  // Each BMP row is padded to a multiple of four bytes: width 35 gives 105 bytes, rounded up to
  // 108. The 64-bit product keeps width × 3 from wrapping.
  const uint64_t row = (uint64_t{width} * 3 + 3) / 4 * 4;
  // Without pixels the file is only the header bytes, so the declared picture is backed by
  // nothing.
  const uint64_t data = withPixels ? row * height : 0;
  std::vector<uint8_t> b = {'B', 'M'};
  // File size, two reserved words written as one zero, then pixel offset 54, which is the 14-byte
  // file header plus the 40-byte info header.
  Le32(&b, static_cast<uint32_t>(54 + data));
  Le32(&b, 0);
  Le32(&b, 54);
  Le32(&b, 40);
  Le32(&b, width);
  Le32(&b, height);
  Le16(&b, 1);
  Le16(&b, 24);
  // Compression 0, uncompressed.
  Le32(&b, 0);
  // The image-size field declares the full pixel data even when none follows.
  Le32(&b, static_cast<uint32_t>(row * height));
  Le32(&b, 2835);
  Le32(&b, 2835);
  Le32(&b, 0);
  Le32(&b, 0);
  b.resize(b.size() + data, 0);
  return b;
}

// A PNG whose data holds its first two rows (all black) and then ends.
std::vector<uint8_t> PngFirstRows(uint32_t width, uint32_t height) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Be32(&ihdr, width);
  Be32(&ihdr, height);
  // Bit depth 8 and colour type 2 (truecolour), then compression, filter and interlace all 0.
  Append(&ihdr, {8, 2, 0, 0, 0});
  pngchunks::Append(&b, "IHDR", ihdr);
  // Two scanlines, each a filter byte plus three bytes per pixel: width 100000 gives 2 × 300001 =
  // 600002 zero bytes, so the data ends after row two of the declared height.
  const std::vector<uint8_t> rows((uint64_t{width} * 3 + 1) * 2, 0);
  // compressBound sizes a buffer zlib cannot overrun; compress returns the bytes actually written
  // in size, which trims the vector.
  std::vector<uint8_t> idat(compressBound(static_cast<uLong>(rows.size())));
  uLongf size = static_cast<uLongf>(idat.size());
  compress(idat.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
  idat.resize(size);
  pngchunks::Append(&b, "IDAT", idat);
  pngchunks::Append(&b, "IEND", {});
  return b;
}

std::vector<uint8_t> GifHeaderOnly(uint32_t width, uint32_t height) {
  // GIF89a header; the logical screen and the one image both take the declared size, stored by
  // Le16 in 16 bits.
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  Le16(&b, width);
  Le16(&b, height);
  // Then a zero background index and aspect byte, followed by black and white as the table's six
  // bytes.
  Append(&b, {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two-colour table
  // Image descriptor at 0,0 covering the whole screen.
  b.push_back(',');
  Le16(&b, 0);
  Le16(&b, 0);
  Le16(&b, width);
  Le16(&b, height);
  // No local table, LZW minimum code size 2, one two-byte data sub-block, the block terminator and
  // the trailer: far fewer pixels than declared.
  Append(&b, {0, 2, 2, 0x4C, 0x01, 0, ';'});
  return b;
}

// A baseline JPEG whose tables are valid and whose scan is a few bytes.
std::vector<uint8_t> JpegHeaderOnly(uint32_t width, uint32_t height) {
  // SOI, then a DQT segment of length 67: one 8-bit table, id 0, whose 64 entries are all 1.
  std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  b.resize(b.size() + 64, 1);
  // Baseline SOF0 of length 11 with 8-bit precision; height comes before width, as the format
  // orders them.
  Append(&b, {0xFF, 0xC0, 0, 11, 8});
  Be16(&b, height);
  Be16(&b, width);
  // One component: id 1, sampling 1×1, quantisation table 0.
  Append(&b, {1, 1, 0x11, 0});
  for (uint8_t tableClass : {0x00, 0x10}) {  // one code of length 1 for symbol 0
    // Length 20 = 2 length bytes + class/id byte + 16 counts + 1 symbol. The count for length 1 is
    // 1, the other 15 counts are 0, and the one symbol is 0.
    Append(&b, {0xFF, 0xC4, 0, 20, tableClass, 1});
    b.resize(b.size() + 15, 0);
    b.push_back(0);
  }
  // SOS for the one component with tables 0/0 over spectral range 0 to 63, then two data bytes and
  // EOI, far short of the declared size.
  Append(&b, {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x00, 0x00, 0xFF, 0xD9});
  return b;
}

// A one-strip 8-bit grey TIFF whose strip is not in the file.
std::vector<uint8_t> TiffHeaderOnly(uint32_t width, uint32_t height) {
  // Little-endian TIFF header with the magic 42 and the first directory at offset 8.
  std::vector<uint8_t> b = {'I', 'I', 42, 0};
  Le32(&b, 8);
  // Tags 256/257 give width and length, and 258 gives 8 bits per sample. 259 and 262 are both set
  // to 1, and the strip offset (273) is 200. 277 gives one sample per pixel, 278 sets rows per
  // strip to the height, and 279 sets the strip byte count to width × height. Type 3 is SHORT and
  // type 4 is LONG.
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},   {259, 3, 1},
                 {262, 3, 1},     {273, 4, 200},    {277, 3, 1},   {278, 4, height},
                 {279, 4, width * height}};
  // Nine entries; the directory takes 2 + 9 × 12 + 4 = 114 bytes, ending at offset 122, before the
  // strip offset 200.
  Le16(&b, sizeof entries / sizeof entries[0]);
  for (const auto& e : entries) {
    Le16(&b, e.tag);
    Le16(&b, e.type);
    Le32(&b, 1);
    // A SHORT sits in the first two bytes of the four-byte value field, followed by two zero
    // bytes.
    if (e.type == 3) {
      Le16(&b, e.value);
      Le16(&b, 0);
    } else {
      Le32(&b, e.value);
    }
  }
  // Next-directory offset 0: there is no further directory.
  Le32(&b, 0);
  // The file stops at 256 bytes, so the strip at 200 has 56 bytes whatever width × height
  // declares.
  b.resize(256, 0);
  return b;
}

std::vector<uint8_t> IcoAround(const std::vector<uint8_t>& image, uint8_t width, uint8_t height,
                               uint16_t bits) {
  // Icon directory: reserved 0, type 1, one entry.
  std::vector<uint8_t> b;
  Le16(&b, 0);
  Le16(&b, 1);
  Le16(&b, 1);
  // Entry: width and height bytes, then zero colour count and reserved byte, one plane, bits per
  // pixel, image size, and the image offset 22 (6-byte directory + 16-byte entry).
  Append(&b, {width, height, 0, 0});
  Le16(&b, 1);
  Le16(&b, bits);
  Le32(&b, static_cast<uint32_t>(image.size()));
  Le32(&b, 22);
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

// A 32-bit icon of the picture: bottom-up BGRA rows, then an all-clear AND mask.
std::vector<uint8_t> Icon(const Rgb& picture) {
  std::vector<uint8_t> dib;
  // The height is doubled because an icon DIB counts the colour rows and the AND-mask rows
  // together.
  Le32(&dib, 40);
  Le32(&dib, static_cast<uint32_t>(picture.width));
  Le32(&dib, static_cast<uint32_t>(picture.height * 2));
  Le16(&dib, 1);
  Le16(&dib, 32);
  // Compression, image size, both resolutions and both colour counts, all zero.
  for (int i = 0; i < 6; ++i) Le32(&dib, 0);
  // Rows go bottom-up, and each RGB pixel becomes B, G, R and an opaque alpha of 255.
  for (int y = picture.height - 1; y >= 0; --y) {
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 3];
      Append(&dib, {p[2], p[1], p[0], 255});
    }
  }
  // The AND mask has one bit per pixel in rows padded to 32 bits: width 35 gives (35 + 31) / 32 ×
  // 4 = 8 bytes per row, and 8 × 39 rows = 312 zero bytes.
  dib.resize(dib.size() + static_cast<size_t>((picture.width + 31) / 32 * 4) * picture.height, 0);
  return IcoAround(dib, static_cast<uint8_t>(picture.width), static_cast<uint8_t>(picture.height),
                   32);
}

// Starts GDI+ after the base fixture's SetUp, so every TEST_F here can load and save at once.
class GdiplusTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    testpictures::StartGdiplus();
  }

  // The loaded image belongs to the caller, who must dispose it.
  GpStatus Load(const std::string& path, GpImage** image) {
    return GdipLoadImageFromFile(Wide(path).c_str(), image);
  }

  // Loads, saves with the encoder and disposes; the status of the load if it failed.
  GpStatus Convert(const std::string& source, const std::string& target, const CLSID& encoder) {
    // A failed load must leave the image null; checking it here gives every caller that check.
    GpImage* image = nullptr;
    const GpStatus loaded = Load(source, &image);
    if (loaded != Ok) {
      EXPECT_EQ(image, nullptr);
      return loaded;
    }
    // The image is disposed before the save status is returned, so a failed save leaks nothing.
    const GpStatus saved = GdipSaveImageToFile(image, Wide(target).c_str(), &encoder, nullptr);
    EXPECT_EQ(GdipDisposeImage(image), Ok);
    return saved;
  }

  // Loads the file, which must fail, and checks that nothing was printed.
  GpStatus RefusedSilently(const std::vector<uint8_t>& bytes) {
    const std::string path = PathIn("picture.png");
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    // The non-null seed makes the null check below prove that the loader wrote null rather than
    // leaving the pointer untouched.
    GpImage* image = reinterpret_cast<GpImage*>(this);  // must come back null
    // Output is captured around the load only, so nothing printed while writing the file counts.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const GpStatus status = Load(path, &image);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(status, Ok);
    EXPECT_EQ(image, nullptr);
    // Disposes only when the load wrongly succeeded, so a failing case does not leak as well.
    if (image != nullptr && status == Ok) GdipDisposeImage(image);
    return status;
  }
};

// --- Start-up and arguments -------------------------------------------------------------------

TEST(GdiplusNotStartedDeathTest, LoadAndSaveFailBeforeStartUp) {
  // The threadsafe style runs the statement in a re-executed test binary, where GdiplusStartup has
  // never been called.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process in which nothing started
  // The && chain stops at the first wrong result, and _exit reports it as the exit code. The save
  // gets the address of a local as its image, so it must refuse for the missing start-up before
  // touching the image.
  EXPECT_EXIT(
      {
        GpImage* image = nullptr;
        const CLSID encoder = kPngEncoder;
        const bool refused = GdipLoadImageFromFile(u"/nonexistent.png", &image) ==
                                 GdiplusNotInitialized &&
                             image == nullptr &&
                             GdipSaveImageToFile(reinterpret_cast<GpImage*>(&image),
                                                 u"/nonexistent.png", &encoder,
                                                 nullptr) == GdiplusNotInitialized;
        _exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(GdiplusTest, StartUpChecksItsArguments) {
  // The fixture has already started GDI+, so this checks that a second start-up succeeds and still
  // hands out a non-zero token.
  uintptr_t token = 0;
  GdiplusStartupInput input{1, nullptr, 0, 0};
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);  // again: fine
  EXPECT_NE(token, 0u);
  EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
  EXPECT_EQ(GdiplusStartup(&token, nullptr, nullptr), InvalidParameter);
  // Only version 1 is accepted; version 2 is refused as an argument error.
  input.GdiplusVersion = 2;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), InvalidParameter);
}

TEST_F(GdiplusTest, NullArgumentsAreRefused) {
  const std::string source = PathIn("s.png");
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "PNG", source));
  // The non-null seed lets the first check show that a refused load clears the output pointer.
  GpImage* image = reinterpret_cast<GpImage*>(this);
  EXPECT_EQ(GdipLoadImageFromFile(nullptr, &image), InvalidParameter);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(GdipLoadImageFromFile(Wide(source).c_str(), nullptr), InvalidParameter);
  // An empty path only has to fail; its status is not fixed.
  EXPECT_NE(GdipLoadImageFromFile(u"", &image), Ok);
  // A lone high surrogate followed by 'x' cannot become a path, and that counts as an argument
  // error, not a missing file.
  EXPECT_EQ(GdipLoadImageFromFile(u"/tmp/\xD800x.png", &image), InvalidParameter);  // lone half
  EXPECT_EQ(GdipDisposeImage(nullptr), InvalidParameter);

  ASSERT_EQ(Load(source, &image), Ok);
  const std::u16string target = Wide(PathIn("t.png"));
  EXPECT_EQ(GdipSaveImageToFile(nullptr, target.c_str(), &kPngEncoder, nullptr), InvalidParameter);
  EXPECT_EQ(GdipSaveImageToFile(image, nullptr, &kPngEncoder, nullptr), InvalidParameter);
  EXPECT_EQ(GdipSaveImageToFile(image, target.c_str(), nullptr, nullptr), InvalidParameter);
  // A non-null parameter list is refused before the target is created.
  int parameters = 0;
  EXPECT_NE(GdipSaveImageToFile(image, target.c_str(), &kPngEncoder, &parameters), Ok);
  EXPECT_FALSE(Exists(PathIn("t.png")));
  EXPECT_EQ(GdipDisposeImage(image), Ok);
}

// --- Saving -----------------------------------------------------------------------------------

TEST_F(GdiplusTest, OnlyTheFiveEncoderClsidsSave) {
  const std::string source = PathIn("s.bmp");
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "BMP", source));
  GpImage* image = nullptr;
  ASSERT_EQ(Load(source, &image), Ok);
  // Three indices outside the known five, a value-initialised CLSID, and the PNG CLSID with one
  // bit flipped in its last byte. The flipped one shows that a matching Data1 is not enough.
  CLSID unknown[] = {CLSID{}, Encoder(3), Encoder(4), Encoder(7), kPngEncoder};
  unknown[4].Data4[7] ^= 1;
  for (const CLSID& clsid : unknown) {
    EXPECT_NE(GdipSaveImageToFile(image, Wide(PathIn("t.png")).c_str(), &clsid, nullptr), Ok);
    // Each refusal must come before the target is opened.
    EXPECT_FALSE(Exists(PathIn("t.png")));
  }
  GdipDisposeImage(image);
}

TEST_F(GdiplusTest, UnwritableTargetsFailWithoutLeavingAFile) {
  const std::string source = PathIn("s.png");
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "PNG", source));
  ASSERT_EQ(mkdir(PathIn("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(PathIn("fifo").c_str(), 0600), 0);
  // A missing parent directory, a directory, a FIFO and a path through a regular file: each must
  // fail with Win32Error.
  for (const std::string& target :
       {PathIn("missing/t.png"), PathIn("folder"), PathIn("fifo"), PathIn("s.png/t.png")}) {
    EXPECT_EQ(Convert(source, target, kPngEncoder), Win32Error) << target;
  }
  // No parent directory is created, and the FIFO is not replaced by a regular file.
  EXPECT_FALSE(Exists(PathIn("missing")));
  struct stat info;
  ASSERT_EQ(stat(PathIn("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(GdiplusTest, FailedWriteRemovesTheNewTarget) {
  const std::string source = PathIn("s.png");
  const std::string target = PathIn("t.bmp");
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "PNG", source));
  GpImage* image = nullptr;
  ASSERT_EQ(Load(source, &image), Ok);
  // A file-size limit below the BMP's 4 KiB makes the write fail part way.
  GpStatus status = Ok;
  // The save runs inside WithFileSizeLimit at 2048 bytes. The target did not exist before, so
  // after the failure it must be gone, not left half written.
  testsupport::WithFileSizeLimit(2048, [&] {
    status = GdipSaveImageToFile(image, Wide(target).c_str(), &kBmpEncoder, nullptr);
  });
  GdipDisposeImage(image);
  EXPECT_NE(status, Ok);
  EXPECT_FALSE(Exists(target));
}

TEST_F(GdiplusTest, SavingOverAnExistingFileReplacesItsContent) {
  const std::string source = PathIn("s.png");
  const std::string target = PathIn("t.png");
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "PNG", source));
  // The target first holds 100000 bytes of text, and afterwards it must decode to exactly the
  // stripes.
  ASSERT_TRUE(WriteFileText(target, std::string(100000, 'x')));  // longer than the picture
  ASSERT_EQ(Convert(source, target, kPngEncoder), Ok);
  EXPECT_EQ(testpictures::MeanDifference(testpictures::ReadPicture(target),
                                         testpictures::Stripes(35, 39)),
            0.0);
}

// One loaded picture saved in several formats; all but GIF leave it as it was.
TEST_F(GdiplusTest, ALoadedPictureSavesSeveralTimes) {
  const Rgb gradient = testpictures::Gradient(35, 39);  // more colours than GIF holds
  const std::string source = PathIn("s.png");
  ASSERT_TRUE(testpictures::WritePicture(gradient, "PNG", source));
  GpImage* image = nullptr;
  ASSERT_EQ(Load(source, &image), Ok);
  // Indices 0, 1, 5 and 6 are BMP, JPEG, TIFF and PNG. The target has no extension, so the CLSID
  // alone chooses the format.
  for (int last : {0, 1, 5, 6}) {
    const CLSID encoder = Encoder(last);
    ASSERT_EQ(GdipSaveImageToFile(image, Wide(PathIn("t")).c_str(), &encoder, nullptr), Ok);
    const Rgb written = testpictures::ReadPicture(PathIn("t"));
    // JPEG is lossy and only has to come close on average. The lossless saves after it still
    // matching exactly shows the JPEG save left the loaded image unchanged.
    if (last == 1) {
      EXPECT_LT(testpictures::MeanDifference(written, gradient), 12);  // JPEG
    } else {
      EXPECT_EQ(testpictures::MeanDifference(written, gradient), 0) << last;
    }
  }
  // GIF is saved last, and only its width is checked, because a palette changes the gradient's
  // colours.
  EXPECT_EQ(GdipSaveImageToFile(image, Wide(PathIn("t")).c_str(), &kGifEncoder, nullptr), Ok);
  EXPECT_EQ(testpictures::ReadPicture(PathIn("t")).width, 35);
  GdipDisposeImage(image);
}

// --- Loading ----------------------------------------------------------------------------------

TEST_F(GdiplusTest, LoadsTheFirstFrameOnly) {
  const Rgb first = testpictures::Stripes(35, 39);
  // Each format writes three frames of two sizes to the same path; only the first, the stripes,
  // may reach the PNG.
  for (const char* format : {"GIF", "TIFF"}) {
    const std::string source = PathIn("frames");
    ASSERT_TRUE(testpictures::WriteFrames(
        {first, testpictures::Gradient(35, 39), testpictures::Gradient(41, 35)}, format, source));
    ASSERT_EQ(Convert(source, PathIn("t.png"), kPngEncoder), Ok) << format;
    EXPECT_EQ(testpictures::MeanDifference(testpictures::ReadPicture(PathIn("t.png")), first), 0)
        << format;
  }
}

TEST_F(GdiplusTest, LoadsAnIcon) {
  const Rgb stripes = testpictures::Stripes(35, 39);
  const std::string source = PathIn("icon.ico");
  ASSERT_TRUE(WriteFileBytes(source, Icon(stripes)));
  ASSERT_EQ(Convert(source, PathIn("t.png"), kPngEncoder), Ok);
  EXPECT_EQ(testpictures::MeanDifference(testpictures::ReadPicture(PathIn("t.png")), stripes), 0);
}

TEST_F(GdiplusTest, MissingAndNonRegularSourcesAreRefused) {
  GpImage* image = nullptr;
  // A missing file is the one case here with a fixed status.
  EXPECT_EQ(Load(PathIn("missing.png"), &image), FileNotFound);
  ASSERT_EQ(mkfifo(PathIn("fifo").c_str(), 0600), 0);
  EXPECT_NE(Load(PathIn("fifo"), &image), Ok);  // must not wait for a writer
  EXPECT_NE(Load(TempDir(), &image), Ok);
  // /dev/zero never ends, so a loader that read it to the end would never return.
  EXPECT_NE(Load("/dev/zero", &image), Ok);
  // The image started null, and each failed load must leave it so.
  EXPECT_EQ(image, nullptr);
}

// The format comes from the first bytes: pictures under the wrong name load, and files that are
// no picture of the six formats never reach a decoder, whatever their name.
TEST_F(GdiplusTest, TheContentNotTheNameChoosesTheDecoder) {
  const Rgb stripes = testpictures::Stripes(35, 39);
  for (const char* format : {"BMP", "GIF", "JPEG", "PNG", "TIFF"}) {
    // Every format is written under a .txt name, showing that the name plays no part.
    const std::string source = PathIn("picture.txt");
    ASSERT_TRUE(testpictures::WritePicture(stripes, format, source));
    ASSERT_EQ(Convert(source, PathIn("t.png"), kPngEncoder), Ok) << format;
    // Compared with GraphicsMagick's decode of the same file rather than with the stripes, so
    // JPEG's loss does not count.
    EXPECT_EQ(testpictures::MeanDifference(testpictures::ReadPicture(PathIn("t.png")),
                                           testpictures::ReadPicture(source, format)),
              0)
        << format;
  }
}

TEST_F(GdiplusTest, NonPicturesNamedPngRunNoOtherProgram) {
  // Stand-ins for the helper programs a converter might start, each leaving a mark when run.
  const std::string bin = PathIn("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  const char* const programs[] = {"gs", "gsc", "gsx", "rsvg-convert", "inkscape", "convert",
                                  "gm", "dcraw", "ufraw-batch", "html2ps", "mpeg2decode", "sh"};
  for (const char* program : programs) {
    const std::string script = bin + "/" + program;
    ASSERT_TRUE(WriteFileText(script, "#!/bin/sh\ntouch '" + PathIn("ran") + "'\n"));
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
  }
  // The old PATH is kept, as empty when it is unset, and restored before the mark is checked.
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

  // Files of formats outside the six, including ones that name programs to start, along with a
  // valid PPM, a cursor, an icon directory with no entries, an empty file and plain text, all
  // under a .png name.
  const std::string files[] = {
      "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 35 39\nnewpath 0 0 moveto 35 39 lineto stroke\nshowpage\n",
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 35 39\nshowpage\n",
      std::string("\xC5\xD0\xD3\xC6", 4) + std::string(40, '\0'),  // EPS with a binary header
      "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n",
      "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"35\" "
      "height=\"39\"><rect width=\"35\" height=\"39\"/></svg>\n",
      "<svg width=\"35\" height=\"39\"><image href=\"|touch x\"/></svg>",
      "push graphic-context\nviewbox 0 0 35 39\nimage over 0,0 0,0 '|sh'\npop graphic-context\n",
      "P6\n35 39\n255\n" + std::string(35 * 39 * 3, '\x7F'),  // a real picture, but no GDI+ one
      std::string("\0\0\2\0\1\0", 6),                         // a cursor, not an icon
      std::string("\0\0\1\0\0\0", 6),                         // an icon of no images
      "",
      "hello"};
  for (const std::string& file : files) {
    const std::string path = PathIn("picture.png");
    ASSERT_TRUE(WriteFileText(path, file));
    GpImage* image = nullptr;
    testing::internal::CaptureStderr();
    // Each must be judged unknown from its bytes, with nothing on stderr and a null image.
    EXPECT_EQ(Load(path, &image), UnknownImageFormat) << file.substr(0, 20);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(image, nullptr);
  }
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(Exists(PathIn("ran")));
}

// Every format cut in half, and every format with its signature followed by garbage.
TEST_F(GdiplusTest, DamagedPicturesAreRefusedSilently) {
  const Rgb stripes = testpictures::Stripes(35, 39);
  // The bytes of each format as GraphicsMagick writes them, plus the icon built here.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> good;
  for (const char* format : {"BMP", "GIF", "JPEG", "PNG", "TIFF"}) {
    ASSERT_TRUE(testpictures::WritePicture(stripes, format, PathIn("good")));
    good.emplace_back(format, ReadFileBytes(PathIn("good")));
  }
  good.emplace_back("ICO", Icon(stripes));
  // A fixed seed makes the garbage the same on every run. The state carries across formats, so
  // each format gets different bytes.
  uint32_t state = 12345;
  for (const auto& [format, bytes] : good) {
    SCOPED_TRACE(format);
    // The first 2 to 8 bytes are the signature; everything after them is replaced.
    const size_t signature = format == "BMP" ? 2 : format == "JPEG" ? 3 : format == "TIFF" ? 4 : 8;
    std::vector<uint8_t> garbage = bytes;
    for (size_t i = signature; i < garbage.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      // The top byte of the state is used because the low bits of a power-of-two linear
      // congruential generator repeat with short periods.
      garbage[i] = static_cast<uint8_t>(state >> 24);
    }
    // Three cases per format: garbage after the signature, the first half of the file, and the
    // signature alone. The statuses are ignored; RefusedSilently checks failure, the null image
    // and silence itself.
    RefusedSilently(garbage);
    RefusedSilently(std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    RefusedSilently(std::vector<uint8_t>(bytes.begin(), bytes.begin() + signature));
  }
  // A TIFF whose directory comes first and whose pixels are cut short.
  std::vector<uint8_t> tiff = TiffHeaderOnly(35, 39);
  // The strip at 200 gets 700 of the 35 × 39 = 1365 bytes the directory declares.
  tiff.resize(200 + 35 * 20);
  RefusedSilently(tiff);
}

// Headers built in code that declare pictures far beyond the limits: refused for the limit before
// any pixel store is made (under AddressSanitizer an attempt to allocate one would end the test).
TEST_F(GdiplusTest, HugeDeclaredSizesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool statusTellsTheLimit;  // the PNG decoder reports the limit as a decoding error
  };
  // The second PNG is 16385 × 16384, one column more than 16384 × 16384 = 2^28 pixels, while both
  // sides stay far below 2^18. The icon entry's own size bytes are 0, so only the embedded PNG
  // declares a size.
  const Case cases[] = {
      {"BMP", Bmp(100000, 100000, false), true},
      {"PNG", PngFirstRows(100000, 100000), false},
      {"PNG over the pixel limit only", PngFirstRows(16385, 16384), false},
      {"GIF", GifHeaderOnly(65535, 65535), true},
      {"JPEG", JpegHeaderOnly(65500, 65500), true},
      {"TIFF", TiffHeaderOnly(100000, 100000), true},
      {"ICO holding a PNG", IcoAround(PngFirstRows(100000, 100000), 0, 0, 32), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GpStatus status = RefusedSilently(c.bytes);
    // Only decoders that report the limit themselves must return OutOfMemory; the PNG cases only
    // have to fail.
    if (c.statusTellsTheLimit) {
      EXPECT_EQ(status, OutOfMemory);
    }
  }
}

// Boundary pairs on the side limit of 2^18: the last accepted and the first refused.
TEST_F(GdiplusTest, SideLimitBoundaries) {
  // 2^18 = 262144.
  constexpr uint32_t kSide = 1u << 18;
  const std::string path = PathIn("wide.bmp");
  for (const auto& [width, height] : {std::pair{kSide, 1u}, std::pair{1u, kSide}}) {
    // Pixel data is present in both cases. 262144 × 1 is one row of 786432 bytes, and 1 × 262144
    // is rows padded from 3 to 4 bytes, 1048576 bytes in all.
    ASSERT_TRUE(WriteFileBytes(path, Bmp(width, height, true)));
    GpImage* image = nullptr;
    EXPECT_EQ(Load(path, &image), Ok) << width << " x " << height;
    // Called even if the load failed; with a null image the API answers InvalidParameter.
    GdipDisposeImage(image);
  }
  // One past the side limit in either direction is refused for the limit.
  EXPECT_EQ(RefusedSilently(Bmp(kSide + 1, 1, true)), OutOfMemory);
  EXPECT_EQ(RefusedSilently(Bmp(1, kSide + 1, true)), OutOfMemory);
}

// --- Bitmaps from memory ------------------------------------------------------------------------

// 8-bit samples with alpha, rows top-down.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // R, G, B, A
  // Points to the four samples of pixel (x, y); there is no bounds check.
  const uint8_t* At(int x, int y) const {
    return &pixels[(static_cast<size_t>(y) * width + x) * 4];
  }
};

// A file decoded by GraphicsMagick with its alpha (255 where the file has none).
Rgba ReadRgba(const std::string& path) {
  Rgba picture;
  ImageInfo* info = CloneImageInfo(nullptr);
  // GraphicsMagick reads the path from the info's filename field; snprintf cuts a path longer than
  // the field.
  std::snprintf(info->filename, sizeof info->filename, "%s", path.c_str());
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  Image* image = ReadImage(info, &exception);
  // Warnings are accepted; only an error or a null image leaves the result empty.
  if (image != nullptr && exception.severity < ErrorException) {
    picture.width = static_cast<int>(image->columns);
    picture.height = static_cast<int>(image->rows);
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * 4);
    // Exports the whole picture as 8-bit R, G, B, A. On failure the result resets to an empty
    // picture of width 0, which the callers' size assertions catch.
    if (DispatchImage(image, 0, 0, image->columns, image->rows, "RGBA", CharPixel,
                      picture.pixels.data(), &exception) != MagickPass) {
      picture = Rgba{};
    }
    // Some decoders leave the alpha of a picture without one unset.
    for (size_t i = 3; !image->matte && i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
  }
  // The image list, exception and info are released on every path, a failed read included.
  if (image != nullptr) DestroyImageList(image);
  DestroyExceptionInfo(&exception);
  DestroyImageInfo(info);
  return picture;
}

// The stripes with an alpha of their own in every pixel.
Rgba SeeThroughStripes(int width, int height) {
  const Rgb stripes = testpictures::Stripes(width, height);
  Rgba picture{width, height, {}};
  for (size_t i = 0; i < stripes.pixels.size() / 3; ++i) {
    picture.pixels.insert(picture.pixels.end(), stripes.pixels.begin() + 3 * i,
                          stripes.pixels.begin() + 3 * i + 3);
    // Alpha is i × 37 mod 256. Since 37 is odd, every run of 256 consecutive pixels takes each
    // alpha once, 0 included; pixel 7 gets 259 mod 256 = 3.
    picture.pixels.push_back(static_cast<uint8_t>(i * 37 % 256));
  }
  return picture;
}

// The picture's rows in GDI+'s byte order (blue, green, red, and alpha when alpha), stride bytes
// apart, bottom-up when bottomUp; the position of the top row in *top.
std::vector<uint8_t> GdiplusRows(const Rgba& picture, bool alpha, int stride, bool bottomUp,
                                 size_t* top) {
  // Filled with 0xEE, which stays in each row's padding past its pixels.
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * picture.height, 0xEE);
  for (int y = 0; y < picture.height; ++y) {
    // Bottom-up order stores picture row y at buffer row height − 1 − y.
    uint8_t* row = &rows[static_cast<size_t>(bottomUp ? picture.height - 1 - y : y) * stride];
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.At(x, y);
      uint8_t* q = row + x * (alpha ? 4 : 3);
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      if (alpha) q[3] = p[3];
    }
  }
  *top = bottomUp ? static_cast<size_t>(stride) * (picture.height - 1) : 0;
  return rows;
}

// Tightly packed rows of 24-bit pixels (a stride that is no multiple of four), padded rows, and
// rows stored bottom-up: every sample reaches the file where it belongs, alpha too.
TEST_F(GdiplusTest, BitmapsFromMemoryKeepEverySample) {
  const Rgba picture = SeeThroughStripes(35, 39);
  struct Case {
    const char* name;
    PixelFormat format;
    int padding;
    bool bottomUp;
  };
  const Case cases[] = {
      {"24-bit packed", PixelFormat24bppRGB, 0, false},
      {"24-bit padded", PixelFormat24bppRGB, 3, false},
      {"24-bit bottom-up", PixelFormat24bppRGB, 1, true},
      {"32-bit packed", PixelFormat32bppARGB, 0, false},
      {"32-bit bottom-up and padded", PixelFormat32bppARGB, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool alpha = c.format == PixelFormat32bppARGB;
    // The strides come to 105 (packed 24-bit, not a multiple of 4), 108, 106, 140 and 152.
    const int stride = picture.width * (alpha ? 4 : 3) + c.padding;
    size_t top = 0;
    std::vector<uint8_t> rows = GdiplusRows(picture, alpha, stride, c.bottomUp, &top);
    GpBitmap* bitmap = nullptr;
    // Bottom-up rows are passed as the top row's address with a negative stride, so the bitmap
    // walks the buffer backwards.
    ASSERT_EQ(GdipCreateBitmapFromScan0(picture.width, picture.height, c.bottomUp ? -stride : stride,
                                        c.format, rows.data() + top, &bitmap),
              Ok);
    // If the bitmap still read this buffer, the saved file would come out black or clear.
    rows.assign(rows.size(), 0);  // the bitmap holds a copy
    ASSERT_EQ(GdipSaveImageToFile(bitmap, Wide(PathIn("t.png")).c_str(), &kPngEncoder, nullptr), Ok);
    EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
    const Rgba written = ReadRgba(PathIn("t.png"));
    ASSERT_EQ(written.width, picture.width);
    ASSERT_EQ(written.height, picture.height);
    int wrong = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const uint8_t* want = picture.At(x, y);
        const uint8_t* got = written.At(x, y);
        // A format without alpha must come out opaque.
        const uint8_t wantAlpha = alpha ? want[3] : 255;
        // Colour under an alpha of 0 is nothing a file need keep.
        const bool colourCounts = wantAlpha != 0;
        // A pixel is wrong if its alpha differs, or if it is visible and any colour differs.
        if (got[3] != wantAlpha || (colourCounts && std::memcmp(got, want, 3) != 0)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(GdiplusTest, BitmapsFromMemoryWithoutPixelsAreBlack) {
  for (const PixelFormat format : {PixelFormat24bppRGB, PixelFormat32bppARGB}) {
    GpBitmap* bitmap = nullptr;
    // Stride 0 and no pixels ask for a bitmap with a zeroed store of its own.
    ASSERT_EQ(GdipCreateBitmapFromScan0(35, 39, 0, format, nullptr, &bitmap), Ok);
    ASSERT_EQ(GdipSaveImageToFile(bitmap, Wide(PathIn("t.png")).c_str(), &kPngEncoder, nullptr), Ok);
    GdipDisposeImage(bitmap);
    const Rgba written = ReadRgba(PathIn("t.png"));
    ASSERT_EQ(written.width, 35);
    std::vector<uint8_t> black(written.pixels.size(), 0);
    // Zeroed 32-bit ARGB is clear black, with alpha 0; 24-bit has no alpha and reads back opaque.
    if (format == PixelFormat24bppRGB) {
      for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    }
    EXPECT_EQ(written.pixels, black);
  }
}

// Sizes, row distances and formats a bitmap cannot have, and the limits the loader keeps, with
// the largest side still accepted beside the first refused.
TEST_F(GdiplusTest, BitmapsFromMemoryRefuseWhatTheyCannotBe) {
  constexpr int kSide = 1 << 18;
  // 256 bytes: 8 × 8 pixels at 4 bytes each, exactly what the stride-32 cases cover.
  std::vector<uint8_t> pixels(4 * 8 * 8, 0);
  struct Case {
    const char* name;
    int width, height, stride;
    PixelFormat format;
    bool withPixels;
    GpStatus status;
  };
  // Stride 31 is one short of 8 × 4, and −23 is one short of 8 × 3 in size, while 24 fits 8 × 3
  // exactly. The limit cases pass no pixels and stride 0, so only the size is judged.
  const Case cases[] = {
      {"no width", 0, 8, 32, PixelFormat32bppARGB, true, InvalidParameter},
      {"a negative height", 8, -1, 32, PixelFormat32bppARGB, true, InvalidParameter},
      {"rows longer than the stride", 8, 8, 31, PixelFormat32bppARGB, true, InvalidParameter},
      {"rows longer than a negative stride", 8, 8, -23, PixelFormat24bppRGB, true, InvalidParameter},
      {"no format", 8, 8, 32, 0, true, InvalidParameter},
      {"a palette format", 8, 8, 32, 0x00030803, true, InvalidParameter},
      {"rows just fit", 8, 8, 24, PixelFormat24bppRGB, true, Ok},
      {"the widest", kSide, 1, 0, PixelFormat24bppRGB, false, Ok},
      {"wider", kSide + 1, 1, 0, PixelFormat24bppRGB, false, OutOfMemory},
      {"the tallest", 1, kSide, 0, PixelFormat32bppARGB, false, Ok},
      {"taller", 1, kSide + 1, 0, PixelFormat32bppARGB, false, OutOfMemory},
      {"more pixels than the limit", 16385, 16384, 0, PixelFormat24bppRGB, false, OutOfMemory},
  };
  for (const Case& c : cases) {
    GpBitmap* bitmap = reinterpret_cast<GpBitmap*>(this);  // must come back null on failure
    EXPECT_EQ(GdipCreateBitmapFromScan0(c.width, c.height, c.stride, c.format,
                                        c.withPixels ? pixels.data() : nullptr, &bitmap),
              c.status)
        << c.name;
    if (c.status == Ok) {
      EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
    } else {
      EXPECT_EQ(bitmap, nullptr) << c.name;
    }
  }
  // A null output pointer is refused even when every other argument is valid.
  EXPECT_EQ(GdipCreateBitmapFromScan0(8, 8, 32, PixelFormat32bppARGB, pixels.data(), nullptr),
            InvalidParameter);
}

// The density goes into the file; a density of nothing or less is refused.
TEST_F(GdiplusTest, BitmapResolutionIsWritten) {
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(35, 39, 0, PixelFormat24bppRGB, nullptr, &bitmap), Ok);
  // A zero horizontal density and a negative vertical one are each refused.
  for (const auto& [x, y] : {std::pair{0.0f, 72.0f}, std::pair{72.0f, -1.0f}}) {
    EXPECT_EQ(GdipBitmapSetResolution(bitmap, x, y), InvalidParameter);
  }
  EXPECT_EQ(GdipBitmapSetResolution(nullptr, 72, 72), InvalidParameter);
  // Different horizontal and vertical values show that each reaches its own field.
  ASSERT_EQ(GdipBitmapSetResolution(bitmap, 300, 150), Ok);
  ASSERT_EQ(GdipSaveImageToFile(bitmap, Wide(PathIn("t.tiff")).c_str(), &kTiffEncoder, nullptr), Ok);
  GdipDisposeImage(bitmap);
  ImageInfo* info = CloneImageInfo(nullptr);
  std::snprintf(info->filename, sizeof info->filename, "%s", PathIn("t.tiff").c_str());
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  // PingImage reads the TIFF's header fields without decoding pixels.
  Image* image = PingImage(info, &exception);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->x_resolution, 300);
  EXPECT_EQ(image->y_resolution, 150);
  EXPECT_EQ(image->units, PixelsPerInchResolution);
  DestroyImageList(image);
  DestroyExceptionInfo(&exception);
  DestroyImageInfo(info);
}

// --- Transparency ---------------------------------------------------------------------------------

// Neither JPEG nor (for most viewers) BMP shows alpha: those files show the picture as it looks on
// white. The others keep it, and so does the picture for its next save.
TEST_F(GdiplusTest, JpegAndBmpShowTransparencyOnWhiteTheOthersKeepIt) {
  // Black under full transparency on the left, half-transparent red in the middle, opaque
  // stripes on the right.
  Rgba picture = SeeThroughStripes(35, 39);
  // Columns 0 to 13 become clear black, 14 to 20 red at alpha 128, and from 21 on the stripes turn
  // opaque, keeping their colours.
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
      if (x < 14) {
        p[0] = p[1] = p[2] = p[3] = 0;
      } else if (x < 21) {
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 128;
      } else {
        p[3] = 255;
      }
    }
  }
  size_t top = 0;
  // Packed 32-bit rows, top-down, so top stays 0.
  std::vector<uint8_t> rows = GdiplusRows(picture, true, 35 * 4, false, &top);
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(35, 39, 35 * 4, PixelFormat32bppARGB, rows.data(), &bitmap), Ok);
  // 128 of 255 of red over white: 255 and 127.
  const uint8_t white[3] = {255, 255, 255}, halfRed[3] = {255, 127, 127};
  // BMP and JPEG are saved first, so PNG and TIFF still matching alpha exactly afterwards shows
  // those flattening saves left the bitmap unchanged.
  for (const CLSID& encoder : {kBmpEncoder, kJpegEncoder, kPngEncoder, kTiffEncoder, kGifEncoder}) {
    // Data1 is 0x557CF400 plus the index, so its low byte is the index: 0 BMP, 1 JPEG, 2 GIF, 5
    // TIFF, 6 PNG.
    const int last = static_cast<int>(encoder.Data1 & 0xFF);
    SCOPED_TRACE(last);
    ASSERT_EQ(GdipSaveImageToFile(bitmap, Wide(PathIn("t")).c_str(), &encoder, nullptr), Ok);
    const Rgba written = ReadRgba(PathIn("t"));
    ASSERT_EQ(written.width, 35);
    int wrong = 0;
    for (int y = 0; y < 39; ++y) {
      for (int x = 0; x < 35; ++x) {
        const uint8_t* want = picture.At(x, y);
        const uint8_t* got = written.At(x, y);
        if (last == 1) {
          // JPEG: the clear part away from the colours, whose chroma its blocks share.
          if (x < 8) {
            // Every channel in columns 0 to 7 must be near white, at least 240.
            for (int c = 0; c < 3; ++c) wrong += got[c] < 240;
          }
          wrong += got[3] != 255;
        } else if (last == 0) {
          // BMP: clear columns become white, the half-red ones the blend, and the rest keep their
          // colour, all opaque.
          const uint8_t* colour = x < 14 ? white : x < 21 ? halfRed : want;
          wrong += std::memcmp(got, colour, 3) != 0 || got[3] != 255;
        } else if (last == 2) {
          // GIF has one transparent colour: the clear part is clear, the rest opaque.
          wrong += got[3] != (x < 14 ? 0 : 255);
          // The half-transparent red must turn opaque, but its colour is not fixed; only the
          // opaque stripes are compared.
          if (x >= 21) wrong += std::memcmp(got, want, 3) != 0;
        } else {
          // PNG and TIFF: alpha exact, and colour exact wherever it is visible.
          wrong += got[3] != want[3];
          if (want[3] != 0) wrong += std::memcmp(got, want, 3) != 0;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  GdipDisposeImage(bitmap);
}

// --- Whether the loader knows a file --------------------------------------------------------------

TEST_F(GdiplusTest, HasDecoderForFileTellsByTheFirstBytes) {
  const Rgb stripes = testpictures::Stripes(35, 39);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool known;
  };
  std::vector<Case> cases;
  for (const char* format : {"BMP", "GIF", "JPEG", "PNG", "TIFF"}) {
    ASSERT_TRUE(testpictures::WritePicture(stripes, format, PathIn("p")));
    cases.push_back({format, ReadFileBytes(PathIn("p")), true});
  }
  cases.push_back({"ICO", Icon(stripes), true});
  // Eight signature bytes and nothing more count as known, so the answer rests on the first bytes,
  // not on whether the file decodes.
  cases.push_back({"a PNG signature and nothing after", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, true});
  const std::string webp = "RIFF\x1A\0\0\0WEBPVP8L";
  cases.push_back({"WebP", {webp.begin(), webp.end()}, false});
  const std::string heic("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
  cases.push_back({"HEIC", {heic.begin(), heic.end()}, false});
  cases.push_back({"JPEG XL", {0xFF, 0x0A, 0xFA, 0x7F}, false});
  cases.push_back({"PCX", {0x0A, 5, 1, 8, 0, 0, 0, 0}, false});
  cases.push_back({"text", {'h', 'e', 'l', 'l', 'o'}, false});
  cases.push_back({"empty", {}, false});
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(PathIn("file"), c.bytes));
    EXPECT_EQ(HasDecoderForFile(Wide(PathIn("file")).c_str()), c.known) << c.name;
  }
  ASSERT_EQ(mkfifo(PathIn("fifo").c_str(), 0600), 0);
  // A missing file, a directory and a FIFO are all answered false.
  for (const std::string& path : {PathIn("missing.png"), TempDir(), PathIn("fifo")}) {
    EXPECT_FALSE(HasDecoderForFile(Wide(path).c_str())) << path;  // the FIFO must not stall it
  }
  // A null path gives false, as the function has no status to return.
  EXPECT_FALSE(HasDecoderForFile(nullptr));
}

}  // namespace
