/*
 * Reads, filters and rewrites EXIF and XMP metadata with exiv2. Files are opened through a plain
 * FileIo, their EXIF is cut down to the fields that describe the photo (IsPhotoField), and the
 * rest is encoded as a bare TIFF-structured block in the file's byte order. AddExifToTiff merges
 * such a block into a TIFF held in memory, while EditExifBlock and EditXmpPacket apply a
 * MetadataEdit: drop location, set pixel dimensions, mark upright, replace the thumbnail. Each
 * public function runs PrepareExiv2 before any exiv2 call, catches every exception and reports
 * failure by returning false.
 */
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
// Handed to the XMP toolkit as its registry lock and lives for the whole process.
std::mutex xmpRegistry;

// The callback shape exiv2 expects: data is the pointer given to initialize, and lock says whether
// to take or release it.
void LockXmpRegistry(void* data, bool lock) {
  auto* mutex = static_cast<std::mutex*>(data);
  if (lock) {
    mutex->lock();
  } else {
    mutex->unlock();
  }
}

// call_once runs the setup a single time even when several threads make their first call together.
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
  // The factory gives null for an unrecognised format; readMetadata can throw, which the callers
  // catch.
  if (image.get() != nullptr) image->readMetadata();
  return image;
}

// The fields of the first directory that describe the photo rather than the layout of the TIFF
// file.
bool IsCameraField(uint16_t tag) {
  // Any tag not listed, such as ImageWidth, StripOffsets or Compression, falls to the default and
  // is dropped.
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

// The first directory is filtered tag by tag; the Exif, GPS, interoperability and maker-note
// groups are kept whole; any other group is dropped.
bool IsPhotoField(const Exiv2::Exifdatum& datum) {
  const std::string group = datum.groupName();
  if (group == "Image") return IsCameraField(datum.tag());
  return group == "Photo" || group == "GPSInfo" || group == "Iop" || group == "MakerNote" ||
         Exiv2::ExifTags::isMakerGroup(group);
}

bool Encode(const Exiv2::ExifData& exif, Exiv2::ByteOrder order, std::vector<uint8_t>* block) {
  if (exif.empty()) return false;
  Exiv2::Blob bytes;
  // Any order other than big endian, an invalid one included, is encoded as little endian.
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
    // erase returns the following element, so the iterator moves on by itself only for kept
    // fields.
    for (auto datum = exif.begin(); datum != exif.end();) {
      datum = IsPhotoField(*datum) ? std::next(datum) : exif.erase(datum);
    }
    const Exiv2::ExifKey key("Exif.Image.Orientation");
    // Orientation 6 is written even where the field is absent; 1 only overwrites an existing
    // field, so an upright image gains no field; 0 or 9 leaves the field as it is.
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

// True even with both outputs empty, since Encode's result is not checked; false only when the
// file cannot be opened or read.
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

// The limits match the types exiv2 takes: a 32-bit size for decode and a long for the memory
// image.
bool AddExifToTiff(const uint8_t* block, size_t size, std::vector<uint8_t>* tiff) noexcept {
  if (block == nullptr || size == 0 || size > UINT32_MAX || tiff == nullptr || tiff->empty() ||
      tiff->size() > LONG_MAX) {
    return false;
  }
  try {
    PrepareExiv2();
    Exiv2::ExifData fields;
    // A damaged block throws here and ends in the catch.
    Exiv2::ExifParser::decode(fields, block, static_cast<uint32_t>(size));
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(tiff->data(), static_cast<long>(tiff->size()));
    if (image.get() == nullptr) return false;
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    bool added = false;
    for (const Exiv2::Exifdatum& datum : fields) {
      if (!IsPhotoField(datum)) continue;
      // operator[] creates a missing field; an existing one takes the block's value.
      exif[datum.key()].setValue(&datum.value());
      added = true;
    }
    // Every early return leaves tiff as it was; it is replaced only at the swap below, after a
    // whole read.
    if (!added) return false;
    image->writeXmpFromPacket(true);  // the packet stays as written, byte for byte
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // After writeMetadata the io holds the rewritten file, which is opened again to read it from
    // the start.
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

// Matches "gps" in any letter case anywhere in the key, so "Xmp.exif.GPSLatitude" counts; keys
// shorter than three characters never match.
bool IsLocationField(const std::string& key) {
  for (size_t i = 0; i + 3 <= key.size(); ++i) {
    if ((key[i] == 'G' || key[i] == 'g') && (key[i + 1] == 'P' || key[i + 1] == 'p') &&
        (key[i + 2] == 'S' || key[i + 2] == 's')) {
      return true;
    }
  }
  return false;
}

namespace {

// Sets a field to a number where the data holds the field already.
template <typename Data, typename Key>
void SetWhereGiven(Data& data, const char* name, uint32_t value) {
  // Only a field already present is changed; the number goes in as decimal text and is parsed by
  // the field's own value type.
  const Key key(name);
  auto field = data.findKey(key);
  if (field == data.end()) return;
  field->setValue(std::to_string(value));
}

}  // namespace

bool EditExifBlock(const uint8_t* block, size_t size, const MetadataEdit& edit,
                   std::vector<uint8_t>* out) noexcept {
  if (out == nullptr) return false;
  out->clear();
  if (block == nullptr || size == 0 || size > UINT32_MAX) return false;
  try {
    PrepareExiv2();
    Exiv2::ExifData exif;
    // decode returns the block's byte order, which Encode reuses so the edited block keeps it.
    const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(exif, block, static_cast<uint32_t>(size));
    if (exif.empty()) return false;
    if (edit.removeLocation) {
      for (auto datum = exif.begin(); datum != exif.end();) {
        const bool location = datum->groupName() == "GPSInfo" || IsLocationField(datum->key());
        datum = location ? exif.erase(datum) : std::next(datum);
      }
    }
    // Both sides must be positive; a zero or negative width or height leaves every dimension field
    // alone.
    if (edit.width > 0 && edit.height > 0) {
      using Exiv2::ExifData;
      using Exiv2::ExifKey;
      SetWhereGiven<ExifData, ExifKey>(exif, "Exif.Photo.PixelXDimension", static_cast<uint32_t>(edit.width));
      SetWhereGiven<ExifData, ExifKey>(exif, "Exif.Photo.PixelYDimension", static_cast<uint32_t>(edit.height));
      SetWhereGiven<ExifData, ExifKey>(exif, "Exif.Image.ImageWidth", static_cast<uint32_t>(edit.width));
      SetWhereGiven<ExifData, ExifKey>(exif, "Exif.Image.ImageLength", static_cast<uint32_t>(edit.height));
    }
    if (edit.upright) {
      SetWhereGiven<Exiv2::ExifData, Exiv2::ExifKey>(exif, "Exif.Image.Orientation", 1);
    }
    // The thumbnail callback only runs when the block already holds a thumbnail; an empty
    // replacement erases it, any other becomes the new JPEG thumbnail.
    if (edit.thumbnail && Exiv2::ExifThumbC(exif).mimeType()[0] != 0) {
      const std::vector<uint8_t> replacement = edit.thumbnail();
      Exiv2::ExifThumb thumbnail(exif);
      if (replacement.empty()) {
        thumbnail.erase();
      } else {
        thumbnail.setJpegThumbnail(replacement.data(), static_cast<long>(replacement.size()));
      }
    }
    return Encode(exif, order, out);
  } catch (...) {
    out->clear();
    return false;
  }
}

bool EditXmpPacket(const char* packet, size_t size, const MetadataEdit& edit,
                   std::string* out) noexcept {
  if (out == nullptr) return false;
  out->clear();
  if (packet == nullptr || size == 0) return false;
  try {
    PrepareExiv2();
    Exiv2::XmpData xmp;
    // A nonzero result means the packet could not be parsed.
    if (Exiv2::XmpParser::decode(xmp, std::string(packet, size)) != 0) return false;
    if (edit.removeLocation) {
      for (auto datum = xmp.begin(); datum != xmp.end();) {
        // XMP has no GPS group, so the key text alone decides.
        datum = IsLocationField(datum->key()) ? xmp.erase(datum) : std::next(datum);
      }
    }
    if (edit.width > 0 && edit.height > 0) {
      using Exiv2::XmpData;
      using Exiv2::XmpKey;
      SetWhereGiven<XmpData, XmpKey>(xmp, "Xmp.exif.PixelXDimension", static_cast<uint32_t>(edit.width));
      SetWhereGiven<XmpData, XmpKey>(xmp, "Xmp.exif.PixelYDimension", static_cast<uint32_t>(edit.height));
      SetWhereGiven<XmpData, XmpKey>(xmp, "Xmp.tiff.ImageWidth", static_cast<uint32_t>(edit.width));
      SetWhereGiven<XmpData, XmpKey>(xmp, "Xmp.tiff.ImageLength", static_cast<uint32_t>(edit.height));
    }
    if (edit.upright) SetWhereGiven<Exiv2::XmpData, Exiv2::XmpKey>(xmp, "Xmp.tiff.Orientation", 1);
    std::string written;
    if (Exiv2::XmpParser::encode(written, xmp) != 0) {
      return false;
    }
    // The toolkit pads a packet with 2 KiB of spaces for editing in place; a new file needs none.
    const size_t end = written.rfind("<?xpacket end=");
    if (end != std::string::npos) {
      // The end == 0 guard keeps end - 1 from wrapping below zero.
      const size_t padding = written.find_last_not_of(" \n", end == 0 ? 0 : end - 1);
      if (padding != std::string::npos && padding + 1 < end) written.replace(padding + 1, end - padding - 1, "\n");
    }
    out->swap(written);
    // An empty encoded packet counts as failure.
    return !out->empty();
  } catch (...) {
    out->clear();
    return false;
  }
}

}  // namespace platform

#pragma GCC diagnostic pop
