#pragma once
// The EXIF blocks of the phone and web formats. HEIF items and JPEG XL boxes hold the TIFF
// structure behind a 4-byte offset (and some writers put JPEG's "Exif\0\0" in between); the
// engine's metadata holds the TIFF structure alone. Pictures these readers turn upright keep
// an orientation tag that says they are upright.
#include <cstddef>
#include <cstdint>

namespace engine {

class Metadata;

// The TIFF structure of a HEIF or JPEG XL EXIF block, or null when the block holds none.
const uint8_t* TiffOfExifBox(const uint8_t* box, size_t size, size_t* tiffSize);

// Sets the Orientation field of the first directory to 1 (shown as stored) where there is one.
// Reads nothing outside the block, whatever its offsets say.
void MarkUpright(uint8_t* tiff, size_t size);

// The Orientation field of the first directory, 1..8; 1 when there is none or it makes no
// sense. Reads nothing outside the block.
int OrientationOf(const uint8_t* tiff, size_t size);

// Keeps the TIFF structure of an EXIF box in metadata, upright when the reader applied the
// orientation.
void KeepExifBox(const uint8_t* box, size_t size, bool upright, Metadata* metadata);

}  // namespace engine
