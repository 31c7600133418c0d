#pragma once
// The engine's in-memory picture. Rows run top-down, unpadded; the pixels live in a mapped
// temporary file that has no name in the folder, the palette and the metadata on the heap.
//   8 bits: palette index, or grey level when there is no palette
//  16 bits: little-endian word, red 15..11, green 10..6, blue 5..1, bit 0 zero
//  24 bits: red, green, blue
//  32 bits: alpha, red, green, blue
#include <cstddef>
#include <cstdint>

#include "engine/mapped_buffer.h"
#include "engine/metadata.h"
#include "engine/plain_buffer.h"

namespace engine {

struct PaletteEntry {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t reserved;
  uint32_t key;  // red | green << 8 | blue << 16, valid after SortByKey
};
static_assert(sizeof(PaletteEntry) == 8, "palette entries are 8 bytes");

// Readers refuse pictures of more pixels than this as too large, unless the bitmap's owner
// raises it: 268 megapixels, above the largest phone sensors (200 MP), below what a few hundred
// bytes of header can otherwise claim.
constexpr uint64_t kDefaultPixelLimit = uint64_t{1} << 28;

uint16_t PackColor16(uint8_t red, uint8_t green, uint8_t blue);
void UnpackColor16(uint16_t word, uint8_t* red, uint8_t* green, uint8_t* blue);
inline uint8_t GreyLevel(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint8_t>((306u * red + 601u * green + 117u * blue) >> 10);
}

class PaletteTable {
 public:
  // count entries, zero-filled for the caller to set.
  int Allocate(int count);
  int Free();
  // Rebuilds the palette from the n most frequent 5-bit-per-channel colours of a picture.
  int BuildFromImage(const uint8_t* pixels, int bitsPerPixel, int width, int height, int n);
  int SortByKey();
  // Index of the nearest entry; needs the entries sorted by key (SortByKey), and entries changed
  // afterwards need another SortByKey.
  int FindIndex(uint8_t red, uint8_t green, uint8_t blue) const;

  PaletteEntry* Entries() const { return reinterpret_cast<PaletteEntry*>(entries_.Data()); }
  int Count() const { return count_; }

 private:
  void BuildCells();

  PlainBuffer entries_;
  int count_ = 0;
  PlainBuffer cells_;  // candidate entries per colour cell, made by SortByKey
};

class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap() { Release(); }

  int Create(int width, int height, int bitsPerPixel, int paletteCount);
  // Whether one store can hold a picture of that size: its byte count is a 32-bit value.
  static bool Holds(int width, int height, int bitsPerPixel);
  // Frees the pixel store, deleting its file, the palette and the metadata. A kept store stays
  // mapped.
  int Release();
  // Keeps the pixel store from one picture to the next: Release leaves it mapped and Create
  // takes it again, zero-filled, for any picture that fits. A store made anew for every picture
  // costs more than the decoding of many. Turning it off frees a kept store.
  void KeepStore(bool keep);
  // Bytes of the pixel store's mapping, kept or in use; 0 when there is none.
  uint32_t StoreCapacity() const { return pixels_.Capacity(); }
  // errno of the last failed Create's store: EMFILE tells "no file descriptor left" from a full
  // or missing temporary folder.
  int StoreError() const { return storeError_; }
  // The most pixels a reader makes a picture of in this bitmap; beyond it the reader refuses the
  // file as too large. A setting of the bitmap's owner, kept from one picture to the next and by
  // Release. Raising it never lets one store pass 4 GiB (Holds).
  void SetPixelLimit(uint64_t pixels) { pixelLimit_ = pixels; }
  uint64_t PixelLimit() const { return pixelLimit_; }
  // Another setting of the owner, kept alike: a reader whose decoder can make the picture
  // smaller as it decodes (JPEG's scaled DCT) may deliver it smaller by a whole factor, as long
  // as its longer side stays at least this many pixels. 0, the default, asks for the full size.
  void SetShrinkOnLoad(int longestSide) { shrinkOnLoad_ = longestSide > 0 ? longestSide : 0; }
  int ShrinkOnLoad() const { return shrinkOnLoad_; }
  // The picture's size in its file: its own size, unless the reader that made it decoded it
  // smaller and said so after Create.
  int FullWidth() const { return fullWidth_; }
  int FullHeight() const { return fullHeight_; }
  void SetFullSize(int width, int height) {
    fullWidth_ = width;
    fullHeight_ = height;
  }
  // Copies and conversions carry the pixels and the palette; the metadata stays with the picture
  // the reader filled.
  int CopyFrom(const Bitmap& source);
  int ConvertTo(Bitmap* destination, int bitsPerPixel, int paletteCount) const;
  int Flush();
  // A 32-bit picture's colours composited onto white by their alpha, which becomes opaque; other
  // depths have no alpha and stay as they are. What a JPEG file cannot show is shown as a viewer
  // shows it on a white page, not as whatever colour lies under a transparent pixel.
  void ComposeOntoWhite();
  // Makes count rows from first ready to be written in one go (see MappedBuffer::Prepare); 0
  // when there is no room for them on disk.
  int PrepareRows(int first, int count);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bitsPerPixel_; }
  int PaletteCount() const { return paletteCount_; }
  uint8_t* Bits() const { return bits_; }
  // The store is at most 4 GiB - 1, so a row never is either.
  uint32_t Stride() const { return static_cast<uint32_t>(width_) * (bitsPerPixel_ / 8); }
  uint8_t* Row(int row) const { return bits_ + static_cast<size_t>(row) * Stride(); }
  uint32_t DataSize() const { return pixels_.Size(); }
  PaletteEntry* Palette() const { return palette_.Entries(); }
  PaletteTable& Table() { return palette_; }
  const PaletteTable& Table() const { return palette_; }
  // Set by the reader after it made the pixels, read by the writer.
  Metadata& Meta() { return metadata_; }
  const Metadata& Meta() const { return metadata_; }

 private:
  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 0;
  uint8_t* bits_ = nullptr;
  int paletteCount_ = 0;
  bool keepStore_ = false;
  uint64_t pixelLimit_ = kDefaultPixelLimit;
  int shrinkOnLoad_ = 0;
  int fullWidth_ = 0;
  int fullHeight_ = 0;
  int storeError_ = 0;
  MappedBuffer pixels_;
  PaletteTable palette_;
  Metadata metadata_;
};

}  // namespace engine
