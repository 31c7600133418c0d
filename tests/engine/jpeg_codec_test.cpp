/*
 * Tests JpegCodec by checking what it reads and writes against libjpeg driven directly through
 * jpegstraight, against GraphicsMagick's decoding, and against files that cjpeg and ImageMagick's
 * convert make at test time. Each test builds its inputs with jpegstraight, saves them in the
 * temporary folder that TempDirTest provides, and drives the codec through Open then Read, or
 * through Write. The Record callback appends each progress report to the global reports vector,
 * which SetUp empties, so every test starts with no reports. Other tests cover refused files,
 * truncated scans, CMYK and YCCK colour, the progress reports, and failures during writing that
 * must leave no files behind.
 */
#include "engine/jpeg_codec.h"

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
#include "jpeg_straight.h"
#include "readers/magick_reference.h"
#include "readers/reader_test_support.h"
#include "readers/sample_files.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using jpegstraight::Raster;
using jpegstraight::Settings;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Used as the size of most test pictures; any mix-up of width and height, or of rows and columns,
// then changes the pixel count per row and shows up in the comparisons.
constexpr int kWidth = 35, kHeight = 39;  // odd and not square, so a swap shows
// Fields are quality, optimise, smoothing and progressive, in that order. These match the
// arguments the write tests pass to JpegCodec::Write (75, optimised, no smoothing, baseline), so a
// straight encode with them should give the same bytes.
const Settings kBatch{75, true, 0, false};

// Progress reports seen through Record, each kept as its four arguments in call order so a whole
// sequence can be compared in one EXPECT_EQ.
std::vector<std::array<int, 4>> reports;
void Record(int phase, int percent, int row, int reserved) {
  reports.push_back({phase, percent, row, reserved});
}

// Uses lstat, so a path that is a symbolic link also counts as existing, even when the link points
// nowhere.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Copies a raster into a new bitmap of the same shape (1 component: 8-bit grey, 3: 24-bit).
void Fill(const Raster& raster, Bitmap* bitmap) {
  // Assumes the bitmap holds at least as many bytes as the raster has samples, because the copy
  // below writes all of them into Bits().
  ASSERT_EQ(bitmap->Create(raster.width, raster.height, raster.components * 8, 0), 1);
  std::copy(raster.samples.begin(), raster.samples.end(), bitmap->Bits());
}

// Copies DataSize() bytes from Bits(), so comparing the result with a raster's samples also checks
// that the bitmap holds exactly that many bytes.
std::vector<uint8_t> Pixels(const Bitmap& bitmap) {
  return std::vector<uint8_t>(bitmap.Bits(), bitmap.Bits() + bitmap.DataSize());
}

// Adds two things on top of the temporary-folder fixture: the clearing of the shared reports
// vector and a helper that writes bytes to a named file.
class JpegCodecTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    reports.clear();
  }
  // A write that fails is only an EXPECT, so the test goes on and later fails at Open with a
  // clearer message.
  std::string Save(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = PathIn(name);
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
  }
};

// ---------------------------------------------------------------------------------------------
// Reading

struct ReadCase {
  const char* name;
  int components;
  bool progressive;
  int depth;
};

// Lets gtest print a parameter by its name instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class JpegReadTest : public JpegCodecTest, public ::testing::WithParamInterface<ReadCase> {};

// Encodes a generated picture at quality 90, decodes it straight to get the reference samples,
// then checks that the codec gives the same shape, an unpaletted depth of 8 bits per component,
// and identical bytes.
TEST_P(JpegReadTest, RowsMatchAStraightDecode) {
  const ReadCase& c = GetParam();
  const auto bytes = jpegstraight::Encode(jpegstraight::MakePicture(kWidth, kHeight, c.components, 5),
                                          Settings{90, false, 0, c.progressive});
  Raster expected;
  ASSERT_TRUE(jpegstraight::Decode(bytes, &expected));

  Bitmap bitmap;
  JpegCodec codec;
  ASSERT_EQ(codec.Open(Save("in.jpg", bytes).c_str(), &bitmap, nullptr), 1);
  ASSERT_EQ(codec.Read(), 1);
  EXPECT_EQ(bitmap.Width(), kWidth);
  EXPECT_EQ(bitmap.Height(), kHeight);
  EXPECT_EQ(bitmap.BitsPerPixel(), c.depth);
  EXPECT_EQ(bitmap.PaletteCount(), 0);
  EXPECT_EQ(Pixels(bitmap), expected.samples);
  EXPECT_EQ(codec.Read(), 0) << "Read closes the codec";
}

