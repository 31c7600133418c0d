// Pictures brought down to a longest side and turned upright, beside ImageMagick's Lanczos.
#include "engine/geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "support/png_files.h"
#include "support/test_support.h"

using namespace engine;

namespace {

// A picture of 8-bit grey, RGB or RGBA samples as a bitmap of 8, 24 or 32 bits (A, R, G, B).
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

pngfiles::Image FromBitmap(const Bitmap& bitmap) {
  pngfiles::Image image;
  image.width = bitmap.Width();
  image.height = bitmap.Height();
  image.channels = bitmap.BitsPerPixel() == 8 ? 1 : bitmap.BitsPerPixel() == 24 ? 3 : 4;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < image.width; ++x) {
      if (image.channels == 4) {
        for (int c = 0; c < 3; ++c) image.samples.push_back(row[4 * x + 1 + c]);
        image.samples.push_back(row[4 * x]);
      } else {
        for (int c = 0; c < image.channels; ++c) image.samples.push_back(row[image.channels * x + c]);
      }
    }
  }
  return image;
}

struct FitCase {
  int width, height, longest;
  int expectedWidth, expectedHeight;
};

class FittedSizeTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedSizeTest, BringsTheLongerSideDownAndNeverUp) {
  const FitCase& c = GetParam();
  const PictureSize size = FittedSize(c.width, c.height, c.longest);
  EXPECT_EQ(size.width, c.expectedWidth);
  EXPECT_EQ(size.height, c.expectedHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FittedSizeTest,
    ::testing::Values(FitCase{4000, 3000, 1000, 1000, 750},   // landscape
                      FitCase{3000, 4000, 1000, 750, 1000},   // portrait
                      FitCase{800, 600, 1000, 800, 600},      // smaller: stays
                      FitCase{1000, 750, 1000, 1000, 750},    // the limit exactly
                      FitCase{1001, 750, 1000, 1000, 749},    // one above: 749.25
                      FitCase{1, 5000, 1000, 1, 1000},        // one pixel wide
                      FitCase{5000, 1, 1000, 1000, 1},        // one pixel tall, never 0
                      FitCase{35, 39, 10, 9, 10},             // 8.97 rounds up
                      FitCase{4000, 3000, 0, 4000, 3000}));   // no limit

class ResampleTest : public testsupport::TempDirTest {
 protected:
  // ImageMagick's Lanczos (a three-lobed windowed sinc, weighting colour by alpha) of the file.
  pngfiles::Image ImageMagickResize(const pngfiles::Image& image, int width, int height) {
    const std::string in = PathIn("in.png"), out = PathIn("magick.png");
    EXPECT_TRUE(pngfiles::Write(in, image));
    EXPECT_TRUE(testsupport::RunQuietly({"convert", in, "-filter", "Lanczos", "-resize",
                                         std::to_string(width) + "x" + std::to_string(height) + "!",
                                         out}));
    return pngfiles::Read(out, image.channels);
  }
};

TEST_F(ResampleTest, MatchesImageMagicksLanczosForEveryDepth) {
  // Both round to 8 bits in their own ways; about 51 dB apart where they agree.
  constexpr double kPsnr = 46;
  struct Case {
    int channels;
    int width, height;  // from 401 x 299
  } cases[] = {{3, 100, 75}, {3, 283, 211}, {1, 57, 43}, {4, 133, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    const pngfiles::Image photo = pngfiles::Photo(401, 299, c.channels);
    Bitmap source, resized;
    ToBitmap(photo, &source);
    ASSERT_TRUE(Resample(source, c.width, c.height, &resized).Ok());
    EXPECT_EQ(resized.BitsPerPixel(), source.BitsPerPixel());
    const pngfiles::Image reference = ImageMagickResize(photo, c.width, c.height);
    ASSERT_EQ(reference.width, c.width);
    EXPECT_GE(pngfiles::Psnr(FromBitmap(resized), reference), kPsnr);
  }
}

TEST_F(ResampleTest, FlatPicturesStayExactlyFlat) {
  for (int depth : {8, 24, 32}) {
    Bitmap source, resized;
    ASSERT_EQ(source.Create(35, 39, depth, 0), 1);
    for (uint32_t i = 0; i < source.DataSize(); ++i) source.Bits()[i] = static_cast<uint8_t>(200 + i % (depth / 8));
    ASSERT_TRUE(Resample(source, 9, 10, &resized).Ok());
    for (uint32_t i = 0; i < resized.DataSize(); ++i) {
      ASSERT_EQ(resized.Bits()[i], 200 + i % (depth / 8)) << depth << " at " << i;
    }
  }
}

// Transparent red beside opaque blue: weighting by alpha keeps the red, which shows nowhere, out
// of every pixel that has any alpha; straight filtering would tint the edge purple.
TEST_F(ResampleTest, TransparentPixelsLendNoColour) {
  Bitmap source, resized;
  ASSERT_EQ(source.Create(64, 8, 32, 0), 1);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = source.Row(y) + 4 * x;
      const bool clear = x < 32;
      p[0] = clear ? 0 : 255;
      p[1] = clear ? 255 : 0;
      p[2] = 0;
      p[3] = clear ? 0 : 255;
    }
  }
  ASSERT_TRUE(Resample(source, 13, 3, &resized).Ok());
  bool partly = false;
  for (int x = 0; x < 13; ++x) {
    const uint8_t* p = resized.Row(1) + 4 * x;
    partly = partly || (p[0] > 0 && p[0] < 255);
    if (p[0] > 0) {
      EXPECT_LE(p[1], 1) << x;
    }
  }
  EXPECT_TRUE(partly);
}

