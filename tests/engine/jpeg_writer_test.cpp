// The JPEG writer: bytes as libjpeg encodes them straight, its settings, its reports, and targets
// that cannot be written.
#include "engine/jpeg_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "engine/bitmap.h"
#include "jpeg_straight.h"
#include "jpeg_test_support.h"
#include "support/test_support.h"

using namespace engine;
using namespace jpegtest;

namespace {

// ---------------------------------------------------------------------------------------------
// Writing

enum Kind { Grey8, Palette8, Rgb16, Rgb24, Argb32 };
// Indexed by Kind to build the test names below, so its order must stay that of the enum.
const char* const kKindNames[] = {"Grey8", "Palette8", "Rgb16", "Rgb24", "Argb32"};

// A bitmap of the kind with varied pixels, and the red, green, blue it stands for, worked out
// here from the pixel layouts rather than by the engine's own conversion.
Raster MakeBitmap(Kind kind, Bitmap* bitmap) {
  // Bits per pixel: 8 for Grey8 and Palette8, which come first in the enum so the <= test covers
  // both, then 16, 24 and 32.
  const int depth = kind <= Palette8 ? 8 : kind == Rgb16 ? 16 : kind == Rgb24 ? 24 : 32;
  // Only the palette kind asks for seven colours. The palette loop and the modulo below both rely
  // on that count.
  EXPECT_EQ(bitmap->Create(kWidth, kHeight, depth, kind == Palette8 ? 7 : 0), 1);
  // The seed 77 + kind gives each kind its own noise. The copy fills width * height * depth / 8
  // packed bytes, the same layout the pixel loop below reads at i * depth / 8.
  const Raster noise = jpegstraight::MakePicture(kWidth, kHeight, depth / 8, 77 + kind);
  std::copy(noise.samples.begin(), noise.samples.end(), bitmap->Bits());
  if (kind == Palette8) {
    for (int i = 0; i < 7; ++i) {
      // Seven spread-out colours; entry 6, for example, is 222, 64, 210.
      bitmap->Palette()[i] = {static_cast<uint8_t>(37 * i), static_cast<uint8_t>(250 - 31 * i),
                              static_cast<uint8_t>(90 + 20 * i), 0, 0};
    }
    // Noise bytes become indices 0 to 6, so every pixel names one of the seven entries set above.
    for (uint32_t i = 0; i < bitmap->DataSize(); ++i) bitmap->Bits()[i] %= 7;
  }
  if (kind == Rgb16) {
    // Bit 0 of each little-endian word lies in its first byte and feeds no colour in the decoding
    // below. Clearing it leaves no bit in the bitmap that the expected colours ignore.
    for (uint32_t i = 0; i < bitmap->DataSize(); i += 2) bitmap->Bits()[i] &= 0xFE;
  }
  Raster rgb{kWidth, kHeight, 3, {}};
  for (int i = 0; i < kWidth * kHeight; ++i) {
    // Pixel i starts i * depth / 8 bytes in; for Rgb24, pixel 2 starts at byte 6.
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
        const int w = p[0] | p[1] << 8;
        // Red comes from bits 11 to 15, green from 6 to 10 and blue from 1 to 5, each moved to the
        // top of its byte. The word 0xFFFE gives 248, 248, 248, and 0x0002 gives blue 8 alone.
        r = (w >> 8) & 0xF8, g = (w >> 3) & 0xF8, b = (w << 2) & 0xF8;
        break;
      }
      case Rgb24: r = p[0], g = p[1], b = p[2]; break;
      // Byte 0 of each 32-bit pixel is skipped; red, green and blue are bytes 1 to 3.
      case Argb32: r = p[1], g = p[2], b = p[3]; break;
    }
    rgb.samples.insert(rgb.samples.end(),
                       {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
  }
  return rgb;
}

// Grey is (306 r + 601 g + 117 b) >> 10. The weights add up to 1024, so white stays 255. The
// byte-for-byte check below needs the writer to turn colour into grey the same way.
Raster GreyOf(const Raster& rgb) {
  Raster grey{rgb.width, rgb.height, 1, {}};
  for (size_t i = 0; i < rgb.samples.size(); i += 3) {
    grey.samples.push_back(static_cast<uint8_t>(
        (306 * rgb.samples[i] + 601 * rgb.samples[i + 1] + 117 * rgb.samples[i + 2]) >> 10));
  }
  return grey;
}

class JpegWriteTest : public JpegTest,
                      public ::testing::WithParamInterface<std::tuple<Kind, bool>> {};

// Each kind is written in colour and in grey with kBatch's quality, optimisation and smoothing.
// The file must equal libjpeg's own encode of the colours MakeBitmap worked out, or of their grey.
TEST_P(JpegWriteTest, BytesAreThoseOfAStraightEncodeOfTheColours) {
  const Kind kind = std::get<0>(GetParam());
  const bool colour = std::get<1>(GetParam());
  Bitmap bitmap;
  const Raster rgb = MakeBitmap(kind, &bitmap);
  const std::string path = PathIn("out.jpg");
  JpegWriter writer;
  ASSERT_EQ(writer.Write(path.c_str(), &bitmap, 75, colour, true, 0, nullptr), 1);
  EXPECT_EQ(ReadFileBytes(path), jpegstraight::Encode(colour ? rgb : GreyOf(rgb), kBatch));
  EXPECT_EQ(Spools().size(), 1u) << "only the source's store is left";
}

// Five kinds by two modes give ten cases, named like Rgb16ToGrey or Palette8ToColour.
INSTANTIATE_TEST_SUITE_P(
    KindsAndModes, JpegWriteTest,
    ::testing::Combine(::testing::Values(Grey8, Palette8, Rgb16, Rgb24, Argb32),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(kKindNames[std::get<0>(info.param)]) +
             (std::get<1>(info.param) ? "ToColour" : "ToGrey");
    });

class JpegSettingsTest : public JpegTest, public ::testing::WithParamInterface<Settings> {};

// Each setting must reach libjpeg unchanged: the writer's file and a straight encode with the same
// Settings must be identical.
TEST_P(JpegSettingsTest, ReachLibjpeg) {
  const Settings& s = GetParam();
  const Raster picture = jpegstraight::MakePicture(kWidth, kHeight, 3, 3);
  Bitmap bitmap;
  Fill(picture, &bitmap);
  const std::string path = PathIn("out.jpg");
  JpegWriter writer;
  ASSERT_EQ(writer.Write(path.c_str(), &bitmap, s.quality, true, s.optimize, s.smoothing, nullptr), 1);
  EXPECT_EQ(ReadFileBytes(path), jpegstraight::Encode(picture, s));
}

// Covers both ends of quality (1 and 100), smoothing at 0, 37 and 100, and optimisation on and
// off.
INSTANTIATE_TEST_SUITE_P(Values, JpegSettingsTest,
                         ::testing::Values(Settings{1, false, 0, false}, Settings{100, true, 100, false},
                                           Settings{50, false, 37, false}, Settings{75, true, 0, false}),
                         [](const auto& info) {
                           // Gives names such as Quality100OptimisedSmoothing100 or
                           // Quality1Smoothing0.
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
  // A DHT payload may hold several tables back to back. Each is one class-and-id byte, sixteen
  // code counts, then as many symbols as the counts add up to. The standard luminance DC table
  // sums to 12, so the next table starts 29 bytes on.
  std::vector<std::vector<uint8_t>> tables;
  for (const auto& segment : jpegstraight::HeaderSegments(bytes)) {
    if (segment.marker != 0xC4) continue;
    size_t at = 0;
    // Stops once fewer than 17 bytes remain, so a short tail is never read as counts.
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

// SOF markers are 0xC0 to 0xCF, less 0xC4 (DHT), 0xC8 and 0xCC (DAC), which share the range but
// start no frame.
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

// Writes one picture twice at quality 75 in colour, once with optimised Huffman tables and once
// without.
TEST_F(JpegTest, BatchSettingsGiveBaselineJfifWithOptimisedTables) {
  Bitmap bitmap;
  Fill(jpegstraight::MakePicture(kWidth, kHeight, 3, 4), &bitmap);
  JpegWriter writer;
  const std::string optimised = PathIn("optimised.jpg"), standard = PathIn("standard.jpg");
  ASSERT_EQ(writer.Write(optimised.c_str(), &bitmap, 75, true, true, 0, nullptr), 1);
  ASSERT_EQ(writer.Write(standard.c_str(), &bitmap, 75, true, false, 0, nullptr), 1);

  const auto bytes = ReadFileBytes(optimised);
  const auto segments = jpegstraight::HeaderSegments(bytes);
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments[0].marker, 0xE0);
  EXPECT_EQ(std::string(segments[0].payload.begin(), segments[0].payload.begin() + 5),
            std::string("JFIF\0", 5));
  EXPECT_EQ(FrameMarkers(bytes), std::vector<int>{0xC0});  // baseline, three components
  for (const auto& s : segments) {
    if (s.marker == 0xC0) {
      // Byte 5 of an SOF payload, after precision, height and width, counts the components.
      EXPECT_EQ(s.payload[5], 3);
    }
  }
  const auto tables = HuffmanCounts(bytes);
  ASSERT_EQ(tables.size(), 4u);
  for (const auto& counts : tables) {
    // Every optimised table must differ from all four standard ones, not merely from its own
    // counterpart.
    for (const auto& known : kStandardCounts) EXPECT_NE(counts, known);
  }
  // Without optimisation the same picture carries the standard tables: the check can tell.
  EXPECT_EQ(HuffmanCounts(ReadFileBytes(standard)), kStandardCounts);
}

// One refused call: quality or smoothing out of range, an empty bitmap, or a target inside a
// folder that does not exist.
struct BadWriteCase {
  const char* name;
  int quality, smoothing;
  bool emptyBitmap, missingFolder;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const BadWriteCase& c, std::ostream* os) { *os << c.name; }

class JpegBadWriteTest : public JpegTest, public ::testing::WithParamInterface<BadWriteCase> {};

TEST_P(JpegBadWriteTest, FailsWithoutCreatingTheTarget) {
  const BadWriteCase& c = GetParam();
  Bitmap bitmap;
  if (!c.emptyBitmap) MakeBitmap(Rgb16, &bitmap);  // would need a converted copy
  const std::string path = c.missingFolder ? PathIn("no/such/folder/out.jpg") : PathIn("out.jpg");
  JpegWriter writer;
  // Record is passed so that any report made before the refusal would show up in reports.
  EXPECT_EQ(writer.Write(path.c_str(), &bitmap, c.quality, true, true, c.smoothing, Record), 0);
  EXPECT_FALSE(Exists(path));
  // No part of the missing folder may have been created along the way.
  EXPECT_FALSE(Exists(PathIn("no")));
  EXPECT_TRUE(reports.empty()) << "no callback was kept yet";
  // An empty bitmap has no store of its own to count; every other case must leave exactly the
  // source's one.
  EXPECT_EQ(Spools().size(), c.emptyBitmap ? 0u : 1u);
}

// Quality 0 and 101, and smoothing -1 and 101, lie one step outside the ranges 1 to 100 and 0 to
// 100 that LimitsOfQualityAndSmoothingAreAccepted tries.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegBadWriteTest,
    ::testing::Values(BadWriteCase{"Quality0", 0, 0, false, false},
                      BadWriteCase{"Quality101", 101, 0, false, false},
                      BadWriteCase{"SmoothingMinus1", 75, -1, false, false},
                      BadWriteCase{"Smoothing101", 75, 101, false, false},
                      BadWriteCase{"EmptyBitmap", 75, 0, true, false},
                      BadWriteCase{"MissingFolder", 75, 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JpegTest, LimitsOfQualityAndSmoothingAreAccepted) {
  Bitmap bitmap;
  Fill(jpegstraight::MakePicture(kWidth, kHeight, 3, 6), &bitmap);
  JpegWriter writer;
  // The four corners of the accepted ranges, each written to its own file, such as q1s100.
  for (auto [quality, smoothing] : {std::pair{1, 0}, {100, 100}, {1, 100}, {100, 0}}) {
    const std::string path = PathIn("q" + std::to_string(quality) + "s" + std::to_string(smoothing));
    EXPECT_EQ(writer.Write(path.c_str(), &bitmap, quality, true, false, smoothing, nullptr), 1);
    Raster decoded;
    // Being accepted is not enough: each file must also decode.
    EXPECT_TRUE(jpegstraight::Decode(ReadFileBytes(path), &decoded));
  }
}

// Uses a 32-bit source and a target that already holds three bytes, and writes under a 256-byte
// file size limit.
TEST_F(JpegTest, WriteErrorInsideLibjpegFailsAfterReportingAndLeavesNoStore) {
  Bitmap bitmap;
  MakeBitmap(Argb32, &bitmap);  // written through a converted copy
  const std::string target = PathIn("out.jpg");
  ASSERT_TRUE(WriteFileBytes(target, {'o', 'l', 'd'}));
  JpegWriter writer;
  // libjpeg's last flush of the file fails: its error comes back through the jump.
  int written = -1;
  testsupport::WithFileSizeLimit(256, [&] {
    written = writer.Write(target.c_str(), &bitmap, 75, true, false, 0, Record);
  });
  EXPECT_EQ(written, 0);
  ASSERT_FALSE(reports.empty());
  // Progress reached phase 0, 100 percent and the last row (38 for a height of 39) before the
  // write failed, so every row was reported before the final flush.
  EXPECT_EQ(reports.back(), (std::array<int, 4>{0, 100, kHeight - 1, 0}));
  EXPECT_EQ(Spools().size(), 1u) << "the converted copy is gone";
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'})) << "the old file stays";
  // Nothing but the untouched target is left in the folder.
  EXPECT_EQ(testsupport::FolderEntries(TempDir()), std::vector<std::string>{"out.jpg"});
  // The writer is closed and can write again.
  EXPECT_EQ(writer.Write(target.c_str(), &bitmap, 75, true, false, 0, nullptr), 1);
}

}  // namespace
