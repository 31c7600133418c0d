#include "engine/readers/bmp_reader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/bitmap.h"
#include "engine/file_functions.h"
#include "engine/plain_buffer.h"
#include "engine/readers/bytes.h"

namespace engine {

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kCoreHeaderSize = 12;
// OS/2's second header holds no more than the sizes, the planes and the bit count.
constexpr int kShortestInfoHeader = 16;
// Header size, width, height, planes, bit count and compression of an information header.
constexpr int kInfoFieldsSize = 20;
constexpr int kColoursUsedAt = 32;
constexpr int kMasksAt = 40;  // red, green, blue and alpha, after or inside the header
constexpr int kOs2SecondHeaderSize = 64;

enum Compression : uint32_t {
  kNone = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kJpegOrRle24 = 4,  // JPEG; RLE24 under OS/2's second header
  kPng = 5,
  kAlphaBitFields = 6,
};

constexpr Variant kHoldsJpeg{"内含 JPEG 的 BMP", "BMP holding a JPEG picture"};
constexpr Variant kHoldsPng{"内含 PNG 的 BMP", "BMP holding a PNG picture"};
constexpr Variant kRle24{"RLE24 压缩的 BMP", "RLE24 compressed BMP"};
constexpr Variant kSixtyFourBits{"64 位 BMP", "64-bit BMP"};
constexpr Variant kOtherCompression{"压缩方式未知的 BMP", "BMP of an unknown compression"};

int CountTrailingZeros(uint32_t v) {
  int n = 0;
  while ((v & 1u) == 0) {
    v >>= 1;
    ++n;
  }
  return n;
}

// 8 bits of a channel of max + 1 levels, rounded.
inline uint8_t Scaled(uint32_t value, uint32_t max) {
  if (max == 255) return static_cast<uint8_t>(value);
  if (max == 0) return 0;
  return static_cast<uint8_t>((static_cast<uint64_t>(value) * 255 + max / 2) / max);
}

}  // namespace

bool BmpReader::Sniff(const FileHead& head) {
  return head.count >= kFileHeaderSize && (head.Holds(0, "BM", 2) || head.Holds(0, "BA", 2));
}

