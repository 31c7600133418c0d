// The writers of PNG, WebP, AVIF and JPEG XL targets: each file read back by its format's own
// reference decoder (libpng, dwebp, avifdec, djxl), its pixels within a stated PSNR of the
// picture, its metadata read by ExifTool; and what they do when they cannot write.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/jpeg_reader.h"
#include "engine/target_format.h"
#include "engine/writers/avif_writer.h"
#include "engine/writers/jxl_writer.h"
#include "engine/writers/png_writer.h"
#include "engine/writers/webp_writer.h"
#include "engine/jpeg_straight.h"
#include "support/metadata_tools.h"
#include "support/png_files.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using Writer = Status (*)(const char*, const Bitmap&, const WriterSettings&);

struct FormatCase {
  const char* name;
  Writer write;
  const char* extension;
  // The reference decoder's command from the file to a PNG file; none: libpng reads it itself.
  std::function<std::vector<std::string>(const std::string&, const std::string&)> decode;
  // At quality 75, for the smooth photo with grain of these tests.
  double colourPsnr;
  double alphaPsnr;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

const FormatCase kFormats[] = {
    {"Png", WritePng, ".png", nullptr, 99, 99},  // lossless
    {"Webp", WriteWebp, ".webp",
     [](const std::string& in, const std::string& out) {
       return std::vector<std::string>{"dwebp", in, "-o", out};
     },
     34, 99},  // alpha is kept losslessly
    {"Avif", WriteAvif, ".avif",
     [](const std::string& in, const std::string& out) {
       return std::vector<std::string>{"avifdec", in, out};
     },
     35, 44},
    {"Jxl", WriteJxl, ".jxl",
     [](const std::string& in, const std::string& out) {
       return std::vector<std::string>{"djxl", in, out};
     },
     35, 44},
};

void ToBitmap(const pngfiles::Image& image, Bitmap* bitmap) {
  const int depth = image.channels == 1 ? 8 : image.channels == 3 ? 24 : 32;
  ASSERT_EQ(bitmap->Create(image.width, image.height, depth, 0), 1);
  for (int y = 0; y < image.height; ++y) {
    uint8_t* row = bitmap->Row(y);
    for (int x = 0; x < image.width; ++x) {
      if (depth == 32) {
        row[4 * x] = image.At(x, y, 3);
        for (int c = 0; c < 3; ++c) row[4 * x + 1 + c] = image.At(x, y, c);
      } else {
        for (int c = 0; c < image.channels; ++c) row[image.channels * x + c] = image.At(x, y, c);
      }
    }
  }
}

// A display profile of wide-gamut primaries, made with Little CMS, named so it can be recognised.
std::vector<uint8_t> WideGamutProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "Zephlora wide gamut");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsMLUfree(description);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(curve);
  return bytes;
}

class WriterTest : public testsupport::TempDirTest,
                   public ::testing::WithParamInterface<FormatCase> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (GetParam().decode && !testsupport::RunQuietly({"sh", "-c", "command -v " + GetParam().decode("", "")[0]})) {
      GTEST_SKIP() << GetParam().decode("", "")[0] << " not found";
    }
  }

  std::string Target(const std::string& name) const { return PathIn(name + GetParam().extension); }

  // The file as its reference decoder gives it, in the layout asked for.
  pngfiles::Image Decoded(const std::string& file, int channels) {
    if (!GetParam().decode) return pngfiles::Read(file, channels);
    const std::string png = file + ".decoded.png";
    EXPECT_TRUE(testsupport::RunQuietly(GetParam().decode(file, png))) << file;
    return pngfiles::Read(png, channels);
  }
};

TEST_P(WriterTest, ReadsBackWithinItsPsnr) {
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    const pngfiles::Image photo = pngfiles::Photo(141, 99, channels);
    Bitmap picture;
    ToBitmap(photo, &picture);
    const std::string file = Target("photo" + std::to_string(channels));
    ASSERT_TRUE(GetParam().write(file.c_str(), picture, WriterSettings{75, false}).Ok());
    const pngfiles::Image decoded = Decoded(file, channels);
    ASSERT_EQ(decoded.width, 141);
    ASSERT_EQ(decoded.height, 99);
    if (channels == 3) {
      EXPECT_GE(pngfiles::Psnr(decoded, photo), GetParam().colourPsnr);
      continue;
    }
    EXPECT_GE(pngfiles::ChannelPsnr(decoded, photo, 3), GetParam().alphaPsnr);
    // The colours where they show: the right half, where the alpha is above one half.
    pngfiles::Image shownA = photo, shownB = decoded;
    for (auto* image : {&shownA, &shownB}) {
      image->width = 70;
      image->channels = 4;
      std::vector<uint8_t> right;
      for (int y = 0; y < 99; ++y) {
        for (int x = 71; x < 141; ++x) {
          for (int c = 0; c < 4; ++c) right.push_back((image == &shownA ? photo : decoded).At(x, y, c));
        }
      }
      image->samples = right;
    }
    EXPECT_GE(pngfiles::Psnr(shownA, shownB, 3), GetParam().colourPsnr);
  }
}

