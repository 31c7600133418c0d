#pragma once
// Our own declarations of the GDI+ calls the single-picture panel makes, served by
// GraphicsMagick. Status 0 is Ok; every other value is a failure and says why.
#include <cstddef>
#include <cstdint>

#include "platform/file_times.h"
#include "platform/gdiplus_windows.h"

namespace gdiplus {

enum GpStatus : int {
  Ok = 0,
  GenericError = 1,           // the codecs could not start; metadata could not be placed
  InvalidParameter = 2,       // a null argument, an empty path, a path with a lone surrogate,
                              // a size, row distance or pixel format a bitmap cannot have
  OutOfMemory = 3,            // memory ran out, or the picture is larger than the limits
  NotImplemented = 6,         // encoder parameters
  Win32Error = 7,             // the file cannot be read as a regular file, or cannot be written
  FileNotFound = 10,          // nothing at the source path
  UnknownImageFormat = 13,    // no picture the decoders take, damaged data, no such encoder
  GdiplusNotInitialized = 18  // GdiplusStartup has not succeeded
};

struct GdiplusStartupInput {
  uint32_t GdiplusVersion;
  void* DebugEventCallback;
  int SuppressBackgroundThread;
  int SuppressExternalCodecs;
};

struct GpImage;  // opaque
using GpBitmap = GpImage;  // a picture made from pixels in memory is one like any other here

// The pixel formats a bitmap is made from, numbered as GDI+ numbers them. Bytes in memory: blue,
// green, red for 24bppRGB; blue, green, red, alpha (not premultiplied) for 32bppARGB.
using PixelFormat = int32_t;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;

// Starts the codecs once per process; later calls only hand out the token again. The codecs
// never print, never start another program and keep pixels in memory.
GpStatus GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, void* output);
// Decodes the first frame of a BMP, GIF, JPEG, PNG, TIFF or ICO file, told apart by its first
// bytes whatever its name. Damaged data and pictures over 2^28 pixels or 2^18 on a side are
// refused. *image is null unless the status is Ok.
GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
// A picture of width x height pixels copied from rows in memory: row y starts at
// scan0 + y * stride, so a negative stride gives rows stored bottom-up. Unlike GDI+, which keeps
// using scan0 for the bitmap's life, the pixels are copied, and stride need only hold a row, not
// be a multiple of four. A null scan0 gives black pixels (transparent for 32bppARGB). Only the
// two formats above; the loader's limits on sizes apply (OutOfMemory).
GpStatus GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format,
                                   uint8_t* scan0, GpBitmap** bitmap);
// The density the encoders write, in dots per inch; both above zero.
GpStatus GdipBitmapSetResolution(GpBitmap* bitmap, float xdpi, float ydpi);
// Writes the picture in the format of the encoder CLSID (BMP, JPEG, GIF, TIFF or PNG), whatever
// the name's extension, with the encoder's defaults; encoder parameters are not supported. The
// target is replaced by the whole new file or not at all, and never when it is the file the
// image was loaded from. The encoder works on the picture itself: after a GIF save it holds at
// most 256 colours. A JPEG or BMP file of a picture with transparency shows it as it looks on
// white, not with whatever colour lies under its transparent pixels (GDI+ drops alpha there);
// the picture itself keeps its alpha for later saves.
GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* filename, const CLSID* encoder,
                             const void* encoderParameters);
GpStatus GdipDisposeImage(GpImage* image);

// Beyond GDI+: calls of the stand-in's own, so that a picture the program decodes itself
// travels through the encoders as a loaded file does, and a saved file keeps its source's date.

// Whether GdipLoadImageFromFile has a decoder for the file: its first bytes name one of the six
// formats. False when the file cannot be read. A file it has a decoder for but cannot load is
// damaged; any other is in a format it does not know.
bool HasDecoderForFile(const WCHAR* filename);

// The metadata blocks a loaded file may carry, which the encoders write where their formats keep
// them (JPEG all three, PNG and TIFF all three, GIF and BMP none).
enum class MetadataBlock {
  Exif,  // the TIFF structure, byte-order mark first, that follows "Exif\0\0" in a JPEG file
  Icc,   // a colour profile
  Xmp,   // an XMP packet
};
// Gives the picture the block in place of any it held; size 0 takes it away.
GpStatus SetImageMetadataBlock(GpImage* image, MetadataBlock block, const uint8_t* data,
                               size_t size);

// The modification time the files of later saves of the picture take before they get their
// names (a converted picture keeps its source's date); by default they have the time they were
// written at.
GpStatus SetImageSaveTime(GpImage* image, const platform::FileTime& time);
// Whether the last save that gave Ok gave its file that time: false when the file system
// refused it (the file is saved all the same); true when no time was asked for.
bool ImageSaveTimeSet(const GpImage* image);

}  // namespace gdiplus
