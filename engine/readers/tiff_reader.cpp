#include "engine/readers/tiff_reader.h"

#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/bitmap.h"
#include "engine/cmyk_colour.h"
#include "engine/plain_buffer.h"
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

constexpr Variant kOtherCompression{"压缩方式不支持的 TIFF", "TIFF of an unsupported compression"};
constexpr Variant kCmykDepth{"非 8 位的 CMYK TIFF", "CMYK TIFF of other than 8-bit samples"};
constexpr Variant kSampleDepth{"样本非 1 至 16 位的 TIFF", "TIFF of other than 1- to 16-bit samples"};
constexpr Variant kColourSpace{"色彩空间不支持的 TIFF", "TIFF of an unsupported colour space"};

// The best ratios of raw bytes to coded bytes: a run of 128 in two bytes (PackBits), an LZW code
// of 12 bits for 4096 bytes, deflate's 258 bytes in two bits, JPEG's block of 64 pixels in
// little more than a bit.
constexpr uint64_t kPackBitsBytesPerByte = 64;
constexpr uint64_t kLzwBytesPerByte = 2731;
constexpr uint64_t kDeflateBytesPerByte = 1032;
constexpr uint64_t kJpegPixelsPerByte = 1024;

// Why libtiff's RGBA interface cannot render a picture: a variant it does not know, or a file
// that lacks what it needs.
Status RefusalOf(TIFF* image) {
  uint16_t photometric = 0, bits = 1;
  const bool known = TIFFGetField(image, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  TIFFGetFieldDefaulted(image, TIFFTAG_BITSPERSAMPLE, &bits);
  if (known && photometric == PHOTOMETRIC_SEPARATED && bits != 8) {
    return Status(Reason::Unsupported, &kCmykDepth);
  }
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    return Status(Reason::Unsupported, &kSampleDepth);
  }
  if (!known) return Reason::Damaged;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return Reason::Damaged;  // a space libtiff knows, with samples that do not fit it
    default:
      return Status(Reason::Unsupported, &kColourSpace);
  }
}

// libtiff's RGBA reader with what a CMYK profile's conversion needs. The reader comes first:
// libtiff hands its address to the routines that put decoded samples into the raster.
struct ProfiledImage {
  TIFFRGBAImage image;
  const CmykColour* colour;
  uint8_t* rgb;   // one row of red, green, blue
  uint8_t* cmyk;  // one row of the four samples of separate planes, side by side
};

void PackRow(const uint8_t* rgb, uint32_t* raster, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i, rgb += 3) {
    raster[i] = static_cast<uint32_t>(rgb[0]) | static_cast<uint32_t>(rgb[1]) << 8 |
                static_cast<uint32_t>(rgb[2]) << 16 | 0xFF000000u;
  }
}

// As libtiff's own CMYK routines walk the samples and the raster, converting through the profile.
void PutProfiledContig(TIFFRGBAImage* image, uint32_t* raster, uint32_t, uint32_t, uint32_t width,
                       uint32_t height, int32_t fromSkew, int32_t toSkew, unsigned char* samples) {
  auto* profiled = reinterpret_cast<ProfiledImage*>(image);
  const int samplesPerPixel = image->samplesperpixel;
  for (; height > 0; --height) {
    profiled->colour->Convert(samples, profiled->rgb, static_cast<int>(width));
    PackRow(profiled->rgb, raster, width);
    raster += static_cast<int64_t>(width) + toSkew;
    samples += (static_cast<int64_t>(width) + fromSkew) * samplesPerPixel;
  }
}

void PutProfiledSeparate(TIFFRGBAImage* image, uint32_t* raster, uint32_t, uint32_t,
                         uint32_t width, uint32_t height, int32_t fromSkew, int32_t toSkew,
                         unsigned char* c, unsigned char* m, unsigned char* y, unsigned char* k) {
  auto* profiled = reinterpret_cast<ProfiledImage*>(image);
  for (; height > 0; --height) {
    uint8_t* cmyk = profiled->cmyk;
    for (uint32_t i = 0; i < width; ++i, cmyk += 4) {
      cmyk[0] = *c++;
      cmyk[1] = *m++;
      cmyk[2] = *y++;
      cmyk[3] = *k++;
    }
    profiled->colour->Convert(profiled->cmyk, profiled->rgb, static_cast<int>(width));
    PackRow(profiled->rgb, raster, width);
    c += fromSkew;
    m += fromSkew;
    y += fromSkew;
    k += fromSkew;
    raster += static_cast<int64_t>(width) + toSkew;
  }
}

}  // namespace

