#pragma once
// What a picture file says besides its pixels, carried from the source into the JPEG target: the
// EXIF block, the colour profile, the XMP packet, the pixel density, and from JPEG sources the
// segments kept exactly as they were (IPTC, comments, the rest of a long XMP). A reader fills it
// when its format holds any of these; the JPEG writer puts it where viewers look for it.
#include <cstddef>
#include <cstdint>

#include "engine/plain_buffer.h"

namespace engine {

// The most a JPEG target holds of each block. One segment carries 65,533 bytes: the EXIF block
// shares them with "Exif\0\0", the XMP packet with its namespace; a profile spreads over at most
// 255 segments of 65,519 bytes.
constexpr size_t kMaxExifBytes = 65533 - 6;
constexpr size_t kMaxXmpBytes = 65502;
constexpr size_t kMaxIccBytes = 255u * 65519u;

// As the JFIF header holds it.
struct PixelDensity {
  int unit = 0;  // 0 aspect ratio only, 1 dots per inch, 2 dots per centimetre
  int x = 0;     // 0: none known
  int y = 0;
};

class Metadata {
 public:
  Metadata() = default;
  Metadata(const Metadata&) = delete;
  Metadata& operator=(const Metadata&) = delete;

  // Each keeps a copy of the block, replacing the one kept before. A block that is empty or that
  // no JPEG file could hold is dropped whole (and the earlier one with it): 0.
  // EXIF: the TIFF structure, byte-order mark first, as it follows "Exif\0\0" in a JPEG file.
  int SetExif(const void* data, size_t size);
  int SetIcc(const void* data, size_t size);
  int SetXmp(const void* data, size_t size);
  // Segments of a JPEG source, one after another, each as in the file without its FF: the marker
  // code, two length bytes (big-endian, counting themselves) and the payload. Refused (0) unless
  // the records fill the bytes exactly.
  int SetSegments(const void* data, size_t size);
  // Kept only when the unit is 0, 1 or 2 and both values are in 1..65535; 0 otherwise.
  int SetDensity(int unit, int x, int y);
  void Clear();
  // Makes this a copy of other, block for block; 0 when a block could not be kept.
  int CopyFrom(const Metadata& other);

  const PlainBuffer& Exif() const { return exif_; }
  const PlainBuffer& Icc() const { return icc_; }
  const PlainBuffer& Xmp() const { return xmp_; }
  const PlainBuffer& Segments() const { return segments_; }
  const PixelDensity& Density() const { return density_; }

 private:
  PlainBuffer exif_;
  PlainBuffer icc_;
  PlainBuffer xmp_;
  PlainBuffer segments_;
  PixelDensity density_;
};

}  // namespace engine
