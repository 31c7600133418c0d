#include "engine/readers/tiff_reader.h"

#include <tiffio.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/bitmap.h"
#include "platform/exif_block.h"

namespace engine {

namespace {

// The engine never prints: every libtiff message of our handles ends here. Returning 1 keeps
// libtiff from passing it on to the process-wide handlers, which print to stderr.
int DiscardMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// No single libtiff allocation (a strip or tile buffer, a tag array) above 1 GiB: real pictures
// use far smaller strips, and a few-byte file that claims one gigantic strip is turned away
// before it takes the memory.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t{1} << 30;

// The density the JFIF header can hold; 0 (none) for anything else, a NaN included.
int Whole(double value) {
  return value >= 0.5 && value < 65535.5 ? static_cast<int>(value + 0.5) : 0;
}

// Only a file that names its camera, its time or its orientation, or has an EXIF or GPS
// directory, is handed to exiv2: the others have nothing for an Exif block.
bool HasExifFields(TIFF* image) {
  uint64_t offset = 0;
  if (TIFFGetField(image, TIFFTAG_EXIFIFD, &offset) == 1 ||
      TIFFGetField(image, TIFFTAG_GPSIFD, &offset) == 1) {
    return true;
  }
  static constexpr uint32_t kTexts[] = {TIFFTAG_MAKE,   TIFFTAG_MODEL,     TIFFTAG_DATETIME,
                                        TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT, TIFFTAG_IMAGEDESCRIPTION};
  for (uint32_t tag : kTexts) {
    char* text = nullptr;
    if (TIFFGetField(image, tag, &text) == 1) return true;
  }
  uint16_t orientation = 0;
  return TIFFGetField(image, TIFFTAG_ORIENTATION, &orientation) == 1;
}

// libtiff's RGBA interface turns the picture by the flips an orientation holds (2 to 4 come out
// upright), not by the transposition of 5 to 8. What is left for a viewer to do is the target's
// orientation, so no turn is ever applied twice.
uint16_t OrientationAfterRgba(uint16_t orientation) {
  static constexpr uint16_t kLeft[] = {1, 1, 1, 1, 5, 7, 5, 7};
  return orientation >= 1 && orientation <= 8 ? kLeft[orientation - 1] : 1;
}

// Classic TIFF (42) and BigTIFF (43), in either byte order.
bool HasTiffSignature(const uint8_t* b) {
  return (b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
         (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43));
}

}  // namespace

Status TiffReader::ReadHeader(const char* path) {
  uint8_t signature[4];
  if (std::fread(signature, 1, sizeof signature, Stream()) != sizeof signature ||
      !HasTiffSignature(signature)) {
    return Reason::NotThisFormat;
  }
  if (path_.Assign(path) == 0) return Reason::BadArgument;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return Reason::CannotOpen;
  TIFFOpenOptionsSetErrorHandlerExtR(options, DiscardMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, DiscardMessage, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
  // libtiff reads through a descriptor of its own, which it closes; the stream keeps its own.
  // The two share one file offset, which the stream's buffering has moved on.
  const int descriptor = dup(fileno(Stream()));
  if (descriptor >= 0 && lseek(descriptor, 0, SEEK_SET) == 0) {
    image_ = TIFFFdOpenExt(descriptor, path, "rm", options);
  }
  TIFFOpenOptionsFree(options);  // the handle keeps its own copy of the settings
  if (image_ == nullptr) {
    if (descriptor >= 0) close(descriptor);
    return descriptor >= 0 ? Reason::Damaged : Reason::TooManyOpenFiles;
  }

  uint32_t width = 0, height = 0;
  TIFFGetField(image_, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(image_, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) return Reason::Damaged;
  // The RGBA raster, 4 bytes a pixel, is one store whose size is a 32-bit value; a picture that
  // cannot have one is not ours to take.
  if (width > UINT32_MAX / 4 / height) return Reason::TooLarge;
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  return {};
}

Status TiffReader::Decode() {
  // The header let through only sizes whose raster fits 32 bits, so both fit an int.
  const uint32_t width = static_cast<uint32_t>(width_);
  const uint32_t height = static_cast<uint32_t>(height_);
  Bitmap* bitmap = Picture();
  if (bitmap->Width() != width_ || bitmap->Height() != height_ || bitmap->BitsPerPixel() != 24) {
    const Status created = CreatePicture(width_, height_, 24, 0);
    if (!created.Ok()) return created;
  }
  if (raster_.AllocateUnnamed(4 * width * height, "PIXSPOOL") == 0) return Reason::NoTemporaryRoom;
  // New pages made ready in one go cost far less than one fault each.
  if (raster_.Prepare(raster_.View(), raster_.Size()) == 0 ||
      bitmap->PrepareRows(0, height_) == 0) {
    return Reason::NoTemporaryRoom;
  }
  auto* raster = reinterpret_cast<uint32_t*>(raster_.View());
  if (TIFFReadRGBAImage(image_, width, height, raster, 0) == 0) return Reason::Damaged;

  // libtiff delivers the bottom row first; reading its rows from the end puts the top row first
  // without swapping them in place.
  for (int y = 0; y < height_; ++y) {
    const uint32_t* source = raster + static_cast<size_t>(height_ - 1 - y) * width;
    uint8_t* target = bitmap->Row(y);
    for (int x = 0; x < width_; ++x, target += 3) {
      const uint32_t pixel = source[x];
      target[0] = static_cast<uint8_t>(TIFFGetR(pixel));
      target[1] = static_cast<uint8_t>(TIFFGetG(pixel));
      target[2] = static_cast<uint8_t>(TIFFGetB(pixel));
    }
    ReportRow(y);
  }
  KeepMetadata();
  return {};
}

void TiffReader::KeepMetadata() {
  Metadata& metadata = Picture()->Meta();
  uint32_t bytes = 0;
  void* data = nullptr;
  if (TIFFGetField(image_, TIFFTAG_ICCPROFILE, &bytes, &data) == 1) metadata.SetIcc(data, bytes);
  bytes = 0;
  data = nullptr;
  if (TIFFGetField(image_, TIFFTAG_XMLPACKET, &bytes, &data) == 1) metadata.SetXmp(data, bytes);
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(image_, TIFFTAG_XRESOLUTION, &x) == 1 &&
      TIFFGetField(image_, TIFFTAG_YRESOLUTION, &y) == 1) {
    TIFFGetFieldDefaulted(image_, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_NONE) {
      metadata.SetDensity(0, Whole(x), Whole(y));
    } else {
      const double toInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
      metadata.SetDensity(1, Whole(x * toInch), Whole(y * toInch));
    }
  }
  if (HasExifFields(image_)) {
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(image_, TIFFTAG_ORIENTATION, &orientation);
    std::vector<uint8_t> block;
    if (platform::TiffExifBlock(path_.Text(), OrientationAfterRgba(orientation), &block)) {
      metadata.SetExif(block.data(), block.size());
    }
  }
}

void TiffReader::Reset() {
  if (image_ != nullptr) TIFFClose(image_);
  image_ = nullptr;
  path_.Clear();
  raster_.Release(true);
}

}  // namespace engine
