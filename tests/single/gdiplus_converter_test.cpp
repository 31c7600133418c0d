#include "single/gdiplus_converter.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <magick/api.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/readers/phone_tools.h"
#include "support/metadata_tools.h"
#include "support/pictures.h"
#include "platform/file_times.h"
#include "support/refused_call.h"
#include "support/test_support.h"

using testpictures::Rgb;
using testsupport::ReadFileBytes;

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Pixel memory GraphicsMagick holds for pictures still open; it returns to where it was once
// every picture of a conversion has been disposed.
magick_int64_t PictureMemory() { return GetMagickResource(MemoryResource); }

class GdiplusConverterTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    testpictures::StartGdiplus();
    memoryBefore_ = PictureMemory();
  }
  void TearDown() override {
    EXPECT_EQ(PictureMemory(), memoryBefore_) << "a picture stayed open";
    TempDirTest::TearDown();
  }

  // Converts and checks that nothing was printed on the way.
  bool Quietly(const std::string& source, const std::string& target, int type) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = ConvertWithGdiplus(source, target, type);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << source;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << source;
    return ok;
  }

 private:
  magick_int64_t memoryBefore_ = 0;
};

// --- ToUtf16Bytes -------------------------------------------------------------------------------

TEST(ToUtf16BytesTest, ConvertsAndTerminates) {
  EXPECT_EQ(ToUtf16Bytes(""), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(ToUtf16Bytes("a.png"),
            (std::vector<uint8_t>{'a', 0, '.', 0, 'p', 0, 'n', 0, 'g', 0, 0, 0}));
  // 图片 is U+56FE U+7247, little-endian.
  EXPECT_EQ(ToUtf16Bytes("\xE5\x9B\xBE\xE7\x89\x87"),
            (std::vector<uint8_t>{0xFE, 0x56, 0x47, 0x72, 0, 0}));
  // Beyond the basic plane: a surrogate pair.
  EXPECT_EQ(ToUtf16Bytes("\xF0\x9F\x98\x80"),
            (std::vector<uint8_t>{0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  // A byte that is no UTF-8 becomes U+FFFD.
  EXPECT_EQ(ToUtf16Bytes("a\xFF"), (std::vector<uint8_t>{'a', 0, 0xFD, 0xFF, 0, 0}));
  // A text ends at its first zero byte.
  EXPECT_EQ(ToUtf16Bytes(std::string("a\0b", 3)), (std::vector<uint8_t>{'a', 0, 0, 0}));
}

// --- Conversions ----------------------------------------------------------------------------------

struct SourceFormat {
  const char* format;  // GraphicsMagick's name
  bool lossless;
};

void PrintTo(const SourceFormat& source, std::ostream* os) { *os << source.format; }

class FiveByFiveTest : public GdiplusConverterTest,
                       public ::testing::WithParamInterface<std::tuple<SourceFormat, int>> {};

// Every source format to every type; the target is always named .jpg, and the file written is
// of the type's format, of the source's size, with the source's pixels where both are lossless.
TEST_P(FiveByFiveTest, WritesTheTypesFormat) {
  const auto& [source, type] = GetParam();
  const Rgb stripes = testpictures::Stripes(35, 39);
  const std::string sourcePath = PathIn(std::string("source.") + source.format);
  ASSERT_TRUE(testpictures::WritePicture(stripes, source.format, sourcePath));
  const std::string target = PathIn("target.jpg");

  ASSERT_TRUE(Quietly(sourcePath, target, type));
  EXPECT_TRUE(testpictures::HasSignatureOf(type, ReadFileBytes(target)));
  const Rgb written = testpictures::ReadPicture(target);
  ASSERT_EQ(written.width, 35);
  ASSERT_EQ(written.height, 39);
  const Rgb decodedSource = testpictures::ReadPicture(sourcePath, source.format);
  const bool lossless = type != 2 && (type != 3 || source.lossless);
  if (lossless) {
    EXPECT_EQ(testpictures::MeanDifference(written, decodedSource), 0);
  } else {
    // Chroma subsampling smears the saturated stripes: about 27 on average at quality 75.
    EXPECT_LT(testpictures::MeanDifference(written, decodedSource), 32);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FiveByFiveTest,
    ::testing::Combine(::testing::Values(SourceFormat{"BMP", true}, SourceFormat{"GIF", true},
                                         SourceFormat{"JPEG", false}, SourceFormat{"PNG", true},
                                         SourceFormat{"TIFF", true}),
                       ::testing::Values(1, 2, 3, 4, 5)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).format) + "ToType" +
             std::to_string(std::get<1>(info.param));
    });

TEST_F(GdiplusConverterTest, TypeFiveWithAJpgNameWritesPng) {
  const std::string source = PathIn("a.bmp");
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "BMP", source));
  ASSERT_TRUE(Quietly(source, PathIn("zephlora.jpg"), 5));
  EXPECT_TRUE(testpictures::HasSignatureOf(5, ReadFileBytes(PathIn("zephlora.jpg"))));
}

TEST_F(GdiplusConverterTest, TypesWithoutAnEncoderFailAndWriteNothing) {
  const std::string source = PathIn("a.png");
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "PNG", source));
  for (int type : {0, 6, -1, 7, 261, INT_MIN, INT_MAX}) {
    EXPECT_FALSE(Quietly(source, PathIn("t.png"), type)) << type;
    EXPECT_FALSE(Exists(PathIn("t.png"))) << type;
  }
}