Status BmpReader::ReadHeader(const char*) {
  FILE* stream = Stream();
  uint8_t fileHeader[kFileHeaderSize];
  if (std::fread(fileHeader, 1, kFileHeaderSize, stream) != kFileHeaderSize) return Reason::Damaged;

  // The block up to the pixel data is read whole, so its length is checked against the file
  // before anything is allocated: an absurd offset must not become an absurd allocation.
  const uint32_t dataOffset = Word32(fileHeader + 10);
  const long fileSize = StreamSize(stream);
  if (dataOffset < kFileHeaderSize || static_cast<long long>(dataOffset) > fileSize ||
      dataOffset - kFileHeaderSize > static_cast<uint32_t>(INT_MAX)) {
    return Reason::Damaged;
  }
  const int blockLength = static_cast<int>(dataOffset - kFileHeaderSize);
  // Too short even for the header size word.
  if (blockLength < 4) return Reason::Damaged;
  PlainBuffer headerBlock;
  if (headerBlock.Allocate(blockLength) == 0 ||
      std::fseek(stream, kFileHeaderSize, SEEK_SET) != 0 ||
      std::fread(headerBlock.Data(), 1, static_cast<size_t>(blockLength), stream) !=
          static_cast<size_t>(blockLength)) {
    return Reason::Damaged;
  }
  const uint8_t* block = headerBlock.Data();
  const uint32_t headerSize = Word32(block);
  const bool coreHeader = headerSize == kCoreHeaderSize;
  if (!coreHeader && headerSize < kShortestInfoHeader) return Reason::Damaged;
  // The fields this reader takes must lie inside the block, whatever the header size claims.
  const uint32_t fieldsRead =
      coreHeader ? kCoreHeaderSize : headerSize < kInfoFieldsSize ? headerSize : kInfoFieldsSize;
  if (static_cast<uint32_t>(blockLength) < fieldsRead) return Reason::Damaged;
  const auto has = [&](uint32_t end) { return headerSize >= end && static_cast<uint32_t>(blockLength) >= end; };

  if (Signed32(block + 4) < 1 || Word32(block + 8) == 0) return Reason::Damaged;
  uint32_t compression = kNone;
  uint32_t coloursUsed = 0;
  if (coreHeader) {
    width_ = Word16(block + 4);
    height_ = Word16(block + 6);
    header_.bottomUp = true;
    header_.bitCount = Word16(block + 10);
  } else {
    if (has(kInfoFieldsSize)) compression = Word32(block + 16);
    if (compression > kAlphaBitFields) return Status(Reason::Unsupported, &kOtherCompression);
    const int32_t height = Signed32(block + 8);
    // No positive int holds the size of the lowest value.
    if (height == INT32_MIN) return Reason::Damaged;
    width_ = Signed32(block + 4);
    height_ = height < 0 ? -height : height;
    header_.bottomUp = height >= 0;
    header_.bitCount = Word16(block + 14);
    if (has(kColoursUsedAt + 4)) coloursUsed = Word32(block + kColoursUsedAt);
  }
  const int bits = header_.bitCount;

  switch (compression) {
    case kJpegOrRle24:
      return Status(Reason::Unsupported,
                    headerSize == kOs2SecondHeaderSize && bits == 24 ? &kRle24 : &kHoldsJpeg);
    case kPng:
      return Status(Reason::Unsupported, &kHoldsPng);
    case kRle8:
    case kRle4:
      if (bits != (compression == kRle8 ? 8 : 4)) return Reason::Damaged;
      // Run lengths run from the bottom row up; there is no top-down form of them.
      if (!header_.bottomUp) return Reason::Damaged;
      header_.layout = compression == kRle8 ? Layout::Rle8 : Layout::Rle4;
      break;
    case kBitFields:
    case kAlphaBitFields:
      // A 24-bit picture marked with bit fields is read as plain rows, its masks unused.
      if (bits == 24 && compression == kBitFields) {
        header_.layout = Layout::Plain24;
        break;
      }
      if (bits != 16 && bits != 32) return Reason::Damaged;
      header_.layout = Layout::Fields;
      break;
    default:  // kNone
      if (bits == 64) return Status(Reason::Unsupported, &kSixtyFourBits);
      if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
        header_.layout = Layout::Palette;
      } else if (bits == 16 || bits == 32) {
        header_.layout = Layout::Fields;
      } else if (bits == 24) {
        header_.layout = Layout::Plain24;
      } else {
        return Reason::Damaged;  // no bitmap has that depth
      }
      break;
  }

  if (header_.layout == Layout::Fields) {
    uint32_t masks[4] = {};
    if (compression == kNone) {
      // What an uncompressed 16- or 32-bit picture means: 5-5-5, or 8-8-8 and a byte unused.
      const uint32_t sixteen[4] = {0x7C00, 0x03E0, 0x001F, 0};
      const uint32_t thirtyTwo[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0};
      std::memcpy(masks, bits == 16 ? sixteen : thirtyTwo, sizeof masks);
    } else {
      // After a 40-byte header, or inside a longer one; alpha only where there is room for it.
      const bool alphaMask = compression == kAlphaBitFields || headerSize >= kMasksAt + 16;
      const int end = kMasksAt + (alphaMask ? 16 : 12);
      if (blockLength < end) return Reason::Damaged;
      for (int c = 0; c < (alphaMask ? 4 : 3); ++c) masks[c] = Word32(block + kMasksAt + 4 * c);
    }
    for (int c = 0; c < 4; ++c) {
      Field& field = header_.fields[c];
      field.mask = bits == 16 ? masks[c] & 0xFFFF : masks[c];
      if (field.mask == 0) continue;
      field.shift = CountTrailingZeros(field.mask);
      field.max = field.mask >> field.shift;
      if ((field.max & (field.max + 1)) != 0) return Reason::Damaged;  // bits not side by side
    }
    header_.alpha = header_.fields[3].mask != 0;
  }

  if (header_.layout == Layout::Palette || header_.layout == Layout::Rle8 ||
      header_.layout == Layout::Rle4) {
    const uint32_t start = coreHeader ? kCoreHeaderSize : headerSize;
    const Status palette = ReadPalette(block, blockLength, start, coreHeader ? 3 : 4, coloursUsed);
    if (!palette.Ok()) return palette;
  }
  header_.dataOffset = dataOffset;
  return {};
}

