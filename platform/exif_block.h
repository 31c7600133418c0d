#pragma once
// EXIF blocks through exiv2, for the engine's TIFF reader and the GDI+ stand-in. A block is the
// TIFF structure that a JPEG Exif segment holds after "Exif\0\0" and a PNG eXIf chunk holds
// whole. Nothing here throws: whatever exiv2 cannot make sense of gives no block (false).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The camera fields of a TIFF file's first directory with its EXIF, GPS and interoperability
// directories; the fields that lay out the TIFF file itself (strips, samples, palette, its
// profile and XMP packet) are left out. orientation 1..8 replaces the file's own, 0 keeps it.
bool TiffExifBlock(const char* path, int orientation, std::vector<uint8_t>* block) noexcept;

// The EXIF block and the XMP packet of a PNG file (eXIf and the "XML:com.adobe.xmp" text
// chunk); either may come back empty.
bool PngExifAndXmp(const char* path, std::vector<uint8_t>* block, std::string* xmp) noexcept;

// Adds the camera fields and the EXIF, GPS and interoperability directories of an EXIF block to
// a TIFF file held in memory, keeping its pixels, profile and XMP packet as they are.
bool AddExifToTiff(const uint8_t* block, size_t size, std::vector<uint8_t>* tiff) noexcept;

}  // namespace platform