TEST_F(GdiplusConverterTest, SourcesThatAreNoPictureFailAndWriteNothing) {
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("text.png"), "not a picture\n"));
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("empty.bmp"), ""));
  ASSERT_TRUE(testsupport::WriteFileText(
      PathIn("page.png"), "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 35 39\nshowpage\n"));
  ASSERT_TRUE(testsupport::WriteFileText(
      PathIn("drawing.png"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"35\" "
                             "height=\"39\"><rect width=\"35\" height=\"39\"/></svg>\n"));
  for (const char* name : {"missing.png", "text.png", "empty.bmp", "page.png", "drawing.png", ""}) {
    for (int type = 1; type <= 5; ++type) {
      EXPECT_FALSE(Quietly(name[0] ? PathIn(name) : "", PathIn("t.png"), type)) << name;
      EXPECT_FALSE(Exists(PathIn("t.png"))) << name;
    }
  }
}

TEST_F(GdiplusConverterTest, TargetFolderMissingFails) {
  const std::string source = PathIn("a.png");
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "PNG", source));
  EXPECT_FALSE(Quietly(source, PathIn("no folder/t.png"), 5));
  EXPECT_FALSE(Quietly(source, "", 5));
}

TEST_F(GdiplusConverterTest, ChinesePathsWork) {
  const std::string folder = PathIn("图片 转换");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string source = folder + "/源图片.tiff";
  const std::string target = folder + "/目标.bmp";
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "TIFF", source));
  ASSERT_TRUE(Quietly(source, target, 1));
  EXPECT_TRUE(testpictures::HasSignatureOf(1, ReadFileBytes(target)));
  EXPECT_EQ(testpictures::MeanDifference(testpictures::ReadPicture(target),
                                         testpictures::Stripes(35, 39)),
            0);
}

// The same settings twice write the same target once more.
TEST_F(GdiplusConverterTest, ConvertingAgainOverwritesTheTarget) {
  const std::string source = PathIn("a.gif");
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "GIF", source));
  ASSERT_TRUE(Quietly(source, PathIn("t.tiff"), 4));
  const std::vector<uint8_t> first = ReadFileBytes(PathIn("t.tiff"));
  ASSERT_TRUE(Quietly(source, PathIn("t.tiff"), 4));
  EXPECT_EQ(ReadFileBytes(PathIn("t.tiff")), first);
}

std::vector<std::string> FilesIn(const std::string& folder);

// GDI+ holds the source open while its image lives: a target that is the source file itself,
// however its path is spelt, fails and leaves it as it was.
TEST_F(GdiplusConverterTest, TheSourceItselfIsNeverWrittenOver) {
  ASSERT_EQ(mkdir(PathIn("in").c_str(), 0700), 0);
  const std::string source = PathIn("in/a.png");
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "PNG", source));
  const std::vector<uint8_t> before = ReadFileBytes(source);
  ASSERT_EQ(symlink(source.c_str(), PathIn("in/link.png").c_str()), 0);
  ASSERT_EQ(link(source.c_str(), PathIn("in/hard.png").c_str()), 0);
  for (const std::string& target : {source, PathIn("in//a.png"), PathIn("in/../in/a.png"),
                                    PathIn("in/link.png"), PathIn("in/hard.png")}) {
    for (int type : {2, 5}) {
      EXPECT_FALSE(Quietly(source, target, type)) << target << " type " << type;
      EXPECT_FALSE(Quietly(PathIn("in/hard.png"), target, type)) << target << " type " << type;
    }
  }
  EXPECT_EQ(ReadFileBytes(source), before);
  std::vector<std::string> entries = FilesIn(PathIn("in"));
  EXPECT_EQ(entries, (std::vector<std::string>{"a.png", "hard.png", "link.png"}));
  EXPECT_TRUE(Quietly(source, PathIn("in/b.png"), 5)) << "another target still works";
}

