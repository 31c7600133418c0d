// The conversion's choices: the target format, a longest side (with the JPEG decoder's shrink on
// load), pictures turned upright for formats whose viewers heed no EXIF orientation, the EXIF
// size fields and thumbnail made true, and the location taken out, checked with ExifTool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/jpeg_reader.h"
#include "engine/jpeg_straight.h"
#include "support/metadata_tools.h"
#include "support/png_files.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using jpegstraight::Raster;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Copies the four fields in the order Raster's aggregate initialisation takes them, so a libpng
// picture can be handed to the libjpeg encoder.
Raster RasterOf(const pngfiles::Image& image) {
  return Raster{image.width, image.height, image.channels, image.samples};
}

// The inverse of RasterOf, letting a libjpeg decode be compared with pngfiles::Psnr.
pngfiles::Image ImageOf(const Raster& raster) {
  pngfiles::Image image;
  image.width = raster.width;
  image.height = raster.height;
  image.channels = raster.components;
  image.samples = raster.samples;
  return image;
}

std::string Extension(TargetFormat format) { return InfoOf(format).extension; }

// The size check comes first, so the offset passed to compare never wraps below zero: for "a.png"
// and ".png", 5 >= 4 and the comparison starts at offset 1.
bool Ends(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class ChoicesTest : public testsupport::TempDirTest {
 protected:
  // A JPEG file of the size given, made with libjpeg straight.
  std::string Jpeg(const std::string& name, int width, int height) {
    // PathIn places the file in the test's temporary folder, which the size and location tests
    // later list and expect to hold only their own files.
    const std::string path = PathIn(name);
    EXPECT_TRUE(WriteFileBytes(path, jpegstraight::Encode(jpegstraight::MakePicture(width, height, 3, 3),
                                                          jpegstraight::Settings{})));
    return path;
  }

  // The width and height of a JPEG or PNG file, as libjpeg and libpng read it.
  std::pair<int, int> SizeOf(const std::string& path) {
    // Only the extension picks the decoder: anything not ending in ".png" is read as JPEG, so a
    // WebP or JPEG XL target cannot be measured here.
    if (Ends(path, ".png")) {
      const pngfiles::Image image = pngfiles::Read(path, 3);
      return {image.width, image.height};
    }
    Raster raster;
    EXPECT_TRUE(jpegstraight::Decode(ReadFileBytes(path), &raster)) << path;
    return {raster.width, raster.height};
  }
};

// ---------------------------------------------------------------------------------------------
// Sizes and qualities

struct SizeCase {
  const char* name;
  int width, height;  // the source's
  int longest, quality;
  TargetFormat format;
  int result;
  int expectedWidth, expectedHeight;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeTest : public ChoicesTest, public ::testing::WithParamInterface<SizeCase> {};

// Each case converts a JPEG of the given size. For OddSize, 35 x 39 with a longest side of 20
// gives 20 tall and 35 * 20 / 39 = 17.9 wide, rounded to 18. A longest side of 0 keeps the full
// size.
TEST_P(SizeTest, GivesTheSizeAndResult) {
  const SizeCase& c = GetParam();
  const std::string source = Jpeg("source.jpg", c.width, c.height);
  const std::string target = PathIn("target" + Extension(c.format));
  ConvertOptions options;
  options.format = c.format;
  options.longestSide = c.longest;
  options.quality = c.quality;
  Status why;
  EXPECT_EQ(ConvertPicture(source.c_str(), target.c_str(), options, &why), c.result);
  // No spool may outlive the conversion, whether it succeeded or was refused.
  EXPECT_TRUE(Spools().empty());
  if (c.result != Success) {
    EXPECT_EQ(why.Why(), Reason::BadArgument);
    // A refused call must write neither the target nor any temporary file beside it: the folder
    // holds the source alone.
    EXPECT_EQ(testsupport::FolderEntries(TempDir()), std::vector<std::string>{"source.jpg"});
    return;
  }
  EXPECT_EQ(SizeOf(target), std::make_pair(c.expectedWidth, c.expectedHeight));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeTest,
    ::testing::Values(
        SizeCase{"Landscape4000x3000To1000", 4000, 3000, 1000, 75, TargetFormat::Jpeg, Success, 1000, 750},
        SizeCase{"Portrait3000x4000To1000", 3000, 4000, 1000, 75, TargetFormat::Png, Success, 750, 1000},
        SizeCase{"SmallerStays", 800, 600, 1000, 75, TargetFormat::Jpeg, Success, 800, 600},
        SizeCase{"LimitEqualToTheSize", 1000, 750, 1000, 75, TargetFormat::Jpeg, Success, 1000, 750},
        SizeCase{"OnePixelWide", 1, 600, 100, 75, TargetFormat::Png, Success, 1, 100},
        SizeCase{"OnePixelTall", 600, 1, 100, 75, TargetFormat::Jpeg, Success, 100, 1},
        SizeCase{"OddSize", 35, 39, 20, 75, TargetFormat::Png, Success, 18, 20},
        SizeCase{"FullSize", 35, 39, 0, 75, TargetFormat::Png, Success, 35, 39},
        SizeCase{"Quality1", 35, 39, 0, 1, TargetFormat::Jpeg, Success, 35, 39},
        SizeCase{"Quality100", 35, 39, 0, 100, TargetFormat::Jpeg, Success, 35, 39},
        SizeCase{"LargestLongestSide", 35, 39, kLargestLongestSide, 75, TargetFormat::Jpeg, Success, 35, 39},
        SizeCase{"Quality0", 35, 39, 0, 0, TargetFormat::Png, BadArgument, 0, 0},
        SizeCase{"Quality101", 35, 39, 0, 101, TargetFormat::Webp, BadArgument, 0, 0},
        SizeCase{"LongestSideNegative", 35, 39, -1, 75, TargetFormat::Jpeg, BadArgument, 0, 0},
        SizeCase{"LongestSideTooLarge", 35, 39, kLargestLongestSide + 1, 75, TargetFormat::Jpeg,
                 BadArgument, 0, 0},
        SizeCase{"UnknownFormat", 35, 39, 0, 75, static_cast<TargetFormat>(17), BadArgument, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// libjpeg's scaled DCT gives 1/2, 1/4 or 1/8 of the picture, always leaving the filter at least a
// factor of two to make the final size from.
TEST_F(ChoicesTest, TheJpegReaderShrinksOnLoadLeavingTheFilterAFactorOfTwo) {
  const std::string source = Jpeg("big.jpg", 2000, 1500);
  const struct {
    int longest;
    int width;  // as decoded
  } cases[] = {{0, 2000}, {750, 2000}, {500, 1000}, {499, 1000}, {250, 500}, {125, 250}, {50, 250}};
  for (const auto& c : cases) {
    Bitmap bitmap;
    bitmap.SetShrinkOnLoad(c.longest);
    JpegReader reader;
    ASSERT_EQ(reader.Open(source.c_str(), &bitmap, nullptr), 1);
    ASSERT_EQ(reader.Read(), 1);
    EXPECT_EQ(bitmap.Width(), c.width) << c.longest;
    // For width 250: (1500 * 250 + 1999) / 2000 = 188, where the exact 187.5 is rounded up.
    EXPECT_EQ(bitmap.Height(), (1500 * c.width + 1999) / 2000) << c.longest;  // rounded up
    // The size before the shrink stays recorded, so later steps can scale and fill in metadata
    // from it.
    EXPECT_EQ(bitmap.FullWidth(), 2000);
    EXPECT_EQ(bitmap.FullHeight(), 1500);
  }
}

// Shrunk on load and filtered, the picture is what vipsthumbnail, which works the same way, makes
// of it.
TEST_F(ChoicesTest, ALargePhotoComesDownAsVipsthumbnailBringsItDown) {
  // Skips rather than fails on a machine without vipsthumbnail.
  if (!testsupport::RunQuietly({"sh", "-c", "command -v vipsthumbnail"})) GTEST_SKIP() << "no vipsthumbnail";
  const std::string source = PathIn("photo.jpg"), ours = PathIn("ours.png"), theirs = PathIn("vips.png");
  jpegstraight::Settings best;
  best.quality = 95;
  ASSERT_TRUE(WriteFileBytes(source, jpegstraight::Encode(RasterOf(pngfiles::Photo(2000, 1500, 3)), best)));
  ConvertOptions options;
  options.format = TargetFormat::Png;
  options.longestSide = 350;  // 1/2 on load, then Lanczos from 1000 x 750
  ASSERT_EQ(ConvertPicture(source.c_str(), ours.c_str(), options), Success);
  ASSERT_TRUE(testsupport::RunQuietly({"vipsthumbnail", source, "--size", "350", "-o", theirs}));
  const pngfiles::Image a = pngfiles::Read(ours, 3), b = pngfiles::Read(theirs, 3);
  ASSERT_EQ(a.width, 350);
  ASSERT_EQ(b.width, 350);
  // Within 40 dB PSNR of vipsthumbnail's output: close, but not byte for byte, since the two
  // filters differ in detail.
  EXPECT_GE(pngfiles::Psnr(a, b), 40);
}

// ---------------------------------------------------------------------------------------------
// Orientation

TEST_F(ChoicesTest, OtherFormatsTurnThePictureUprightJpegKeepsTheTag) {
  SKIP_WITHOUT_EXIFTOOL();
  const std::string source = Jpeg("turned.jpg", 35, 39);
  // ExifTool's # suffix writes the number 6 itself, not a printed name for it.
  ASSERT_TRUE(metadatatools::WriteTags(source, {"-EXIF:Orientation#=6"}));
  Raster stored;
  // The raster as stored in the file, before any turn, is what the upright PNG is checked against.
  ASSERT_TRUE(jpegstraight::Decode(ReadFileBytes(source), &stored));
  ConvertOptions options;
  options.format = TargetFormat::Png;
  const std::string png = PathIn("upright.png"), jpeg = PathIn("kept.jpg");
  ASSERT_EQ(ConvertPicture(source.c_str(), png.c_str(), options), Success);
  options.format = TargetFormat::Jpeg;
  ASSERT_EQ(ConvertPicture(source.c_str(), jpeg.c_str(), options), Success);

  const pngfiles::Image upright = pngfiles::Read(png, 3);
  ASSERT_EQ(upright.width, 39);
  ASSERT_EQ(upright.height, 35);
  // Turned right: the pixel shown at (x, y) is stored at (y, height - 1 - x).
  for (int y = 0; y < 35; ++y) {
    for (int x = 0; x < 39; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The stored picture is 35 wide and 39 tall, so its row is 38 - x and its column is y. The
        // shown pixel (0, 0) is the stored pixel in the bottom row's first column.
        ASSERT_EQ(upright.At(x, y, c), stored.samples[(static_cast<size_t>(38 - x) * 35 + y) * 3 + c]);
      }
    }
  }
  // Once the PNG's pixels are turned, its tag is reset to 1, so viewers that do heed it do not
  // turn the picture a second time.
  EXPECT_EQ(metadatatools::Tags(png, {"EXIF:Orientation"}), std::vector<std::string>{"1"});
  EXPECT_EQ(metadatatools::Tags(jpeg, {"EXIF:Orientation"}), std::vector<std::string>{"6"});
  // The JPEG is not turned: its stored size stays 35 x 39 and viewers use the tag.
  EXPECT_EQ(SizeOf(jpeg), std::make_pair(35, 39));
}

// ---------------------------------------------------------------------------------------------
// The EXIF size fields and thumbnail

TEST_F(ChoicesTest, TheExifSizeAndThumbnailAreMadeTrueForTheNewSize) {
  SKIP_WITHOUT_EXIFTOOL();
  // The thumbnail is 160 x 120, a different size from the 400 x 300 picture, so a thumbnail
  // carried over unchanged would fail the size check below.
  const std::string source = Jpeg("camera.jpg", 400, 300), thumbnail = Jpeg("thumb.jpg", 160, 120);
  ASSERT_TRUE(metadatatools::WriteTags(
      source, {"-EXIF:Make=Canon", "-EXIF:ExifImageWidth=400", "-EXIF:ExifImageHeight=300",
               "-XMP-exif:ExifImageWidth=400", "-XMP-exif:ExifImageHeight=300",
               "-EXIF:Orientation#=6", "-ThumbnailImage<=" + thumbnail}));
  const std::string jpeg = PathIn("small.jpg"), png = PathIn("small.png");
  ConvertOptions options;
  options.longestSide = 100;
  // The options do not set the format here, so this call uses the default and writes small.jpg.
  // 400 x 300 becomes 100 x 75 as stored.
  ASSERT_EQ(ConvertPicture(source.c_str(), jpeg.c_str(), options), Success);
  options.format = TargetFormat::Png;
  // The PNG is turned upright, so its stored size is 75 x 100 and its size fields are swapped to
  // match.
  ASSERT_EQ(ConvertPicture(source.c_str(), png.c_str(), options), Success);

  const std::vector<std::string> tags = {"EXIF:Make", "EXIF:ExifImageWidth", "EXIF:ExifImageHeight",
                                         "XMP-exif:ExifImageWidth", "XMP-exif:ExifImageHeight",
                                         "EXIF:Orientation"};
  // The JPEG file keeps its pixels as stored, the PNG file has them upright.
  EXPECT_EQ(metadatatools::Tags(jpeg, tags),
            (std::vector<std::string>{"Canon", "100", "75", "100", "75", "6"}));
  EXPECT_EQ(metadatatools::Tags(png, tags),
            (std::vector<std::string>{"Canon", "75", "100", "75", "100", "1"}));
  for (const std::string& file : {jpeg, png}) {
    SCOPED_TRACE(file);
    // The thumbnail is the picture itself, as small: here no larger than the picture.
    Raster small;
    // The thumbnail is pulled out as its raw bytes with ExifTool and decoded with libjpeg, for the
    // JPEG and the PNG alike.
    ASSERT_TRUE(jpegstraight::Decode(metadatatools::BinaryTag(file, "ThumbnailImage"), &small));
    const std::pair<int, int> size = SizeOf(file);
    ASSERT_EQ(std::make_pair(small.width, small.height), size);
    pngfiles::Image picture;
    if (Ends(file, ".png")) {
      picture = pngfiles::Read(file, 3);
    } else {
      Raster raster;
      ASSERT_TRUE(jpegstraight::Decode(ReadFileBytes(file), &raster));
      picture = ImageOf(raster);
    }
    // A PSNR of 24 dB or more says the thumbnail shows this picture and not the old one.
    EXPECT_GE(pngfiles::Psnr(ImageOf(small), picture), 24);
  }
}

// ---------------------------------------------------------------------------------------------
// Location removed

TEST_F(ChoicesTest, LocationRemovedFromEveryFormatDateCameraAndProfileStay) {
  SKIP_WITHOUT_EXIFTOOL();
  // A profile with real colour content is taken from the corpus, so the check that it comes
  // through unchanged means something.
  const std::string profile = PathIn("wide.icc"), source = Jpeg("camera.jpg", 35, 39);
  // A real profile: the JPEG XL encoder has to turn the pixels through it.
  ASSERT_TRUE(testsupport::RunQuietly({"sh", "-c", "exiftool -b -ICC_Profile '" +
                                                       std::string(ZEPHLORA_CORPUS_DIR) +
                                                       "/modern/xmp_test.jpg' > '" + profile + "'"}));
  std::vector<std::string> tags = metadatatools::CameraAssignments(profile);
  tags.push_back("-XMP-exif:GPSLatitude=31.2304");
  tags.push_back("-XMP-exif:GPSLongitude=121.4737");
  ASSERT_TRUE(metadatatools::WriteTags(source, tags));
  // Checks that the position was really written to the source, so its absence from the targets
  // below comes from the removal.
  ASSERT_NE(metadatatools::Exiftool({"-s", "-XMP-exif:GPSLatitude", source}), "");

  std::vector<std::string> targets;
  // Every format in kTargetFormats is converted with removeLocation set, each to its own
  // "stripped" file.
  for (const TargetFormatInfo& format : kTargetFormats) {
    ConvertOptions options;
    options.format = format.format;
    options.removeLocation = true;
    targets.push_back(PathIn(std::string("stripped") + format.extension));
    ASSERT_EQ(ConvertPicture(source.c_str(), targets.back().c_str(), options), Success) << format.name;
  }
  const std::string kept = PathIn("kept.jpg");
  // A control: the same source converted with default options must keep its GPS tags.
  ASSERT_EQ(ConvertPicture(source.c_str(), kept.c_str(), ConvertOptions{}), Success);

  // No tag of any group whose name holds GPS, the composite position among them.
  std::vector<std::string> search = {"-a", "-G1", "-s", "-GPS*", "-XMP:GPS*"};
  search.insert(search.end(), targets.begin(), targets.end());
  const std::string found = metadatatools::Exiftool(search);
  EXPECT_EQ(found.find("GPS"), std::string::npos) << found;
  // Shows the search does find the tags where they were kept, so an empty result above is not a
  // blind search.
  EXPECT_NE(metadatatools::Exiftool({"-s", "-GPSLatitude", kept}).find("GPSLatitude"), std::string::npos);

  const std::vector<std::string> stay = {"EXIF:DateTimeOriginal", "EXIF:Make", "EXIF:Model",
                                         "XMP-dc:Title", "EXIF:Orientation",
                                         "ICC_Profile:ProfileDescription"};
  const auto rows = metadatatools::TagRows(targets, stay);
  for (const std::string& target : targets) {
    ASSERT_EQ(rows.count(target), 1u) << target;
    const bool jpeg = Ends(target, ".jpg"), jxl = Ends(target, ".jxl");
    // Date, camera, title and profile survive location removal. Only the JPEG keeps orientation 6;
    // the others are turned and say 1. For JPEG XL the row expects "-" for the profile
    // description, so its profile is checked by decoding below instead.
    EXPECT_EQ(rows.at(target),
              (std::vector<std::string>{"2021:03:04 05:06:07", "Canon", "EOS 5D Mark IV",
                                        metadatatools::kCameraTitle, jpeg ? "6" : "1",
                                        jxl ? "-" : "Adobe RGB (1998)"}))
        << target;
  }
  const std::string held = PathIn("held.icc");
  // The last target is decoded with djxl, which writes out the ICC profile it holds. That profile
  // must match the source's byte for byte.
  ASSERT_TRUE(testsupport::RunQuietly({"djxl", targets.back(), PathIn("x.png"), "--orig_icc_out=" + held}));
  EXPECT_EQ(ReadFileBytes(held), ReadFileBytes(profile));
}

// ---------------------------------------------------------------------------------------------
// Limits of the formats

TEST_F(ChoicesTest, TooLargeForItsFormatIsScaledOnlyWhenASizeWasAsked) {
  // 16384 is one pixel wider than the 16383 named in the refusal message expected below.
  const std::string source = Jpeg("wide.jpg", 16384, 8), target = PathIn("wide.webp");
  ConvertOptions options;
  options.format = TargetFormat::Webp;
  Status why;
  // With no size asked, nothing is scaled: the write fails with TooLargeForFormat and leaves no
  // target behind.
  EXPECT_EQ(ConvertPicture(source.c_str(), target.c_str(), options, &why), WriteFailed);
  EXPECT_EQ(why.Why(), Reason::TooLargeForFormat);
  ASSERT_NE(why.Which(), nullptr);
  EXPECT_NE(std::string(why.Which()->english).find("16383"), std::string::npos);
  EXPECT_EQ(testsupport::FolderEntries(TempDir()), std::vector<std::string>{"wide.jpg"});

  options.longestSide = 20000;  // asked for a size: brought down to what WebP holds
  ASSERT_EQ(ConvertPicture(source.c_str(), target.c_str(), options, &why), Success);
  const std::string png = PathIn("wide.png");
  ASSERT_TRUE(testsupport::RunQuietly({"dwebp", target, "-o", png}));
  // 16384 x 8 scaled to a width of 16383 gives 8 * 16383 / 16384 = 7.9995, which rounds to 8.
  EXPECT_EQ(SizeOf(png), std::make_pair(16383, 8));
  EXPECT_TRUE(Spools().empty());
}

// One converter, one picture after another in every format and size: each as if alone.
TEST_F(ChoicesTest, AConverterKeepsNothingFromOnePictureToTheNext) {
  const std::string big = Jpeg("big.jpg", 640, 480), small = Jpeg("small.jpg", 35, 39);
  // A single JpegConverter serves every call, so any state it carries over between pictures would
  // show in the sizes.
  JpegConverter converter;
  for (const TargetFormatInfo& format : kTargetFormats) {
    SCOPED_TRACE(format.name);
    ConvertOptions options;
    options.format = format.format;
    // The first picture is shrunk and the second is not, so a size left over from the first would
    // make the second 100 wide instead of 35.
    options.longestSide = 100;
    const std::string first = PathIn(std::string("big") + format.extension);
    const std::string second = PathIn(std::string("small") + format.extension);
    ASSERT_EQ(converter.Convert(big.c_str(), first.c_str(), options), Success);
    options.longestSide = 0;
    ASSERT_EQ(converter.Convert(small.c_str(), second.c_str(), options), Success);
    // Only JPEG and PNG are measured, since SizeOf can decode only those two.
    if (format.format == TargetFormat::Jpeg || format.format == TargetFormat::Png) {
      EXPECT_EQ(SizeOf(first), std::make_pair(100, 75));
      EXPECT_EQ(SizeOf(second), std::make_pair(35, 39));
    }
  }
}

}  // namespace
