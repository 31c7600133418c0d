#pragma once
// Converts one picture file into another format through the GDI+ calls; pictures in formats GDI+
// has no decoder for (HEIF, AVIF, WebP, JPEG XL, PCX, Photo CD) are decoded by the engine.
#include <cstdint>
#include <string>
#include <vector>

// The text converted from the system's narrow code page to UTF-16 little-endian, followed by one
// zero code unit; the empty text gives two zero bytes.
std::vector<uint8_t> ToUtf16Bytes(const std::string& text);

// Loads source and saves it at target in the format of type (1 BMP, 2 JPEG, 3 GIF, 4 TIFF,
// 5 PNG); target's name does not influence the format. True exactly when the save succeeded.
// The picture keeps its EXIF, colour profile and XMP where the target's format holds them; a HEIF
// or JPEG XL picture comes turned as its container says, its EXIF orientation then 1. GDI+ must
// have been started. The target takes the source's modification time before it gets its name;
// *timeKept (when given) says whether it did: false when the source's time could not be read or
// the file system refused it, the picture converted all the same.
bool ConvertWithGdiplus(const std::string& source, const std::string& target, int type,
                        bool* timeKept = nullptr);
