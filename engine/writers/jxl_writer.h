#pragma once
// JPEG XL targets through libjxl: lossy at the distance the quality gives (libjxl's own rule, as
// cjxl maps its quality: 0.1 + (100 - q) * 0.09 from 30 up, steeper below), effort 7; grey
// or colour, alpha kept where the picture has any; the colour profile in the codestream, the EXIF
// block and the XMP packet as "Exif" and "xml " boxes of the container.
#include "engine/writers/picture_writer.h"

namespace engine {

Status WriteJxl(const char* path, const Bitmap& picture, const WriterSettings& settings);

// The Butteraugli distance of a quality, 1..100.
float JxlDistanceOf(int quality);

}  // namespace engine
