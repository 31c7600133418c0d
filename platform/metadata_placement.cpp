/*
 * Moves EXIF and XMP between picture profiles and encoded files. After a read, AddMissingProfiles
 * takes both from the PNG or TIFF source through the platform readers and stores them as profiles.
 * The EXIF profile gets the six-byte header on the way in, and ExifBlock strips it on the way out.
 * Before a save is finished, NeedsMetadataPlaced decides whether PlaceMetadata must rewrite the
 * encoder's bytes. For PNG the chunk list is rebuilt with eXIf and iTXt ahead of the first IDAT;
 * for TIFF the block goes to AddExifToTiff. For JPEG saves, OversizeSetAside removes oversized
 * profiles in its constructor and restores them in its destructor.
 */
#include "platform/metadata_placement.h"

#include <magick/api.h>
#include <zlib.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/exif_block.h"

namespace gdiplus {

namespace {

constexpr unsigned char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
constexpr char kRawXmpKeyword[] = "Raw profile type xmp";
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kLongestChunk = 0x7FFFFFFF;

// Length is zeroed first so that a missing profile reads as 0. A profile of zero length is treated
// as absent.
const unsigned char* Profile(const Picture* picture, const char* name, size_t* length) {
  *length = 0;
  const unsigned char* data = GetImageProfile(picture, name, length);
  return data != nullptr && *length > 0 ? data : nullptr;
}

// The EXIF block of the picture's profile, without its header; null when there is none.
const unsigned char* ExifBlock(const Picture* picture, size_t* length) {
  // A profile no longer than the header counts as none, so a bare "Exif\0\0" gives null.
  const unsigned char* profile = Profile(picture, "EXIF", length);
  if (profile == nullptr || *length <= sizeof kExifHeader ||
      std::memcmp(profile, kExifHeader, sizeof kExifHeader) != 0) {
    *length = 0;
    return nullptr;
  }
  *length -= sizeof kExifHeader;
  return profile + sizeof kExifHeader;
}

// Reads a big-endian 32-bit number, as PNG chunk lengths are stored.
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Writes length, type, data, then a CRC-32 over type and data only, so an empty chunk adds 12
// bytes. The length must fit in 32 bits; PlaceMetadataInPng checks this against kLongestChunk
// before calling.
void AppendChunk(std::vector<uint8_t>* png, const char* type, const uint8_t* data,
                 size_t length) {
  const uint32_t n = static_cast<uint32_t>(length);
  const uint8_t head[8] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 8),  static_cast<uint8_t>(n),
                           static_cast<uint8_t>(type[0]), static_cast<uint8_t>(type[1]),
                           static_cast<uint8_t>(type[2]), static_cast<uint8_t>(type[3])};
  png->insert(png->end(), head, head + 8);
  if (length > 0) png->insert(png->end(), data, data + length);
  uLong crc = crc32(0, head + 4, 4);
  if (length > 0) crc = crc32(crc, data, static_cast<uInt>(length));
  const uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  png->insert(png->end(), tail, tail + 4);
}

// A text chunk that holds an XMP packet, in PNG's own way or GraphicsMagick's.
bool IsXmpText(const uint8_t* type, const uint8_t* data, uint32_t length) {
  if (std::memcmp(type, "tEXt", 4) != 0 && std::memcmp(type, "zTXt", 4) != 0 &&
      std::memcmp(type, "iTXt", 4) != 0) {
    return false;
  }
  // The keyword is compared with its terminating zero, so a longer keyword that merely starts with
  // the XMP one does not match.
  const auto keyword = [&](const char* word) {
    const size_t n = std::strlen(word) + 1;  // with its zero
    return length >= n && std::memcmp(data, word, n) == 0;
  };
  return keyword(kXmpKeyword) || keyword(kRawXmpKeyword);
}

}  // namespace

// A bad_alloc ends the work quietly and keeps whatever profiles were already set.
void AddMissingProfiles(Picture* picture, Codec codec, const char* path) noexcept try {
  if (codec != Codec::Png && codec != Codec::Tiff) return;
  size_t length = 0;
  // The length is reused only as scratch; presence is all that matters here.
  const bool hasExif = Profile(picture, "EXIF", &length) != nullptr;
  const bool hasXmp = Profile(picture, "XMP", &length) != nullptr;
  // A TIFF source yields only EXIF, so EXIF alone is enough to skip the file. PNG is skipped only
  // when both profiles are present.
  if (hasExif && (hasXmp || codec == Codec::Tiff)) return;
  std::vector<uint8_t> block;
  std::string xmp;
  if (codec == Codec::Png) {
    platform::PngExifAndXmp(path, &block, &xmp);
  } else {
    platform::TiffExifBlock(path, 0, &block);
  }
  if (!hasExif && !block.empty()) {
    // The header is prepended so the profile looks like the one the JPEG reader keeps, and
    // ExifBlock accepts it.
    block.insert(block.begin(), kExifHeader, kExifHeader + sizeof kExifHeader);
    SetImageProfile(picture, "EXIF", block.data(), block.size());
  }
  if (!hasXmp && !xmp.empty()) {
    SetImageProfile(picture, "XMP", reinterpret_cast<const unsigned char*>(xmp.data()), xmp.size());
  }
} catch (const std::bad_alloc&) {
}

