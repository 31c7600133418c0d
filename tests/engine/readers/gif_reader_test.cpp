#include "engine/readers/gif_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/corpus_expectations.h"
#include "engine/jpeg_straight.h"
#include "magick_reference.h"
#include "reader_test_support.h"
#include "sample_files.h"

using namespace engine;
using namespace samples;

namespace {

using readertest::Rgba;
using readertest::RgbaAt;

class GifReaderTest : public readertest::ReaderTest {
 protected:
  std::string Write(const GifFixture& fixture, const std::string& name = "picture.gif") {
    const std::string path = PathIn("in-" + name);
    EXPECT_TRUE(WriteGif(path, fixture));
    return path;
  }
  int OpenAndRead(const std::string& path) {
    if (reader_.Open(path.c_str(), &bitmap_, nullptr) != 1) return 0;
    return reader_.Read();
  }
  GifReader reader_;
  Bitmap bitmap_;
};

// ---------------------------------------------------------------------------------------------
// Files written with giflib: each pixel is the colour its index names, on the screen where the
// frame stands; GraphicsMagick decodes the frame to the same colours.

struct FixtureCase {
  const char* name;
  GifFixture fixture;
  int depth;  // 8: the frame's palette; 32: alpha around or inside the frame
};
void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.name; }

GifFixture Fixture(void (*change)(GifFixture*)) {
  GifFixture fixture;
  change(&fixture);
  return fixture;
}

const FixtureCase kFixtureCases[] = {
    {"WholeScreen", GifFixture{}, 8},
    {"Interlaced", Fixture([](GifFixture* f) { f->frames[0].interlaced = true; }), 8},
    {"FourColours", Fixture([](GifFixture* f) { f->colours = 4; }), 8},
    {"FrameColours", Fixture([](GifFixture* f) { f->frames[0].ownColours = true; }), 8},
    {"TransparentIndex", Fixture([](GifFixture* f) { f->frames[0].transparent = 3; }), 32},
    {"FrameOnALargerScreen",
     Fixture([](GifFixture* f) { f->screenWidth = 50, f->screenHeight = 61, f->frames[0].left = 7, f->frames[0].top = 9; }),
     32},
    {"FramePastTheScreen",
     Fixture([](GifFixture* f) { f->screenWidth = 20, f->screenHeight = 10, f->frames[0].left = 5, f->frames[0].top = 6; }),
     32},
    {"FirstOfTwoFrames",
     Fixture([](GifFixture* f) {
       GifFrame second;
       second.width = 10, second.height = 11, second.transparent = 0, second.interlaced = true;
       f->frames.push_back(second);
     }),
     8},
};

class GifFixtureTest : public GifReaderTest, public testing::WithParamInterface<FixtureCase> {};

