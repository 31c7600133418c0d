// What is the HEIF reader's own: HEIC and AVIF files made by heif-enc and avifenc at test time,
// turned as their containers say, tiled, deep, transparent, in wide-gamut and HDR colour,
// with their metadata, and damaged; pixels compared with what heif-convert decodes.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/corpus_expectations.h"
#include "engine/readers/heif_reader.h"
#include "phone_tools.h"
#include "reader_test_support.h"
#include "sample_files.h"
#include "support/metadata_tools.h"

using namespace engine;
using phonetest::Compare;
using phonetest::Pixels;
using samples::PhonePicture;

namespace {

#define SKIP_WITHOUT_ENCODERS()                                                     \
  if (!phonetest::HaveTools({"avifenc", "heif-enc", "heif-convert"})) {             \
    GTEST_SKIP() << "avifenc, heif-enc or heif-convert missing (scripts/setup)";    \
  }

class HeifReaderTest : public readertest::ReaderTest {
 protected:
  // The picture written as a PNG and encoded by avifenc with the options given.
  std::string Avif(const std::string& name, const PhonePicture& picture,
                   const std::vector<std::string>& options) {
    const std::string png = PathIn("in-" + name + ".png");
    const std::string avif = PathIn("in-" + name + ".avif");
    EXPECT_TRUE(phonetest::WritePicturePng(png, picture));
    std::vector<std::string> command = {"avifenc", "--speed", "9"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(png);
    command.push_back(avif);
    EXPECT_TRUE(phonetest::Run(command)) << name;
    return avif;
  }
  // What heif-convert makes of the file.
  Pixels Independent(const std::string& path, bool alpha) {
    const std::string png = PathIn("in-" + path.substr(path.rfind('/') + 1) + ".reference.png");
    EXPECT_TRUE(phonetest::Run({"heif-convert", "--quiet", path, png}));
    return phonetest::DecodeFile(png, alpha);
  }
  Status Read(const std::string& path) { return phonetest::ReadWith<HeifReader>(path, &bitmap_); }

  Bitmap bitmap_;
};

// The rotations (irot, a quarter turn anticlockwise each) and mirrors (imir) of the container,
// alone and together, against an EXIF block that says "rotate 90 clockwise" (6) each time: the
// container decides, and what comes out is marked upright.
TEST_F(HeifReaderTest, TurnsAsTheContainerSaysAndMarksTheExifUpright) {
  SKIP_WITHOUT_ENCODERS();
  // avifenc would turn an EXIF orientation it is given into rotation boxes; ExifTool adds the
  // block to the finished file as a camera's software would.
  if (!metadatatools::HaveExiftool()) GTEST_SKIP() << "exiftool missing";
  const PhonePicture picture;
  const Pixels stored = phonetest::Expected(picture);
  struct Case {
    int irot;         // -1: no irot box
    int imir;         // -1: no imir box
    int orientation;  // the EXIF orientation that shows the same picture
  };
  // An anticlockwise quarter turn is EXIF's 8; mode 0 mirrors top to bottom (4), mode 1 left
  // to right (2); the mirror applies to the turned picture, so a quarter turn anticlockwise
  // then top to bottom is a transpose (5).
  const Case cases[] = {{-1, -1, 1}, {1, -1, 8}, {2, -1, 3}, {3, -1, 6}, {-1, 0, 4},
                        {-1, 1, 2},  {1, 0, 5},  {1, 1, 7}, {3, 0, 7},  {3, 1, 5}};
  for (const Case& c : cases) {
    const std::string name = "turn" + std::to_string(c.irot) + "_" + std::to_string(c.imir);
    SCOPED_TRACE(name);
    std::vector<std::string> options = {"--lossless"};
    if (c.irot >= 0) options.insert(options.end(), {"--irot", std::to_string(c.irot)});
    if (c.imir >= 0) options.insert(options.end(), {"--imir", std::to_string(c.imir)});
    const std::string path = Avif(name, picture, options);
    ASSERT_TRUE(metadatatools::WriteTags(path, {"-Orientation#=6", "-Make=Zephlora Test"}));
    ASSERT_TRUE(Read(path).Ok());
    const phonetest::Difference d =
        Compare(phonetest::FromBitmap(bitmap_), phonetest::Oriented(stored, c.orientation));
    EXPECT_EQ(d.largest, 0) << "lossless";
    const PlainBuffer& block = bitmap_.Meta().Exif();
    EXPECT_EQ(phonetest::OrientationOf(block.Data(), static_cast<size_t>(block.Size())), 1);
  }
}

// Tiles, 10 bits, alpha: against heif-convert, which decodes with the same decoders but its
// own colour conversion and writing. Tolerance: 1 level (rounding of deep samples).
TEST_F(HeifReaderTest, GridDeepAndAlphaPicturesAsHeifConvertDecodesThem) {
  SKIP_WITHOUT_ENCODERS();
  PhonePicture large;
  large.width = 128;
  large.height = 160;
  PhonePicture deep;
  deep.bits = 16;
  PhonePicture clear;
  clear.channels = 4;
  struct Case {
    const char* name;
    PhonePicture picture;
    std::vector<std::string> options;
    int bits;  // of the file's samples
  };
  const Case cases[] = {
      {"grid", large, {"--lossless", "--grid", "2x2"}, 8},
      {"ten-bit", deep, {"--depth", "10", "--yuv", "444", "--min", "0", "--max", "0"}, 10},
      {"twelve-bit", deep, {"--depth", "12", "--yuv", "444", "--min", "0", "--max", "0"}, 12},
      {"alpha", clear, {"--lossless"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Avif(c.name, c.picture, c.options);
    ASSERT_TRUE(Read(path).Ok());
    const Pixels ours = phonetest::FromBitmap(bitmap_);
    EXPECT_EQ(bitmap_.BitsPerPixel(), c.picture.channels == 4 ? 32 : 24);
    const phonetest::Difference d = Compare(ours, Independent(path, c.picture.channels == 4));
    EXPECT_LE(d.largest, 1);
    // And near the picture that was encoded: AV1 at its lowest quantiser keeps deep samples
    // within a few levels.
    EXPECT_LE(Compare(ours, phonetest::Expected(c.picture)).mean, c.bits == 8 ? 0.0 : 1.0);
    // Tiles decoded on threads of libheif's own give the same picture.
    HeifReader threaded;
    threaded.SetDecoderThreads(4);
    ASSERT_EQ(threaded.Open(path.c_str(), &bitmap_, nullptr), 1);
    ASSERT_EQ(threaded.Read(), 1);
    EXPECT_EQ(Compare(phonetest::FromBitmap(bitmap_), ours).largest, 0);
  }
}

// An animated AVIF (an image sequence, brand 'avis') gives the still image it holds beside the
// sequence: its first frame.
TEST_F(HeifReaderTest, AnAnimationGivesItsStillImage) {
  SKIP_WITHOUT_ENCODERS();
  PhonePicture first;
  PhonePicture second;
  second.channels = 4;  // other colours
  const std::string one = PathIn("in-first.png"), two = PathIn("in-second.png");
  ASSERT_TRUE(phonetest::WritePicturePng(one, first));
  ASSERT_TRUE(phonetest::WritePicturePng(two, second));
  const std::string path = PathIn("in-animation.avif");
  ASSERT_TRUE(phonetest::Run({"avifenc", "--speed", "9", "--lossless", one, two, path}));
  ASSERT_TRUE(Read(path).Ok());
  // The sequence has alpha, from its second frame; the first is opaque.
  bool opaque = false;
  const Pixels still = phonetest::WithoutAlpha(phonetest::FromBitmap(bitmap_), &opaque);
  EXPECT_TRUE(opaque);
  EXPECT_EQ(Compare(still, phonetest::Expected(first)).largest, 0);
}

// A transparent pixel is white in the JPEG file, an opaque one keeps its colour.
TEST_F(HeifReaderTest, TransparentPixelsComeOutWhite) {
  SKIP_WITHOUT_ENCODERS();
  PhonePicture clear;
  clear.channels = 4;
  clear.halfClear = true;
  clear.width = 96;  // halves of whole JPEG blocks
  const std::string path = PathIn("in-clear.avif");
  ASSERT_TRUE(testsupport::WriteFileBytes(path, samples::MakeHeif(clear)));
  const std::string target = PathIn("in-clear.jpg");
  ASSERT_EQ(ConvertToJpeg(path.c_str(), target.c_str(), false, 95, false, 0), Success);
  phonetest::ExpectClearHalfWhite(phonetest::DecodeFile(target, false, "JPEG"), clear);
}

// Colour given by code points: Display P3 and BT.2020 get a profile of those primaries (the red
// column of the profile's matrix, adapted to D50, as published for them); sRGB needs none; PQ
// and HLG are refused as HDR before anything is decoded.
TEST_F(HeifReaderTest, CodePointColourGetsAMatchingProfileAndHdrIsRefused) {
  SKIP_WITHOUT_ENCODERS();
  struct Case {
    const char* cicp;
    bool hdr;
    const char* description;  // "" for no profile
    double red[3];
  };
  const Case cases[] = {
      {"12/13/6", false, "Display P3", {0.5151, 0.2412, -0.0011}},
      {"9/1/9", false, "BT.2020", {0.6734, 0.2790, -0.0019}},
      {"1/13/6", false, "", {}},
      {"9/16/9", true, "", {}},
      {"9/18/9", true, "", {}},
  };
  PhonePicture deep;
  deep.bits = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cicp);
    const std::string path = Avif("cicp" + std::to_string(&c - cases), deep,
                                  {"--cicp", c.cicp, "--depth", "10"});
    const Status status = Read(path);
    if (c.hdr) {
      EXPECT_EQ(status.Why(), Reason::Unsupported);
      ASSERT_NE(status.Which(), nullptr);
      EXPECT_STREQ(status.Which()->chinese, "HDR 图片");
      continue;
    }
    ASSERT_TRUE(status.Ok());
    const PlainBuffer& icc = bitmap_.Meta().Icc();
    if (c.description[0] == 0) {
      EXPECT_EQ(icc.Size(), 0);
      continue;
    }
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.Data(), static_cast<cmsUInt32Number>(icc.Size()));
    ASSERT_NE(profile, nullptr);
    char text[64] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    EXPECT_STREQ(text, c.description);
    const auto* red = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigRedColorantTag));
    ASSERT_NE(red, nullptr);
    EXPECT_NEAR(red->X, c.red[0], 0.002);
    EXPECT_NEAR(red->Y, c.red[1], 0.002);
    EXPECT_NEAR(red->Z, c.red[2], 0.002);
    cmsCloseProfile(profile);
  }
}

