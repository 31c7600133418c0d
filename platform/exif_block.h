#pragma once
// EXIF blocks through exiv2, for the engine's TIFF reader and the GDI+ stand-in. A block is the
// TIFF structure that a JPEG Exif segment holds after "Exif\0\0" and a PNG eXIf chunk holds
// whole. Nothing here throws: whatever exiv2 cannot make sense of gives no block (false).
#include <cstddef>
#include <cstdint>
#include <functional>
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

// What an EXIF block or XMP packet must say once its picture was made smaller or turned, or its
// location is to go.
struct MetadataEdit {
  int width = 0;  // the picture's size now, written where the block gives a size; 0 leaves them
  int height = 0;
  bool upright = false;         // the pixels were turned upright: the orientation becomes 1
  bool removeLocation = false;  // every GPS field goes
  // Where the block holds a thumbnail: what replaces it (a JPEG file); an empty answer removes
  // it. Not given: the thumbnail stays as it is.
  std::function<std::vector<uint8_t>()> thumbnail;
};

// The EXIF block with the edit made. False, and out empty, when exiv2 cannot make sense of it.
bool EditExifBlock(const uint8_t* block, size_t size, const MetadataEdit& edit,
                   std::vector<uint8_t>* out) noexcept;

// The XMP packet with the edit made (the thumbnail aside: XMP keeps none of its own here). False,
// and out empty, when exiv2 cannot make sense of it.
bool EditXmpPacket(const char* packet, size_t size, const MetadataEdit& edit,
                   std::string* out) noexcept;

// Whether a name of a metadata field names a location field: "GPS" in it, in any case
// (Exif.GPSInfo.GPSLatitude, Xmp.exif.GPSLongitude, Xmp.drone-dji.GpsLatitude).
bool IsLocationField(const std::string& key);

}  // namespace platform