TEST_P(GifFixtureTest, EveryPixelIsItsIndexColourOnTheScreen) {
  const FixtureCase& c = GetParam();
  const GifFrame& frame = c.fixture.frames[0];
  const std::string path = Write(c.fixture);
  ASSERT_EQ(OpenAndRead(path), 1);
  const int width = std::max(c.fixture.screenWidth, frame.left + frame.width);
  const int height = std::max(c.fixture.screenHeight, frame.top + frame.height);
  ASSERT_EQ(bitmap_.Width(), width);
  ASSERT_EQ(bitmap_.Height(), height);
  ASSERT_EQ(bitmap_.BitsPerPixel(), c.depth);
  if (c.depth == 8) {
    EXPECT_EQ(bitmap_.PaletteCount(), c.fixture.colours);
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int fx = x - frame.left, fy = y - frame.top;
      const Rgba p = RgbaAt(bitmap_, x, y);
      if (fx < 0 || fy < 0 || fx >= frame.width || fy >= frame.height) {
        ASSERT_EQ(p.a, 0) << "screen outside the frame at " << x << "," << y;
        continue;
      }
      const int index = GifIndexOf(c.fixture, fx, fy, 0);
      const GifColorType colour = GifColour(index, frame.ownColours ? 1 : 0);
      ASSERT_EQ(p.a, index == frame.transparent ? 0 : 255) << x << "," << y;
      ASSERT_TRUE(p.r == colour.Red && p.g == colour.Green && p.b == colour.Blue) << x << "," << y;
    }
  }

  // GraphicsMagick gives the frame alone, placed where it stands.
  const readertest::Decoded expected = readertest::DecodeWithMagick("GIF", path, {true, {}});
  ASSERT_TRUE(expected.ok);
  ASSERT_EQ(expected.width, frame.width);
  ASSERT_EQ(expected.height, frame.height);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const uint8_t* e = &expected.rgb[(static_cast<size_t>(y) * frame.width + x) * 4];
      const Rgba p = RgbaAt(bitmap_, frame.left + x, frame.top + y);
      ASSERT_EQ(p.a == 0, e[3] == 0) << x << "," << y;
      if (p.a != 0) {
        ASSERT_TRUE(p.r == e[0] && p.g == e[1] && p.b == e[2]) << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GifFixtureTest, testing::ValuesIn(kFixtureCases),
                         [](const testing::TestParamInfo<FixtureCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Files written by ImageMagick and GraphicsMagick at test time, from a picture with a
// transparent corner, read exactly as GraphicsMagick reads them.

TEST_F(GifReaderTest, FilesOfImageMagickAndGraphicsMagickMatchAnIndependentDecoder) {
  SKIP_WITHOUT_PROGRAM("convert");
  SKIP_WITHOUT_PROGRAM("gm");
  PngFixture source;
  source.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  const std::string png = PathIn("in-source.png");
  ASSERT_TRUE(WritePng(png, source));
  struct Made {
    const char* name;
    std::vector<std::string> command;
  };
  const std::vector<Made> made = {
      {"im.gif", {"convert", png, "-colors", "64", PathIn("in-im.gif")}},
      {"im-interlaced.gif", {"convert", png, "-colors", "200", "-interlace", "GIF", PathIn("in-im-interlaced.gif")}},
      {"gm.gif", {"gm", "convert", png, PathIn("in-gm.gif")}},
      {"gm-interlaced.gif", {"gm", "convert", png, "-interlace", "Line", PathIn("in-gm-interlaced.gif")}},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(readertest::RunProgram(m.command), 0);
    const std::string path = PathIn(std::string("in-") + m.name);
    ASSERT_EQ(OpenAndRead(path), 1);
    const readertest::Decoded expected = readertest::DecodeWithMagick("GIF", path, {true, {}});
    ASSERT_TRUE(expected.ok);
    // Tolerance 0: both take the colours from the same table.
    EXPECT_EQ(readertest::LargestDifference(bitmap_, expected, true), 0);
    int transparent = 0;
    for (int y = 0; y < expected.height; ++y) {
      for (int x = 0; x < expected.width; ++x) {
        const bool clear = expected.rgb[(static_cast<size_t>(y) * expected.width + x) * 4 + 3] == 0;
        transparent += clear;
        ASSERT_EQ(RgbaAt(bitmap_, x, y).a == 0, clear) << x << "," << y;
      }
    }
    EXPECT_GT(transparent, 0) << "the source's transparent pixels";
  }
}

// Through the whole command: what is transparent comes out white, the rest keeps its colour.
TEST_F(GifReaderTest, TransparentPixelsComeOutWhite) {
  GifFixture fixture;
  fixture.colours = 2;
  fixture.blocks = 16;  // squares as large as JPEG's blocks of colour
  fixture.frames[0].transparent = 1;
  const std::string path = Write(fixture);
  const std::string target = PathIn("in-out.jpg");
  ASSERT_EQ(ConvertToJpeg(path.c_str(), target.c_str(), false, 100, true, 0), Success);
  jpegstraight::Raster written;
  ASSERT_TRUE(jpegstraight::Decode(testsupport::ReadFileBytes(target), &written));
  ASSERT_EQ(written.width, kWidth);
  ASSERT_EQ(written.components, 3);
  // JPEG's loss blurs the edges between the squares; inside them each keeps its colour within
  // 8 levels.
  const GifColorType opaque = GifColour(0);
  int checked = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (x % 16 < 3 || x % 16 > 12 || y % 16 < 3 || y % 16 > 12) continue;
      const uint8_t* p = &written.samples[(static_cast<size_t>(y) * kWidth + x) * 3];
      const bool clear = GifIndexOf(fixture, x, y, 0) == 1;
      EXPECT_NEAR(p[0], clear ? 255 : opaque.Red, 8) << x << "," << y;
      EXPECT_NEAR(p[1], clear ? 255 : opaque.Green, 8) << x << "," << y;
      EXPECT_NEAR(p[2], clear ? 255 : opaque.Blue, 8) << x << "," << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 200);
}

// ---------------------------------------------------------------------------------------------
// Claims backed by data: a frame cannot hold more than 2731 pixels for each byte of its file,
// since no LZW code stands for more than 4096 indexes; a screen around it may add a megapixel.
// At the bound the picture is made (and the missing data then fails the read); one byte short
// of it, the read fails before the picture is made.

std::vector<uint8_t> HeaderOnly(int screenWidth, int screenHeight, int frameWidth, int frameHeight,
                                size_t size) {
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&b](int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(screenWidth);
  put16(screenHeight);
  b.insert(b.end(), {0x80, 0, 0});  // a global table of 2 colours
  b.insert(b.end(), {0, 0, 0, 255, 255, 255});
  b.push_back(0x2C);  // the frame
  put16(0);
  put16(0);
  put16(frameWidth);
  put16(frameHeight);
  b.push_back(0);
  b.push_back(2);  // code size, then no data that decodes
  if (size > b.size()) b.resize(size, 0x01);
  return b;
}

TEST_F(GifReaderTest, ClaimsMustBeBackedByTheFile) {
  struct Case {
    const char* name;
    int screenWidth, screenHeight, frameWidth, frameHeight;
    size_t bytesNeeded;
  };
  const Case cases[] = {
      {"Frame", 2731, 100, 2731, 100, 100},
      // 2^20 pixels of screen are free: 2048 x 600 = 2^20 + 2731 x 66 - 22.
      {"ScreenAroundAFrame", 2048, 600, 1, 1, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t size : {c.bytesNeeded, c.bytesNeeded - 1}) {
      const std::string path =
          Input("claim.gif", HeaderOnly(c.screenWidth, c.screenHeight, c.frameWidth, c.frameHeight, size));
      Bitmap bitmap;
      ASSERT_EQ(reader_.Open(path.c_str(), &bitmap, nullptr), 1) << size << " bytes";
      EXPECT_EQ(reader_.Read(), 0);
      EXPECT_EQ(reader_.LastStatus().Why(), Reason::Damaged);
      EXPECT_EQ(bitmap.Width(), size == c.bytesNeeded ? c.screenWidth : 0)
          << size << " bytes: the picture is made only for a claim the file can back";
    }
  }
}

TEST_F(GifReaderTest, AScreenAboveThePixelLimitIsRefusedAtOpen) {
  Bitmap bitmap;
  bitmap.SetPixelLimit(2731 * 100);
  const std::string at = Input("at.gif", HeaderOnly(2731, 100, 1, 1, 64));
  EXPECT_EQ(reader_.Open(at.c_str(), &bitmap, nullptr), 1);
  reader_.Close();
  const std::string above = Input("above.gif", HeaderOnly(2731, 101, 1, 1, 64));
  EXPECT_EQ(reader_.Open(above.c_str(), &bitmap, nullptr), 0);
  EXPECT_EQ(reader_.LastStatus().Why(), Reason::TooLarge);
}

TEST_F(GifReaderTest, FilesWithoutAFrameOrColoursAreRefusedAsDamaged) {
  std::vector<uint8_t> noFrame = HeaderOnly(10, 10, 1, 1, 0);
  noFrame.resize(19);
  noFrame.push_back(0x3B);  // the trailer straight after the colours
  std::vector<uint8_t> noColours = HeaderOnly(10, 10, 1, 1, 40);
  noColours[10] = 0;  // no global table, and the frame has none of its own
  noColours.erase(noColours.begin() + 13, noColours.begin() + 19);
  for (const auto& [name, bytes] : {std::pair{"no-frame", noFrame}, {"no-colours", noColours}}) {
    SCOPED_TRACE(name);
    const std::string path = Input(name, bytes);
    EXPECT_EQ(reader_.Open(path.c_str(), &bitmap_, nullptr), 0);
    EXPECT_EQ(reader_.LastStatus().Why(), Reason::Damaged);
  }
}

// ---------------------------------------------------------------------------------------------
// The corpus files the GIF reader decodes, against GraphicsMagick's decoding of the first frame.

TEST_F(GifReaderTest, CorpusPicturesMatchAnIndependentDecoder) {
  SKIP_WITHOUT_CORPUS();
  const std::string root = testsupport::CorpusDir() + "/";
  int compared = 0;
  for (const corpus::Expectation& e : corpus::ClaimedBy("gif")) {
    if (!e.decodes) continue;
    SCOPED_TRACE(e.path);
    Bitmap bitmap;
    ASSERT_EQ(reader_.Open((root + e.path).c_str(), &bitmap, nullptr), 1);
    ASSERT_EQ(reader_.Read(), 1);
    const readertest::Decoded expected = readertest::DecodeWithMagick("GIF", root + e.path, {true, {}});
    ASSERT_TRUE(expected.ok);
    EXPECT_EQ(readertest::LargestDifference(bitmap, expected, true), 0);
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