TEST_P(WriterTest, OpaqueAndGreyPicturesAsTheFormatHoldsThem) {
  // A 32-bit picture with every pixel opaque is written without alpha; grey asked for gives grey.
  pngfiles::Image photo = pngfiles::Photo(64, 48, 4);
  for (size_t i = 3; i < photo.samples.size(); i += 4) photo.samples[i] = 255;
  Bitmap picture;
  ToBitmap(photo, &picture);
  const std::string opaque = Target("opaque"), grey = Target("grey");
  ASSERT_TRUE(GetParam().write(opaque.c_str(), picture, WriterSettings{90, false}).Ok());
  ASSERT_TRUE(GetParam().write(grey.c_str(), picture, WriterSettings{90, true}).Ok());
  const pngfiles::Image fromOpaque = Decoded(opaque, 4);
  const pngfiles::Image fromGrey = Decoded(grey, 3);
  ASSERT_EQ(fromOpaque.width, 64);
  ASSERT_EQ(fromGrey.width, 64);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(fromOpaque.At(x, y, 3), 255);
      ASSERT_NEAR(fromGrey.At(x, y, 0), fromGrey.At(x, y, 1), 3) << x << "," << y;
      ASSERT_NEAR(fromGrey.At(x, y, 2), fromGrey.At(x, y, 1), 3) << x << "," << y;
    }
  }
  if (std::string(GetParam().name) == "Png") {
    // The colour type in the header: 2 colour, 0 grey.
    EXPECT_EQ(testsupport::ReadFileBytes(opaque)[25], 2);
    EXPECT_EQ(testsupport::ReadFileBytes(grey)[25], 0);
  }
}

TEST_P(WriterTest, LowerQualityMakesSmallerFilesExceptLossless) {
  const pngfiles::Image photo = pngfiles::Photo(141, 99, 3);
  Bitmap picture;
  ToBitmap(photo, &picture);
  const std::string low = Target("q20"), high = Target("q90");
  ASSERT_TRUE(GetParam().write(low.c_str(), picture, WriterSettings{20, false}).Ok());
  ASSERT_TRUE(GetParam().write(high.c_str(), picture, WriterSettings{90, false}).Ok());
  const auto lowBytes = testsupport::ReadFileBytes(low), highBytes = testsupport::ReadFileBytes(high);
  if (std::string(GetParam().name) == "Png") {
    EXPECT_EQ(lowBytes, highBytes);
  } else {
    EXPECT_LT(lowBytes.size(), highBytes.size() * 3 / 4);
  }
}

// A write that fails part way (here: the file-size limit) takes its new file away; what stood at
// the target stays, and no partial file is left beside it.
TEST_P(WriterTest, AFailedWriteLeavesTheTargetAsItWas) {
  const pngfiles::Image photo = pngfiles::Photo(141, 99, 3);
  Bitmap picture;
  ToBitmap(photo, &picture);
  const std::string file = Target("kept");
  const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
  ASSERT_TRUE(testsupport::WriteFileBytes(file, kept));
  Status status;
  testsupport::WithFileSizeLimit(300, [&] {
    status = GetParam().write(file.c_str(), picture, WriterSettings{75, false});
  });
  EXPECT_EQ(status.Why(), Reason::CannotWrite);
  EXPECT_EQ(testsupport::ReadFileBytes(file), kept);
  EXPECT_EQ(testsupport::FolderEntries(TempDir()), std::vector<std::string>{"kept" + std::string(GetParam().extension)});
  EXPECT_EQ(GetParam().write(PathIn("bad").c_str(), picture, WriterSettings{0, false}).Why(),
            Reason::BadArgument);
}

