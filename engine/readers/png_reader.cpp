#include "engine/readers/png_reader.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>

#include "engine/bitmap.h"

namespace engine {

namespace {

// The error function: the message is dropped and the jump lands at the return point of the Open
// or Read that is running. It never returns.
[[noreturn]] void PngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng's own warning function prints to stderr; the engine never prints.
void PngWarning(png_structp, png_const_charp) {}

// The data source: exactly length bytes from the open stream, or an error.
void ReadPngData(png_structp png, png_bytep data, size_t length) {
  if (length == 0) return;
  auto* stream = static_cast<FILE*>(png_get_io_ptr(png));
  if (std::fread(data, length, 1, stream) != 1) png_error(png, "reading png image error");
}

// The key of the text chunk that holds a picture's XMP packet.
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

// JFIF counts per inch or per centimetre; per inch keeps the usual values whole (2835 per metre
// is 72 per inch). 0 for what the header cannot hold.
int DotsPerInch(png_uint_32 perMetre) {
  const double perInch = perMetre * 0.0254 + 0.5;
  return perInch >= 1 && perInch < 65536 ? static_cast<int>(perInch) : 0;
}

// Deflate codes a match of 258 bytes in no fewer than two bits: no zlib stream gives more than
// 1032 bytes for each of its own.
constexpr uint64_t kZlibBytesPerByte = 1032;
// No chunk that libpng keeps (text, a profile, EXIF) is given more memory than this: the largest
// profile a JPEG file carries fits, and a chunk that claims gigabytes is turned away before libpng
// takes them.
constexpr png_alloc_size_t kLargestChunk = png_alloc_size_t{1} << 24;

// Whether every chunk other than image data is within kLargestChunk, as far as the chunks can be
// followed. libpng clears the whole length a text chunk claims before reading it, and takes a
// claim above its limit only as a warning: a few dozen bytes would cost gigabytes and seconds.
bool ChunksWithinLimit(FILE* stream) {
  uint8_t header[8];
  if (std::fseek(stream, 8, SEEK_SET) != 0) return true;
  while (std::fread(header, 1, sizeof header, stream) == sizeof header) {
    const uint32_t length = static_cast<uint32_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
    // The end, or no chunk at all (a length or a name no chunk has): libpng's to judge.
    const bool named = std::all_of(header + 4, header + 8, [](uint8_t c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (!named || std::memcmp(header + 4, "IEND", 4) == 0 || length > 0x7FFFFFFFu) break;
    if (std::memcmp(header + 4, "IDAT", 4) != 0 && length > kLargestChunk) return false;
    if (std::fseek(stream, static_cast<long>(length) + 4, SEEK_CUR) != 0) break;
  }
  return true;
}

// Whether a tRNS chunk makes pixels transparent: any for a palette, for grey and RGB only a
// colour the samples can take. One out of range is dropped, as other decoders drop it.
bool TransparentColourInRange(png_structp png, png_infop info) {
  png_bytep alphas = nullptr;
  int count = 0;
  png_color_16p colour = nullptr;
  if (png_get_tRNS(png, info, &alphas, &count, &colour) == 0) return false;
  const int type = png_get_color_type(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) return count > 0;
  if (colour == nullptr) return false;
  const unsigned max = (1u << png_get_bit_depth(png, info)) - 1;
  if (type == PNG_COLOR_TYPE_GRAY) return colour->gray <= max;
  return colour->red <= max && colour->green <= max && colour->blue <= max;
}

// Display gamma of the screen, and the file gamma assumed for sRGB files and files without one.
constexpr double kScreenGamma = 2.2;
constexpr double kDefaultFileGamma = 0.45455;

}  // namespace

bool PngReader::Sniff(const FileHead& head) {
  return head.count >= 8 && png_sig_cmp(head.bytes, 0, 8) == 0;
}

Status PngReader::ReadHeader(const char*) {
  if (!ChunksWithinLimit(Stream())) return Reason::Damaged;
  if (std::fseek(Stream(), 0, SEEK_SET) != 0) return Reason::Damaged;
  png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, Stream(), PngErrorExit, PngWarning);
  if (png_ != nullptr) info_ = png_create_info_struct(png_);
  if (info_ == nullptr) return Reason::NoTemporaryRoom;
  png_set_chunk_malloc_max(png_, kLargestChunk);
  refusal_ = Reason::Damaged;  // what a libpng error in the header means
  return ReadInfo() == 1 ? Status() : refusal_;
}

int PngReader::ReadInfo() {
  if (setjmp(png_jmpbuf(png_)) != 0) return 0;
  png_set_read_fn(png_, Stream(), ReadPngData);
  png_read_info(png_, info_);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int interlaceMethod = 0, compressionMethod = 0, filterMethod = 0;
  png_get_IHDR(png_, info_, &width, &height, &header_.bitDepth, &header_.colorType,
               &interlaceMethod, &compressionMethod, &filterMethod);
  // libpng's own limits keep sizes far below this; the bitmap takes int sizes.
  if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX) return 0;
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);

