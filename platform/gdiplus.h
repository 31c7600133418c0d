#pragma once
// Our own declarations of the GDI+ calls the single-picture panel makes, served by
// GraphicsMagick. Status 0 is Ok; every other value is a failure and says why.
#include <cstdint>

#include "platform/gdiplus_windows.h"

namespace gdiplus {

enum GpStatus : int {
  Ok = 0,
  GenericError = 1,           // the codecs could not start; metadata could not be placed
  InvalidParameter = 2,       // a null argument, an empty path, a path with a lone surrogate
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

// Starts the codecs once per process; later calls only hand out the token again. The codecs
// never print, never start another program and keep pixels in memory.
GpStatus GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, void* output);
// Decodes the first frame of a BMP, GIF, JPEG, PNG, TIFF or ICO file, told apart by its first
// bytes whatever its name. Damaged data and pictures over 2^28 pixels or 2^18 on a side are
// refused. *image is null unless the status is Ok.
GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
// Writes the picture in the format of the encoder CLSID (BMP, JPEG, GIF, TIFF or PNG), whatever
// the name's extension, with the encoder's defaults; encoder parameters are not supported. The
// target is replaced by the whole new file or not at all, and never when it is the file the
// image was loaded from. The encoder works on the picture itself: after a GIF save it holds at
// most 256 colours.
GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* filename, const CLSID* encoder,
                             const void* encoderParameters);
GpStatus GdipDisposeImage(GpImage* image);

}  // namespace gdiplus