// HEVC through heif-enc, and the EXIF block and XMP packet of the item into the JPEG file; the
// container has no rotation box, so the pixels stay as stored whatever the EXIF block says.
TEST_F(HeifReaderTest, HeicPixelsAndMetadataReachTheJpeg) {
  SKIP_WITHOUT_ENCODERS();
  if (!metadatatools::HaveExiftool()) GTEST_SKIP() << "exiftool missing";
  const PhonePicture picture;
  const std::string png = PathIn("in-camera.png");
  ASSERT_TRUE(phonetest::WritePicturePng(png, picture));
  const std::string heic = PathIn("in-camera.heic");
  ASSERT_TRUE(phonetest::Run({"heif-enc", "-q", "90", "-o", heic, png}));
  ASSERT_TRUE(Read(heic).Ok());
  // libde265 in both; tolerance 1 level for the colour conversion.
  EXPECT_LE(Compare(phonetest::FromBitmap(bitmap_), Independent(heic, false)).largest, 1);

  // As a phone writes a picture taken upright: turned by the container, the EXIF block saying
  // the same. Near lossless (x265's 4:4:4 through YCbCr): within 2 levels.
  const std::string phone = Input("phone.heic", samples::MakeHeif(picture, samples::HeifCodec::Hevc,
                                                                  6, phonetest::ExifBlock(6)));
  ASSERT_TRUE(Read(phone).Ok());
  EXPECT_LE(Compare(phonetest::FromBitmap(bitmap_),
                    phonetest::Oriented(phonetest::Expected(picture), 6))
                .largest,
            2);
  const PlainBuffer& block = bitmap_.Meta().Exif();
  EXPECT_EQ(phonetest::OrientationOf(block.Data(), static_cast<size_t>(block.Size())), 1);

  const std::string xmp = PathIn("in-camera.xmp");
  ASSERT_TRUE(testsupport::WriteFileText(xmp, phonetest::XmpPacket(metadatatools::kCameraTitle)));
  const std::string avif = Avif("camera", picture, {"--lossless", "--xmp", xmp});
  // Added afterwards: avifenc would turn the orientation into rotation boxes.
  ASSERT_TRUE(metadatatools::WriteTags(avif, {"-Orientation#=6", "-Make=Zephlora Test"}));
  const std::string target = PathIn("in-camera.jpg");
  ASSERT_EQ(ConvertToJpeg(avif.c_str(), target.c_str(), false, 90, false, 0), Success);
  EXPECT_EQ(metadatatools::Tags(target, {"Make", "Orientation", "XMP-dc:Title", "ImageSize"}),
            (std::vector<std::string>{"Zephlora Test", "1", metadatatools::kCameraTitle,
                                      "35 39"}));
}

