#include "engine/readers/tiff_exif.h"

#include <exiv2/exiv2.hpp>

#include <mutex>

#include "engine/metadata.h"

namespace {

// exiv2 prints its warnings by default, and its XMP toolkit must be started once, before any
// two threads use it, with a lock for what it registers later. Both are set up once per process.
std::once_flag prepared;
std::mutex xmpRegistry;

void LockXmpRegistry(void* data, bool lock) {
  auto* mutex = static_cast<std::mutex*>(data);
  if (lock) {
    mutex->lock();
  } else {
    mutex->unlock();
  }
}

void PrepareExiv2() {
  std::call_once(prepared, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(LockXmpRegistry, &xmpRegistry);
  });
}

// The fields of the first directory that describe the photo rather than the layout of the TIFF
// file: its strips, samples and palette mean nothing in a JPEG file, and its profile and XMP
// packet travel in segments of their own.
bool IsCameraField(uint16_t tag) {
  switch (tag) {
    case 0x010e:  // ImageDescription
    case 0x010f:  // Make
    case 0x0110:  // Model
    case 0x0112:  // Orientation
    case 0x011a:  // XResolution
    case 0x011b:  // YResolution
    case 0x0128:  // ResolutionUnit
    case 0x012d:  // TransferFunction
    case 0x0131:  // Software
    case 0x0132:  // DateTime
    case 0x013b:  // Artist
    case 0x013c:  // HostComputer
    case 0x013e:  // WhitePoint
    case 0x013f:  // PrimaryChromaticities
    case 0x0211:  // YCbCrCoefficients
    case 0x0214:  // ReferenceBlackWhite
    case 0x4746:  // Rating
    case 0x4749:  // RatingPercent
    case 0x8298:  // Copyright
    case 0x9c9b:  // XPTitle
    case 0x9c9c:  // XPComment
    case 0x9c9d:  // XPAuthor
    case 0x9c9e:  // XPKeywords
    case 0x9c9f:  // XPSubject
      return true;
    default:
      return false;
  }
}

bool Keeps(const Exiv2::Exifdatum& datum) {
  const std::string group = datum.groupName();
  if (group == "Image") return IsCameraField(datum.tag());
  return group == "Photo" || group == "GPSInfo" || group == "Iop" || group == "MakerNote" ||
         Exiv2::ExifTags::isMakerGroup(group);
}

int Keep(const char* path, uint16_t orientation, Metadata* metadata) {
  PrepareExiv2();
  // A file of our own opening: exiv2 would take a name that looks like an address for one.
  Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
  if (image.get() == nullptr) return 0;
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  for (auto datum = exif.begin(); datum != exif.end();) {
    datum = Keeps(*datum) ? std::next(datum) : exif.erase(datum);
  }
  const Exiv2::ExifKey orientationKey("Exif.Image.Orientation");
  if (exif.findKey(orientationKey) != exif.end() || orientation != 1) {
    exif[orientationKey.key()] = orientation;
  }
  if (exif.empty()) return 0;
  const Exiv2::ByteOrder order =
      image->byteOrder() == Exiv2::bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian;
  Exiv2::Blob block;
  Exiv2::ExifParser::encode(block, order, exif);
  return block.empty() ? 0 : metadata->SetExif(block.data(), block.size());
}

}  // namespace

int KeepTiffExif(const char* path, uint16_t orientation, Metadata* metadata) noexcept {
  if (path == nullptr || metadata == nullptr) return 0;
  // exiv2 reports everything, a damaged directory as much as a full memory, by throwing; none of
  // it may leave the engine, and none of it fails the picture.
  try {
    return Keep(path, orientation, metadata);
  } catch (...) {
    return 0;
  }
}
