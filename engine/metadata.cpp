/*
 * Keeps copies of metadata blocks in PlainBuffers. Each setter frees the old block before it
 * checks the new one, so a refused block leaves nothing behind.
 */
#include "engine/metadata.h"

#include <climits>
#include <cstring>

namespace engine {

namespace {

int Keep(PlainBuffer* block, const void* data, size_t size, size_t limit) {
  block->Free();
  // size is also capped at INT_MAX because PlainBuffer sizes are int.
  if (data == nullptr || size == 0 || size > limit || size > INT_MAX) return 0;
  if (block->Allocate(static_cast<int>(size)) == 0) return 0;
  std::memcpy(block->Data(), data, size);
  return 1;
}

}  // namespace

int Metadata::SetExif(const void* data, size_t size) {
  return Keep(&exif_, data, size, kMaxExifBytes);
}

int Metadata::SetIcc(const void* data, size_t size) {
  return Keep(&icc_, data, size, kMaxIccBytes);
}

int Metadata::SetXmp(const void* data, size_t size) {
  return Keep(&xmp_, data, size, kMaxXmpBytes);
}

int Metadata::SetSegments(const void* data, size_t size) {
  segments_.Free();
  if (data == nullptr) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t at = 0;
  while (at < size) {
    // Fewer than three bytes left cannot hold a marker code and its two length bytes.
    if (size - at < 3) return 0;
    const size_t length = static_cast<size_t>(bytes[at + 1]) << 8 | bytes[at + 2];
    // The length counts its own two bytes, so each record spans 1 + length bytes: E1 00 04 AA BB
    // is one 5-byte record. A length below 2, or one that runs past the end, refuses the whole
    // input.
    if (length < 2 || length > size - at - 1) return 0;
    at += 1 + length;
  }
  return Keep(&segments_, data, size, INT_MAX);
}

int Metadata::SetDensity(int unit, int x, int y) {
  density_ = PixelDensity{};
  if (unit < 0 || unit > 2 || x < 1 || x > 65535 || y < 1 || y > 65535) return 0;
  density_ = PixelDensity{unit, x, y};
  return 1;
}

int Metadata::CopyFrom(const Metadata& other) {
  // Returns at once on self-copy, because Clear would otherwise wipe the source before it is read.
  if (&other == this) return 1;
  Clear();
  const auto size = [](const PlainBuffer& block) { return static_cast<size_t>(block.Size()); };
  int kept = 1;
  if (other.exif_.Size() > 0) kept &= SetExif(other.exif_.Data(), size(other.exif_));
  if (other.icc_.Size() > 0) kept &= SetIcc(other.icc_.Data(), size(other.icc_));
  if (other.xmp_.Size() > 0) kept &= SetXmp(other.xmp_.Data(), size(other.xmp_));
  if (other.segments_.Size() > 0) kept &= SetSegments(other.segments_.Data(), size(other.segments_));
  // Copied as is: density_ is only ever set by SetDensity or reset to empty.
  density_ = other.density_;
  return kept;
}

void Metadata::Clear() {
  exif_.Free();
  icc_.Free();
  xmp_.Free();
  segments_.Free();
  density_ = PixelDensity{};
}

}  // namespace engine