// The last argument makes each case's name part of the test's name.
INSTANTIATE_TEST_SUITE_P(Kinds, JpegReadTest,
                         ::testing::Values(ReadCase{"ColourJfif", 3, false, 24},
                                           ReadCase{"ColourProgressive", 3, true, 24},
                                           ReadCase{"Grey", 1, false, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// make is a plain function pointer, so every case builds its bytes afresh when the test runs.
struct RefusedCase {
  const char* name;
  std::vector<uint8_t> (*make)();
};

// A file holding only the two-byte start-of-image marker, with nothing after it.
std::vector<uint8_t> SoiOnly() { return {0xFF, 0xD8}; }
std::vector<uint8_t> StartsWithEoi() {
  auto bytes = jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 3, 1), Settings{});
  // Replaces the second byte of the start-of-image marker, so the file now begins with an
  // end-of-image marker.
  bytes[1] = 0xD9;
  return bytes;
}
// Starts with a valid start-of-image marker, followed by 298 bytes of 0x5A that hold no marker at
// all.
std::vector<uint8_t> SoiThenJunk() {
  std::vector<uint8_t> bytes(300, 0x5A);
  bytes[0] = 0xFF;
  bytes[1] = 0xD8;
  return bytes;
}
std::vector<uint8_t> TablesWithoutImage() {
  auto bytes = jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 3, 1), Settings{});
  const auto segments = jpegstraight::HeaderSegments(bytes);
  // HeaderSegments lists SOS last, so cutting at its offset keeps SOI and every table but no frame
  // data.
  bytes.resize(segments.back().offset);  // everything before SOS
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  return bytes;
}
// Rewrites the frame header of a valid 8x8 file so that it claims a width of 8 and a height of 0.
std::vector<uint8_t> ZeroHeight() {
  return jpegstraight::WithFrameSize(jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 3, 1), Settings{}), 8, 0);
}
// 65535 is above JPEG_MAX_DIMENSION (65500), the largest width libjpeg decodes.
std::vector<uint8_t> WiderThanLibjpeg() {
  return jpegstraight::WithFrameSize(jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 1, 1), Settings{}),
                       65535, 8);
}

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class JpegRefusedTest : public JpegCodecTest, public ::testing::WithParamInterface<RefusedCase> {};

