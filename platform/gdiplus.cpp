#include "platform/gdiplus.h"

#include <magick/api.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_search.h"
#include "platform/files.h"
#include "platform/gdiplus_codecs.h"
#include "platform/metadata_placement.h"
#include "platform/target_file.h"

namespace gdiplus {

struct GpImage {
  Image* picture;
  // The file it was loaded from. GDI+ holds its source open while the image lives, so a save
  // over that file fails whatever path names it. A bitmap made from memory has none.
  platform::FileIdentity source;
  bool fromFile;
  // Beyond GDI+: the modification time saved files take, and whether the last save gave it.
  bool hasSaveTime = false;
  platform::FileTime saveTime;
  bool saveTimeSet = true;
};

namespace {

std::once_flag started;
std::atomic<bool> ready{false};

// Limits on what a picture may declare: far above any camera's picture, yet small enough that a
// forged header fails before its pixels are allocated. 2^28 pixels take 2 GiB at 16 bits a sample.
constexpr magick_int64_t kMaxPixels = magick_int64_t{1} << 28;
constexpr magick_int64_t kMaxSide = magick_int64_t{1} << 18;

// Fewer system calls for the many small reads and writes of the coders.
constexpr size_t kStreamBuffer = 64 * 1024;

void Silent(const ExceptionType, const char*, const char*) {}

// The library declares its fatal handler as never returning and falls into unrelated code if it
// did; it only calls it when a tiny internal allocation or a mutex fails, where no recovery exists.
__attribute__((noreturn)) void SilentFatal(const ExceptionType, const char*, const char*) {
  std::abort();
}

// The status of a coder's failure: the limits on declared sizes, and memory that ran out, report
// in the resource-limit range; anything else is the coder's own reason.
GpStatus StatusOf(ExceptionType severity, GpStatus otherwise) {
  return severity >= ResourceLimitError && severity < TypeError ? OutOfMemory : otherwise;
}

GpStatus PathOf(const WCHAR* filename, std::string* path) {
  return platform::PathFromUtf16(filename, path) ? Ok : InvalidParameter;
}

// Opens an existing regular file for reading. O_NONBLOCK keeps a FIFO from stalling the open; a
// regular file is then read blocking.
GpStatus OpenSource(const std::string& path, FILE** file, platform::FileIdentity* identity) {
  platform::OpenError error;
  *file = platform::OpenForReading(path.c_str(), &error, identity);
  if (*file == nullptr) return error == platform::OpenError::Missing ? FileNotFound : Win32Error;
  std::setvbuf(*file, nullptr, _IOFBF, kStreamBuffer);
  return Ok;
}

// The decoder the file's first bytes name; the file is left at its start.
GpStatus SniffFile(FILE* file, Codec* codec) {
  unsigned char head[8];
  const size_t got = std::fread(head, 1, sizeof head, file);
  *codec = SniffCodec(head, got);
  if (*codec == Codec::None || std::fseek(file, 0, SEEK_SET) != 0) return UnknownImageFormat;
  return Ok;
}

// Points the library at an already open stream with an explicit format. The name after the
// prefix is empty so that nothing in it (a pipe "|", "-", ".gz", "[1]", "@") can be interpreted.
GpStatus StreamInfo(Codec codec, FILE* file, ImageInfo** info) {
  *info = CloneImageInfo(nullptr);
  if (*info == nullptr) return OutOfMemory;
  std::snprintf((*info)->filename, sizeof (*info)->filename, "%s:", CoderName(codec));
  std::snprintf((*info)->magick, sizeof (*info)->magick, "%s", CoderName(codec));
  (*info)->file = file;
  (*info)->affirm = MagickTrue;
  return Ok;
}

// The first frame of the file, decoded whole.
GpStatus DecodeFirstFrame(Codec codec, FILE* file, Image** picture) {
  ImageInfo* info = nullptr;
  const GpStatus status = StreamInfo(codec, file, &info);
  if (status != Ok) return status;
  info->subimage = 0;
  info->subrange = 1;
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  *picture = ReadImage(info, &exception);
  DestroyImageInfo(info);
  // Damaged pixel data (a cut-off JPEG, say) comes back as a warning beside a partly filled
  // picture; such a picture is refused rather than converted with parts missing.
  const ExceptionType severity = exception.severity;
  DestroyExceptionInfo(&exception);
  if (*picture == nullptr || severity >= ErrorException || severity == CorruptImageWarning) {
    if (*picture != nullptr) DestroyImageList(*picture);
    *picture = nullptr;
    return StatusOf(severity, UnknownImageFormat);
  }
  if ((*picture)->next != nullptr) {
    Image* rest = (*picture)->next;
    (*picture)->next = nullptr;
    rest->previous = nullptr;
    DestroyImageList(rest);
  }
  return Ok;
}

// A copy of a picture with transparency as it shows on white, opaque; null when memory runs out.
Image* OntoWhite(const Image* picture, ExceptionType* severity) {
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  Image* flat = CloneImage(picture, 0, 0, MagickTrue, &exception);
  *severity = exception.severity;
  // Its colours go into its pixels, not into a palette.
  if (flat != nullptr) flat->storage_class = DirectClass;
  const unsigned long columns = picture->columns;
  for (unsigned long y = 0; flat != nullptr && y < flat->rows; ++y) {
    PixelPacket* row = GetImagePixelsEx(flat, 0, static_cast<long>(y), columns, 1, &exception);
    if (row == nullptr) {
      *severity = exception.severity;
      DestroyImage(flat);
      flat = nullptr;
      break;
    }
    for (unsigned long x = 0; x < columns; ++x) {
      PixelPacket& p = row[x];
      const uint64_t clear = p.opacity;  // 0 is opaque
      if (clear == 0) continue;
      const uint64_t solid = MaxRGB - clear;
      const uint64_t white = static_cast<uint64_t>(MaxRGB) * clear + MaxRGB / 2;
      p.red = static_cast<Quantum>((p.red * solid + white) / MaxRGB);
      p.green = static_cast<Quantum>((p.green * solid + white) / MaxRGB);
      p.blue = static_cast<Quantum>((p.blue * solid + white) / MaxRGB);
      p.opacity = OpaqueOpacity;
    }
    if (SyncImagePixelsEx(flat, &exception) != MagickPass) {
      *severity = exception.severity;
      DestroyImage(flat);
      flat = nullptr;
    }
  }
  DestroyExceptionInfo(&exception);
  if (flat != nullptr) flat->matte = MagickFalse;
  return flat;
}

// Encodes the picture into file. The JPEG and PNG coders leak when a write fails under them (a
// full disk), and placed metadata needs the finished file in hand: those go through memory and
// are written out whole here. The others write straight into the stream, which for a large BMP
// costs far less than a buffer as big as the file.
GpStatus EncodeInto(FILE* file, const ImageInfo* info, Image* picture, Codec codec) {
  const bool placed = NeedsMetadataPlaced(picture, codec);
  if (!placed && codec != Codec::Jpeg && codec != Codec::Png) {
    ImageInfo* streamInfo = CloneImageInfo(info);
    if (streamInfo == nullptr) return OutOfMemory;
    const bool written = WriteImage(streamInfo, picture) == MagickPass &&
                         picture->exception.severity < ErrorException;
    DestroyImageInfo(streamInfo);
    return written ? Ok : StatusOf(picture->exception.severity, Win32Error);
  }
  ImageInfo* memoryInfo = CloneImageInfo(info);
  if (memoryInfo == nullptr) return OutOfMemory;
  memoryInfo->file = nullptr;
  // The encoder to memory goes by the picture's own format name, not the settings'.
  std::snprintf(picture->magick, sizeof picture->magick, "%s", CoderName(codec));
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  size_t length = 0;
  void* blob = ImageToBlob(memoryInfo, picture, &length, &exception);
  const ExceptionType severity =
      exception.severity > picture->exception.severity ? exception.severity
                                                       : picture->exception.severity;
  DestroyExceptionInfo(&exception);
  DestroyImageInfo(memoryInfo);
  if (blob == nullptr || length == 0 || severity >= ErrorException) {
    MagickFree(blob);
    return StatusOf(severity, Win32Error);
  }
  if (!placed) {
    const bool written = std::fwrite(blob, 1, length, file) == length;
    MagickFree(blob);
    return written ? Ok : Win32Error;
  }
  std::vector<uint8_t> bytes;
  try {
    const auto* data = static_cast<const uint8_t*>(blob);
    bytes.assign(data, data + length);
  } catch (const std::bad_alloc&) {
    MagickFree(blob);
    return OutOfMemory;
  }
  MagickFree(blob);
  // A placement that fails leaves the file as the encoder made it: the picture is still written.
  PlaceMetadata(picture, codec, &bytes);
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() ? Ok : Win32Error;
}

}  // namespace

GpStatus GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, void* /*output*/) {
  if (token == nullptr || input == nullptr || input->GdiplusVersion != 1) return InvalidParameter;
  std::call_once(started, [] {
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
    // The program keeps its own signal dispositions.
    const bool ok = InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &exception) ==
                    MagickPass;
    DestroyExceptionInfo(&exception);
    if (!ok) return;
    SetErrorHandler(Silent);
    SetWarningHandler(Silent);
    SetFatalErrorHandler(SilentFatal);
    // Pixels stay in memory: no cache files in the temporary folder.
    SetMagickResourceLimit(DiskResource, 0);
    SetMagickResourceLimit(MapResource, 0);
    SetMagickResourceLimit(PixelsResource, kMaxPixels);
    SetMagickResourceLimit(WidthResource, kMaxSide);
    SetMagickResourceLimit(HeightResource, kMaxSide);
    ready = true;
  });
  if (!ready) return GenericError;
  *token = 1;
  return Ok;
}

GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image) {
  if (image == nullptr) return InvalidParameter;
  *image = nullptr;
  if (filename == nullptr) return InvalidParameter;
  if (!ready) return GdiplusNotInitialized;
  std::string path;
  GpStatus status = PathOf(filename, &path);
  if (status != Ok) return status;

  FILE* file = nullptr;
  platform::FileIdentity identity;
  status = OpenSource(path, &file, &identity);
  if (status != Ok) return status;
  Codec codec = Codec::None;
  Image* picture = nullptr;
  status = SniffFile(file, &codec);
  if (status == Ok) status = DecodeFirstFrame(codec, file, &picture);
  std::fclose(file);
  if (status != Ok) return status;

  AddMissingProfiles(picture, codec, path.c_str());
  *image = new (std::nothrow) GpImage{picture, identity, true, false, {}, true};
  if (*image == nullptr) {
    DestroyImage(picture);
    return OutOfMemory;
  }
  return Ok;
}

GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* filename, const CLSID* encoder,
                             const void* encoderParameters) {
  if (image == nullptr || filename == nullptr || encoder == nullptr) return InvalidParameter;
  if (!ready) return GdiplusNotInitialized;
  if (encoderParameters != nullptr) return NotImplemented;
  const Codec codec = EncoderCodec(*encoder);
  if (codec == Codec::None) return UnknownImageFormat;  // no encoder of that class
  std::string path;
  GpStatus status = PathOf(filename, &path);
  if (status != Ok) return status;

  uint64_t device = 0, inode = 0;
  if (image->fromFile && platform::PathIdentity(path.c_str(), &device, &inode) &&
      device == image->source.device && inode == image->source.inode) {
    return Win32Error;
  }
  platform::TargetFile target;
  if (!target.Open(path.c_str())) return Win32Error;
  if (image->hasSaveTime) target.SetModificationTime(image->saveTime);
  ImageInfo* info = nullptr;
  status = StreamInfo(codec, target.Stream(), &info);
  if (status != Ok) return status;
  // The encoder works on the loaded picture itself: a copy would cost as much as the encoding of
  // a large picture. The source's compression must not carry over (a JPEG source would give a
  // JPEG-in-TIFF); GDI+ writes TIFF with LZW and everything else with its plain default.
  Image* picture = image->picture;
  Image* flat = nullptr;
  if (picture->matte && (codec == Codec::Jpeg || codec == Codec::Bmp)) {
    ExceptionType severity = UndefinedException;
    flat = OntoWhite(picture, &severity);
    if (flat == nullptr) {
      DestroyImageInfo(info);
      return StatusOf(severity, OutOfMemory);
    }
    picture = flat;
  }
  picture->compression = UndefinedCompression;
  info->compression = codec == Codec::Tiff ? LZWCompression : UndefinedCompression;
  std::snprintf(picture->filename, sizeof picture->filename, "%s", info->filename);
  {
    const OversizeSetAside aside(picture, codec);
    status = EncodeInto(target.Stream(), info, picture, codec);
  }
  if (flat != nullptr) DestroyImage(flat);
  DestroyImageInfo(info);
  if (status != Ok) return status;  // the target keeps what it held
  // Only a whole file takes the target's name.
  if (!target.Commit()) return Win32Error;
  image->saveTimeSet = target.ModificationTimeSet();
  return Ok;
}

