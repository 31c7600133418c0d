#pragma once
// A picture's metadata brought in line with what was done to its pixels on the way to the
// target, and its location taken out when the user asks.
#include <cstdint>
#include <vector>

#include "engine/metadata.h"

namespace engine {

class Bitmap;

struct PictureChanges {
  bool turned = false;          // turned upright from the orientation its EXIF block gave
  bool resized = false;         // made smaller than its file holds it
  bool removeLocation = false;  // every GPS field to go, from EXIF and XMP alike
};

// The orientation the EXIF block gives, 1..8; 1 when there is none.
int ExifOrientationOf(const Metadata& meta);

// The EXIF block and XMP packet of picture's metadata made true for it: its size where they
// give one, orientation 1 once turned, a thumbnail made anew from its pixels where the block
// holds one, and with removeLocation no GPS field left. A block or packet that cannot be
// rewritten stays as it was, unless the location was to go: then it goes whole, since what it
// holds cannot be told. The date taken, the camera and the colour profile are never touched.
void FitMetadata(const Bitmap& picture, const PictureChanges& changes, Metadata* meta);

// An EXIF thumbnail of the picture: at most longestSide pixels a side, baseline JPEG, colour
// composited onto white. Empty when it cannot be made.
std::vector<uint8_t> MakeThumbnail(const Bitmap& picture, int longestSide);

// The longest side of a thumbnail made anew: the 160 x 120 that EXIF recommends.
constexpr int kThumbnailSide = 160;

}  // namespace engine
