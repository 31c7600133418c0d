#pragma once
// A picture made smaller to a longest side, and a picture turned as its EXIF orientation says.
#include "engine/status.h"

namespace engine {

class Bitmap;

struct PictureSize {
  int width = 0;
  int height = 0;
};

// The size of a width x height picture brought down so that its longer side is longestSide,
// the aspect ratio kept (the shorter side rounded to the nearest pixel, at least 1). A picture
// that fits already, and any picture when longestSide is 0 or less, keeps its size: never larger.
PictureSize FittedSize(int width, int height, int longestSide);

// The longest side Resample takes: its filter weights cost a few bytes per source pixel of a
// row, and no real picture is anywhere near so wide or tall.
constexpr int kLongestResampledSide = 1 << 20;

// destination = source at width x height through a Lanczos-3 filter, stretched by the scale when
// it reduces, so that no detail finer than the new pixels aliases. Colours of 32-bit pictures are
// filtered weighted by their alpha (premultiplied), so transparent pixels lend no colour to their
// neighbours. 8-bit grey, 24-bit and 32-bit pictures keep their depth; palette and 16-bit pictures
// come out as 24-bit. The metadata stays with the source. TooLarge beyond kLongestResampledSide,
// NoTemporaryRoom or TooManyOpenFiles when there is no store.
Status Resample(const Bitmap& source, int width, int height, Bitmap* destination);

// destination = source turned as EXIF orientation 2..8 says, so that it shows upright with
// orientation 1; 5 to 8 swap width and height. Depth and palette kept; the metadata stays with
// the source. BadArgument for an orientation outside 2..8.
Status TurnUpright(const Bitmap& source, int orientation, Bitmap* destination);

}  // namespace engine