// The colour table after the header: entries of blue, green, red (and a byte unused), as many
// as the header says are used, no more than the depth addresses and no more than the block holds.
Status BmpReader::ReadPalette(const uint8_t* block, int blockLength, uint32_t start, int entrySize,
                              uint32_t used) {
  const uint32_t addressed = 1u << header_.bitCount;
  uint32_t count = used != 0 && used < addressed ? used : addressed;
  // A header that claims to run past the block leaves no room for colours.
  const uint32_t length = static_cast<uint32_t>(blockLength);
  const uint32_t room = start < length ? (length - start) / static_cast<uint32_t>(entrySize) : 0;
  if (count > room) count = room;
  if (count == 0) return Reason::Damaged;  // no colour for any index
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = block + start + i * static_cast<uint32_t>(entrySize);
    header_.palette[i][0] = entry[2];
    header_.palette[i][1] = entry[1];
    header_.palette[i][2] = entry[0];
  }
  header_.paletteCount = static_cast<int>(count);
  return {};
}

Status BmpReader::Decode() {
  Bitmap* bitmap = Picture();
  // Each stored row is filled up to a multiple of four bytes.
  const int64_t rowLength = (static_cast<int64_t>(width_) * header_.bitCount + 31) / 32 * 4;
  if (rowLength < 1 || rowLength > INT_MAX) return Reason::Damaged;
  const bool runLengths = header_.layout == Layout::Rle8 || header_.layout == Layout::Rle4;
  // Uncompressed rows must all be in the file before a store is claimed for them.
  if (!runLengths && height_ > 0 &&
      static_cast<uint64_t>(rowLength) * static_cast<uint64_t>(height_) >
          FileBytes() - std::min<uint64_t>(FileBytes(), header_.dataOffset)) {
    return Reason::Damaged;
  }
  const bool palette = header_.layout == Layout::Palette || runLengths;
  const int depth = palette ? 8 : header_.alpha ? 32 : 24;
  const int colours = palette ? header_.paletteCount : 0;
  // Every pixel of a plain picture is written, so a bitmap of the same form is taken as it is;
  // run lengths may skip pixels, which must read as index 0.
  if (runLengths || bitmap->BitsPerPixel() != depth || bitmap->Width() != width_ ||
      bitmap->Height() != height_ || bitmap->PaletteCount() != colours) {
    const Status created = CreatePicture(width_, height_, depth, colours);
    if (!created.Ok()) return created;
  }
  for (int i = 0; i < colours; ++i) {
    bitmap->Palette()[i].red = header_.palette[i][0];
    bitmap->Palette()[i].green = header_.palette[i][1];
    bitmap->Palette()[i].blue = header_.palette[i][2];
  }
  // New pages made ready in one go cost far less than one fault each.
  if (bitmap->PrepareRows(0, height_) == 0) return Reason::NoTemporaryRoom;
  if (std::fseek(Stream(), static_cast<long>(header_.dataOffset), SEEK_SET) != 0) {
    return Reason::Damaged;
  }
  return runLengths ? DecodeRunLengths() : DecodeRows(rowLength);
}