// Damaged and cut-short files end with a reason, leave nothing behind and print nothing.
TEST_F(HeifReaderTest, DamagedFilesEndWithAReason) {
  const samples::Bytes whole = samples::SampleHeif();
  ASSERT_GT(whole.size(), 400u);
  struct Case {
    const char* name;
    samples::Bytes bytes;
    Reason reason;
  };
  std::vector<Case> cases;
  for (size_t cut : {size_t{16}, size_t{40}, whole.size() / 3, whole.size() - 10}) {
    cases.push_back({"cut", samples::Bytes(whole.begin(), whole.begin() + cut), Reason::Damaged});
  }
  // The start of the coded picture (its stream's headers) turned to noise.
  samples::Bytes noise = whole;
  size_t mdat = 0;
  for (size_t i = 0; i + 4 <= noise.size(); ++i) {
    if (std::memcmp(&noise[i], "mdat", 4) == 0) mdat = i + 4;
  }
  ASSERT_GT(mdat, 0u);
  for (size_t i = mdat; i < mdat + 24 && i < noise.size(); ++i) noise[i] ^= 0xA5;
  cases.push_back({"noise", noise, Reason::Damaged});
  // An ISO media file of another kind: a video.
  samples::Bytes video = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                          'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
  cases.push_back({"video", video, Reason::NotThisFormat});
  readertest::StderrCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bytes.size()));
    const Status status = Read(Input(c.name, c.bytes));
    EXPECT_EQ(status.Why(), c.reason);
  }
  EXPECT_EQ(capture.Text(), "");
  bitmap_.Release();
  EXPECT_TRUE(StrayFiles().empty());
  EXPECT_TRUE(Spools().empty());
}

