#pragma once
// AVIF targets through libheif and its AV1 encoder (aom): lossy at the quality given (libheif's
// 0..100 scale, the same number, which it maps onto aom's quantiser), 4:2:0, aom's speed 6;
// alpha kept where the picture has any; the colour profile (colr), the EXIF block and the XMP
// packet as items of the file. Grey pictures are written as colour. At most 65536 pixels a side.
#include "engine/writers/picture_writer.h"

namespace engine {

Status WriteAvif(const char* path, const Bitmap& picture, const WriterSettings& settings);

}  // namespace engine