GpStatus GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return InvalidParameter;
  if (image->picture != nullptr) DestroyImage(image->picture);
  delete image;
  return Ok;
}

GpStatus GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format,
                                   uint8_t* scan0, GpBitmap** bitmap) {
  if (bitmap == nullptr) return InvalidParameter;
  *bitmap = nullptr;
  if (!ready) return GdiplusNotInitialized;
  if (width <= 0 || height <= 0) return InvalidParameter;
  if (format != PixelFormat24bppRGB && format != PixelFormat32bppARGB) return InvalidParameter;
  const bool alpha = format == PixelFormat32bppARGB;
  const int64_t rowBytes = int64_t{width} * (alpha ? 4 : 3);
  if (scan0 != nullptr && (stride < 0 ? -int64_t{stride} : int64_t{stride}) < rowBytes) {
    return InvalidParameter;
  }
  if (width > kMaxSide || height > kMaxSide || width > kMaxPixels / height) return OutOfMemory;

  Image* picture = AllocateImage(nullptr);
  if (picture == nullptr) return OutOfMemory;
  picture->columns = static_cast<unsigned long>(width);
  picture->rows = static_cast<unsigned long>(height);
  picture->depth = 8;
  picture->matte = alpha ? MagickTrue : MagickFalse;
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  GpStatus status = Ok;
  for (int y = 0; y < height && status == Ok; ++y) {
    PixelPacket* row =
        SetImagePixelsEx(picture, 0, y, picture->columns, 1, &exception);
    if (row == nullptr) {
      status = StatusOf(exception.severity, OutOfMemory);
      break;
    }
    if (scan0 == nullptr) {
      for (int x = 0; x < width; ++x) {
        row[x].red = row[x].green = row[x].blue = 0;
        row[x].opacity = alpha ? TransparentOpacity : OpaqueOpacity;
      }
    } else {
      const uint8_t* p = scan0 + int64_t{y} * stride;
      for (int x = 0; x < width; ++x, p += alpha ? 4 : 3) {
        row[x].blue = ScaleCharToQuantum(p[0]);
        row[x].green = ScaleCharToQuantum(p[1]);
        row[x].red = ScaleCharToQuantum(p[2]);
        row[x].opacity = alpha ? static_cast<Quantum>(MaxRGB - ScaleCharToQuantum(p[3]))
                               : OpaqueOpacity;
      }
    }
    if (SyncImagePixelsEx(picture, &exception) != MagickPass) {
      status = StatusOf(exception.severity, OutOfMemory);
    }
  }
  DestroyExceptionInfo(&exception);
  if (status == Ok) {
    *bitmap = new (std::nothrow) GpImage{picture, {}, false, false, {}, true};
    if (*bitmap == nullptr) status = OutOfMemory;
  }
  if (status != Ok) DestroyImage(picture);
  return status;
}