// The size in the image's 'ispe' box is checked against the pixel limit before anything is
// decoded: 2^28 pixels are taken, one row more is refused.
TEST_F(HeifReaderTest, PixelLimitOnTheContainersSize) {
  const samples::Bytes whole = samples::SampleHeif();
  size_t ispe = 0;
  for (size_t i = 0; i + 4 <= whole.size(); ++i) {
    if (std::memcmp(&whole[i], "ispe", 4) == 0) ispe = i;
  }
  ASSERT_GT(ispe, 0u);
  const auto withSize = [&](uint32_t width, uint32_t height) {
    samples::Bytes b = whole;
    for (int k = 0; k < 4; ++k) {
      b[ispe + 8 + k] = static_cast<uint8_t>(width >> (24 - 8 * k));
      b[ispe + 12 + k] = static_cast<uint8_t>(height >> (24 - 8 * k));
    }
    return b;
  };
  HeifReader reader;
  const std::string fits = Input("fits", withSize(16384, 16384));
  EXPECT_EQ(reader.Open(fits.c_str(), &bitmap_, nullptr), 1);
  reader.Close();
  const std::string over = Input("over", withSize(16384, 16385));
  EXPECT_EQ(reader.Open(over.c_str(), &bitmap_, nullptr), 0);
  EXPECT_EQ(reader.LastStatus().Why(), Reason::TooLarge);
}

// Each corpus file the reader claims, against heif-convert: tolerance 1 level (colour
// conversion rounding); the thumbnails, depth and gain maps beside the primary image are left.
// One test per file: the large ones take seconds each.
class HeifCorpusTest : public HeifReaderTest,
                       public ::testing::WithParamInterface<corpus::Expectation> {};

TEST_P(HeifCorpusTest, AsHeifConvertDecodesIt) {
  SKIP_WITHOUT_CORPUS();
  SKIP_WITHOUT_ENCODERS();
  const std::string path = testsupport::CorpusDir() + "/" + GetParam().path;
  ASSERT_TRUE(Read(path).Ok());
  const bool alpha = bitmap_.BitsPerPixel() == 32;
  EXPECT_LE(Compare(phonetest::FromBitmap(bitmap_), Independent(path, alpha)).largest, 1);
  bitmap_.Release();
  EXPECT_TRUE(StrayFiles().empty());
}

std::vector<corpus::Expectation> DecodedCorpusFiles() {
  std::vector<corpus::Expectation> files;
  for (const corpus::Expectation& e : corpus::ClaimedBy("heif")) {
    if (e.decodes) files.push_back(e);
  }
  return files;
}

INSTANTIATE_TEST_SUITE_P(Corpus, HeifCorpusTest, ::testing::ValuesIn(DecodedCorpusFiles()),
                         [](const ::testing::TestParamInfo<corpus::Expectation>& info) {
                           std::string name;
                           for (char c : info.param.path.substr(info.param.path.rfind('/') + 1)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace
