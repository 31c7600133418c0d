// The JPEG reader: rows as libjpeg gives them straight, CMYK against an independent decoder, the
// variants it names, what it refuses and its reports.
#include "engine/jpeg_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/corpus_expectations.h"
#include "engine/jpeg_writer.h"
#include "jpeg_straight.h"
#include "jpeg_test_support.h"
#include "readers/magick_reference.h"
#include "readers/reader_test_support.h"
#include "readers/sample_files.h"
#include "support/test_support.h"

using namespace engine;
using namespace jpegtest;

namespace {

// ---------------------------------------------------------------------------------------------
// Reading

struct ReadCase {
  const char* name;
  int components;
  bool progressive;
  int depth;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class JpegReadTest : public JpegTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(JpegReadTest, RowsMatchAStraightDecode) {
  const ReadCase& c = GetParam();
  const auto bytes = jpegstraight::Encode(jpegstraight::MakePicture(kWidth, kHeight, c.components, 5),
                                          Settings{90, false, 0, c.progressive});
  Raster expected;
  ASSERT_TRUE(jpegstraight::Decode(bytes, &expected));

  Bitmap bitmap;
  JpegReader reader;
  ASSERT_EQ(reader.Open(Save("in.jpg", bytes).c_str(), &bitmap, nullptr), 1);
  ASSERT_EQ(reader.Read(), 1);
  EXPECT_EQ(bitmap.Width(), kWidth);
  EXPECT_EQ(bitmap.Height(), kHeight);
  EXPECT_EQ(bitmap.BitsPerPixel(), c.depth);
  EXPECT_EQ(bitmap.PaletteCount(), 0);
  EXPECT_EQ(Pixels(bitmap), expected.samples);
  EXPECT_EQ(reader.Read(), 0) << "Read closes the reader";
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegReadTest,
                         ::testing::Values(ReadCase{"ColourJfif", 3, false, 24},
                                           ReadCase{"ColourProgressive", 3, true, 24},
                                           ReadCase{"Grey", 1, false, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  std::vector<uint8_t> (*make)();
};

std::vector<uint8_t> SoiOnly() { return {0xFF, 0xD8}; }
std::vector<uint8_t> StartsWithEoi() {
  auto bytes = jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 3, 1), Settings{});
  bytes[1] = 0xD9;
  return bytes;
}
std::vector<uint8_t> SoiThenJunk() {
  std::vector<uint8_t> bytes(300, 0x5A);
  bytes[0] = 0xFF;
  bytes[1] = 0xD8;
  return bytes;
}
std::vector<uint8_t> TablesWithoutImage() {
  auto bytes = jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 3, 1), Settings{});
  const auto segments = jpegstraight::HeaderSegments(bytes);
  bytes.resize(segments.back().offset);  // everything before SOS
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  return bytes;
}
std::vector<uint8_t> ZeroHeight() {
  return jpegstraight::WithFrameSize(jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 3, 1), Settings{}), 8, 0);
}
std::vector<uint8_t> WiderThanLibjpeg() {
  return jpegstraight::WithFrameSize(jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 1, 1), Settings{}),
                       65535, 8);
}

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class JpegRefusedTest : public JpegTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(JpegRefusedTest, OpenRefusesAndStaysUsable) {
  const std::string path = Save("in.jpg", GetParam().make());
  Bitmap bitmap;
  JpegReader reader;
  EXPECT_EQ(reader.Open(path.c_str(), &bitmap, Record), 0);
  EXPECT_EQ(reader.Read(), 0);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(Spools().empty());

  // The same reader takes the next file.
  const std::string good = Save("good.jpg", jpegstraight::Encode(
                                                jpegstraight::MakePicture(3, 2, 3, 1), Settings{}));
  ASSERT_EQ(reader.Open(good.c_str(), &bitmap, nullptr), 1);
  EXPECT_EQ(reader.Read(), 1);
  EXPECT_EQ(bitmap.Width(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegRefusedTest,
    ::testing::Values(RefusedCase{"TwoBytesFFD8", SoiOnly},
                      RefusedCase{"StartsFFD9", StartsWithEoi},
                      RefusedCase{"FFD8ThenJunk", SoiThenJunk},
                      RefusedCase{"Empty", [] { return std::vector<uint8_t>(); }},
                      RefusedCase{"TablesWithoutImage", TablesWithoutImage},
                      RefusedCase{"ZeroHeight", ZeroHeight},
                      RefusedCase{"WiderThanLibjpegDecodes", WiderThanLibjpeg}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// CMYK and YCCK: by the naive formula where the file carries no profile, through its CMYK
// profile (with Little CMS, into sRGB) where it does. GraphicsMagick decodes the same files,
// converting through the profile into sRGB where there is one. Files from libjpeg straight and
// from ImageMagick, which both mark their CMYK as Adobe's inverted samples.

TEST_F(JpegTest, CmykAndYcckMatchAnIndependentDecoder) {
  SKIP_WITHOUT_PROGRAM("convert");
  const Raster cmyk = jpegstraight::MakePicture(kWidth, kHeight, 4, 5);
  const std::vector<uint8_t> profile = samples::CmykProfile();
  const std::vector<uint8_t> srgb = samples::SrgbProfile();
  ASSERT_FALSE(profile.empty());
  Settings ycck;
  ycck.ycck = true;
  Settings profiled;
  profiled.icc = profile;
  Settings ycckProfiled = profiled;
  ycckProfiled.ycck = true;

  const std::string rgb = PathIn("rgb.png");
  ASSERT_TRUE(samples::WritePng(rgb, samples::PngFixture{}));
  const std::string cmykProfile = Save("cmyk.icc", profile);
  const std::string srgbProfile = Save("srgb.icc", srgb);
  ASSERT_EQ(readertest::RunProgram({"convert", rgb, "-colorspace", "CMYK", PathIn("im.jpg")}), 0);
  ASSERT_EQ(readertest::RunProgram({"convert", rgb, "-profile", srgbProfile, "-profile", cmykProfile, PathIn("im-profiled.jpg")}),
            0);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool throughProfile;
    int tolerance;
  };
  // The naive formula is the same in both, rounded alike or not: 1. Through the profile both ask
  // Little CMS, with their own intent and settings: 2.
  const std::vector<Case> cases = {
      {"Cmyk", jpegstraight::Encode(cmyk, Settings{}), false, 1},
      {"Ycck", jpegstraight::Encode(cmyk, ycck), false, 1},
      {"CmykProfiled", jpegstraight::Encode(cmyk, profiled), true, 2},
      {"YcckProfiled", jpegstraight::Encode(cmyk, ycckProfiled), true, 2},
      {"ImageMagick", ReadFileBytes(PathIn("im.jpg")), false, 1},
      {"ImageMagickProfiled", ReadFileBytes(PathIn("im-profiled.jpg")), true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Save("in.jpg", c.bytes);
    Bitmap bitmap;
    JpegReader reader;
    ASSERT_EQ(reader.Open(path.c_str(), &bitmap, nullptr), 1);
    ASSERT_EQ(reader.Read(), 1);
    ASSERT_EQ(bitmap.BitsPerPixel(), 24);
    EXPECT_EQ(bitmap.Meta().Icc().Size(), 0) << "a CMYK profile describes nothing of the RGB picture";
    readertest::MagickOptions options;
    if (c.throughProfile) options.toProfile = srgb;
    const readertest::Decoded expected = readertest::DecodeWithMagick("JPEG", path, options);
    ASSERT_TRUE(expected.ok);
    EXPECT_LE(readertest::LargestDifference(bitmap, expected), c.tolerance);

    // The converted file is RGB, without the CMYK profile.
    ASSERT_EQ(ConvertToJpeg(path.c_str(), PathIn("out.jpg").c_str(), false, 75, true, 0), Success);
    EXPECT_TRUE(jpegstraight::IccProfile(ReadFileBytes(PathIn("out.jpg"))).empty());
  }
}

// The corpus's CMYK files the JPEG reader decodes, against GraphicsMagick's decoding (through
// the file's profile into sRGB when it carries a CMYK one): within 1 by the naive formula, 2
// through a profile.
TEST_F(JpegTest, CorpusCmykMatchesAnIndependentDecoder) {
  SKIP_WITHOUT_CORPUS();
  int compared = 0;
  for (const corpus::Expectation& e : corpus::ClaimedBy("jpeg")) {
    if (!e.decodes) continue;
    const std::string path = testsupport::CorpusDir() + "/" + e.path;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    Raster straight;
    if (!jpegstraight::Decode(bytes, &straight) || straight.components != 4) continue;
    SCOPED_TRACE(e.path);
    Bitmap bitmap;
    JpegReader reader;
    ASSERT_EQ(reader.Open(path.c_str(), &bitmap, nullptr), 1);
    ASSERT_EQ(reader.Read(), 1);
    const std::vector<uint8_t> profile = jpegstraight::IccProfile(bytes);
    const bool throughProfile = profile.size() >= 20 && std::equal(profile.begin() + 16, profile.begin() + 20, "CMYK");
    readertest::MagickOptions options;
    if (throughProfile) options.toProfile = samples::SrgbProfile();
    const readertest::Decoded expected = readertest::DecodeWithMagick("JPEG", path, options);
    ASSERT_TRUE(expected.ok);
    EXPECT_LE(readertest::LargestDifference(bitmap, expected), throughProfile ? 2 : 1);
    ++compared;
  }
  EXPECT_GE(compared, 2);
}

// The profile is used, not merely carried: through it the colours differ from the naive ones.
TEST_F(JpegTest, ACmykProfileChangesTheColours) {
  const Raster cmyk = jpegstraight::MakePicture(kWidth, kHeight, 4, 5);
  Settings profiled;
  profiled.icc = samples::CmykProfile();
  Bitmap naive, through;
  JpegReader reader;
  ASSERT_EQ(reader.Open(Save("naive.jpg", jpegstraight::Encode(cmyk, Settings{})).c_str(), &naive, nullptr), 1);
  ASSERT_EQ(reader.Read(), 1);
  ASSERT_EQ(reader.Open(Save("profiled.jpg", jpegstraight::Encode(cmyk, profiled)).c_str(), &through, nullptr), 1);
  ASSERT_EQ(reader.Read(), 1);
  int differing = 0;
  for (uint32_t i = 0; i < naive.DataSize(); ++i) differing += std::abs(naive.Bits()[i] - through.Bits()[i]) > 8;
  EXPECT_GT(differing, static_cast<int>(naive.DataSize() / 4));
}

// Cuts a file in the middle of its scan data: libjpeg makes up the rest and only warns.
class JpegTruncatedTest : public JpegTest, public ::testing::WithParamInterface<bool> {};

TEST_P(JpegTruncatedTest, ReadsWithoutAWordAndIsMarkedIncomplete) {
  auto bytes = jpegstraight::Encode(jpegstraight::MakePicture(kWidth, kHeight, 3, 9),
                                    Settings{90, false, 0, GetParam()});
  const auto segments = jpegstraight::HeaderSegments(bytes);
  ASSERT_EQ(segments.back().marker, 0xDA);
  // The first scan's entropy data runs to the next marker that is neither stuffing nor restart.
  const size_t start = segments.back().offset + 4 + segments.back().payload.size();
  size_t end = start;
  while (end + 1 < bytes.size() &&
         !(bytes[end] == 0xFF && bytes[end + 1] != 0 && (bytes[end + 1] & 0xF8) != 0xD0)) {
    ++end;
  }
  ASSERT_GT(end - start, 8u);
  bytes.resize(start + (end - start) / 2);
  Raster expected;
  long warnings = 0;
  ASSERT_TRUE(jpegstraight::Decode(bytes, &expected, &warnings));
  ASSERT_GT(warnings, 0) << "the cut must be felt";

  const std::string path = Save("cut.jpg", bytes);
  Bitmap bitmap;
  JpegReader reader;
  testing::internal::CaptureStderr();
  const int opened = reader.Open(path.c_str(), &bitmap, nullptr);
  const int read = opened == 1 ? reader.Read() : 0;
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_EQ(opened, 1);
  ASSERT_EQ(read, 1);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Pixels(bitmap), expected.samples);
  // Read, and marked as read from data that ends early; so is the JPEG file made of it.
  EXPECT_TRUE(reader.LastStatus().Incomplete());
  EXPECT_FALSE(reader.LastStatus().Ok());
  Status why;
  EXPECT_EQ(ConvertToJpeg(path.c_str(), PathIn("out.jpg").c_str(), false, 75, true, 0, &why), Success);
  EXPECT_EQ(why.Why(), Reason::Incomplete);
  // The whole file is not.
  EXPECT_EQ(ConvertToJpeg(Save("whole.jpg", jpegstraight::Encode(jpegstraight::MakePicture(kWidth, kHeight, 3, 9),
                                                                  Settings{90, false, 0, GetParam()}))
                              .c_str(),
                          PathIn("out.jpg").c_str(), false, 75, true, 0, &why),
            Success);
  EXPECT_TRUE(why.Ok());
}

INSTANTIATE_TEST_SUITE_P(Scans, JpegTruncatedTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Progressive" : "Baseline"; });

TEST_F(JpegTest, ReadThatCannotStoreFailsWithAClosingReport) {
  const auto bytes = jpegstraight::Encode(jpegstraight::MakePicture(kWidth, kHeight, 3, 1), Settings{});
  Bitmap bitmap;
  JpegReader reader;
  ASSERT_EQ(reader.Open(Save("in.jpg", bytes).c_str(), &bitmap, Record), 1);
  // No temporary folder to make the pixel store in.
  setenv("TMPDIR", PathIn("missing").c_str(), 1);
  EXPECT_EQ(reader.Read(), 0);
  EXPECT_EQ(reader.LastStatus().Why(), Reason::NoTemporaryRoom);
  EXPECT_EQ(reports, (std::vector<std::array<int, 4>>{{1, 100, kHeight - 1, 0}}));
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(Spools().empty());
  EXPECT_EQ(reader.Read(), 0);
}

// Files written by libjpeg-turbo's cjpeg at test time, in the coding variants it writes, read as
// libjpeg used straight reads them: exactly.
TEST_F(JpegTest, FilesOfCjpegMatchAStraightDecode) {
  SKIP_WITHOUT_PROGRAM("cjpeg");
  const Raster colour = jpegstraight::MakePicture(kWidth, kHeight, 3, 8);
  std::string ppm = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  ppm.append(colour.samples.begin(), colour.samples.end());
  const std::string source = Save("in.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
  const std::vector<std::vector<std::string>> variants = {
      {},
      {"-progressive"},
      {"-arithmetic"},
      {"-grayscale"},
      {"-sample", "1x1"},
      {"-sample", "2x2", "-restart", "1"},
      {"-optimize", "-quality", "95"},
  };
  for (const auto& options : variants) {
    SCOPED_TRACE(testing::PrintToString(options));
    std::vector<std::string> command = {"cjpeg"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {"-outfile", PathIn("cjpeg.jpg"), source});
    ASSERT_EQ(readertest::RunProgram(command), 0);
    const std::vector<uint8_t> bytes = ReadFileBytes(PathIn("cjpeg.jpg"));
    Raster expected;
    ASSERT_TRUE(jpegstraight::Decode(bytes, &expected));
    Bitmap bitmap;
    JpegReader reader;
    ASSERT_EQ(reader.Open(PathIn("cjpeg.jpg").c_str(), &bitmap, nullptr), 1);
    ASSERT_EQ(reader.Read(), 1);
    EXPECT_TRUE(reader.LastStatus().Ok());
    EXPECT_EQ(bitmap.BitsPerPixel(), expected.components * 8);
    EXPECT_EQ(Pixels(bitmap), expected.samples);
  }
}

// Variants libjpeg of 8-bit samples cannot decode are refused by name.
TEST_F(JpegTest, NamesTheVariantsItDoesNotDecode) {
  const auto base = jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 3, 1), Settings{});
  size_t frame = 0;
  for (const auto& segment : jpegstraight::HeaderSegments(base)) {
    if (segment.marker == 0xC0) frame = segment.offset;
  }
  ASSERT_GT(frame, 0u);
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
    const char* variant;
  };
  const Case cases[] = {{"TwelveBitSamples", frame + 4, 12, "12-bit JPEG"},
                        {"Lossless", frame + 1, 0xC3, "lossless or hierarchical JPEG"},
                        {"Hierarchical", frame + 1, 0xC5, "lossless or hierarchical JPEG"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = base;
    bytes[c.at] = c.value;
    Bitmap bitmap;
    JpegReader reader;
    EXPECT_EQ(reader.Open(Save("in.jpg", bytes).c_str(), &bitmap, nullptr), 0);
    EXPECT_EQ(reader.LastStatus().Why(), Reason::Unsupported);
    ASSERT_NE(reader.LastStatus().Which(), nullptr);
    EXPECT_STREQ(reader.LastStatus().Which()->english, c.variant);
  }
}

// Claims backed by data: Huffman-coded data spends at least a bit on every block of 64 pixels of
// the component that sets the sampling, so no file gives more than 1024 pixels from a byte.
// A frame of exactly that many pixels is opened; one row more is refused before libjpeg takes any
// memory for it. Arithmetic coding has no such floor: the same claim in it is opened (cjpeg
// writes it).
TEST_F(JpegTest, ClaimsMustBeBackedByTheFile) {
  if (readertest::HaveProgram("cjpeg")) {
    std::string ppm = "P5\n8 8\n255\n";
    ppm.append(64, '\x40');
    const std::string source = Save("in.pgm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
    ASSERT_EQ(readertest::RunProgram({"cjpeg", "-arithmetic", "-outfile", PathIn("arithmetic.jpg"), source}), 0);
    const std::vector<uint8_t> small = ReadFileBytes(PathIn("arithmetic.jpg"));
    Bitmap bitmap;
    JpegReader reader;
    EXPECT_EQ(reader.Open(Save("in.jpg", jpegstraight::WithFrameSize(small, 1024, static_cast<int>(small.size()) + 1)).c_str(),
                         &bitmap, nullptr),
              1);
  }
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    Settings settings;
    settings.progressive = progressive;
    const auto small = jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 1, 1), settings);
    const int rows = static_cast<int>(small.size());
    for (int height : {rows, rows + 1}) {
      Bitmap bitmap;
      JpegReader reader;
      EXPECT_EQ(reader.Open(Save("in.jpg", jpegstraight::WithFrameSize(small, 1024, height)).c_str(), &bitmap, nullptr),
                height == rows ? 1 : 0)
          << height << " rows of 1024";
      if (height != rows) {
        EXPECT_EQ(reader.LastStatus().Why(), Reason::Damaged);
      }
    }
  }
}

TEST_F(JpegTest, ProgressiveFileDeclaringGigabytesIsRefused) {
  // libjpeg would keep every coefficient of 65500 x 65500 x 3 samples: about 25 GB.
  Settings progressive;
  progressive.progressive = true;
  const auto bytes = jpegstraight::WithFrameSize(
      jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 3, 1), progressive), 65500, 65500);
  Bitmap bitmap;
  JpegReader reader;
  EXPECT_EQ(reader.Open(Save("huge.jpg", bytes).c_str(), &bitmap, Record), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(Spools().empty());
}

TEST_F(JpegTest, FourRowsReportEachRowThenClose) {
  const auto bytes =
      jpegstraight::Encode(jpegstraight::MakePicture(kWidth, 4, 3, 2), Settings{});
  Bitmap bitmap;
  JpegReader reader;
  ASSERT_EQ(reader.Open(Save("four.jpg", bytes).c_str(), &bitmap, Record), 1);
  EXPECT_TRUE(reports.empty()) << "Open reports nothing";
  ASSERT_EQ(reader.Read(), 1);
  EXPECT_EQ(reports, (std::vector<std::array<int, 4>>{
                         {1, 25, 0, 0}, {1, 50, 1, 0}, {1, 75, 2, 0}, {1, 100, 3, 0}, {1, 100, 3, 0}}));

  reports.clear();
  JpegWriter writer;
  ASSERT_EQ(writer.Write(PathIn("out.jpg").c_str(), &bitmap, 75, true, true, 0, Record), 1);
  EXPECT_EQ(reports, (std::vector<std::array<int, 4>>{
                         {0, 25, 0, 0}, {0, 50, 1, 0}, {0, 75, 2, 0}, {0, 100, 3, 0}, {0, 100, 3, 0}}));
}

}  // namespace
