#include "engine/jpeg_reader.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>

#include <jerror.h>

#include "engine/bitmap.h"
#include "engine/jpeg_markers.h"

namespace engine {

namespace {

constexpr uint32_t kPrepareBytes = 1u << 20;
// libjpeg's own working storage: only multi-scan pictures of several hundred megapixels need more.
constexpr long kWorkingMemoryLimit = 1L << 30;
// Huffman-coded data spends at least one bit on every 8 x 8 block of the component that sets the
// picture's sampling, and with the oddest legal sampling (4 x 1, 1 x 4 and 1 x 1) nine blocks
// cover 16 of them: no such file gives more than about 910 pixels from a byte. Arithmetic coding
// has no such floor.
constexpr uint64_t kHuffmanPixelsPerByte = 1024;

constexpr Variant kTwelveBits{"12 位 JPEG", "12-bit JPEG"};
constexpr Variant kLosslessOrHierarchical{"无损或分层 JPEG", "lossless or hierarchical JPEG"};

// The scaled DCT gives the picture at 1/2, 1/4 or 1/8 of its size for less work than the whole.
// Its block shrink sharpens, so it leaves at least a factor of two to the filter that makes
// the final size, as libvips leaves it: the longer side stays at least twice the one asked for.
void ShrinkOnLoad(j_decompress_ptr info, int longestSide) {
  if (longestSide <= 0) return;
  const uint64_t longer = std::max(info->image_width, info->image_height);
  for (unsigned int factor = 8; factor > 1; factor /= 2) {
    if ((longer + factor - 1) / factor >= 2 * static_cast<uint64_t>(longestSide)) {
      info->scale_num = 1;
      info->scale_denom = factor;
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Metadata: what the segments of a source hold.

void SaveMetadataMarkers(j_decompress_ptr info) {
  // Whole segments: 0xFFFF is more than any segment holds.
  jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);   // Exif, XMP
  jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);   // ICC profile
  jpeg_save_markers(info, JPEG_APP0 + 13, 0xFFFF);  // IPTC
  jpeg_save_markers(info, JPEG_COM, 0xFFFF);
}

bool Begins(const jpeg_marker_struct* marker, const void* header, size_t bytes) {
  return marker->data_length >= bytes && std::memcmp(marker->data, header, bytes) == 0;
}

// Kept as the source has them, so they are copied whole into the target.
bool IsCarriedSegment(const jpeg_marker_struct* marker) {
  return marker->marker == JPEG_APP0 + 13 || marker->marker == JPEG_COM ||
         (marker->marker == JPEG_APP0 + 1 &&
          Begins(marker, kExtendedXmpNamespace, sizeof kExtendedXmpNamespace));
}

// The profile's chunks put together in the order of their numbers. A profile whose chunks are
// missing, repeated or disagree on their count is no profile.
bool AssembleIccProfile(const jpeg_decompress_struct& info, PlainBuffer* profile) {
  profile->Free();
  const jpeg_marker_struct* chunks[256] = {};
  int count = 0;
  size_t total = 0;
  for (const jpeg_marker_struct* m = info.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 2 || !Begins(m, kIccHeader, sizeof kIccHeader) ||
        m->data_length < kIccHeaderBytes) {
      continue;
    }
    const int number = m->data[sizeof kIccHeader];
    const int of = m->data[sizeof kIccHeader + 1];
    if (of == 0 || number == 0 || number > of || (count != 0 && of != count) ||
        chunks[number] != nullptr) {
      return false;
    }
    count = of;
    chunks[number] = m;
    total += m->data_length - kIccHeaderBytes;
  }
  if (count == 0 || total == 0 || total > kMaxIccBytes) return false;
  for (int i = 1; i <= count; ++i) {
    if (chunks[i] == nullptr) return false;
  }
  if (profile->Allocate(static_cast<int>(total)) == 0) return false;
  uint8_t* at = profile->Data();
  for (int i = 1; i <= count; ++i) {
    const size_t bytes = chunks[i]->data_length - kIccHeaderBytes;
    std::memcpy(at, chunks[i]->data + kIccHeaderBytes, bytes);
    at += bytes;
  }
  return true;
}

void KeepIccProfile(const jpeg_decompress_struct& info, Metadata* metadata) {
  PlainBuffer profile;
  if (AssembleIccProfile(info, &profile)) {
    metadata->SetIcc(profile.Data(), static_cast<size_t>(profile.Size()));
  }
}

// What the saved segments and the JFIF header hold. Nothing read here can fail the picture: a
// block that does not make sense is left out.
void KeepMetadata(const jpeg_decompress_struct& info, Metadata* metadata) {
  metadata->Clear();
  bool exif = false, xmp = false;
  size_t carried = 0;
  for (const jpeg_marker_struct* m = info.marker_list; m != nullptr; m = m->next) {
    // Saved whole, so a segment is never cut; the check costs nothing.
    if (m->data_length != m->original_length) continue;
    if (m->marker == JPEG_APP0 + 1 && !exif && Begins(m, kExifHeader, sizeof kExifHeader)) {
      exif = true;
      metadata->SetExif(m->data + sizeof kExifHeader, m->data_length - sizeof kExifHeader);
    } else if (m->marker == JPEG_APP0 + 1 && !xmp &&
               Begins(m, kXmpNamespace, sizeof kXmpNamespace)) {
      xmp = true;
      metadata->SetXmp(m->data + sizeof kXmpNamespace, m->data_length - sizeof kXmpNamespace);
    } else if (IsCarriedSegment(m)) {
      carried += 3 + m->data_length;
    }
  }
  KeepIccProfile(info, metadata);
  if (carried > 0 && carried <= INT_MAX) {
    PlainBuffer segments;
    if (segments.Allocate(static_cast<int>(carried)) != 0) {
      uint8_t* at = segments.Data();
      for (const jpeg_marker_struct* m = info.marker_list; m != nullptr; m = m->next) {
        if (m->data_length != m->original_length || !IsCarriedSegment(m)) continue;
        const size_t length = m->data_length + 2;
        at[0] = static_cast<uint8_t>(m->marker);
        at[1] = static_cast<uint8_t>(length >> 8);
        at[2] = static_cast<uint8_t>(length);
        std::memcpy(at + 3, m->data, m->data_length);
        at += 3 + m->data_length;
      }
      metadata->SetSegments(segments.Data(), carried);
    }
  }
  if (info.saw_JFIF_marker) {
    metadata->SetDensity(info.density_unit, info.X_density, info.Y_density);
  }
}

}  // namespace

bool JpegReader::Sniff(const FileHead& head) {
  static constexpr uint8_t kStartOfImage[] = {0xFF, 0xD8};
  return head.Holds(0, kStartOfImage, sizeof kStartOfImage);
}

JpegReader::JpegReader() : ImageReader(Sniff), decompressing_(0), kind_(Kind::None) {
  std::memset(&decompressor_, 0, sizeof(decompressor_));
}

JpegReader::~JpegReader() { Close(); }

void JpegReader::Reset() {
  // Destroying an object that libjpeg never set up is safe: Reset leaves it zeroed, and a failed
  // create frees what it took before it returns.
  if (decompressing_ != 0) jpeg_destroy_decompress(&decompressor_);
  trouble_ = {};
  decompressing_ = 0;
  std::memset(&decompressor_, 0, sizeof(decompressor_));
  kind_ = Kind::None;
  cmyk_.End();
  cmykRow_.Free();
}

Status JpegReader::ReadHeader(const char*) {
  const Status started = StartDecompressor();
  if (!started.Ok()) return started;
  const int components = decompressor_.out_color_components;
  if (decompressor_.output_width < 1 || decompressor_.output_height < 1) return Reason::Damaged;
  if (components != 1 && components != 3 && components != 4) return Reason::Damaged;
  width_ = static_cast<int>(decompressor_.output_width);
  height_ = static_cast<int>(decompressor_.output_height);
  kind_ = components == 3 ? Kind::Colour : components == 1 ? Kind::Grey : Kind::Cmyk;
  return {};
}

// The frame libjpeg's errors in the header jump back to.
Status JpegReader::StartDecompressor() {
  JpegErrorReturn error;
  decompressor_.err = InstallErrorReturn(&error, &trouble_);
  decompressing_ = 1;
  if (setjmp(error.jump) != 0) {
    // libjpeg of 8-bit samples knows other precisions only by refusing them.
    if (trouble_.failure == JERR_BAD_PRECISION && trouble_.failureParameter == 12) {
      return Status(Reason::Unsupported, &kTwelveBits);
    }
    if (trouble_.failure == JERR_SOF_UNSUPPORTED) return Status(Reason::Unsupported, &kLosslessOrHierarchical);
    return Reason::Damaged;
  }
  jpeg_CreateDecompress(&decompressor_, JPEG_LIB_VERSION, sizeof(decompressor_));
  jpeg_stdio_src(&decompressor_, Stream());
  SaveMetadataMarkers(&decompressor_);
  if (jpeg_read_header(&decompressor_, TRUE) != JPEG_HEADER_OK) return Reason::Damaged;
  // A progressive picture is read whole by jpeg_start_decompress, into coefficients for every
  // pixel: its size is checked first, against the limit and against the file.
  const uint64_t width = decompressor_.image_width, height = decompressor_.image_height;
  const Status size = CheckPixelCount(width, height);
  if (!size.Ok()) return size;
  if (!decompressor_.arith_code && !FileCanHold(width * height, kHuffmanPixelsPerByte)) {
    return Reason::Damaged;
  }
  // Even so, a few hundred bytes can declare gigabytes of coefficients where arithmetic coding
  // is used. Above the limit libjpeg fails cleanly and the file is refused.
  decompressor_.mem->max_memory_to_use = kWorkingMemoryLimit;
  ShrinkOnLoad(&decompressor_, Picture()->ShrinkOnLoad());
  jpeg_start_decompress(&decompressor_);
  return {};
}

Status JpegReader::Decode() {
  const Status created = CreatePicture(width_, height_, kind_ == Kind::Grey ? 8 : 24, 0);
  if (!created.Ok()) return created;
  Picture()->SetFullSize(static_cast<int>(decompressor_.image_width),
                         static_cast<int>(decompressor_.image_height));
  if (kind_ == Kind::Cmyk) {
    if (width_ > INT_MAX / 4 || cmykRow_.Allocate(4 * width_) == 0) return Reason::NoTemporaryRoom;
    // Adobe's programs, whose marker such files carry, store CMYK with 0 as full ink.
    PlainBuffer profile;
    AssembleIccProfile(decompressor_, &profile);
    cmyk_.Start(profile.Data(), static_cast<size_t>(profile.Size()),
                decompressor_.saw_Adobe_marker != 0);
  }
  const Status rows = DecodeRows();
  if (kind_ == Kind::Cmyk && rows.HasPicture()) {
    // The rows are sRGB now; a CMYK profile describes nothing of them.
    Picture()->Meta().SetIcc(nullptr, 0);
  }
  return rows;
}

// The frame libjpeg's errors in the data jump back to.
Status JpegReader::DecodeRows() {
  JpegErrorReturn error;
  decompressor_.err = InstallErrorReturn(&error, &trouble_);
  if (setjmp(error.jump) != 0) return Reason::Damaged;
  Bitmap* bitmap = Picture();
  // The store is made ready a band of about 1 MiB at a time, ahead of the rows written there.
  const int band = std::max(1, static_cast<int>(kPrepareBytes / bitmap->Stride()));
  int prepared = 0;
  // libjpeg's red, green, blue order is the bitmap's, so rows go straight into the store; CMYK
  // rows go through one row of their own.
  const bool cmyk = kind_ == Kind::Cmyk;
  while (decompressor_.output_scanline < decompressor_.output_height) {
    const int next = static_cast<int>(decompressor_.output_scanline);
    if (next >= prepared) {
      const int count = std::min(band, height_ - next);
      if (bitmap->PrepareRows(next, count) == 0) return Reason::NoTemporaryRoom;
      prepared = next + count;
    }
    JSAMPROW row = cmyk ? cmykRow_.Data() : bitmap->Row(next);
    // A stdio source never suspends; no row would mean no progress at all.
    if (jpeg_read_scanlines(&decompressor_, &row, 1) != 1) return Reason::Damaged;
    if (cmyk) cmyk_.Convert(row, bitmap->Row(next), width_);
    ReportRow(static_cast<int>(decompressor_.output_scanline) - 1);
  }
  // Close destroys the decompressor without finishing it: whatever follows the rows in the
  // file is never read.
  KeepMetadata(decompressor_, &bitmap->Meta());
  if (trouble_.dataLost) return Reason::Incomplete;
  return {};
}

}  // namespace engine
