#include "engine/readers/bmp_reader.h"

#include <climits>
#include <cstdio>

#include "engine/bitmap.h"
#include "engine/file_functions.h"
#include "engine/plain_buffer.h"
#include "engine/readers/bytes.h"

namespace engine {

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kCoreHeaderSize = 12;
// Header size, width, height, planes, bit count and compression of an information header.
constexpr int kInfoFieldsSize = 20;

constexpr Variant kCompressed{"压缩的 BMP", "compressed BMP"};
constexpr Variant kNot24Bits{"非 24 位的 BMP", "BMP other than 24-bit"};

}  // namespace

Status BmpReader::ReadHeader(const char*) {
  FILE* stream = Stream();
  uint8_t fileHeader[kFileHeaderSize];
  if (std::fread(fileHeader, 1, kFileHeaderSize, stream) != kFileHeaderSize ||
      fileHeader[0] != 'B' || (fileHeader[1] != 'M' && fileHeader[1] != 'A')) {
    return Reason::NotThisFormat;
  }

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
  const bool coreHeader = Word32(block) == kCoreHeaderSize;
  if (blockLength < (coreHeader ? kCoreHeaderSize : kInfoFieldsSize)) return Reason::Damaged;

  if (Signed32(block + 4) < 1 || Word32(block + 8) == 0) return Reason::Damaged;
  int bitCount = 0;
  if (coreHeader) {
    width_ = Word16(block + 4);
    height_ = Word16(block + 6);
    header_.bottomUp = true;
    bitCount = Word16(block + 10);
  } else {
    const uint32_t compression = Word32(block + 16);
    if (compression > 3) return Status(Reason::Unsupported, &kCompressed);
    const int32_t height = Signed32(block + 8);
    // No positive int holds the size of the lowest value.
    if (height == INT32_MIN) return Reason::Damaged;
    width_ = Signed32(block + 4);
    height_ = height < 0 ? -height : height;
    header_.bottomUp = height >= 0;
    if (compression == 1 || compression == 2) return Status(Reason::Unsupported, &kCompressed);
    bitCount = Word16(block + 14);
  }
  if (bitCount != 24) return Status(Reason::Unsupported, &kNot24Bits);
  header_.dataOffset = dataOffset;
  return {};
}

Status BmpReader::Decode() {
  Bitmap* bitmap = Picture();
  // Each stored row is filled up to a multiple of four bytes.
  const long long rowLength = (static_cast<long long>(width_) * 24 + 31) / 32 * 4;
  if (rowLength < 1 || rowLength > INT_MAX) return Reason::Damaged;
  if (bitmap->BitsPerPixel() != 24 || bitmap->Width() != width_ || bitmap->Height() != height_) {
    const Status created = CreatePicture(width_, height_, 24, 0);
    if (!created.Ok()) return created;
  }
  // New pages made ready in one go cost far less than one fault each.
  if (bitmap->PrepareRows(0, height_) == 0) return Reason::NoTemporaryRoom;
  FILE* stream = Stream();
  if (std::fseek(stream, static_cast<long>(header_.dataOffset), SEEK_SET) != 0) {
    return Reason::Damaged;
  }
  PlainBuffer row;
  if (row.Allocate(static_cast<int>(rowLength)) == 0) return Reason::Damaged;
  const uint8_t* __restrict stored = row.Data();
  for (int i = 0; i < height_; ++i) {
    if (std::fread(row.Data(), 1, static_cast<size_t>(rowLength), stream) !=
        static_cast<size_t>(rowLength)) {
      return Reason::Damaged;
    }
    uint8_t* __restrict target = bitmap->Row(header_.bottomUp ? height_ - 1 - i : i);
    for (int x = 0; x < width_; ++x) {
      target[3 * x] = stored[3 * x + 2];
      target[3 * x + 1] = stored[3 * x + 1];
      target[3 * x + 2] = stored[3 * x];
    }
    ReportRow(i);
  }
  return {};
}

}  // namespace engine
