/*
 * Rewrites a picture's metadata to match what was done to its pixels, and strips location on
 * request. FitMetadata hands the EXIF block and XMP packet to the platform editors with the new
 * size, the orientation and a thumbnail maker. If the edited EXIF block no longer fits, it retries
 * without a thumbnail, and afterwards it drops long-XMP segments that mention GPS. MakeThumbnail
 * box-averages the picture, resamples it and encodes it with libjpeg in memory.
 */
#include "engine/metadata_edits.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>

#include "engine/bitmap.h"
#include "engine/geometry.h"
#include "engine/readers/exif_box.h"
#include "platform/exif_block.h"

namespace engine {

namespace {

constexpr int kThumbnailQuality = 80;
// sizeof counts the closing NUL, so a match also needs the zero byte that ends the namespace in
// the segment.
constexpr char kExtendedXmpNamespace[] = "http://ns.adobe.com/xmp/extension/";

// Whether a block holds one of the words, in any case.
bool Mentions(const uint8_t* data, size_t size, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    const size_t length = std::strlen(word);
    if (length == 0 || length > size) continue;
    for (size_t at = 0; at + length <= size; ++at) {
      size_t i = 0;
      while (i < length && std::tolower(data[at + i]) == std::tolower(static_cast<unsigned char>(word[i]))) ++i;
      // Scans every offset with ASCII case folded, so "gps" matches inside "exif:GPSLatitude".
      if (i == length) return true;
    }
  }
  return false;
}

bool IsExtendedXmp(const uint8_t* record) {
  const size_t length = static_cast<size_t>(record[1]) << 8 | record[2];
  return record[0] == JPEG_APP0 + 1 && length >= 2 + sizeof kExtendedXmpNamespace &&
         std::memcmp(record + 3, kExtendedXmpNamespace, sizeof kExtendedXmpNamespace) == 0;
}

// The rest of a long XMP packet, carried from a JPEG source in segments of its own, goes when
// any part of it names a location: its parts cannot be rewritten one by one.
void DropLocatedExtendedXmp(Metadata* meta) {
  const PlainBuffer& segments = meta->Segments();
  std::string extended;
  // Records are taken to be whole, since SetSegments refused any that were not; each one spans 1 +
  // length bytes.
  for (int at = 0; at + 3 <= segments.Size();) {
    const uint8_t* record = segments.Data() + at;
    const int length = record[1] << 8 | record[2];
    // The payloads of all extended parts, namespace header included, are joined so that a word
    // split across two parts is still found.
    if (IsExtendedXmp(record)) extended.append(reinterpret_cast<const char*>(record + 3), static_cast<size_t>(length - 2));
    at += 1 + length;
  }
  if (!Mentions(reinterpret_cast<const uint8_t*>(extended.data()), extended.size(), {"gps"})) return;
  std::string kept;
  for (int at = 0; at + 3 <= segments.Size();) {
    const uint8_t* record = segments.Data() + at;
    const int length = record[1] << 8 | record[2];
    // Every extended part goes, not only the one that names a location; all other records are
    // copied byte for byte.
    if (!IsExtendedXmp(record)) kept.append(reinterpret_cast<const char*>(record), static_cast<size_t>(1 + length));
    at += 1 + length;
  }
  // kept is a string of its own, so SetSegments may free the buffer that segments refers to; when
  // nothing is kept, no segments remain.
  meta->SetSegments(kept.data(), kept.size());
}

// libjpeg's fatal errors come back here; the frame holds nothing that owns anything.
struct ErrorReturn {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

[[noreturn]] void ExitToErrorReturn(j_common_ptr info) {
  // Jumps back to the setjmp in EncodeJpeg, in place of libjpeg's default error exit, which ends
  // the process.
  longjmp(reinterpret_cast<ErrorReturn*>(info->err)->jump, 1);
}

// Warnings and trace messages are dropped.
void Silent(j_common_ptr, int) {}

// A picture of 8-bit grey or 24-bit colour as a JPEG file in memory, which libjpeg allocates.
bool EncodeJpeg(const Bitmap& picture, unsigned char** bytes, unsigned long* size) {
  jpeg_compress_struct info;
  ErrorReturn error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = ExitToErrorReturn;
  error.manager.emit_message = Silent;
  // Any libjpeg error after this point comes back here; the compressor is destroyed and false is
  // returned.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, bytes, size);
  info.image_width = static_cast<JDIMENSION>(picture.Width());
  info.image_height = static_cast<JDIMENSION>(picture.Height());
  const bool grey = picture.BitsPerPixel() == 8;
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  info.write_JFIF_header = FALSE;  // EXIF thumbnails carry no header of their own
  jpeg_set_quality(&info, kThumbnailQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = picture.Row(static_cast<int>(info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// Each cell of factor x factor pixels averaged into one, colour over white: a cheap first step
// that leaves the filter a few pixels for each of the thumbnail's.
bool BoxShrink(const Bitmap& picture, int factor, Bitmap* small) {
  // Rounded up, so a partial cell at the right or bottom still makes a pixel: 10 pixels with
  // factor 3 give 4, and the last takes one column.
  const int width = (picture.Width() + factor - 1) / factor;
  const int height = (picture.Height() + factor - 1) / factor;
  const int depth = picture.BitsPerPixel();
  const int channels = depth == 8 ? 1 : 3;
  if (small->Create(width, height, depth == 8 ? 8 : 24, 0) == 0) return false;
  std::vector<uint32_t> sums(static_cast<size_t>(width) * static_cast<size_t>(channels));
  for (int y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    const int top = y * factor, bottom = std::min(picture.Height(), top + factor);
    for (int row = top; row < bottom; ++row) {
      const uint8_t* p = picture.Row(row);
      for (int x = 0; x < picture.Width(); ++x) {
        uint32_t* sum = &sums[static_cast<size_t>(x / factor) * static_cast<size_t>(channels)];
        if (depth == 8) {
          sum[0] += p[x];
        } else if (depth == 24) {
          for (int c = 0; c < 3; ++c) sum[c] += p[3 * x + c];
        } else {
          // A four-byte pixel takes its first byte as alpha and blends the next three over white,
          // rounded: alpha 0 gives 255, and alpha 255 gives the colour itself.
          const uint32_t alpha = p[4 * x];
          for (int c = 0; c < 3; ++c) sum[c] += (p[4 * x + 1 + c] * alpha + 255 * (255 - alpha) + 127) / 255;
        }
      }
    }
    uint8_t* out = small->Row(y);
    for (int x = 0; x < width; ++x) {
      const int left = x * factor, right = std::min(picture.Width(), left + factor);
      // Edge cells are averaged over the pixels they really hold, not over factor squared.
      const uint32_t count = static_cast<uint32_t>((right - left) * (bottom - top));
      for (int c = 0; c < channels; ++c) {
        const size_t at = static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c);
        out[at] = static_cast<uint8_t>((sums[at] + count / 2) / count);
      }
    }
  }
  return true;
}

}  // namespace

int ExifOrientationOf(const Metadata& meta) {
  return OrientationOf(meta.Exif().Data(), static_cast<size_t>(meta.Exif().Size()));
}

std::vector<uint8_t> MakeThumbnail(const Bitmap& picture, int longestSide) {
  if (picture.Width() < 1 || picture.Height() < 1 || longestSide < 1) return {};
  Bitmap wide;
  const int depth = picture.BitsPerPixel();
  // Paletted 8-bit pictures and any other depth are first widened to 24-bit colour, so BoxShrink
  // sees only grey, RGB or four-byte pixels.
  const bool direct = depth == 24 || depth == 32 || (depth == 8 && picture.PaletteCount() == 0);
  if (!direct && picture.ConvertTo(&wide, 24, 0) == 0) return {};
  const Bitmap& from = direct ? picture : wide;
  const PictureSize size = FittedSize(from.Width(), from.Height(), longestSide);
  // Leaves about three source pixels for each thumbnail pixel on the longer side: 4000 x 3000 at
  // side 160 gives 4000 / 480 = 8, so a 500 x 375 step. Pictures under 480 pixels keep factor 1.
  const int factor = std::max(1, std::max(from.Width(), from.Height()) / (3 * longestSide));
  Bitmap small;
  if (!BoxShrink(from, factor, &small)) return {};
  Bitmap thumbnail;
  const bool same = small.Width() == size.width && small.Height() == size.height;
  // Resample is skipped when the box step already lands on the fitted size.
  if (!same && !Resample(small, size.width, size.height, &thumbnail).Ok()) return {};
  unsigned char* bytes = nullptr;
  unsigned long length = 0;
  std::vector<uint8_t> jpeg;
  if (EncodeJpeg(same ? small : thumbnail, &bytes, &length)) jpeg.assign(bytes, bytes + length);
  // Frees whatever libjpeg left in bytes, whether encoding succeeded or not; a null pointer is
  // allowed.
  std::free(bytes);
  return jpeg;
}

void FitMetadata(const Bitmap& picture, const PictureChanges& changes, Metadata* meta) {
  const bool changed = changes.resized || changes.turned;
  // Nothing is done when the pixels are untouched and the location may stay.
  if (!changed && !changes.removeLocation) return;
  platform::MetadataEdit edit;
  if (changed) {
    edit.width = picture.Width();
    edit.height = picture.Height();
    edit.upright = changes.turned;
    // Passed as a function, so the thumbnail is made only if the editor calls it; picture is
    // captured by reference.
    edit.thumbnail = [&picture] { return MakeThumbnail(picture, kThumbnailSide); };
  }
  edit.removeLocation = changes.removeLocation;

  const PlainBuffer& exif = meta->Exif();
  if (exif.Size() > 0) {
    std::vector<uint8_t> block;
    bool edited = platform::EditExifBlock(exif.Data(), static_cast<size_t>(exif.Size()), edit, &block);
    // edit.thumbnail is set only when the picture changed, so the retry without a thumbnail
    // happens only then.
    if (edited && block.size() > kMaxExifBytes && edit.thumbnail) {
      // The new thumbnail made the block too long for a JPEG file: the block goes without one.
      edit.thumbnail = [] { return std::vector<uint8_t>(); };
      edited = platform::EditExifBlock(exif.Data(), static_cast<size_t>(exif.Size()), edit, &block);
    }
    if (edited && block.size() <= kMaxExifBytes) {
      meta->SetExif(block.data(), block.size());
    } else if (changes.removeLocation) {
      meta->SetExif(nullptr, 0);
    }
  }

  const PlainBuffer& xmp = meta->Xmp();
  const auto* packet = xmp.Data();
  const size_t bytes = static_cast<size_t>(xmp.Size());
  const bool located = changes.removeLocation && Mentions(packet, bytes, {"gps"});
  const bool sized =
      (changed && Mentions(packet, bytes, {"PixelXDimension", "PixelYDimension", "ImageWidth", "ImageLength"})) ||
      (changes.turned && Mentions(packet, bytes, {"Orientation"}));
  // The packet is rewritten only when it holds something that the changes touch.
  if (located || sized) {
    std::string rewritten;
    if (platform::EditXmpPacket(reinterpret_cast<const char*>(packet), bytes, edit, &rewritten) &&
        rewritten.size() <= kMaxXmpBytes) {
      meta->SetXmp(rewritten.data(), rewritten.size());
    } else if (located) {
      meta->SetXmp(nullptr, 0);
    }
  }
  if (changes.removeLocation) DropLocatedExtendedXmp(meta);
}

}  // namespace engine
