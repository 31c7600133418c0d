#pragma once
// The Exif block of a JPEG target, made from the EXIF fields of a TIFF file through exiv2.
#include <cstdint>

class Metadata;

// Keeps in metadata the camera fields of the file's first directory with its EXIF, GPS and
// interoperability directories, laid out as a JPEG Exif segment holds them, with the orientation
// given in place of the file's own. Never throws: a file exiv2 cannot make sense of gives no
// block (0), never a failed picture.
int KeepTiffExif(const char* path, uint16_t orientation, Metadata* metadata) noexcept;
