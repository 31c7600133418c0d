// EXIF, XMP and colour profiles through the GDI+ stand-in, between the three formats that hold
// them. Fixtures get their camera fields from ExifTool, which also reads the outputs; the tests
// skip when it is absent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdiplus.h"
#include "png_chunks.h"
#include "support/metadata_tools.h"
#include "support/pictures.h"
#include "support/test_support.h"

namespace {

using namespace gdiplus;
using metadatatools::Tags;
using testpictures::Rgb;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

const char* const kTitle = metadatatools::kCameraTitle;

CLSID Encoder(int last) {
  return CLSID{0x557CF400u + static_cast<uint32_t>(last), 0x1A04, 0x11D3,
               {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct Format {
  const char* name;
  const char* magick;  // GraphicsMagick's name, for the fixtures
  int encoder;         // last byte of the encoder's CLSID
  int type;            // EncoderType
  bool lossy;
};
const Format kJpeg{"Jpeg", "JPEG", 1, 2, true}, kPng{"Png", "PNG", 6, 5, false},
    kTiff{"Tiff", "TIFF", 5, 4, false}, kBmp{"Bmp", "BMP", 0, 1, false}, kGif{"Gif", "GIF", 2, 3, false};

class GdiplusMetadataTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    testpictures::StartGdiplus();
  }

  GpStatus Convert(const std::string& source, const std::string& target, const Format& format) {
    GpImage* image = nullptr;
    const GpStatus loaded = GdipLoadImageFromFile(Wide(source).c_str(), &image);
    if (loaded != Ok) return loaded;
    const CLSID encoder = Encoder(format.encoder);
    const GpStatus saved = GdipSaveImageToFile(image, Wide(target).c_str(), &encoder, nullptr);
    GdipDisposeImage(image);
    return saved;
  }

  // A 35 x 39 gradient in the format with the camera fields, a title and a profile.
  std::string RichSource(const Format& format, const std::vector<uint8_t>& profile) {
    const std::string path = PathIn(std::string("source-") + format.name);
    EXPECT_TRUE(testpictures::WritePicture(testpictures::Gradient(35, 39), format.magick, path));
    EXPECT_TRUE(WriteFileBytes(PathIn("profile.icc"), profile));
    EXPECT_TRUE(metadatatools::WriteTags(
        path, metadatatools::CameraAssignments(PathIn("profile.icc"))));
    return path;
  }
};

size_t IndexOf(const std::vector<std::string>& list, const std::string& item) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == item) return i;
  }
  return list.size();
}

struct Pair {
  Format source, target;
};
void PrintTo(const Pair& p, std::ostream* os) { *os << p.source.name << " to " << p.target.name; }

class GdiplusMetadataPairTest : public GdiplusMetadataTest, public ::testing::WithParamInterface<Pair> {};

