#pragma once
// The codecs of the GDI+ stand-in: the decoder a file's first bytes name, the encoder a CLSID
// names, and GraphicsMagick's name for each.
#include <cstddef>

#include "platform/gdiplus_windows.h"

namespace gdiplus {

enum class Codec { None, Bmp, Gif, Jpeg, Png, Tiff, Ico };

// GraphicsMagick's name of the coder; "" for None.
const char* CoderName(Codec codec);

// The decoder GDI+ has for a file that starts with these n bytes (8 are enough), told by its
// signature alone; None when no decoder has that signature.
Codec SniffCodec(const unsigned char* head, size_t n);

// The format of one of GDI+'s five built-in encoders (BMP, JPEG, GIF, TIFF, PNG); None for any
// other class.
Codec EncoderCodec(const CLSID& clsid);

}  // namespace gdiplus
