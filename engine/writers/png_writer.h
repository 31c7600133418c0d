#pragma once
// PNG targets through libpng: lossless, 8 bits a sample, grey or colour, with alpha where the
// picture has any; the colour profile (iCCP), the EXIF block (eXIf) and the XMP packet (iTXt)
// before the pixels, where readers look, and the density (pHYs).
#include "engine/writers/picture_writer.h"

namespace engine {

// The quality changes nothing: PNG keeps every pixel as it is. Every filter is tried row by row,
// then zlib's level 3.
Status WritePng(const char* path, const Bitmap& picture, const WriterSettings& settings);

}  // namespace engine
