#include "platform/exif_block.h"

#include <exiv2/exiv2.hpp>

#include <climits>
#include <cstdint>
#include <mutex>

// exiv2 0.27 hands its images and streams out in std::auto_ptr, which C++17 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform {

namespace {

// exiv2 prints its warnings by default, and its XMP toolkit must be started once, before two
// threads can use it, with a lock for what it registers later. Both once per process.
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

// A file of our own opening: given a path, exiv2 would take one that looks like an address for
// something to fetch.
Exiv2::Image::AutoPtr OpenFile(const char* path) {
  Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
  if (image.get() != nullptr) image->readMetadata();
  return image;
}

// The fields of the first directory that describe the photo rather than the layout of the TIFF
// file.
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

bool IsPhotoField(const Exiv2::Exifdatum& datum) {
  const std::string group = datum.groupName();
  if (group == "Image") return IsCameraField(datum.tag());
  return group == "Photo" || group == "GPSInfo" || group == "Iop" || group == "MakerNote" ||
         Exiv2::ExifTags::isMakerGroup(group);
}

bool Encode(const Exiv2::ExifData& exif, Exiv2::ByteOrder order, std::vector<uint8_t>* block) {
  if (exif.empty()) return false;
  Exiv2::Blob bytes;
  const Exiv2::ByteOrder kept = order == Exiv2::bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian;
  Exiv2::ExifParser::encode(bytes, kept, exif);
  block->assign(bytes.begin(), bytes.end());
  return !block->empty();
}

}  // namespace

bool TiffExifBlock(const char* path, int orientation, std::vector<uint8_t>* block) noexcept {
  if (path == nullptr || block == nullptr) return false;
  block->clear();
  // exiv2 reports everything, a damaged directory as much as a full memory, by throwing.
  try {
    PrepareExiv2();
    Exiv2::Image::AutoPtr image = OpenFile(path);
    if (image.get() == nullptr) return false;
    Exiv2::ExifData& exif = image->exifData();
    for (auto datum = exif.begin(); datum != exif.end();) {
      datum = IsPhotoField(*datum) ? std::next(datum) : exif.erase(datum);
    }
    const Exiv2::ExifKey key("Exif.Image.Orientation");
    if (orientation >= 1 && orientation <= 8 &&
        (exif.findKey(key) != exif.end() || orientation != 1)) {
      exif[key.key()] = static_cast<uint16_t>(orientation);
    }
    return Encode(exif, image->byteOrder(), block);
  } catch (...) {
    block->clear();
    return false;
  }
}

bool PngExifAndXmp(const char* path, std::vector<uint8_t>* block, std::string* xmp) noexcept {
  if (path == nullptr || block == nullptr || xmp == nullptr) return false;
  block->clear();
  xmp->clear();
  try {
    PrepareExiv2();
    Exiv2::Image::AutoPtr image = OpenFile(path);
    if (image.get() == nullptr) return false;
    Encode(image->exifData(), image->byteOrder(), block);
    *xmp = image->xmpPacket();
    return true;
  } catch (...) {
    block->clear();
    xmp->clear();
    return false;
  }
}

bool AddExifToTiff(const uint8_t* block, size_t size, std::vector<uint8_t>* tiff) noexcept {
  if (block == nullptr || size == 0 || size > UINT32_MAX || tiff == nullptr || tiff->empty() ||
      tiff->size() > LONG_MAX) {
    return false;
  }
  try {
    PrepareExiv2();
    Exiv2::ExifData fields;
    Exiv2::ExifParser::decode(fields, block, static_cast<uint32_t>(size));
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(tiff->data(), static_cast<long>(tiff->size()));
    if (image.get() == nullptr) return false;
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    bool added = false;
    for (const Exiv2::Exifdatum& datum : fields) {
      if (!IsPhotoField(datum)) continue;
      exif[datum.key()].setValue(&datum.value());
      added = true;
    }
    if (!added) return false;
    image->writeXmpFromPacket(true);  // the packet stays as written, byte for byte
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return false;
    const long written = io.size();
    std::vector<uint8_t> bytes(static_cast<size_t>(written));
    const bool whole = written > 0 && io.read(bytes.data(), written) == written;
    io.close();
    if (!whole) return false;
    tiff->swap(bytes);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace platform

#pragma GCC diagnostic pop