bool TiffReader::Sniff(const FileHead& head) {
  if (head.count < 4) return false;
  const uint8_t* b = head.bytes;
  return (b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
         (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43));
}

Status TiffReader::ReadHeader(const char* path) {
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
  // What libtiff's RGBA interface cannot render is refused here, named where it is a variant.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(image_, TIFFTAG_COMPRESSION, &compression);
  if (TIFFIsCODECConfigured(compression) == 0) return Status(Reason::Unsupported, &kOtherCompression);
  // Setting libtiff's RGBA reader up is what finds every layout it has no routine for.
  char message[1024] = "";
  TIFFRGBAImage probe;
  std::memset(&probe, 0, sizeof probe);
  if (TIFFRGBAImageOK(image_, message) == 0 || TIFFRGBAImageBegin(&probe, image_, 0, message) == 0) {
    return RefusalOf(image_);
  }
  TIFFRGBAImageEnd(&probe);
  return {};
}

bool TiffReader::StripsBackThePicture() const {
  uint16_t compression = COMPRESSION_NONE, samples = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(image_, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(image_, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(image_, TIFFTAG_PLANARCONFIG, &planar);
  const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  uint64_t perByte = 0;
  switch (compression) {
    case COMPRESSION_NONE: perByte = 1; break;
    case COMPRESSION_PACKBITS: perByte = kPackBitsBytesPerByte; break;
    case COMPRESSION_LZW: perByte = kLzwBytesPerByte; break;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: perByte = kDeflateBytesPerByte; break;
    case COMPRESSION_JPEG: perByte = kJpegPixelsPerByte * samples / planes; break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      // A row that repeats the one before it still takes a bit.
      perByte = 8 * std::max<uint64_t>(1, TIFFScanlineSize64(image_));
      break;
    default:
      return true;  // a codec whose best ratio is not known here: the pixel limit alone
  }
  const bool tiled = TIFFIsTiled(image_) != 0;
  const uint32_t striles = tiled ? TIFFNumberOfTiles(image_) : TIFFNumberOfStrips(image_);
  // Edge tiles are stored whole; strips hold the picture's rows exactly.
  const uint64_t needed = tiled ? TIFFTileSize64(image_) * striles
                                : TIFFVStripSize64(image_, static_cast<uint32_t>(height_)) * planes;
  const uint64_t fileBytes = FileBytes();
  // More than two strips or tiles keep their offsets and sizes in arrays in the file, of two
  // bytes an entry at least: a claim of more than the file holds is not looked through.
  if (striles > 2 && striles > fileBytes / 2) return false;
  // Half of it is enough: libtiff renders what it can of a file whose later strips are lost, and
  // a file still claims no more than twice what it can hold.
  const auto enough = [&](uint64_t available) {
    return needed / perByte + (needed % perByte != 0 ? 1 : 0) <= 2 * available;
  };
  uint64_t available = 0;
  for (uint32_t i = 0; i < striles && !enough(available); ++i) {
    const uint64_t offset = TIFFGetStrileOffset(image_, i);
    if (offset >= fileBytes) continue;
    available += std::min<uint64_t>(TIFFGetStrileByteCount(image_, i), fileBytes - offset);
  }
  return enough(available);
}

int TiffReader::RenderRaster(bool* alpha) {
  ProfiledImage profiled;
  std::memset(&profiled, 0, sizeof profiled);
  char message[1024] = "";
  if (TIFFRGBAImageBegin(&profiled.image, image_, 0, message) == 0) return 0;
  TIFFRGBAImage& image = profiled.image;
  image.req_orientation = ORIENTATION_BOTLEFT;  // the bottom row first, as TIFFReadRGBAImage
  // libtiff's CMYK routines give no alpha, whatever the extra samples; others what they find.
  separated_ = image.photometric == PHOTOMETRIC_SEPARATED;
  *alpha = image.alpha != 0 && !separated_;
  // libtiff multiplies unassociated alpha in and passes associated alpha through; an extra
  // sample of no stated meaning it passes through too, though the programs that write it
  // (GraphicsMagick, ImageMagick) mean colours not multiplied by it.
  uint16_t extras = 0;
  uint16_t* meanings = nullptr;
  TIFFGetFieldDefaulted(image_, TIFFTAG_EXTRASAMPLES, &extras, &meanings);
  premultiplied_ = extras > 0 && meanings != nullptr &&
                   (meanings[0] == EXTRASAMPLE_ASSOCALPHA || meanings[0] == EXTRASAMPLE_UNASSALPHA);
  CmykColour colour;
  PlainBuffer rows;
  uint32_t profileBytes = 0;
  void* profile = nullptr;
  if (separated_ && image.bitspersample == 8 &&
      TIFFGetField(image_, TIFFTAG_ICCPROFILE, &profileBytes, &profile) == 1 &&
      colour.Start(static_cast<const uint8_t*>(profile), profileBytes, false,
                   image.isContig ? image.samplesperpixel : 4) &&
      width_ <= INT_MAX / 7 && rows.Allocate(7 * width_) != 0) {
    profiled.colour = &colour;
    profiled.rgb = rows.Data();
    profiled.cmyk = rows.Data() + 3 * static_cast<size_t>(width_);
    if (image.isContig) {
      image.put.contig = PutProfiledContig;
    } else {
      image.put.separate = PutProfiledSeparate;
    }
  }
  const int rendered = TIFFRGBAImageGet(&image, reinterpret_cast<uint32_t*>(raster_.View()),
                                        static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
  TIFFRGBAImageEnd(&image);
  return rendered;
}

Status TiffReader::Decode() {
  if (!StripsBackThePicture()) return Reason::Damaged;
  // The header let through only sizes whose raster fits 32 bits, so both fit an int.
  const uint32_t width = static_cast<uint32_t>(width_);
  const uint32_t height = static_cast<uint32_t>(height_);
  if (raster_.AllocateUnnamed(4 * width * height, "PIXSPOOL") == 0) {
    const int error = raster_.Error();
    return error == EMFILE || error == ENFILE ? Reason::TooManyOpenFiles : Reason::NoTemporaryRoom;
  }
  // New pages made ready in one go cost far less than one fault each.
  if (raster_.Prepare(raster_.View(), raster_.Size()) == 0) return Reason::NoTemporaryRoom;
  bool alpha = false;
  if (RenderRaster(&alpha) == 0) return Reason::Damaged;
  const auto* raster = reinterpret_cast<const uint32_t*>(raster_.View());
  // Alpha that is opaque everywhere leaves the picture as it would be without it.
  if (alpha) {
    alpha = false;
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count && !alpha; ++i) alpha = TIFFGetA(raster[i]) != 255;
  }
  const int depth = alpha ? 32 : 24;
  Bitmap* bitmap = Picture();
  if (bitmap->Width() != width_ || bitmap->Height() != height_ || bitmap->BitsPerPixel() != depth) {
    const Status created = CreatePicture(width_, height_, depth, 0);
    if (!created.Ok()) return created;
  }
  if (bitmap->PrepareRows(0, height_) == 0) return Reason::NoTemporaryRoom;

  // libtiff delivers the bottom row first; reading its rows from the end puts the top row first
  // without swapping them in place.
  for (int y = 0; y < height_; ++y) {
    const uint32_t* source = raster + static_cast<size_t>(height_ - 1 - y) * width;
    uint8_t* target = bitmap->Row(y);
    if (!alpha) {
      for (int x = 0; x < width_; ++x, target += 3) {
        const uint32_t pixel = source[x];
        target[0] = static_cast<uint8_t>(TIFFGetR(pixel));
        target[1] = static_cast<uint8_t>(TIFFGetG(pixel));
        target[2] = static_cast<uint8_t>(TIFFGetB(pixel));
      }
    } else {
      // Colours multiplied by their alpha are divided again: the bitmap keeps them whole.
      for (int x = 0; x < width_; ++x, target += 4) {
        const uint32_t pixel = source[x];
        const uint32_t a = TIFFGetA(pixel);
        target[0] = static_cast<uint8_t>(a);
        const uint32_t rgb[3] = {TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel)};
        for (int c = 0; c < 3; ++c) {
          target[1 + c] = !premultiplied_ || a == 255 ? static_cast<uint8_t>(rgb[c])
                          : a == 0 ? 0
                                   : static_cast<uint8_t>(std::min<uint32_t>(255, (rgb[c] * 255 + a / 2) / a));
        }
      }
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
  // A CMYK picture's rows are sRGB now, whether through its profile or by the naive formula.
  if (!separated_ && TIFFGetField(image_, TIFFTAG_ICCPROFILE, &bytes, &data) == 1) {
    metadata.SetIcc(data, bytes);
  }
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
  separated_ = false;
  premultiplied_ = false;
}

}  // namespace engine
