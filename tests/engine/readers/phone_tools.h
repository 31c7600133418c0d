#pragma once
// What the tests of the HEIF, WebP and JPEG XL readers share: the formats' own encoders and
// decoders run as programs, pictures compared sample by sample, and the turns of an EXIF
// orientation.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/status.h"
#include "sample_files.h"

namespace phonetest {

using Bytes = std::vector<uint8_t>;

// Whether every named program can be run.
bool HaveTools(const std::vector<std::string>& names);
// Runs a program (found on the path) with its arguments, its output dropped; true when it ends
// with status 0.
bool Run(const std::vector<std::string>& arguments);

// 8-bit pixels, rows top-down: R,G,B, or A,R,G,B as the engine's 32-bit bitmaps hold them.
struct Pixels {
  int width = 0, height = 0, channels = 3;
  std::vector<uint8_t> data;
  uint8_t At(int x, int y, int c) const {
    return data[(static_cast<size_t>(y) * width + x) * channels + c];
  }
  uint8_t& At(int x, int y, int c) {
    return data[(static_cast<size_t>(y) * width + x) * channels + c];
  }
};

// A bitmap's pixels: 24-bit as RGB, 32-bit as ARGB, 8-bit grey as RGB.
Pixels FromBitmap(const engine::Bitmap& bitmap);
// The colours of ARGB pixels (RGB pixels as they are), and whether every alpha is 255.
Pixels WithoutAlpha(const Pixels& pixels, bool* opaque);
// A file decoded with GraphicsMagick's coder for it (PNG: what the formats' own decoders write),
// RGB or ARGB; width 0 when it cannot be read.
Pixels DecodeFile(const std::string& path, bool alpha, const std::string& coder = "PNG");
// The picture's samples at 8 bits (rounded from deeper ones), RGB or ARGB.
Pixels Expected(const samples::PhonePicture& picture);
// Writes the picture as a PNG file (8 or 16 bits) for the encoders to read.
bool WritePicturePng(const std::string& path, const samples::PhonePicture& picture);
// The picture as a viewer shows a file with that EXIF orientation (1..8).
Pixels Oriented(const Pixels& stored, int orientation);

struct Difference {
  int largest = 0;
  double mean = 0;
};
// Sample by sample; colour samples under an alpha of 0 do not count. largest is 1000 when the
// sizes or layouts differ.
Difference Compare(const Pixels& a, const Pixels& b);

// Checks a JPEG file's pixels made from a halfClear picture: white where it was transparent
// (away from the edge, where JPEG's blocks mix the halves), its colours where it was opaque.
void ExpectClearHalfWhite(const Pixels& jpeg, const samples::PhonePicture& picture);

// A little-endian EXIF block (TIFF structure) naming a camera, with the orientation given.
Bytes ExifBlock(int orientation);
// The same block behind the 4-byte offset that HEIF items and JPEG XL boxes put before it.
Bytes ExifBox(int orientation);
// A small XMP packet with the title given.
std::string XmpPacket(const std::string& title);

// The Orientation field of an EXIF block; 0 when it has none.
int OrientationOf(const uint8_t* tiff, size_t size);

// Reads a file with the reader into bitmap; the status of the Open or the Read that failed.
template <typename Reader>
engine::Status ReadWith(const std::string& path, engine::Bitmap* bitmap) {
  Reader reader;
  if (reader.Open(path.c_str(), bitmap, nullptr) == 0) return reader.LastStatus();
  reader.Read();
  return reader.LastStatus();
}

}  // namespace phonetest
