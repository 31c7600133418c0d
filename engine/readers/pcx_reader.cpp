#include "engine/readers/pcx_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/bitmap.h"
#include "engine/file_functions.h"
#include "engine/readers/bytes.h"

namespace engine {

namespace {

constexpr int kHeaderSize = 128;
constexpr int kPaletteSize = 768;
// Header and palette: what an 8-bit file holds besides its compressed data.
constexpr long kPalettedOverhead = kHeaderSize + kPaletteSize;

constexpr Variant kOtherDepth{"非 8 位或 24 位的 PCX", "PCX other than 8 or 24 bits"};

// A run gives at most 63 bytes of a scan line, and every scan line starts a run of its own.
constexpr int kLongestRun = 63;

}  // namespace

const uint8_t* DecodePcxLine(uint8_t* destination, int destinationSize, const uint8_t* source,
                             const uint8_t* sourceEnd, int lineLength) {
  int filled = 0;
  while (filled < lineLength) {
    if (source >= sourceEnd) return nullptr;
    const uint8_t c = *source++;
    if (c >= 0xC0) {
      if (source >= sourceEnd) return nullptr;
      const uint8_t value = *source++;
      int count = c & 0x3F;
      if (count > lineLength - filled) count = lineLength - filled;
      if (filled < destinationSize) {
        const int stored = count < destinationSize - filled ? count : destinationSize - filled;
        std::memset(destination + filled, value, static_cast<size_t>(stored));
      }
      filled += count;
    } else {
      if (filled < destinationSize) destination[filled] = c;
      ++filled;
    }
  }
  return source;
}

bool PcxReader::Sniff(const FileHead& head) {
  return head.count >= kHeaderSize && head.bytes[0] == 0x0A;
}

Status PcxReader::ReadHeader(const char*) {
  if (std::fread(header_, 1, kHeaderSize, Stream()) != kHeaderSize) return Reason::Damaged;
  const int xmin = Word16(header_ + 4), ymin = Word16(header_ + 6);
  const int xmax = Word16(header_ + 8), ymax = Word16(header_ + 10);
  if (xmax - xmin == 0 || ymax - ymin == 0) return Reason::Damaged;
  width_ = xmax - xmin + 1;
  height_ = ymax - ymin + 1;
  bits_ = header_[65] * header_[3];
  if (bits_ != 8 && bits_ != 24) return Status(Reason::Unsupported, &kOtherDepth);

  // Refuse what the header already shows cannot be decoded inside the buffers: no scan line at
  // all, or 24-bit planes that do not fit the line buffer of 6 x width bytes.
  const int bytesPerLine = Word16(header_ + 66);
  if (bytesPerLine == 0) return Reason::Damaged;
  if (bits_ == 24 && width_ >= 1) {
    const long long lineBuffer = 6LL * width_;
    const long long lineLength = static_cast<long long>(header_[65]) * bytesPerLine;
    if (lineLength > lineBuffer || 2LL * bytesPerLine + width_ > lineBuffer) return Reason::Damaged;
  }
  return {};
}

Status PcxReader::Decode() {
  const long fileSize = StreamSize(Stream());
  // A window with xmax < xmin or ymax < ymin leaves no picture to create.
  if (width_ < 1 || height_ < 1) return Reason::Damaged;
  // The compressed data must hold a run, of a byte at least, for every 63 bytes of every scan
  // line before a store is claimed for them.
  const int lineLength = header_[65] * Word16(header_ + 66);
  const uint64_t runs = static_cast<uint64_t>(height_) * ((lineLength + kLongestRun - 1) / kLongestRun);
  const long overhead = bits_ == 8 ? kPalettedOverhead : kHeaderSize;
  if (fileSize <= overhead || runs > static_cast<uint64_t>(fileSize - overhead)) return Reason::Damaged;
  return bits_ == 8 ? ReadPaletted(fileSize) : ReadPlanes(fileSize);
}

Status PcxReader::ReadCompressedData(long offset, long size) {
  const size_t bytes = static_cast<size_t>(size);
  if (std::fseek(Stream(), offset, SEEK_SET) != 0 ||
      std::fread(data_.View(), 1, bytes, Stream()) != bytes) {
    return Reason::Damaged;
  }
  data_.Flush();
  return {};
}

Status PcxReader::ReadPaletted(long fileSize) {
  // The compressed data is held in a 32-bit store.
  if (fileSize <= kPalettedOverhead ||
      fileSize - kPalettedOverhead > static_cast<long>(UINT32_MAX)) {
    return Reason::Damaged;
  }
  const long dataSize = fileSize - kPalettedOverhead;
  Bitmap* bitmap = Picture();
  if (data_.AllocateUnnamed(static_cast<uint32_t>(dataSize), "PIXSPOOL") == 0) {
    return Reason::NoTemporaryRoom;
  }
  const Status created = CreatePicture(width_, height_, 8, 256);
  if (!created.Ok()) return created;
  if (palette_.Allocate(kPaletteSize) == 0) return Reason::Damaged;
  // New pages made ready in one go cost far less than one fault each.
  if (data_.Prepare(data_.View(), data_.Size()) == 0 || bitmap->PrepareRows(0, height_) == 0) {
    return Reason::NoTemporaryRoom;
  }
  // The palette is taken from the last 768 bytes whatever byte precedes them.
  if (std::fseek(Stream(), fileSize - kPaletteSize, SEEK_SET) != 0 ||
      std::fread(palette_.Data(), 1, kPaletteSize, Stream()) != kPaletteSize) {
    return Reason::Damaged;
  }
  PaletteEntry* entries = bitmap->Table().Entries();
  const uint8_t* colours = palette_.Data();
  for (int i = 0; i < 256; ++i) {
    entries[i].red = colours[3 * i];
    entries[i].green = colours[3 * i + 1];
    entries[i].blue = colours[3 * i + 2];
  }
  const Status read = ReadCompressedData(kHeaderSize, dataSize);
  if (!read.Ok()) return read;

  const int lineLength = header_[65] * Word16(header_ + 66);
  const uint8_t* source = data_.View();
  const uint8_t* end = source + dataSize;
  for (int y = 0; y < height_; ++y) {
    source = DecodePcxLine(bitmap->Row(y), width_, source, end, lineLength);
    if (source == nullptr) return Reason::Damaged;
    ReportRow(y);
  }
  return {};
}

Status PcxReader::ReadPlanes(long fileSize) {
  if (fileSize <= kHeaderSize || fileSize - kHeaderSize > static_cast<long>(UINT32_MAX)) {
    return Reason::Damaged;
  }
  const long dataSize = fileSize - kHeaderSize;
  const int lineBuffer = 6 * width_;
  Bitmap* bitmap = Picture();
  if (data_.AllocateUnnamed(static_cast<uint32_t>(dataSize), "PIXSPOOL") == 0) {
    return Reason::NoTemporaryRoom;
  }
  const Status created = CreatePicture(width_, height_, 24, 0);
  if (!created.Ok()) return created;
  if (line_.Allocate(lineBuffer) == 0) return Reason::Damaged;
  if (data_.Prepare(data_.View(), data_.Size()) == 0 || bitmap->PrepareRows(0, height_) == 0) {
    return Reason::NoTemporaryRoom;
  }
  // Bytes that a short split never decodes read as zero rather than as old heap contents.
  std::memset(line_.Data(), 0, static_cast<size_t>(lineBuffer));
  const Status read = ReadCompressedData(kHeaderSize, dataSize);
  if (!read.Ok()) return read;

  const int bytesPerLine = Word16(header_ + 66);
  const int lineLength = header_[65] * bytesPerLine;
  const uint8_t* line = line_.Data();
  const uint8_t* source = data_.View();
  const uint8_t* end = source + dataSize;
  for (int y = 0; y < height_; ++y) {
    source = DecodePcxLine(line_.Data(), lineBuffer, source, end, lineLength);
    if (source == nullptr) return Reason::Damaged;
    uint8_t* target = bitmap->Row(y);
    for (int x = 0; x < width_; ++x) {
      target[3 * x] = line[x];
      target[3 * x + 1] = line[bytesPerLine + x];
      target[3 * x + 2] = line[2 * bytesPerLine + x];
    }
    ReportRow(y);
  }
  return {};
}

void PcxReader::Reset() {
  std::memset(header_, 0, sizeof(header_));
  bits_ = 0;
  data_.Release(true);
  palette_.Free();
  line_.Free();
}

}  // namespace engine
