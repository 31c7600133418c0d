#pragma once
// WebP targets through libwebp: lossy at the quality given (libwebp's own 0..100 scale, the same
// number), alpha kept where the picture has any, and through its muxer the colour profile
// (ICCP), the EXIF block (EXIF) and the XMP packet (XMP ). Grey pictures are written as colour,
// the only kind WebP holds. At most 16383 pixels a side.
#include "engine/writers/picture_writer.h"

namespace engine {

Status WriteWebp(const char* path, const Bitmap& picture, const WriterSettings& settings);

}  // namespace engine
