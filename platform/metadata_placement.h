#pragma once
// A picture's EXIF block and XMP packet where GraphicsMagick's coders miss them. GraphicsMagick
// keeps both, and the colour profile, as named profiles of the picture (the EXIF one with
// "Exif\0\0" first): its JPEG reader fills all three and its JPEG writer writes them back. Its
// PNG reader knows neither eXIf nor the XMP text chunk and its TIFF reader no EXIF directory; its
// PNG writer puts eXIf after the pixels, where readers no longer look, and XMP into a hex text
// only its own family reads; its TIFF writer leaves EXIF out. What it misses is filled in here.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdiplus.h"
#include "platform/gdiplus_codecs.h"

struct _Image;  // GraphicsMagick's Image

namespace gdiplus {

using Picture = ::_Image;

// After a PNG or TIFF source at path is read into the picture: its EXIF block and XMP packet as
// the JPEG reader keeps them. Nothing of it fails the picture.
void AddMissingProfiles(Picture* picture, Codec codec, const char* path) noexcept;

// Whether the encoder's file of the picture in this format needs metadata placed in it.
bool NeedsMetadataPlaced(const Picture* picture, Codec codec);

// Places the picture's EXIF block and XMP packet in the encoder's PNG or TIFF file. On a failure
// the file is left as the encoder made it.
GpStatus PlaceMetadata(const Picture* picture, Codec codec, std::vector<uint8_t>* file) noexcept;

// The PNG file with an eXIf chunk of the EXIF block and an iTXt chunk of the XMP packet just
// before its first image data, in place of any it held; either may be absent (null). A file not
// laid out as a PNG file should be is UnknownImageFormat, a block too large for a chunk
// OutOfMemory; either way the file stays as it was.
GpStatus PlaceMetadataInPng(const uint8_t* exif, size_t exifLength, const uint8_t* xmp,
                            size_t xmpLength, std::vector<uint8_t>* png) noexcept;

// A JPEG segment holds 65,533 bytes, and the JPEG writer cuts a longer XMP packet into pieces
// that no reader puts together again. For a JPEG save, what does not fit is taken off the picture,
// so that the file goes without it whole, and put back when this ends, for the next save.
class OversizeSetAside {
 public:
  OversizeSetAside(Picture* picture, Codec codec) noexcept;
  OversizeSetAside(const OversizeSetAside&) = delete;
  OversizeSetAside& operator=(const OversizeSetAside&) = delete;
  ~OversizeSetAside();

 private:
  struct Kept {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  Picture* picture_;
  std::vector<Kept> aside_;
};

}  // namespace gdiplus
