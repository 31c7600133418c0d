#include "single/gdiplus_converter.h"

#include <cstring>
#include <utility>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/load_image.h"
#include "platform/file_times.h"
#include "platform/gdiplus.h"
#include "platform/gdiplus_windows.h"

namespace {

// The class identifiers of GDI+'s BMP, JPEG, GIF, TIFF and PNG encoders, by type 1 to 5.
const char* const kEncoderClsids[] = {
    "{557CF400-1A04-11D3-9A73-0000F81EF32E}", "{557CF401-1A04-11D3-9A73-0000F81EF32E}",
    "{557CF402-1A04-11D3-9A73-0000F81EF32E}", "{557CF405-1A04-11D3-9A73-0000F81EF32E}",
    "{557CF406-1A04-11D3-9A73-0000F81EF32E}"};

// The code units of a buffer made by ToUtf16Bytes, read as little-endian whatever the host.
std::u16string Utf16Of(const std::vector<uint8_t>& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return units;
}

// The engine's rows in the byte order of GDI+'s pixel formats, in place: R,G,B becomes B,G,R and
// A,R,G,B becomes B,G,R,A.
void ToGdiplusOrder(engine::Bitmap& bitmap) {
  const size_t count = static_cast<size_t>(bitmap.Width()) * static_cast<size_t>(bitmap.Height());
  uint8_t* p = bitmap.Bits();
  if (bitmap.BitsPerPixel() == 24) {
    for (size_t i = 0; i < count; ++i, p += 3) std::swap(p[0], p[2]);
  } else {
    for (size_t i = 0; i < count; ++i, p += 4) {
      std::swap(p[0], p[3]);
      std::swap(p[1], p[2]);
    }
  }
}

void GiveBlock(gdiplus::GpImage* image, gdiplus::MetadataBlock block,
               const engine::PlainBuffer& bytes) {
  if (bytes.Size() > 0) {
    gdiplus::SetImageMetadataBlock(image, block, bytes.Data(), static_cast<size_t>(bytes.Size()));
  }
}

// A picture in a format GDI+ has no decoder for (HEIF, AVIF, WebP, JPEG XL, PCX, Photo CD),
// decoded by the engine, upright, and handed to GDI+ as pixels in memory with its metadata. Null
// when the engine cannot read it either.
gdiplus::GpImage* LoadWithEngine(const std::string& source) {
  engine::Bitmap decoded;
  if (engine::LoadImage(source.c_str(), &decoded) != engine::Success) return nullptr;
  // Palette, grey and 16-bit pictures as true colour; 32-bit pictures have alpha.
  engine::Bitmap wide;
  const bool direct = decoded.BitsPerPixel() == 24 || decoded.BitsPerPixel() == 32;
  if (!direct && decoded.ConvertTo(&wide, 24, 0) != 1) return nullptr;
  engine::Bitmap& pixels = direct ? decoded : wide;
  ToGdiplusOrder(pixels);
  gdiplus::GpBitmap* image = nullptr;
  const gdiplus::PixelFormat format = pixels.BitsPerPixel() == 32 ? gdiplus::PixelFormat32bppARGB
                                                                  : gdiplus::PixelFormat24bppRGB;
  if (gdiplus::GdipCreateBitmapFromScan0(pixels.Width(), pixels.Height(),
                                         static_cast<int>(pixels.Stride()), format, pixels.Bits(),
                                         &image) != gdiplus::Ok) {
    return nullptr;
  }
  // The engine has turned the picture upright and marked its EXIF block so: the target is not
  // turned again by a viewer.
  const engine::Metadata& meta = decoded.Meta();
  GiveBlock(image, gdiplus::MetadataBlock::Exif, meta.Exif());
  GiveBlock(image, gdiplus::MetadataBlock::Icc, meta.Icc());
  GiveBlock(image, gdiplus::MetadataBlock::Xmp, meta.Xmp());
  const engine::PixelDensity& density = meta.Density();
  if (density.unit == 1 || density.unit == 2) {  // dots per inch, per centimetre
    const float perInch = density.unit == 1 ? 1.0f : 2.54f;
    gdiplus::GdipBitmapSetResolution(image, density.x * perInch, density.y * perInch);
  }
  return image;
}

}  // namespace

std::vector<uint8_t> ToUtf16Bytes(const std::string& text) {
  const int needed = gdiplus::MultiByteToWideChar(0, 0, text.c_str(), -1, nullptr, 0);
  if (needed <= 0) return std::vector<uint8_t>(2, 0);
  std::u16string units(static_cast<size_t>(needed), u'\0');
  // A text is a C string: it ends at its first zero byte.
  const int length = static_cast<int>(std::strlen(text.c_str()));
  if (length > 0) gdiplus::MultiByteToWideChar(0, 0, text.c_str(), length, units.data(), needed);
  std::vector<uint8_t> bytes(2 * units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  return bytes;
}

bool ConvertWithGdiplus(const std::string& source, const std::string& target, int type,
                        bool* timeKept) {
  const char* clsidText = type >= 1 && type <= 5 ? kEncoderClsids[type - 1] : "";
  gdiplus::CLSID clsid{};  // a failed parse leaves it zero, which names no encoder
  gdiplus::CLSIDFromString(Utf16Of(ToUtf16Bytes(clsidText)).c_str(), &clsid);

  // Read before the picture: a source changed meanwhile gives its target the older time, which
  // shows it as not yet converted.
  platform::FileTime sourceTime;
  const bool haveTime = platform::ReadModificationTime(source.c_str(), &sourceTime);
  gdiplus::GpImage* image = nullptr;
  const std::u16string sourceUtf16 = Utf16Of(ToUtf16Bytes(source));
  const gdiplus::GpStatus loaded = gdiplus::GdipLoadImageFromFile(sourceUtf16.c_str(), &image);
  // The formats GDI+ does not know come through the engine; a damaged file of one it knows stays
  // refused, as GDI+ refuses it.
  if (loaded == gdiplus::UnknownImageFormat && !gdiplus::HasDecoderForFile(sourceUtf16.c_str())) {
    image = LoadWithEngine(source);
  }
  if (image != nullptr && haveTime) gdiplus::SetImageSaveTime(image, sourceTime);
  // Only the save decides: a failed load leaves a null image, which the save refuses.
  const gdiplus::GpStatus status =
      gdiplus::GdipSaveImageToFile(image, Utf16Of(ToUtf16Bytes(target)).c_str(), &clsid, nullptr);
  if (timeKept != nullptr) *timeKept = haveTime && gdiplus::ImageSaveTimeSet(image);
  gdiplus::GdipDisposeImage(image);
  return status == gdiplus::Ok;
}