TEST_P(GdiplusMetadataPairTest, CameraFieldsTitleAndProfileSurvive) {
  SKIP_WITHOUT_EXIFTOOL();
  const Pair& p = GetParam();
  const std::vector<uint8_t> profile = metadatatools::MakeProfile("RGB ", 150000);
  const std::string source = RichSource(p.source, profile);
  const std::vector<std::string> tags = metadatatools::CameraTags();
  const std::vector<std::string> before = Tags(source, tags);
  ASSERT_EQ(before[0], "2021:03:04 05:06:07") << "the fixture lacks its fields";

  const std::string target = PathIn("target");
  ASSERT_EQ(Convert(source, target, p.target), Ok);
  ASSERT_TRUE(testpictures::HasSignatureOf(p.target.type, ReadFileBytes(target)));
  EXPECT_EQ(Tags(target, tags), before);
  EXPECT_EQ(Tags(target, {"XMP-dc:Title"})[0], kTitle);
  EXPECT_EQ(metadatatools::BinaryTag(target, "ICC_Profile"), profile);
  // The pixels stay as stored: the orientation is the viewer's to apply.
  const double difference =
      testpictures::MeanDifference(testpictures::ReadPicture(target), testpictures::Gradient(35, 39));
  if (p.source.lossy || p.target.lossy) {
    EXPECT_LT(difference, 12);
  } else {
    EXPECT_EQ(difference, 0);
  }
  if (std::string(p.target.name) == "Png") {
    // Where readers of PNG look: before the image data, XMP in its own text chunk.
    const std::vector<std::string> chunks = pngchunks::Names(ReadFileBytes(target));
    const size_t data = IndexOf(chunks, "IDAT");
    EXPECT_LT(IndexOf(chunks, "eXIf"), data);
    EXPECT_LT(IndexOf(chunks, "iTXt:XML:com.adobe.xmp"), data);
    EXPECT_EQ(IndexOf(chunks, "zTXt:Raw profile type xmp"), chunks.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GdiplusMetadataPairTest,
                         ::testing::Values(Pair{kJpeg, kJpeg}, Pair{kJpeg, kPng}, Pair{kJpeg, kTiff},
                                           Pair{kPng, kJpeg}, Pair{kPng, kPng}, Pair{kPng, kTiff},
                                           Pair{kTiff, kJpeg}, Pair{kTiff, kPng}, Pair{kTiff, kTiff}),
                         [](const auto& info) {
                           return std::string(info.param.source.name) + "To" + info.param.target.name;
                         });

// Formats without room for them save as before.
TEST_F(GdiplusMetadataTest, BmpAndGifTargetsStillSave) {
  SKIP_WITHOUT_EXIFTOOL();
  const std::vector<uint8_t> profile = metadatatools::MakeProfile("RGB ", 3000);
  for (const Format& source : {kJpeg, kPng, kTiff}) {
    const std::string path = RichSource(source, profile);
    for (const Format& target : {kBmp, kGif}) {
      SCOPED_TRACE(std::string(source.name) + " to " + target.name);
      ASSERT_EQ(Convert(path, PathIn("target"), target), Ok);
      EXPECT_EQ(testpictures::ReadPicture(PathIn("target")).width, 35);
    }
  }
}

// Payloads of a JPEG file's APP1 segments.
std::vector<std::string> App1Payloads(const std::vector<uint8_t>& jpeg) {
  std::vector<std::string> payloads;
  for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
    const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    if (jpeg[at + 1] == 0xE1) payloads.emplace_back(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length);
    at += 2 + length;
  }
  return payloads;
}

// One JPEG segment cannot hold it; in pieces no reader could join it again. The JPEG file goes
// without it, and a later save of the same picture still has it whole.
TEST_F(GdiplusMetadataTest, XmpTooLargeForJpegIsLeftOutWholeAndKeptForTheNextSave) {
  SKIP_WITHOUT_EXIFTOOL();
  const std::string source = PathIn("source.png");
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Gradient(35, 39), "PNG", source));
  const std::string description(70000, 'y');
  ASSERT_TRUE(
      metadatatools::WriteTags(source, {"-EXIF:Make=Canon", "-XMP-dc:Description=" + description}));
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(Wide(source).c_str(), &image), Ok);
  const CLSID jpeg = Encoder(kJpeg.encoder), png = Encoder(kPng.encoder);
  ASSERT_EQ(GdipSaveImageToFile(image, Wide(PathIn("t.jpg")).c_str(), &jpeg, nullptr), Ok);
  ASSERT_EQ(GdipSaveImageToFile(image, Wide(PathIn("t.png")).c_str(), &png, nullptr), Ok);
  GdipDisposeImage(image);

  const std::vector<std::string> app1 = App1Payloads(ReadFileBytes(PathIn("t.jpg")));
  ASSERT_EQ(app1.size(), 1u);  // the EXIF block, and nothing of the XMP packet
  EXPECT_EQ(app1[0].compare(0, 6, std::string("Exif\0\0", 6)), 0);
  EXPECT_EQ(Tags(PathIn("t.jpg"), {"EXIF:Make"})[0], "Canon");
  EXPECT_EQ(Tags(PathIn("t.png"), {"XMP-dc:Description"})[0], description);
}