// The file takes the time asked for before it has a name, as a batch gives its targets their
// sources' times.
TEST_P(WriterTest, TakesTheModificationTimeAsked) {
  const pngfiles::Image photo = pngfiles::Photo(35, 39, 3);
  Bitmap picture;
  ToBitmap(photo, &picture);
  const std::string file = Target("timed");
  const platform::FileTime time{1234567890, 123456789};
  bool timeSet = false;
  WriterSettings settings;
  settings.targetTime = &time;
  settings.timeSet = &timeSet;
  ASSERT_TRUE(GetParam().write(file.c_str(), picture, settings).Ok());
  EXPECT_TRUE(timeSet);
  platform::FileTime written;
  ASSERT_TRUE(platform::ReadModificationTime(file.c_str(), &written));
  EXPECT_TRUE(platform::SameModificationTime(time, written));
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Every format's file of a camera's picture, read by ExifTool in one run: the camera's EXIF and
// XMP fields, and the very profile it came with.
class WriterMetadataTest : public testsupport::TempDirTest {};

TEST_F(WriterMetadataTest, EveryFormatCarriesExifXmpAndProfile) {
  SKIP_WITHOUT_EXIFTOOL();
  if (!testsupport::RunQuietly({"sh", "-c", "command -v djxl"})) GTEST_SKIP() << "djxl not found";
  // A camera's JPEG file, its blocks read by the engine's JPEG reader.
  const std::string profile = PathIn("wide.icc"), camera = PathIn("camera.jpg");
  ASSERT_TRUE(testsupport::WriteFileBytes(profile, WideGamutProfile()));
  ASSERT_TRUE(testsupport::WriteFileBytes(
      camera, jpegstraight::Encode(jpegstraight::MakePicture(35, 39, 3, 5), jpegstraight::Settings{})));
  ASSERT_TRUE(metadatatools::WriteTags(camera, metadatatools::CameraAssignments(profile)));
  Bitmap picture;
  JpegReader reader;
  ASSERT_EQ(reader.Open(camera.c_str(), &picture, nullptr), 1);
  ASSERT_EQ(reader.Read(), 1);
  ASSERT_GT(picture.Meta().Icc().Size(), 0);

  std::vector<std::string> files;
  for (const FormatCase& format : kFormats) {
    files.push_back(PathIn(std::string("camera") + format.extension));
    ASSERT_TRUE(format.write(files.back().c_str(), picture, WriterSettings{75, false}).Ok()) << format.name;
  }
  std::vector<std::string> tags = metadatatools::CameraTags();
  tags.push_back("ICC_Profile:ProfileDescription");
  std::vector<std::string> all = files;
  all.push_back(camera);
  const auto rows = metadatatools::TagRows(all, tags);
  ASSERT_EQ(rows.count(camera), 1u);
  for (const std::string& file : files) {
    ASSERT_EQ(rows.count(file), 1u) << file;
    std::vector<std::string> expected = rows.at(camera);
    // ExifTool reads no profile out of a JPEG XL codestream: djxl gives the one it holds, below.
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".jxl") == 0) expected.back() = "-";
    EXPECT_EQ(rows.at(file), expected) << file;
  }
  EXPECT_EQ(rows.at(camera).back(), "Zephlora wide gamut");
  const std::string held = PathIn("held.icc");
  ASSERT_TRUE(testsupport::RunQuietly({"djxl", files.back(), PathIn("x.png"), "--orig_icc_out=" + held}));
  EXPECT_EQ(testsupport::ReadFileBytes(held), testsupport::ReadFileBytes(profile));
}

TEST(WebpLimitTest, MoreThanItsSidesHoldIsRefusedNamingTheLimit) {
  char folder[] = "/tmp/zephlora-webp-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/wide.webp";
  for (int width : {16383, 16384}) {
    Bitmap picture;
    ASSERT_EQ(picture.Create(width, 2, 24, 0), 1);
    const Status status = WriteWebp(path.c_str(), picture, WriterSettings{});
    if (width == 16383) {
      EXPECT_TRUE(status.Ok());
    } else {
      EXPECT_EQ(status.Why(), Reason::TooLargeForFormat);
      ASSERT_NE(status.Which(), nullptr);
      EXPECT_NE(std::string(status.Which()->english).find("16383"), std::string::npos);
    }
    std::remove(path.c_str());
  }
  testsupport::RemoveTree(folder);
}

}  // namespace