  if (header_.bitDepth == 16) png_set_scale_16(png_);  // rounded, not cut
  const bool transparency =
      (header_.colorType & PNG_COLOR_MASK_ALPHA) != 0 || TransparentColourInRange(png_, info_);
  if (transparency) {
    // Alpha, red, green, blue: a palette's colours, grey made colour, tRNS made alpha.
    header_.targetDepth = 32;
    png_set_expand(png_);
    if ((header_.colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png_);
  } else if (header_.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png_, info_, &palette, &count);
    if (count < 1) return 0;
    png_set_packing(png_);
    header_.targetDepth = 8;
    header_.paletteCount = count;
  } else if ((header_.colorType & PNG_COLOR_MASK_COLOR) != 0) {
    header_.targetDepth = 24;
  } else {
    header_.targetDepth = 8;
    if (header_.bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png_);
  }
  return 1;
}

bool PngReader::RowsBackedByData() const {
  int channels = 1;
  switch (header_.colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: break;
  }
  // Each row as filtered, its filter byte first; interlaced pictures take a little more.
  const uint64_t rowBytes =
      (static_cast<uint64_t>(width_) * channels * static_cast<uint64_t>(header_.bitDepth) + 7) / 8 + 1;
  return FileCanHold(rowBytes * static_cast<uint64_t>(height_), kZlibBytesPerByte);
}

Status PngReader::Decode() {
  if (!RowsBackedByData()) return Reason::Damaged;
  const Status prepared = PrepareBitmap();
  if (!prepared.Ok()) return prepared;
  if (DecodeRows() == 0) return Reason::Damaged;
  KeepMetadata();
  return {};
}

Status PngReader::PrepareBitmap() {
  Bitmap* bitmap = Picture();
  if (bitmap->Width() != width_ || bitmap->Height() != height_ ||
      bitmap->BitsPerPixel() != header_.targetDepth ||
      bitmap->PaletteCount() != header_.paletteCount) {
    const Status created =
        CreatePicture(width_, height_, header_.targetDepth, header_.paletteCount);
    if (!created.Ok()) return created;
  }
  if (header_.paletteCount > 0) {
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png_, info_, &palette, &count);
    if (palette == nullptr || count > 256 || count != bitmap->PaletteCount()) {
      return Reason::Damaged;
    }
    PaletteEntry* entries = bitmap->Palette();
    for (int i = 0; i < count; ++i) {
      entries[i].red = palette[i].red;
      entries[i].green = palette[i].green;
      entries[i].blue = palette[i].blue;
    }
  }
  if (height_ > INT_MAX / static_cast<int>(sizeof(png_bytep)) ||
      rows_.Allocate(height_ * static_cast<int>(sizeof(png_bytep))) == 0) {
    return Reason::TooLarge;
  }
  auto* rows = reinterpret_cast<png_bytep*>(rows_.Data());
  for (int i = 0; i < height_; ++i) rows[i] = bitmap->Row(i);
  return {};
}

int PngReader::DecodeRows() {
  if (setjmp(png_jmpbuf(png_)) != 0) return 0;

  int intent = 0;
  double fileGamma = 0;
  if (png_get_sRGB(png_, info_, &intent) != 0) {
    png_set_gamma(png_, kScreenGamma, kDefaultFileGamma);
  } else if (png_get_gAMA(png_, info_, &fileGamma) != 0) {
    png_set_gamma(png_, kScreenGamma, fileGamma);
  } else {
    png_set_gamma(png_, kScreenGamma, kDefaultFileGamma);
  }
  png_set_swap_alpha(png_);
  const int passes = png_set_interlace_handling(png_);
  png_read_update_info(png_, info_);
  // libpng writes a whole decoded row at each address; a row that is not exactly one bitmap row
  // would run past the store.
  if (png_get_rowbytes(png_, info_) != Picture()->Stride()) return 0;

  const int height = height_;
  auto* rows = reinterpret_cast<png_bytep*>(rows_.Data());
  for (int pass = 0; pass < passes; ++pass) {
    for (int i = 0; i < height; ++i) {
      png_read_rows(png_, &rows[i], nullptr, 1);
      ReportRow(i);
    }
  }
  png_read_end(png_, info_);
  return 1;
}

// After png_read_end, so chunks that follow the pixels count too. libpng has already dropped
// what it found damaged (a profile that lies about its size, a bad CRC); the getters only look.
void PngReader::KeepMetadata() {
  Metadata& metadata = Picture()->Meta();
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileBytes = 0;
  if (png_get_iCCP(png_, info_, &name, &compression, &profile, &profileBytes) != 0) {
    metadata.SetIcc(profile, profileBytes);
  }
  png_uint_32 exifBytes = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png_, info_, &exifBytes, &exif) != 0) metadata.SetExif(exif, exifBytes);
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png_, info_, &texts, &count);
  for (int i = 0; i < count; ++i) {
    if (texts[i].key == nullptr || std::strcmp(texts[i].key, kXmpKeyword) != 0) continue;
    // International text counts its UTF-8 bytes in its own field.
    const bool international = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE;
    metadata.SetXmp(texts[i].text, international ? texts[i].itxt_length : texts[i].text_length);
    break;
  }
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png_, info_, &x, &y, &unit) != 0) {
    if (unit == PNG_RESOLUTION_METER) {
      metadata.SetDensity(1, DotsPerInch(x), DotsPerInch(y));
    } else if (x <= 65535 && y <= 65535) {
      metadata.SetDensity(0, static_cast<int>(x), static_cast<int>(y));
    }
  }
}

void PngReader::Reset() {
  if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  png_ = nullptr;
  info_ = nullptr;
  header_ = {};
  refusal_ = {};
  rows_.Free();
}

}  // namespace engine
