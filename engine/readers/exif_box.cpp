/*
 * Finds the TIFF structure inside a HEIF or JPEG XL EXIF box, and reads or rewrites the
 * Orientation field of its first directory. TiffBytes reads and writes values in the byte order
 * the TIFF header names. OrientationEntry locates the field for both the read path and the write
 * path, and checks every offset against the block size. KeepExifBox copies the structure, marks
 * the copy upright when asked, and only then hands it to the metadata.
 */
#include "engine/readers/exif_box.h"

#include <cstring>

#include "engine/metadata.h"
#include "engine/plain_buffer.h"

namespace engine {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

struct TiffBytes {
  uint8_t* data;
  size_t size;
  bool little;
  uint32_t At16(size_t at) const {
    return little ? data[at] | data[at + 1] << 8 : data[at] << 8 | data[at + 1];
  }
  uint32_t At32(size_t at) const {
    // In little-endian order the low half sits at the lower address; in big-endian order the high
    // half does.
    return little ? At16(at) | At16(at + 2) << 16 : At16(at) << 16 | At16(at + 2);
  }
  void Put16(size_t at, uint16_t value) {
    data[at + (little ? 0 : 1)] = static_cast<uint8_t>(value);
    data[at + (little ? 1 : 0)] = static_cast<uint8_t>(value >> 8);
  }
};

// "II" with 42 marks little-endian and "MM" with 42 marks big-endian; 8 bytes are needed to reach
// the first directory offset.
bool IsTiffHeader(const uint8_t* p, size_t size) {
  return size >= 8 && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
                       (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42));
}

}  // namespace

const uint8_t* TiffOfExifBox(const uint8_t* box, size_t size, size_t* tiffSize) {
  if (box == nullptr || size < 4) return nullptr;
  // This offset is always big-endian, whatever the TIFF byte order. It counts bytes after the
  // 4-byte field, so size 100 with offset 10 puts the TIFF structure at box + 14 with 86 bytes
  // left.
  const uint32_t offset =
      static_cast<uint32_t>(box[0]) << 24 | box[1] << 16 | box[2] << 8 | box[3];
  if (offset > size - 4) return nullptr;
  const uint8_t* tiff = box + 4 + offset;
  size_t left = size - 4 - offset;
  if (left >= 6 && std::memcmp(tiff, "Exif\0\0", 6) == 0) {
    tiff += 6;
    left -= 6;
  }
  if (!IsTiffHeader(tiff, left)) return nullptr;
  *tiffSize = left;
  return tiff;
}

namespace {

// The entry of the Orientation field in the first directory when it holds one SHORT, which sits
// at the start of the entry's value field; 0 when there is none.
size_t OrientationEntry(const TiffBytes& tiff) {
  const uint32_t directory = tiff.At32(4);
  if (directory < 8 || directory > tiff.size - 2) return 0;
  const uint32_t count = tiff.At16(directory);
  // Each entry takes 12 bytes after the 2-byte count, so with size 100 and the directory at 8, at
  // most (100 - 8 - 2) / 12 = 7 entries fit.
  if (count > (tiff.size - directory - 2) / 12) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = directory + 2 + 12 * static_cast<size_t>(i);
    if (tiff.At16(entry) != kOrientationTag) continue;
    // Only the first Orientation entry is considered. The result can never be a real entry at 0,
    // because a directory starts at 8 or later.
    return tiff.At16(entry + 2) == kShortType && tiff.At32(entry + 4) == 1 ? entry : 0;
  }
  return 0;
}

}  // namespace

void MarkUpright(uint8_t* data, size_t size) {
  if (!IsTiffHeader(data, size)) return;
  TiffBytes tiff{data, size, data[0] == 'I'};
  const size_t entry = OrientationEntry(tiff);
  // A single SHORT sits in the first two bytes of the 4-byte value field at entry + 8.
  if (entry != 0) tiff.Put16(entry + 8, 1);
}

int OrientationOf(const uint8_t* data, size_t size) {
  if (data == nullptr || !IsTiffHeader(data, size)) return 1;
  const TiffBytes tiff{const_cast<uint8_t*>(data), size, data[0] == 'I'};
  const size_t entry = OrientationEntry(tiff);
  const uint32_t value = entry != 0 ? tiff.At16(entry + 8) : 1;
  // A value outside 1..8 reads as 1, the same as a missing field.
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

void KeepExifBox(const uint8_t* box, size_t size, bool upright, Metadata* metadata) {
  size_t tiffSize = 0;
  const uint8_t* tiff = TiffOfExifBox(box, size, &tiffSize);
  if (tiff == nullptr || tiffSize > kMaxExifBytes) return;
  PlainBuffer copy;
  if (copy.Allocate(static_cast<int>(tiffSize)) == 0) return;
  std::memcpy(copy.Data(), tiff, tiffSize);
  // The copy is marked, so the caller's box stays unchanged.
  if (upright) MarkUpright(copy.Data(), tiffSize);
  metadata->SetExif(copy.Data(), tiffSize);
}

}  // namespace engine