// After a refused Open, Read must fail too, the bitmap must stay empty, no progress report may be
// made and no store may be left. The same codec object must then still open and read a good file.
TEST_P(JpegRefusedTest, OpenRefusesAndStaysUsable) {
  const std::string path = Save("in.jpg", GetParam().make());
  Bitmap bitmap;
  JpegCodec codec;
  EXPECT_EQ(codec.Open(path.c_str(), &bitmap, Record), 0);
  EXPECT_EQ(codec.Read(), 0);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(Spools().empty());

  // The same codec takes the next file.
  const std::string good = Save("good.jpg", jpegstraight::Encode(
                                                jpegstraight::MakePicture(3, 2, 3, 1), Settings{}));
  ASSERT_EQ(codec.Open(good.c_str(), &bitmap, nullptr), 1);
  EXPECT_EQ(codec.Read(), 1);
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

TEST_F(JpegCodecTest, CmykAndYcckMatchAnIndependentDecoder) {
  SKIP_WITHOUT_PROGRAM("convert");
  const Raster cmyk = jpegstraight::MakePicture(kWidth, kHeight, 4, 5);
  const std::vector<uint8_t> profile = samples::CmykProfile();
  const std::vector<uint8_t> srgb = samples::SrgbProfile();
  ASSERT_FALSE(profile.empty());
  // Four encodings of the same CMYK raster: plain, YCCK-coded, and each of those two carrying the
  // CMYK profile.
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
  // ImageMagick's own CMYK JPEG, with no profile, is compared by the naive formula.
  ASSERT_EQ(readertest::RunProgram({"convert", rgb, "-colorspace", "CMYK", PathIn("im.jpg")}), 0);
  // Passing the sRGB profile first and then the CMYK one makes convert go through both profiles,
  // and the file it writes carries the CMYK profile.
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
  // Every case reuses in.jpg and out.jpg; Save overwrites the input each time round.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Save("in.jpg", c.bytes);
    Bitmap bitmap;
    JpegCodec codec;
    ASSERT_EQ(codec.Open(path.c_str(), &bitmap, nullptr), 1);
    ASSERT_EQ(codec.Read(), 1);
    ASSERT_EQ(bitmap.BitsPerPixel(), 24);
    EXPECT_EQ(bitmap.Meta().Icc().Size(), 0) << "a CMYK profile describes nothing of the RGB picture";
    readertest::MagickOptions options;
    // Only profiled files are converted to sRGB on the GraphicsMagick side, to match what the
    // codec does for them.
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
TEST_F(JpegCodecTest, CorpusCmykMatchesAnIndependentDecoder) {
  // Walks every corpus file that the expectations claim for the JPEG reader and mark as decoding,
  // and keeps only those that libjpeg used straight decodes to 4 components.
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
    JpegCodec codec;
    ASSERT_EQ(codec.Open(path.c_str(), &bitmap, nullptr), 1);
    ASSERT_EQ(codec.Read(), 1);
    const std::vector<uint8_t> profile = jpegstraight::IccProfile(bytes);
    // Bytes 16 to 19 of an ICC header give the profile's data colour space. The tolerance of 2
    // applies only when that space is "CMYK"; a profile of any other space falls back to the naive
    // formula with a tolerance of 1.
    const bool throughProfile = profile.size() >= 20 && std::equal(profile.begin() + 16, profile.begin() + 20, "CMYK");
    readertest::MagickOptions options;
    if (throughProfile) options.toProfile = samples::SrgbProfile();
    const readertest::Decoded expected = readertest::DecodeWithMagick("JPEG", path, options);
    ASSERT_TRUE(expected.ok);
    EXPECT_LE(readertest::LargestDifference(bitmap, expected), throughProfile ? 2 : 1);
    ++compared;
  }
  // Requires at least two files, so the test cannot pass because the corpus happened to hold no
  // CMYK file.
  EXPECT_GE(compared, 2);
}

// The profile is used, not merely carried: through it the colours differ from the naive ones.
TEST_F(JpegCodecTest, ACmykProfileChangesTheColours) {
  // One codec object serves both files; the second Open follows the first Read.
  const Raster cmyk = jpegstraight::MakePicture(kWidth, kHeight, 4, 5);
  Settings profiled;
  profiled.icc = samples::CmykProfile();
  Bitmap naive, through;
  JpegCodec codec;
  ASSERT_EQ(codec.Open(Save("naive.jpg", jpegstraight::Encode(cmyk, Settings{})).c_str(), &naive, nullptr), 1);
  ASSERT_EQ(codec.Read(), 1);
  ASSERT_EQ(codec.Open(Save("profiled.jpg", jpegstraight::Encode(cmyk, profiled)).c_str(), &through, nullptr), 1);
  ASSERT_EQ(codec.Read(), 1);
  int differing = 0;
  // Counts bytes whose two values differ by more than 8, for example 120 against 130. Smaller
  // differences are not counted, because rounding alone could give them.
  for (uint32_t i = 0; i < naive.DataSize(); ++i) differing += std::abs(naive.Bits()[i] - through.Bits()[i]) > 8;
  // For the 35x39 24-bit picture, at least a quarter of its 4095 bytes must differ by more than 8.
  EXPECT_GT(differing, static_cast<int>(naive.DataSize() / 4));
}

// A missing file, a directory, an empty path and a null path must each make Open fail and leave no
// file open. Read then fails, while Close still returns 1 with nothing open.
TEST_F(JpegCodecTest, OpenRefusesWhatIsNoFile) {
  Bitmap bitmap;
  JpegCodec codec;
  EXPECT_EQ(codec.Open(PathIn("missing.jpg").c_str(), &bitmap, nullptr), 0);
  EXPECT_EQ(codec.Open(TempDir().c_str(), &bitmap, nullptr), 0);  // a directory
  EXPECT_EQ(codec.Open("", &bitmap, nullptr), 0);
  EXPECT_EQ(codec.Open(nullptr, &bitmap, nullptr), 0);
  EXPECT_EQ(codec.Read(), 0);
  EXPECT_EQ(codec.Close(), 1);
}

// Cuts a file in the middle of its scan data: libjpeg makes up the rest and only warns.
class JpegTruncatedTest : public JpegCodecTest, public ::testing::WithParamInterface<bool> {};

// Runs once for a baseline and once for a progressive encode. The file is cut halfway through its
// first scan's entropy data, and the codec must decode it to exactly what a straight libjpeg
// decode gives.
TEST_P(JpegTruncatedTest, ReadsWithoutAWordAndIsMarkedIncomplete) {
  auto bytes = jpegstraight::Encode(jpegstraight::MakePicture(kWidth, kHeight, 3, 9),
                                    Settings{90, false, 0, GetParam()});
  // The assertion below relies on HeaderSegments ending at the first SOS.
  const auto segments = jpegstraight::HeaderSegments(bytes);
  ASSERT_EQ(segments.back().marker, 0xDA);
  // The first scan's entropy data runs to the next marker that is neither stuffing nor restart.
  const size_t start = segments.back().offset + 4 + segments.back().payload.size();
  size_t end = start;
  // Stops at the first 0xFF that is followed by neither a stuffed 0x00 nor an RST byte from 0xD0
  // to 0xD7. If no such marker comes, end stops at the last byte.
  while (end + 1 < bytes.size() &&
         !(bytes[end] == 0xFF && bytes[end + 1] != 0 && (bytes[end + 1] & 0xF8) != 0xD0)) {
    ++end;
  }
  // Needs more than 8 bytes of scan data, so that keeping half of them really cuts into the
  // blocks.
  ASSERT_GT(end - start, 8u);
  bytes.resize(start + (end - start) / 2);
  Raster expected;
  long warnings = 0;
  // The straight decode must still succeed, and it counts libjpeg's warnings into the variable
  // passed in.
  ASSERT_TRUE(jpegstraight::Decode(bytes, &expected, &warnings));
  ASSERT_GT(warnings, 0) << "the cut must be felt";

  const std::string path = Save("cut.jpg", bytes);
  Bitmap bitmap;
  JpegCodec codec;
  // Stderr is captured across both Open and Read, so any warning text either of them prints is
  // caught. Read is skipped when Open fails, so the capture always ends before any assertion can
  // return early.
  testing::internal::CaptureStderr();
  const int opened = codec.Open(path.c_str(), &bitmap, nullptr);
  const int read = opened == 1 ? codec.Read() : 0;
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_EQ(opened, 1);
  ASSERT_EQ(read, 1);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Pixels(bitmap), expected.samples);
  // Read, and marked as read from data that ends early; so is the JPEG file made of it.
  EXPECT_TRUE(codec.LastStatus().Incomplete());
  EXPECT_FALSE(codec.LastStatus().Ok());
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

// Open succeeds. Read must then fail because it has no folder to create its store in, and must
// leave neither bitmap nor store behind.
TEST_F(JpegCodecTest, ReadThatCannotStoreFailsWithAClosingReport) {
  const auto bytes = jpegstraight::Encode(jpegstraight::MakePicture(kWidth, kHeight, 3, 1), Settings{});
  Bitmap bitmap;
  JpegCodec codec;
  ASSERT_EQ(codec.Open(Save("in.jpg", bytes).c_str(), &bitmap, Record), 1);
  // No temporary folder to make the pixel store in.
  setenv("TMPDIR", PathIn("missing").c_str(), 1);
  EXPECT_EQ(codec.Read(), 0);
  EXPECT_EQ(codec.LastStatus().Why(), Reason::NoTemporaryRoom);
  // The only report is the closing one at 100 percent on the last row. No per-row report comes
  // first, because the store fails before any row is stored.
  EXPECT_EQ(reports, (std::vector<std::array<int, 4>>{{1, 100, kHeight - 1, 0}}));
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(Spools().empty());
  EXPECT_EQ(codec.Read(), 0);
}

// Files written by libjpeg-turbo's cjpeg at test time, in the coding variants it writes, read as
// libjpeg used straight reads them: exactly.
TEST_F(JpegCodecTest, FilesOfCjpegMatchAStraightDecode) {
  // Writes the picture as a binary PPM (P6), the format cjpeg reads, and runs cjpeg once for each
  // variant in the list.
  SKIP_WITHOUT_PROGRAM("cjpeg");
  const Raster colour = jpegstraight::MakePicture(kWidth, kHeight, 3, 8);
  std::string ppm = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  ppm.append(colour.samples.begin(), colour.samples.end());
  const std::string source = Save("in.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
  // The empty variant is cjpeg's default. The others cover progressive, arithmetic coding,
  // greyscale, 1x1 and 2x2 sampling with restart markers, and optimised tables at quality 95.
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
    JpegCodec codec;
    ASSERT_EQ(codec.Open(PathIn("cjpeg.jpg").c_str(), &bitmap, nullptr), 1);
    ASSERT_EQ(codec.Read(), 1);
    EXPECT_TRUE(codec.LastStatus().Ok());
    EXPECT_EQ(bitmap.BitsPerPixel(), expected.components * 8);
    EXPECT_EQ(Pixels(bitmap), expected.samples);
  }
}

// Variants libjpeg of 8-bit samples cannot decode are refused by name.
TEST_F(JpegCodecTest, NamesTheVariantsItDoesNotDecode) {
  // Finds the offset of the SOF0 marker. The fourth byte after that offset is the sample
  // precision, and the byte right after the marker's 0xFF is the frame type. Each case overwrites
  // one of these two bytes.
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
  // 8-bit precision becomes 12. SOF0 becomes SOF3 (lossless) or SOF5 (differential sequential),
  // and both of those share one name.
  const Case cases[] = {{"TwelveBitSamples", frame + 4, 12, "12-bit JPEG"},
                        {"Lossless", frame + 1, 0xC3, "lossless or hierarchical JPEG"},
                        {"Hierarchical", frame + 1, 0xC5, "lossless or hierarchical JPEG"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = base;
    bytes[c.at] = c.value;
    Bitmap bitmap;
    JpegCodec codec;
    EXPECT_EQ(codec.Open(Save("in.jpg", bytes).c_str(), &bitmap, nullptr), 0);
    EXPECT_EQ(codec.LastStatus().Why(), Reason::Unsupported);
    ASSERT_NE(codec.LastStatus().Which(), nullptr);
    EXPECT_STREQ(codec.LastStatus().Which()->english, c.variant);
  }
}

// Claims backed by data: Huffman-coded data spends at least a bit on every block of 64 pixels of
// the component that sets the sampling, so no file gives more than 1024 pixels from a byte.
// A frame of exactly that many pixels is opened; one row more is refused before libjpeg takes any
// memory for it. Arithmetic coding has no such floor: the same claim in it is opened (cjpeg
// writes it).
TEST_F(JpegCodecTest, ClaimsMustBeBackedByTheFile) {
  // The arithmetic part runs only where cjpeg is installed; the Huffman part below always runs.
  if (readertest::HaveProgram("cjpeg")) {
    std::string ppm = "P5\n8 8\n255\n";
    ppm.append(64, '\x40');
    const std::string source = Save("in.pgm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
    ASSERT_EQ(readertest::RunProgram({"cjpeg", "-arithmetic", "-outfile", PathIn("arithmetic.jpg"), source}), 0);
    const std::vector<uint8_t> small = ReadFileBytes(PathIn("arithmetic.jpg"));
    Bitmap bitmap;
    JpegCodec codec;
    // Claims 1024 columns and one more row than the file has bytes, which is more than the Huffman
    // bound allows, yet it must still open.
    EXPECT_EQ(codec.Open(Save("in.jpg", jpegstraight::WithFrameSize(small, 1024, static_cast<int>(small.size()) + 1)).c_str(),
                         &bitmap, nullptr),
              1);
  }
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    Settings settings;
    settings.progressive = progressive;
    const auto small = jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 1, 1), settings);
    // With a height equal to the file's size, 1024 × height pixels come from height bytes, which
    // is exactly 1024 pixels a byte. For a file of 300 bytes that is 307200 pixels, and 301 rows
    // would be one row too many.
    const int rows = static_cast<int>(small.size());
    for (int height : {rows, rows + 1}) {
      Bitmap bitmap;
      JpegCodec codec;
      EXPECT_EQ(codec.Open(Save("in.jpg", jpegstraight::WithFrameSize(small, 1024, height)).c_str(), &bitmap, nullptr),
                height == rows ? 1 : 0)
          << height << " rows of 1024";
      if (height != rows) {
        // A claim that goes past the bound is reported as damage, not as unsupported.
        EXPECT_EQ(codec.LastStatus().Why(), Reason::Damaged);
      }
    }
  }
}