// --- The public corpus ----------------------------------------------------------------------------

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Prefixed(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

// Files cut short or broken in their header, which no decoder can take.
const char* const kMustFail[] = {
    "bs_b_badbitcount.bmp", "bs_b_reallybig.bmp",      "bs_b_shortfile.bmp",
    "gen_bs_rgb24_truncated.bmp", "pil_truncated_jpeg.jpg", "vips_truncated.jpg",
    "jdec_empty.jpg",       "pil_truncated_image.png", "xs1n0g01.png",
    "xcrn0g04.png",         "xd0n2c08.png",            "pil_seek_too_large.tif"};

class CorpusTest : public GdiplusConverterTest, public ::testing::WithParamInterface<const char*> {};

// Every file either converts to a real PNG or fails without a target; nothing crashes or prints.
// The suites' good files convert and the clearly broken ones fail.
TEST_P(CorpusTest, EveryFileConvertsOrFailsCleanly) {
  SKIP_WITHOUT_CORPUS();
  const std::string folder = testsupport::CorpusDir() + "/" + GetParam();
  const std::vector<std::string> names = FilesIn(folder);
  ASSERT_FALSE(names.empty()) << folder;
  int converted = 0;
  for (const std::string& name : names) {
    const std::string target = PathIn("t.png");
    const bool ok = Quietly(folder + "/" + name, target, 5);
    if (ok) {
      ++converted;
      EXPECT_TRUE(testpictures::HasSignatureOf(5, ReadFileBytes(target))) << name;
      EXPECT_GT(testpictures::ReadPicture(target, "PNG").width, 0) << name;
      unlink(target.c_str());
    } else {
      EXPECT_FALSE(Exists(target)) << name;
    }
    if (Prefixed(name, "basn") || Prefixed(name, "bs_g_")) {
      EXPECT_TRUE(ok) << name;
    }
    if (std::find(std::begin(kMustFail), std::end(kMustFail), name) != std::end(kMustFail)) {
      EXPECT_FALSE(ok) << name;
    }
  }
  EXPECT_GT(converted, 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, CorpusTest,
                         ::testing::Values("bmp", "gif", "jpeg", "png", "tiff", "other"),
                         [](const auto& info) { return std::string(info.param); });

// --- Formats GDI+ has no decoder for ----------------------------------------------------------

using phonetest::Pixels;

// A format the engine reads and GDI+ does not, and the program that writes it from a PNG file:
// "{in}" and "{out}" stand for the two files.
struct EngineFormat {
  const char* name;
  const char* extension;
  std::vector<std::string> encoder;
  int tolerance;  // the largest difference from the picture encoded
};
void PrintTo(const EngineFormat& format, std::ostream* os) { *os << format.name; }

// Lossless, each of them. HEVC at its lossless setting still rounds once in heif-enc's own
// colour conversion.
const EngineFormat kHeic{"Heic", "heic",
                         {"heif-enc", "-L", "-p", "chroma=444", "--matrix_coefficients=0", "-o",
                          "{out}", "{in}"},
                         2};
const EngineFormat kAvif{"Avif", "avif", {"avifenc", "--lossless", "--speed", "9", "{in}", "{out}"}, 0};
const EngineFormat kWebp{"Webp", "webp", {"cwebp", "-quiet", "-lossless", "-exact", "{in}", "-o", "{out}"}, 0};
const EngineFormat kJxl{"Jxl", "jxl", {"cjxl", "-d", "0", "{in}", "{out}"}, 0};
const EngineFormat kPcx{"Pcx", "pcx", {"gm", "convert", "{in}", "-compress", "RLE", "PCX:{out}"}, 0};

bool HaveEncoder(const EngineFormat& format) { return phonetest::HaveTools({format.encoder[0]}); }

// The PNG file at png encoded in the format, at path; false when the encoder failed.
bool Encode(const EngineFormat& format, const std::string& png, const std::string& path,
            const std::vector<std::string>& options = {}) {
  std::vector<std::string> command = {format.encoder[0]};
  command.insert(command.end(), options.begin(), options.end());
  for (size_t i = 1; i < format.encoder.size(); ++i) {
    std::string argument = format.encoder[i];
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{in}", png}, {"{out}", path}}) {
      const size_t at = argument.find(name);
      if (at != std::string::npos) argument.replace(at, name.size(), value);
    }
    command.push_back(argument);
  }
  return phonetest::Run(command);
}

Pixels PixelsOf(const Rgb& picture) {
  Pixels pixels;
  pixels.width = picture.width;
  pixels.height = picture.height;
  pixels.data = picture.pixels;
  return pixels;
}

// GraphicsMagick's coder of each type's files, by type 1 to 5.
const char* const kCoderOfType[] = {"", "BMP", "JPEG", "GIF", "TIFF", "PNG"};

class EngineFormatTest : public GdiplusConverterTest,
                         public ::testing::WithParamInterface<EngineFormat> {};

// Each format into each type: the type's file, the picture's size, its pixels as encoded (JPEG
// within what its chroma subsampling smears of the stripes, as above).
TEST_P(EngineFormatTest, ConvertsIntoEveryType) {
  const EngineFormat& format = GetParam();
  if (!HaveEncoder(format)) GTEST_SKIP() << format.encoder[0] << " missing (scripts/setup)";
  const Rgb stripes = testpictures::Stripes(35, 39);
  ASSERT_TRUE(testpictures::WritePicture(stripes, "PNG", PathIn("in.png")));
  const std::string source = PathIn(std::string("source.") + format.extension);
  ASSERT_TRUE(Encode(format, PathIn("in.png"), source));
  for (int type = 1; type <= 5; ++type) {
    SCOPED_TRACE(type);
    const std::string target = PathIn("target.jpg");
    ASSERT_TRUE(Quietly(source, target, type));
    EXPECT_TRUE(testpictures::HasSignatureOf(type, ReadFileBytes(target)));
    const Rgb written = testpictures::ReadPicture(target, kCoderOfType[type]);
    ASSERT_EQ(written.width, 35);
    ASSERT_EQ(written.height, 39);
    if (type == 2) {
      EXPECT_LT(testpictures::MeanDifference(written, stripes), 32);
    } else {
      EXPECT_LE(phonetest::Compare(PixelsOf(written), PixelsOf(stripes)).largest, format.tolerance);
    }
    ASSERT_EQ(unlink(target.c_str()), 0);
  }
  EXPECT_TRUE(Spools().empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineFormatTest,
                         ::testing::Values(kHeic, kAvif, kWebp, kJxl, kPcx),
                         [](const auto& info) { return std::string(info.param.name); });

// A HEIF or JPEG XL picture shows as its container turns it, whatever its EXIF block says: the
// pixels come turned, and the targets say they are upright, so that no viewer turns them again.
TEST_F(GdiplusConverterTest, HeifAndJxlComeTurnedAsTheirContainersSayAndMarkedUpright) {
  if (!HaveEncoder(kAvif) || !HaveEncoder(kHeic)) GTEST_SKIP() << "avifenc or heif-enc missing";
  SKIP_WITHOUT_EXIFTOOL();
  const Rgb stripes = testpictures::Stripes(35, 39);
  ASSERT_TRUE(testpictures::WritePicture(stripes, "PNG", PathIn("in.png")));
  struct Case {
    const char* name;
    const EngineFormat& format;
    std::vector<std::string> options;
    int orientation;  // the EXIF orientation that shows what the container does
  };
  // irot 1 is a quarter turn anticlockwise (EXIF 8); imir 1 mirrors left to right (2). A HEIC
  // file without either box is shown as stored, though its EXIF block says "turn".
  const Case cases[] = {{"turned", kAvif, {"--irot", "1"}, 8},
                        {"mirrored", kAvif, {"--imir", "1"}, 2},
                        {"no box", kHeic, {}, 1},
                        {"JPEG XL turned", kJxl, {}, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = PathIn(std::string(c.name) + "." + c.format.extension);
    Pixels stored = PixelsOf(stripes);
    if (&c.format == &kJxl) {
      // The orientation of a JPEG XL code stream, which cjxl cannot set, through libjxl.
      const samples::PhonePicture picture;
      stored = phonetest::Expected(picture);
      ASSERT_TRUE(testsupport::WriteFileBytes(source, samples::MakeJxl(picture, c.orientation)));
    } else {
      ASSERT_TRUE(Encode(c.format, PathIn("in.png"), source, c.options));
    }
    // An EXIF block that says "turn" in every file: the targets must say upright all the same.
    ASSERT_TRUE(
        metadatatools::WriteTags(source, {"-m", "-EXIF:Orientation#=6", "-EXIF:Make=Zephlora"}));
    const Pixels shown = phonetest::Oriented(stored, c.orientation);
    for (const int type : {5, 2, 4}) {
      ASSERT_TRUE(Quietly(source, PathIn("target"), type)) << type;
      const Rgb written = testpictures::ReadPicture(PathIn("target"), kCoderOfType[type]);
      ASSERT_EQ(written.width, shown.width) << type;
      ASSERT_EQ(written.height, shown.height) << type;
      if (type == 2) {
        EXPECT_LT(phonetest::Compare(PixelsOf(written), shown).mean, 32);
      } else {
        EXPECT_LE(phonetest::Compare(PixelsOf(written), shown).largest, c.format.tolerance);
      }
      EXPECT_EQ(metadatatools::Tags(PathIn("target"), {"EXIF:Orientation", "EXIF:Make"}),
                (std::vector<std::string>{"1", "Zephlora"}))
          << type;
    }
  }
}

// The camera fields, the title and the colour profile go into the three formats that hold them.
// WebP carries its orientation in EXIF alone, as JPEG does: the pixels stay as stored and the tag
// goes with them. HEIC and JPEG XL come upright, marked so.
TEST_F(GdiplusConverterTest, MetadataOfTheEngineFormatsReachesJpegPngAndTiff) {
  SKIP_WITHOUT_EXIFTOOL();
  const std::vector<uint8_t> profile = metadatatools::MakeProfile("RGB ", 3000);
  ASSERT_TRUE(testsupport::WriteFileBytes(PathIn("profile.icc"), profile));
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Gradient(35, 39), "PNG", PathIn("in.png")));
  const std::vector<std::string> camera = {
      "-EXIF:Make=Canon", "-EXIF:Model=EOS 5D Mark IV", "-EXIF:DateTimeOriginal=2021:03:04 05:06:07",
      "-EXIF:Orientation#=6", std::string("-XMP-dc:Title=") + metadatatools::kCameraTitle};
  struct Case {
    const EngineFormat& format;
    std::vector<std::string> assignments;
    bool profile;             // the fixture carries the profile
    const char* orientation;  // in the targets
  };
  std::vector<std::string> withProfile = camera;
  withProfile.push_back("-ICC_Profile<=" + PathIn("profile.icc"));
  std::vector<std::string> wrapped = camera;
  wrapped.push_back("-m");  // ExifTool puts a bare JPEG XL code stream in a container first
  const Case cases[] = {{kWebp, withProfile, true, "6"}, {kHeic, camera, false, "1"},
                        {kJxl, wrapped, false, "1"}};
  const std::vector<std::string> tags = {"EXIF:Make", "EXIF:Model", "EXIF:DateTimeOriginal",
                                         "XMP-dc:Title", "EXIF:Orientation"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.name);
    if (!HaveEncoder(c.format)) {
      ADD_FAILURE() << c.format.encoder[0] << " missing (scripts/setup)";
      continue;
    }
    const std::string source = PathIn(std::string("camera.") + c.format.extension);
    ASSERT_TRUE(Encode(c.format, PathIn("in.png"), source));
    ASSERT_TRUE(metadatatools::WriteTags(source, c.assignments));
    for (const int type : {2, 5, 4}) {
      SCOPED_TRACE(type);
      ASSERT_TRUE(Quietly(source, PathIn("target"), type));
      EXPECT_EQ(metadatatools::Tags(PathIn("target"), tags),
                (std::vector<std::string>{"Canon", "EOS 5D Mark IV", "2021:03:04 05:06:07",
                                          metadatatools::kCameraTitle, c.orientation}));
      if (c.profile) {
        EXPECT_EQ(metadatatools::BinaryTag(PathIn("target"), "ICC_Profile"), profile);
      }
      EXPECT_EQ(testpictures::ReadPicture(PathIn("target")).width, 35) << "never turned";
    }
  }
}