bool NeedsMetadataPlaced(const Picture* picture, Codec codec) {
  size_t length = 0;
  if (codec == Codec::Png) {
    // For PNG either block triggers placement; for TIFF only EXIF does; other codecs never do.
    return ExifBlock(picture, &length) != nullptr || Profile(picture, "XMP", &length) != nullptr;
  }
  return codec == Codec::Tiff && ExifBlock(picture, &length) != nullptr;
}

GpStatus PlaceMetadata(const Picture* picture, Codec codec, std::vector<uint8_t>* file) noexcept {
  size_t exifLength = 0;
  const unsigned char* exif = ExifBlock(picture, &exifLength);
  if (codec == Codec::Png) {
    size_t xmpLength = 0;
    const unsigned char* xmp = Profile(picture, "XMP", &xmpLength);
    return PlaceMetadataInPng(exif, exifLength, xmp, xmpLength, file);
  }
  // For any other codec, or a TIFF without EXIF, the file is left as the encoder wrote it.
  if (codec != Codec::Tiff || exif == nullptr) return Ok;  // nothing to place
  return platform::AddExifToTiff(exif, exifLength, file) ? Ok : GenericError;
}

GpStatus PlaceMetadataInPng(const uint8_t* exif, size_t exifLength, const uint8_t* xmp,
                            size_t xmpLength, std::vector<uint8_t>* png) noexcept {
  if (png->size() < 8 || std::memcmp(png->data(), kPngSignature, 8) != 0) {
    return UnknownImageFormat;
  }
  if (exif == nullptr) exifLength = 0;
  if (xmp == nullptr) xmpLength = 0;
  // The XMP chunk adds its keyword and four bytes of flags to the packet.
  if (exifLength > kLongestChunk || xmpLength > kLongestChunk - 64) return OutOfMemory;
  try {
    std::vector<uint8_t> out(kPngSignature, kPngSignature + 8);
    // The extra 64 bytes cover two chunk frames of 12 bytes each plus the 18-byte keyword and 4
    // flag bytes, 46 in all.
    out.reserve(png->size() + exifLength + xmpLength + 64);
    bool placed = false;
    for (size_t at = 8; at < png->size();) {
      // Each chunk needs at least 12 bytes: length, type and CRC.
      if (png->size() - at < 12) return UnknownImageFormat;
      const uint8_t* chunk = png->data() + at;
      const uint32_t length = Read32(chunk);
      // The remaining size is reduced rather than at + 12 + length being summed, so a huge length
      // cannot overflow the check.
      if (length > png->size() - at - 12) return UnknownImageFormat;
      // Only the first IDAT gets the new chunks in front of it; placed keeps later IDATs from
      // repeating them.
      if (!placed && std::memcmp(chunk + 4, "IDAT", 4) == 0) {
        if (exifLength > 0) AppendChunk(&out, "eXIf", exif, exifLength);
        if (xmpLength > 0) {
          // Keyword, no compression (flag and method 0), no language, no translated keyword.
          std::vector<uint8_t> text(kXmpKeyword, kXmpKeyword + sizeof kXmpKeyword);
          text.insert(text.end(), {0, 0, 0, 0});
          text.insert(text.end(), xmp, xmp + xmpLength);
          AppendChunk(&out, "iTXt", text.data(), text.size());
        }
        placed = true;
      }
      const bool replaced =
          std::memcmp(chunk + 4, "eXIf", 4) == 0 || IsXmpText(chunk + 4, chunk + 8, length);
      if (!replaced) out.insert(out.end(), chunk, chunk + 12 + length);
      at += 12 + static_cast<size_t>(length);
    }
    // A file without IDAT is rejected; png has not been touched yet.
    if (!placed) return UnknownImageFormat;
    // The swap happens only after the whole walk succeeds, so every earlier return leaves the file
    // unchanged.
    png->swap(out);
    return Ok;
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
}

OversizeSetAside::OversizeSetAside(Picture* picture, Codec codec) noexcept : picture_(picture) {
  // For other codecs aside_ stays empty and the destructor restores nothing.
  if (codec != Codec::Jpeg) return;
  // The EXIF profile fills a segment; the XMP packet shares its segment with its namespace name.
  const struct {
    const char* name;
    size_t limit;
  } kLimits[] = {{"EXIF", 65533}, {"XMP", 65502}};
  try {
    // If a byte copy throws, DeleteImageProfile has not run for that profile, so it stays on the
    // picture and is saved as it is.
    aside_.reserve(2);
    for (const auto& limit : kLimits) {
      size_t length = 0;
      const unsigned char* profile = Profile(picture, limit.name, &length);
      if (profile == nullptr || length <= limit.limit) continue;
      // name points at a string literal, so it stays valid until the destructor uses it.
      aside_.push_back({limit.name, std::vector<unsigned char>(profile, profile + length)});
      DeleteImageProfile(picture, limit.name);
    }
  } catch (const std::bad_alloc&) {
  }
}

// Runs when the guard leaves scope, after the JPEG save, so the picture keeps its full profiles
// for the next save.
OversizeSetAside::~OversizeSetAside() {
  for (const Kept& profile : aside_) {
    SetImageProfile(picture_, profile.name, profile.bytes.data(), profile.bytes.size());
  }
}

}  // namespace gdiplus