// The file is only the small 8x8 progressive encode with a rewritten frame size. Open must refuse
// it with no progress report, no bitmap and no store.
TEST_F(JpegCodecTest, ProgressiveFileDeclaringGigabytesIsRefused) {
  // libjpeg would keep every coefficient of 65500 x 65500 x 3 samples: about 25 GB.
  Settings progressive;
  progressive.progressive = true;
  const auto bytes = jpegstraight::WithFrameSize(
      jpegstraight::Encode(jpegstraight::MakePicture(8, 8, 3, 1), progressive), 65500, 65500);
  Bitmap bitmap;
  JpegCodec codec;
  EXPECT_EQ(codec.Open(Save("huge.jpg", bytes).c_str(), &bitmap, Record), 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(Spools().empty());
}

// Four rows give 25 percent steps. The last row's report comes twice, the second time as the
// closing report. Write repeats the pattern with phase 0.
TEST_F(JpegCodecTest, FourRowsReportEachRowThenClose) {
  const auto bytes =
      jpegstraight::Encode(jpegstraight::MakePicture(kWidth, 4, 3, 2), Settings{});
  Bitmap bitmap;
  JpegCodec codec;
  ASSERT_EQ(codec.Open(Save("four.jpg", bytes).c_str(), &bitmap, Record), 1);
  EXPECT_TRUE(reports.empty()) << "Open reports nothing";
  ASSERT_EQ(codec.Read(), 1);
  EXPECT_EQ(reports, (std::vector<std::array<int, 4>>{
                         {1, 25, 0, 0}, {1, 50, 1, 0}, {1, 75, 2, 0}, {1, 100, 3, 0}, {1, 100, 3, 0}}));

  reports.clear();
  ASSERT_EQ(codec.Write(PathIn("out.jpg").c_str(), &bitmap, 75, true, true, 0, Record), 1);
  EXPECT_EQ(reports, (std::vector<std::array<int, 4>>{
                         {0, 25, 0, 0}, {0, 50, 1, 0}, {0, 75, 2, 0}, {0, 100, 3, 0}, {0, 100, 3, 0}}));
}

// ---------------------------------------------------------------------------------------------
// Writing

enum Kind { Grey8, Palette8, Rgb16, Rgb24, Argb32 };
// Indexed by Kind, so its order must follow the enum.
const char* const kKindNames[] = {"Grey8", "Palette8", "Rgb16", "Rgb24", "Argb32"};

// A bitmap of the kind with varied pixels, and the red, green, blue it stands for, worked out
// here from the pixel layouts rather than by the engine's own conversion.
Raster MakeBitmap(Kind kind, Bitmap* bitmap) {
  // Grey8 and Palette8 have 8 bits, Rgb16 16, Rgb24 24 and Argb32 32. The noise raster uses
  // depth/8 components, so its sample count matches the bitmap's bytes.
  const int depth = kind <= Palette8 ? 8 : kind == Rgb16 ? 16 : kind == Rgb24 ? 24 : 32;
  EXPECT_EQ(bitmap->Create(kWidth, kHeight, depth, kind == Palette8 ? 7 : 0), 1);
  // Seeding with 77 + kind gives each kind different noise.
  const Raster noise = jpegstraight::MakePicture(kWidth, kHeight, depth / 8, 77 + kind);
  std::copy(noise.samples.begin(), noise.samples.end(), bitmap->Bits());
  if (kind == Palette8) {
    for (int i = 0; i < 7; ++i) {
      bitmap->Palette()[i] = {static_cast<uint8_t>(37 * i), static_cast<uint8_t>(250 - 31 * i),
                              static_cast<uint8_t>(90 + 20 * i), 0, 0};
    }
    // Keeps every index below 7, inside the seven palette entries set above.
    for (uint32_t i = 0; i < bitmap->DataSize(); ++i) bitmap->Bits()[i] %= 7;
  }
  if (kind == Rgb16) {
    // Clears bit 0 of each pixel's low byte, the one bit that the Rgb16 decoding below does not
    // read.
    for (uint32_t i = 0; i < bitmap->DataSize(); i += 2) bitmap->Bits()[i] &= 0xFE;
  }
  Raster rgb{kWidth, kHeight, 3, {}};
  for (int i = 0; i < kWidth * kHeight; ++i) {
    // Finds the pixel's first byte from its index and the byte size of a pixel.
    const uint8_t* p = bitmap->Bits() + i * depth / 8;
    int r = 0, g = 0, b = 0;
    switch (kind) {
      case Grey8: r = g = b = p[0]; break;
      case Palette8: {
        const PaletteEntry& e = bitmap->Palette()[p[0]];
        r = e.red, g = e.green, b = e.blue;
        break;
      }
      case Rgb16: {
        // Reads the pixel as a little-endian 16-bit word. Red comes from bits 11 to 15, green from
        // bits 6 to 10 and blue from bits 1 to 5, each moved to the top of a byte. For example,
        // 0xFFFE gives 0xF8 for all three channels.
        const int w = p[0] | p[1] << 8;
        r = (w >> 8) & 0xF8, g = (w >> 3) & 0xF8, b = (w << 2) & 0xF8;
        break;
      }
      case Rgb24: r = p[0], g = p[1], b = p[2]; break;
      // Byte 0 of each Argb32 pixel is skipped; red, green and blue are bytes 1 to 3.
      case Argb32: r = p[1], g = p[2], b = p[3]; break;
    }
    rgb.samples.insert(rgb.samples.end(),
                       {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
  }
  return rgb;
}

Raster GreyOf(const Raster& rgb) {
  Raster grey{rgb.width, rgb.height, 1, {}};
  for (size_t i = 0; i < rgb.samples.size(); i += 3) {
    // The weights add up to 1024, so shifting right by 10 divides by 1024. White (255, 255, 255)
    // gives 255 and black gives 0.
    grey.samples.push_back(static_cast<uint8_t>(
        (306 * rgb.samples[i] + 601 * rgb.samples[i + 1] + 117 * rgb.samples[i + 2]) >> 10));
  }
  return grey;
}

class JpegWriteTest : public JpegCodecTest,
                      public ::testing::WithParamInterface<std::tuple<Kind, bool>> {};

// Writes every bitmap kind in colour and in grey. The file must match, byte for byte, a straight
// encode with kBatch of the colours MakeBitmap worked out, turned to grey by GreyOf in grey mode.
TEST_P(JpegWriteTest, BytesAreThoseOfAStraightEncodeOfTheColours) {
  const Kind kind = std::get<0>(GetParam());
  const bool colour = std::get<1>(GetParam());
  Bitmap bitmap;
  const Raster rgb = MakeBitmap(kind, &bitmap);
  const std::string path = PathIn("out.jpg");
  JpegCodec codec;
  ASSERT_EQ(codec.Write(path.c_str(), &bitmap, 75, colour, true, 0, nullptr), 1);
  // Comparing whole files checks at once the colour conversion, the settings that reach libjpeg,
  // and the headers that are written.
  EXPECT_EQ(ReadFileBytes(path), jpegstraight::Encode(colour ? rgb : GreyOf(rgb), kBatch));
  EXPECT_EQ(Spools().size(), 1u) << "only the source's store is left";
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndModes, JpegWriteTest,
    ::testing::Combine(::testing::Values(Grey8, Palette8, Rgb16, Rgb24, Argb32),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(kKindNames[std::get<0>(info.param)]) +
             (std::get<1>(info.param) ? "ToColour" : "ToGrey");
    });

class JpegSettingsTest : public JpegCodecTest, public ::testing::WithParamInterface<Settings> {};

// Each quality, optimisation and smoothing value passed to Write must give the same bytes as a
// straight encode with those settings.
TEST_P(JpegSettingsTest, ReachLibjpeg) {
  const Settings& s = GetParam();
  const Raster picture = jpegstraight::MakePicture(kWidth, kHeight, 3, 3);
  Bitmap bitmap;
  Fill(picture, &bitmap);
  const std::string path = PathIn("out.jpg");
  JpegCodec codec;
  ASSERT_EQ(codec.Write(path.c_str(), &bitmap, s.quality, true, s.optimize, s.smoothing, nullptr), 1);
  EXPECT_EQ(ReadFileBytes(path), jpegstraight::Encode(picture, s));
}

// Names come out as, for example, Quality100OptimisedSmoothing100.
INSTANTIATE_TEST_SUITE_P(Values, JpegSettingsTest,
                         ::testing::Values(Settings{1, false, 0, false}, Settings{100, true, 100, false},
                                           Settings{50, false, 37, false}, Settings{75, true, 0, false}),
                         [](const auto& info) {
                           return "Quality" + std::to_string(info.param.quality) +
                                  (info.param.optimize ? "Optimised" : "") + "Smoothing" +
                                  std::to_string(info.param.smoothing);
                         });

// The tables of ITU-T T.81 annex K.3 in the order libjpeg writes them (luminance DC and AC,
// chrominance DC and AC), each as its code counts per length.
const std::vector<std::vector<uint8_t>> kStandardCounts = {
    {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
    {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};

// Code-count arrays of every DHT table in the header.
std::vector<std::vector<uint8_t>> HuffmanCounts(const std::vector<uint8_t>& bytes) {
  // Collects the 16 code counts of every table in each DHT segment, in file order.
  std::vector<std::vector<uint8_t>> tables;
  for (const auto& segment : jpegstraight::HeaderSegments(bytes)) {
    if (segment.marker != 0xC4) continue;
    size_t at = 0;
    // A segment can hold several tables. Each one is a class/id byte, 16 counts, then as many
    // symbols as the counts add up to; the next table starts after those symbols.
    while (at + 17 <= segment.payload.size()) {
      std::vector<uint8_t> counts(segment.payload.begin() + at + 1, segment.payload.begin() + at + 17);
      int symbols = 0;
      for (uint8_t n : counts) symbols += n;
      tables.push_back(counts);
      at += 17 + symbols;
    }
  }
  return tables;
}

// Keeps the start-of-frame markers, from 0xC0 to 0xCF, leaving out DHT (0xC4), the reserved JPG
// marker (0xC8) and DAC (0xCC).
std::vector<int> FrameMarkers(const std::vector<uint8_t>& bytes) {
  std::vector<int> markers;
  for (const auto& segment : jpegstraight::HeaderSegments(bytes)) {
    if (segment.marker >= 0xC0 && segment.marker <= 0xCF && segment.marker != 0xC4 &&
        segment.marker != 0xC8 && segment.marker != 0xCC) {
      markers.push_back(segment.marker);
    }
  }
  return markers;
}

// Writes the same picture twice, once optimised and once not. Only the optimised file's header is
// checked for JFIF, baseline and its tables.
TEST_F(JpegCodecTest, BatchSettingsGiveBaselineJfifWithOptimisedTables) {
  Bitmap bitmap;
  Fill(jpegstraight::MakePicture(kWidth, kHeight, 3, 4), &bitmap);
  JpegCodec codec;
  const std::string optimised = PathIn("optimised.jpg"), standard = PathIn("standard.jpg");
  ASSERT_EQ(codec.Write(optimised.c_str(), &bitmap, 75, true, true, 0, nullptr), 1);
  ASSERT_EQ(codec.Write(standard.c_str(), &bitmap, 75, true, false, 0, nullptr), 1);

  const auto bytes = ReadFileBytes(optimised);
  const auto segments = jpegstraight::HeaderSegments(bytes);
  ASSERT_FALSE(segments.empty());
  // The first segment must be APP0, and its payload must start with "JFIF" and a zero byte.
  EXPECT_EQ(segments[0].marker, 0xE0);
  EXPECT_EQ(std::string(segments[0].payload.begin(), segments[0].payload.begin() + 5),
            std::string("JFIF\0", 5));
  EXPECT_EQ(FrameMarkers(bytes), std::vector<int>{0xC0});  // baseline, three components
  for (const auto& s : segments) {
    if (s.marker == 0xC0) {
      // In the SOF0 payload, byte 5 holds the component count; it comes after the precision byte,
      // the height and the width.
      EXPECT_EQ(s.payload[5], 3);
    }
  }
  const auto tables = HuffmanCounts(bytes);
  ASSERT_EQ(tables.size(), 4u);
  for (const auto& counts : tables) {
    // None of the four optimised tables may match any of the standard tables.
    for (const auto& known : kStandardCounts) EXPECT_NE(counts, known);
  }
  // Without optimisation the same picture carries the standard tables: the check can tell.
  EXPECT_EQ(HuffmanCounts(ReadFileBytes(standard)), kStandardCounts);
}

struct BadWriteCase {
  const char* name;
  int quality, smoothing;
  bool emptyBitmap, missingFolder;
};

void PrintTo(const BadWriteCase& c, std::ostream* os) { *os << c.name; }

class JpegBadWriteTest : public JpegCodecTest, public ::testing::WithParamInterface<BadWriteCase> {};

// Each bad argument must make Write fail before it keeps the callback, with no target file and no
// folders created.
TEST_P(JpegBadWriteTest, FailsWithoutCreatingTheTarget) {
  const BadWriteCase& c = GetParam();
  Bitmap bitmap;
  if (!c.emptyBitmap) MakeBitmap(Rgb16, &bitmap);  // would need a converted copy
  // Three folder levels are missing, so a Write that made folders would leave "no" behind, and the
  // check below would catch it.
  const std::string path = c.missingFolder ? PathIn("no/such/folder/out.jpg") : PathIn("out.jpg");
  JpegCodec codec;
  EXPECT_EQ(codec.Write(path.c_str(), &bitmap, c.quality, true, true, c.smoothing, Record), 0);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(PathIn("no")));
  EXPECT_TRUE(reports.empty()) << "no callback was kept yet";
  // An Rgb16 source has a store of its own, which stays; an empty bitmap has none.
  EXPECT_EQ(Spools().size(), c.emptyBitmap ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegBadWriteTest,
    ::testing::Values(BadWriteCase{"Quality0", 0, 0, false, false},
                      BadWriteCase{"Quality101", 101, 0, false, false},
                      BadWriteCase{"SmoothingMinus1", 75, -1, false, false},
                      BadWriteCase{"Smoothing101", 75, 101, false, false},
                      BadWriteCase{"EmptyBitmap", 75, 0, true, false},
                      BadWriteCase{"MissingFolder", 75, 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Quality and smoothing are each tried at both ends of their accepted range, the same bounds that
// JpegBadWriteTest steps just past.
TEST_F(JpegCodecTest, LimitsOfQualityAndSmoothingAreAccepted) {
  Bitmap bitmap;
  Fill(jpegstraight::MakePicture(kWidth, kHeight, 3, 6), &bitmap);
  JpegCodec codec;
  // Each pair gets its own target file, and each one must also decode straight.
  for (auto [quality, smoothing] : {std::pair{1, 0}, {100, 100}, {1, 100}, {100, 0}}) {
    const std::string path = PathIn("q" + std::to_string(quality) + "s" + std::to_string(smoothing));
    EXPECT_EQ(codec.Write(path.c_str(), &bitmap, quality, true, false, smoothing, nullptr), 1);
    Raster decoded;
    EXPECT_TRUE(jpegstraight::Decode(ReadFileBytes(path), &decoded));
  }
}

// Limits file size to 256 bytes while writing the 35x39 picture. Every row is still reported,
// Write returns 0, the old target keeps its content, the converted copy's store is removed, and
// the codec can write again.
TEST_F(JpegCodecTest, WriteErrorInsideLibjpegFailsAfterReportingAndLeavesNoStore) {
  Bitmap bitmap;
  MakeBitmap(Argb32, &bitmap);  // written through a converted copy
  const std::string target = PathIn("out.jpg");
  ASSERT_TRUE(WriteFileBytes(target, {'o', 'l', 'd'}));
  JpegCodec codec;
  // libjpeg's last flush of the file fails: its error comes back through the jump.
  int written = -1;
  // Only Write runs under the limit; the checks and the second Write below run without it.
  testsupport::WithFileSizeLimit(256, [&] {
    written = codec.Write(target.c_str(), &bitmap, 75, true, false, 0, Record);
  });
  EXPECT_EQ(written, 0);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (std::array<int, 4>{0, 100, kHeight - 1, 0}));
  EXPECT_EQ(Spools().size(), 1u) << "the converted copy is gone";
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'})) << "the old file stays";
  // Only out.jpg is in the folder, so nothing written before the failure is left beside it.
  EXPECT_EQ(testsupport::FolderEntries(TempDir()), std::vector<std::string>{"out.jpg"});
  // The codec is closed and can write again.
  EXPECT_EQ(codec.Write(target.c_str(), &bitmap, 75, true, false, 0, nullptr), 1);
}

}  // namespace