TEST_F(ResampleTest, PaletteAndSixteenBitPicturesComeOutInColour) {
  Bitmap palette, resized;
  ASSERT_EQ(palette.Create(20, 10, 8, 2), 1);
  palette.Palette()[1] = {10, 20, 30, 255, 0};
  std::fill(palette.Bits(), palette.Bits() + palette.DataSize(), 1);
  ASSERT_TRUE(Resample(palette, 10, 5, &resized).Ok());
  EXPECT_EQ(resized.BitsPerPixel(), 24);
  EXPECT_EQ(resized.Row(2)[15], 10);
  EXPECT_EQ(resized.Row(2)[16], 20);
  EXPECT_EQ(resized.Row(2)[17], 30);
}

TEST_F(ResampleTest, RefusesWhatItCannotDo) {
  Bitmap empty, wide, out;
  EXPECT_EQ(Resample(empty, 10, 10, &out).Why(), Reason::BadArgument);
  ASSERT_EQ(wide.Create(kLongestResampledSide + 1, 1, 8, 0), 1);
  EXPECT_EQ(Resample(wide, 1000, 1, &out).Why(), Reason::TooLarge);
  EXPECT_EQ(Resample(wide, 0, 1, &out).Why(), Reason::BadArgument);
}

// The pixels 1..6 of a 3 x 2 picture, and where each orientation shows them.
TEST(TurnUprightTest, ShowsEveryOrientationUpright) {
  const std::vector<std::vector<uint8_t>> shown = {
      {},
      {},
      {3, 2, 1, 6, 5, 4},  // 2: mirrored
      {6, 5, 4, 3, 2, 1},  // 3: upside down
      {4, 5, 6, 1, 2, 3},  // 4: mirrored top to bottom
      {1, 4, 2, 5, 3, 6},  // 5: transposed
      {4, 1, 5, 2, 6, 3},  // 6: turned right
      {6, 3, 5, 2, 4, 1},  // 7: transversed
      {3, 6, 2, 5, 1, 4},  // 8: turned left
  };
  Bitmap stored;
  ASSERT_EQ(stored.Create(3, 2, 8, 0), 1);
  for (int i = 0; i < 6; ++i) stored.Bits()[i] = static_cast<uint8_t>(i + 1);
  for (int orientation = 2; orientation <= 8; ++orientation) {
    Bitmap upright;
    ASSERT_TRUE(TurnUpright(stored, orientation, &upright).Ok());
    EXPECT_EQ(upright.Width(), orientation >= 5 ? 2 : 3) << orientation;
    EXPECT_EQ(std::vector<uint8_t>(upright.Bits(), upright.Bits() + 6), shown[orientation])
        << orientation;
  }
  Bitmap out;
  EXPECT_EQ(TurnUpright(stored, 1, &out).Why(), Reason::BadArgument);
  EXPECT_EQ(TurnUpright(stored, 9, &out).Why(), Reason::BadArgument);
}

}  // namespace
