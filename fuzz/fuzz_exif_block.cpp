// exiv2 behind the platform's EXIF blocks, on hostile input: the EXIF fields of a TIFF file, the
// EXIF block and XMP packet of a PNG file, and the input as an EXIF block merged into a TIFF file.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/exif_block.h"

namespace {

void Put(std::vector<uint8_t>* b, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A one-pixel grey TIFF file, little-endian, uncompressed.
std::vector<uint8_t> OnePixelTiff() {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint32_t entries[][3] = {{256, 3, 1}, {257, 3, 1},   {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                 {273, 4, 122}, {277, 3, 1}, {278, 3, 1}, {279, 4, 1}};
  Put(&b, 9, 2);
  for (const auto& e : entries) {
    Put(&b, e[0], 2);
    Put(&b, e[1], 2);
    Put(&b, 1, 4);
    Put(&b, e[2], 4);
  }
  Put(&b, 0, 4);     // no next directory
  b.push_back(128);  // the pixel, at 8 + 2 + 9 * 12 + 4 = 122
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzsupport::WriteInput(data, size);
  std::vector<uint8_t> block;
  std::string xmp;
  // As the callers do: TIFF files that libtiff opened, PNG files told by their signature.
  if (size >= 4 && (std::memcmp(data, "II*", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0)) {
    platform::TiffExifBlock(path.c_str(), 6, &block);
  }
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0) {
    platform::PngExifAndXmp(path.c_str(), &block, &xmp);
  }
  static const std::vector<uint8_t> tiff = OnePixelTiff();
  std::vector<uint8_t> merged = tiff;
  platform::AddExifToTiff(data, size, &merged);
  fuzzsupport::CheckNothingLeft();
  return 0;
}