Status BmpReader::DecodeRows(int64_t rowLength) {
  Bitmap* bitmap = Picture();
  FILE* stream = Stream();
  PlainBuffer row;
  if (row.Allocate(static_cast<int>(rowLength)) == 0) return Reason::Damaged;
  const uint8_t* __restrict stored = row.Data();
  const int bits = header_.bitCount;
  const Field* fields = header_.fields;
  bool anyAlpha = false;
  for (int i = 0; i < height_; ++i) {
    if (std::fread(row.Data(), 1, static_cast<size_t>(rowLength), stream) !=
        static_cast<size_t>(rowLength)) {
      return Reason::Damaged;
    }
    uint8_t* __restrict target = bitmap->Row(header_.bottomUp ? height_ - 1 - i : i);
    switch (header_.layout) {
      case Layout::Plain24:
        for (int x = 0; x < width_; ++x) {
          target[3 * x] = stored[3 * x + 2];
          target[3 * x + 1] = stored[3 * x + 1];
          target[3 * x + 2] = stored[3 * x];
        }
        break;
      case Layout::Palette:
        if (bits == 8) {
          std::memcpy(target, stored, static_cast<size_t>(width_));
        } else {
          // Indexes packed from the high bits of each byte down.
          const int perByte = 8 / bits;
          const unsigned mask = (1u << bits) - 1;
          for (int x = 0; x < width_; ++x) {
            const int shift = 8 - bits * (x % perByte + 1);
            target[x] = static_cast<uint8_t>((stored[x / perByte] >> shift) & mask);
          }
        }
        break;
      case Layout::Fields: {
        const int bytes = bits / 8;
        const int out = header_.alpha ? 4 : 3;
        uint8_t* pixel = target + (header_.alpha ? 1 : 0);
        for (int x = 0; x < width_; ++x, pixel += out) {
          const uint8_t* p = stored + x * bytes;
          const uint32_t value = bytes == 2 ? Word16(p) : Word32(p);
          for (int c = 0; c < 3; ++c) {
            pixel[c] = Scaled((value & fields[c].mask) >> fields[c].shift, fields[c].max);
          }
          if (header_.alpha) {
            const uint8_t a = Scaled((value & fields[3].mask) >> fields[3].shift, fields[3].max);
            pixel[-1] = a;
            anyAlpha |= a != 0;
          }
        }
        break;
      }
      case Layout::Rle8:
      case Layout::Rle4:
        break;
    }
    ReportRow(i);
  }
  // Writers that fill the alpha bits with nothing mean an opaque picture, not an invisible one.
  if (header_.alpha && !anyAlpha) {
    for (int y = 0; y < height_; ++y) {
      uint8_t* p = bitmap->Row(y);
      for (int x = 0; x < width_; ++x) p[4 * x] = 255;
    }
  }
  return {};
}

// Runs from the bottom row up: a count and an index (RLE4: two indexes taking turns), or after a
// zero the end of a row, the end of the picture, a move right and up, or a run of indexes as
// they are. Pixels no run reaches keep index 0; runs past a row's end or the top are cut off.
Status BmpReader::DecodeRunLengths() {
  Bitmap* bitmap = Picture();
  FILE* stream = Stream();
  const bool four = header_.layout == Layout::Rle4;
  int x = 0, y = 0;
  const auto put = [&](uint8_t index) {
    if (x < width_ && y < height_) bitmap->Row(height_ - 1 - y)[x] = index;
    ++x;
  };
  const auto next = [&]() { return getc_unlocked(stream); };
  while (y < height_) {
    const int count = next();
    const int value = next();
    if (count == EOF || value == EOF) return Reason::Damaged;
    if (count > 0) {
      for (int i = 0; i < count; ++i) {
        put(static_cast<uint8_t>(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value));
      }
      continue;
    }
    switch (value) {
      case 0:  // end of the row
        ReportRow(y);
        x = 0;
        ++y;
        break;
      case 1:  // end of the picture: the rows left stay index 0
        while (y < height_) ReportRow(y++);
        break;
      case 2: {  // move right and up
        const int right = next();
        const int up = next();
        if (right == EOF || up == EOF) return Reason::Damaged;
        x += right;
        for (int i = 0; i < up && y < height_; ++i) ReportRow(y++);
        break;
      }
      default: {  // value indexes as they are, their bytes filled to an even count
        const int bytes = four ? (value + 1) / 2 : value;
        int byte = 0;
        for (int i = 0; i < value; ++i) {
          if (!four || i % 2 == 0) {
            byte = next();
            if (byte == EOF) return Reason::Damaged;
          }
          put(static_cast<uint8_t>(four ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte));
        }
        if (bytes % 2 != 0 && next() == EOF) return Reason::Damaged;
        break;
      }
    }
  }
  return {};
}

}  // namespace engine