// Clear on the left (black under it), opaque stripes from column 21: JPEG and BMP show the clear
// part white, PNG, GIF and TIFF keep it clear. A PNG goes through GDI+'s own decoder, a WebP
// through the engine.
TEST_F(GdiplusConverterTest, TransparencyIsWhiteInJpegAndBmpAndKeptInTheOthers) {
  const Rgb stripes = testpictures::Stripes(35, 39);
  std::vector<uint8_t> rgba;
  for (int y = 0; y < 39; ++y) {
    for (int x = 0; x < 35; ++x) {
      const uint8_t* p = &stripes.pixels[(static_cast<size_t>(y) * 35 + x) * 3];
      const bool clear = x < 14;
      rgba.insert(rgba.end(), {clear ? uint8_t{0} : p[0], clear ? uint8_t{0} : p[1],
                               clear ? uint8_t{0} : p[2], clear ? uint8_t{0} : uint8_t{255}});
    }
  }
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  Image* image = ConstituteImage(35, 39, "RGBA", CharPixel, rgba.data(), &exception);
  DestroyExceptionInfo(&exception);
  ASSERT_NE(image, nullptr);
  ImageInfo* info = CloneImageInfo(nullptr);
  std::snprintf(info->filename, sizeof info->filename, "PNG:%s", PathIn("clear.png").c_str());
  std::snprintf(image->filename, sizeof image->filename, "%s", info->filename);
  const bool written = WriteImage(info, image) == MagickPass;
  DestroyImageInfo(info);
  DestroyImage(image);
  ASSERT_TRUE(written);
  std::vector<std::string> sources = {PathIn("clear.png")};
  if (HaveEncoder(kWebp)) {
    ASSERT_TRUE(Encode(kWebp, PathIn("clear.png"), PathIn("clear.webp")));
    sources.push_back(PathIn("clear.webp"));
  } else {
    ADD_FAILURE() << "cwebp missing (scripts/setup)";
  }
  for (const std::string& source : sources) {
    for (int type = 1; type <= 5; ++type) {
      SCOPED_TRACE(source + " to type " + std::to_string(type));
      ASSERT_TRUE(Quietly(source, PathIn("target"), type));
      const Pixels argb = phonetest::DecodeFile(PathIn("target"), true, kCoderOfType[type]);
      ASSERT_EQ(argb.width, 35);
      const bool onWhite = type == 1 || type == 2;
      int wrong = 0;
      for (int y = 0; y < 39; ++y) {
        for (int x = 0; x < 35; ++x) {
          // JPEG: the clear part away from the stripes, whose colours its blocks of 16 columns
          // smear a little into it.
          if (type == 2 && x >= 8) continue;
          const uint8_t* want = &stripes.pixels[(static_cast<size_t>(y) * 35 + x) * 3];
          if (x < 14) {
            wrong += argb.At(x, y, 0) != (onWhite ? 255 : 0);
            if (onWhite) {
              for (int c = 1; c <= 3; ++c) wrong += argb.At(x, y, c) < (type == 2 ? 224 : 255);
            }
          } else {
            wrong += argb.At(x, y, 0) != 255;
            for (int c = 1; c <= 3; ++c) wrong += argb.At(x, y, c) != want[c - 1];
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Cut short, cut to the signature, or garbage after it: every target type fails, no target is
// left, and no pixel store of the engine stays behind.
TEST_F(GdiplusConverterTest, DamagedFilesOfTheEngineFormatsFailAndLeaveNothing) {
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "PNG", PathIn("in.png")));
  std::vector<std::string> sources;
  uint32_t state = 99;
  for (const EngineFormat& format : {kHeic, kAvif, kWebp, kJxl}) {
    if (!HaveEncoder(format)) {
      ADD_FAILURE() << format.encoder[0] << " missing (scripts/setup)";
      continue;
    }
    const std::string good = PathIn(std::string("good.") + format.extension);
    ASSERT_TRUE(Encode(format, PathIn("in.png"), good));
    const std::vector<uint8_t> bytes = ReadFileBytes(good);
    ASSERT_GT(bytes.size(), 64u);
    std::vector<uint8_t> garbage = bytes;
    for (size_t i = 16; i < garbage.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      garbage[i] = static_cast<uint8_t>(state >> 24);
    }
    const std::vector<std::vector<uint8_t>> damaged = {
        {bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)},
        {bytes.begin(), bytes.begin() + 16}, garbage};
    for (size_t i = 0; i < damaged.size(); ++i) {
      const std::string path = PathIn("damaged" + std::to_string(i) + "." + format.extension);
      ASSERT_TRUE(testsupport::WriteFileBytes(path, damaged[i]));
      sources.push_back(path);
    }
    ASSERT_EQ(unlink(good.c_str()), 0);
  }
  const std::vector<std::string> before = FilesIn(TempDir());
  for (const std::string& source : sources) {
    for (int type = 1; type <= 5; ++type) {
      // Not Quietly: libjxl as Debian builds it tells stderr why it stopped.
      testing::internal::CaptureStderr();
      EXPECT_FALSE(ConvertWithGdiplus(source, PathIn("target.png"), type))
          << source << " to type " << type;
      testing::internal::GetCapturedStderr();
    }
  }
  EXPECT_EQ(FilesIn(TempDir()), before);
  EXPECT_TRUE(Spools().empty());
}

}  // namespace

namespace {

platform::FileTime TimeOf(const std::string& path) {
  platform::FileTime time{-1, -1};
  platform::ReadModificationTime(path.c_str(), &time);
  return time;
}

// The target keeps its source's date to the nanosecond, through GDI+'s own decoders and through
// the engine alike; a file system that refuses the time leaves the picture converted and says so.
TEST_F(GdiplusConverterTest, TheTargetKeepsItsSourcesTime) {
  const platform::FileTime time{1234567890, 123456789};
  const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
  ASSERT_TRUE(testpictures::WritePicture(testpictures::Stripes(35, 39), "PNG", PathIn("a.png")));
  ASSERT_TRUE(testsupport::WriteFileBytes(PathIn("b.jxl"), samples::MakeJxl(samples::PhonePicture())));
  for (const char* name : {"a.png", "b.jxl"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(utimensat(AT_FDCWD, PathIn(name).c_str(), times, 0), 0);
    for (const int type : {2, 5}) {
      const std::string target = PathIn(std::string(name) + "." + std::to_string(type));
      bool kept = false;
      ASSERT_TRUE(ConvertWithGdiplus(PathIn(name), target, type, &kept));
      EXPECT_TRUE(kept);
      EXPECT_EQ(TimeOf(target), time) << type;
    }
    bool kept = true;
    bool converted = false;
    if (!testsupport::RunWithCallRefused(testsupport::RefusedCall::SetFileTime, [&] {
          converted = ConvertWithGdiplus(PathIn(name), PathIn("refused"), 2, &kept);
        })) {
      GTEST_SKIP() << "the kernel takes no seccomp filter here";
    }
    EXPECT_TRUE(converted);
    EXPECT_FALSE(kept);
    EXPECT_TRUE(testpictures::HasSignatureOf(2, ReadFileBytes(PathIn("refused"))));
    EXPECT_NE(TimeOf(PathIn("refused")), time);
  }
}

}  // namespace