// A TIFF whose EXIF directory points past the end of the file or back at the first directory,
// a PNG whose EXIF block is nonsense: the pictures convert, whatever becomes of the metadata.
TEST_F(GdiplusMetadataTest, DamagedMetadataNeverFailsAConversion) {
  SKIP_WITHOUT_EXIFTOOL();
  const std::string tiff = RichSource(kTiff, metadatatools::MakeProfile("RGB ", 3000));
  std::vector<uint8_t> bytes = ReadFileBytes(tiff);
  ASSERT_TRUE(bytes.size() > 8 && bytes[0] == 'I');
  const auto get16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
  const uint32_t ifd0 = get16(4) | get16(6) << 16;
  std::vector<std::vector<uint8_t>> sources;
  for (const uint32_t exifAt : {static_cast<uint32_t>(bytes.size() + 1000), ifd0, ifd0 + 3}) {
    std::vector<uint8_t> damaged = bytes;
    for (uint32_t i = 0; i < get16(ifd0); ++i) {
      const size_t entry = ifd0 + 2 + 12 * i;
      if (get16(entry) != 0x8769) continue;
      for (int k = 0; k < 4; ++k) damaged[entry + 8 + k] = static_cast<uint8_t>(exifAt >> (8 * k));
    }
    sources.push_back(damaged);
  }
  // eXIf of a byte-order mark and 0xFF to the end: every count and offset far out of range.
  std::vector<uint8_t> png = ReadFileBytes(RichSource(kPng, metadatatools::MakeProfile("RGB ", 3000)));
  std::vector<uint8_t> wild = {'I', 'I', 42, 0, 8, 0, 0, 0};
  wild.resize(200, 0xFF);
  std::vector<uint8_t> chunk;
  pngchunks::Append(&chunk, "eXIf", wild);
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // right after IHDR
  sources.push_back(png);

  for (size_t i = 0; i < sources.size(); ++i) {
    ASSERT_TRUE(WriteFileBytes(PathIn("damaged"), sources[i]));
    for (const Format& target : {kJpeg, kPng, kTiff}) {
      SCOPED_TRACE("source " + std::to_string(i) + " to " + target.name);
      testing::internal::CaptureStderr();
      EXPECT_EQ(Convert(PathIn("damaged"), PathIn("target"), target), Ok);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(testpictures::ReadPicture(PathIn("target")).width, 35);
    }
  }
}

// A picture made from memory carries the blocks it is given as a loaded file carries its own;
// a block of no bytes takes one away.
TEST_F(GdiplusMetadataTest, BlocksGivenToABitmapAreWrittenAsALoadedFilesAre) {
  SKIP_WITHOUT_EXIFTOOL();
  const std::vector<uint8_t> profile = metadatatools::MakeProfile("RGB ", 3000);
  const std::string camera = RichSource(kJpeg, profile);
  const std::vector<uint8_t> exif = metadatatools::BinaryTag(camera, "EXIF");
  const std::vector<uint8_t> xmp = metadatatools::BinaryTag(camera, "XMP");
  ASSERT_TRUE(exif.size() > 8 && (exif[0] == 'I' || exif[0] == 'M')) << "a TIFF structure";
  ASSERT_FALSE(xmp.empty());
  const std::vector<std::string> tags = metadatatools::CameraTags();
  const std::vector<std::string> expected = Tags(camera, tags);

  std::vector<uint8_t> pixels(35 * 39 * 3, 0x80);
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(35, 39, 35 * 3, PixelFormat24bppRGB, pixels.data(), &bitmap), Ok);
  EXPECT_EQ(SetImageMetadataBlock(nullptr, MetadataBlock::Exif, exif.data(), exif.size()),
            InvalidParameter);
  EXPECT_EQ(SetImageMetadataBlock(bitmap, MetadataBlock::Exif, nullptr, 1), InvalidParameter);
  ASSERT_EQ(SetImageMetadataBlock(bitmap, MetadataBlock::Exif, exif.data(), exif.size()), Ok);
  ASSERT_EQ(SetImageMetadataBlock(bitmap, MetadataBlock::Icc, profile.data(), profile.size()), Ok);
  ASSERT_EQ(SetImageMetadataBlock(bitmap, MetadataBlock::Xmp, xmp.data(), xmp.size()), Ok);
  for (const Format& target : {kJpeg, kPng, kTiff}) {
    SCOPED_TRACE(target.name);
    const CLSID encoder = Encoder(target.encoder);
    ASSERT_EQ(GdipSaveImageToFile(bitmap, Wide(PathIn("target")).c_str(), &encoder, nullptr), Ok);
    EXPECT_EQ(Tags(PathIn("target"), tags), expected);
    EXPECT_EQ(metadatatools::BinaryTag(PathIn("target"), "ICC_Profile"), profile);
  }
  for (const MetadataBlock block : {MetadataBlock::Exif, MetadataBlock::Icc, MetadataBlock::Xmp}) {
    EXPECT_EQ(SetImageMetadataBlock(bitmap, block, nullptr, 0), Ok);
  }
  const CLSID jpeg = Encoder(kJpeg.encoder);
  ASSERT_EQ(GdipSaveImageToFile(bitmap, Wide(PathIn("bare")).c_str(), &jpeg, nullptr), Ok);
  GdipDisposeImage(bitmap);
  EXPECT_EQ(Tags(PathIn("bare"), {"EXIF:Make", "XMP-dc:Title"}), (std::vector<std::string>{"-", "-"}));
  EXPECT_TRUE(metadatatools::BinaryTag(PathIn("bare"), "ICC_Profile").empty());
}

}  // namespace