GpStatus GdipBitmapSetResolution(GpBitmap* bitmap, float xdpi, float ydpi) {
  // Written so that a NaN fails too.
  if (bitmap == nullptr || !(xdpi > 0) || !(ydpi > 0)) return InvalidParameter;
  bitmap->picture->x_resolution = xdpi;
  bitmap->picture->y_resolution = ydpi;
  bitmap->picture->units = PixelsPerInchResolution;
  return Ok;
}

bool HasDecoderForFile(const WCHAR* filename) {
  std::string path;
  if (filename == nullptr || PathOf(filename, &path) != Ok) return false;
  FILE* file = nullptr;
  platform::FileIdentity identity;
  if (OpenSource(path, &file, &identity) != Ok) return false;
  Codec codec = Codec::None;
  SniffFile(file, &codec);
  std::fclose(file);
  return codec != Codec::None;
}

GpStatus SetImageSaveTime(GpImage* image, const platform::FileTime& time) {
  if (image == nullptr) return InvalidParameter;
  image->hasSaveTime = true;
  image->saveTime = time;
  return Ok;
}

bool ImageSaveTimeSet(const GpImage* image) { return image != nullptr && image->saveTimeSet; }

GpStatus SetImageMetadataBlock(GpImage* image, MetadataBlock block, const uint8_t* data,
                               size_t size) {
  if (image == nullptr || (data == nullptr && size > 0)) return InvalidParameter;
  // Named as GraphicsMagick's readers name them, the EXIF one with the header of its JPEG
  // segment, so that its writers and the placement of what they miss find them.
  const char* name = block == MetadataBlock::Exif  ? "EXIF"
                     : block == MetadataBlock::Icc ? "ICM"
                                                   : "XMP";
  if (size == 0) {
    DeleteImageProfile(image->picture, name);
    return Ok;
  }
  if (block != MetadataBlock::Exif) {
    return SetImageProfile(image->picture, name, data, size) == MagickPass ? Ok : OutOfMemory;
  }
  static constexpr unsigned char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  std::vector<unsigned char> profile;
  try {
    profile.reserve(sizeof kExifHeader + size);
    profile.assign(kExifHeader, kExifHeader + sizeof kExifHeader);
    profile.insert(profile.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  } catch (const std::length_error&) {
    return OutOfMemory;
  }
  return SetImageProfile(image->picture, name, profile.data(), profile.size()) == MagickPass
             ? Ok
             : OutOfMemory;
}

}  // namespace gdiplus
