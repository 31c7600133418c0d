/*
 * Reads a Photo CD image pack at one of three low resolutions into a 24-bit bitmap. Open closes,
 * stores the resolution selector and claims the file. ReadHeader turns the selector's low byte
 * into a size and a byte offset. Decode takes each pair of picture rows from three file rows
 * (upper luminance, lower luminance, chrominance) and converts them to red, green and blue. Reset
 * puts back the base resolution.
 */
#include "engine/readers/photo_cd_reader.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/bitmap.h"
#include "engine/file_functions.h"

namespace engine {

namespace {

constexpr uint64_t kLeastFileSize = 1048576;
constexpr size_t kSignatureOffset = 2048;

// Rounds half up, then clamps to 0..255: -3.2 gives 0, 254.6 gives 255.
uint8_t Limit(double value) {
  const double rounded = std::floor(value + 0.5);
  if (rounded < 0) return 0;
  if (rounded > 255) return 255;
  return static_cast<uint8_t>(rounded);
}

// Luminance is scaled by 1.407488, and the chrominance samples are centred on 156 and 137. For
// example, luminance 100 with C1 156 and C2 137 gives 140.7488 for every channel, stored as 141.
void ConvertPixel(int luminance, int c1Sample, int c2Sample, uint8_t* rgb) {
  const double y = 1.407488 * luminance;
  const int c1 = c1Sample - 156;
  const int c2 = c2Sample - 137;
  rgb[0] = Limit(y + 1.3230336 * c2 + 0.0000256 * c1);
  rgb[1] = Limit(y - (0.67392 * c2 + 0.3954176 * c1));
  rgb[2] = Limit(y + 2.0360448 * c1 + 0.0000256 * c2);
}

bool ReadExactly(FILE* stream, uint8_t* target, int count) {
  return std::fread(target, 1, static_cast<size_t>(count), stream) == static_cast<size_t>(count);
}

}  // namespace

// Close comes first; the resolution stored here is what ReadHeader switches on.
int PhotoCdReader::Open(const char* path, Bitmap* bitmap, int resolution,
                        ProgressCallback callback) {
  Close();
  resolution_ = resolution;
  return Claim(path, bitmap, callback);
}

bool PhotoCdReader::Sniff(const FileHead& head) {
  return head.fileBytes >= kLeastFileSize && head.Holds(kSignatureOffset, "PCD_", 4);
}

Status PhotoCdReader::ReadHeader(const char*) {
  // Only the low byte counts, so 0x102 selects the base resolution; any other low byte is refused.
  switch (resolution_ & 0xFF) {
    case PhotoCdBase16:
      width_ = 192, height_ = 128, start_ = 0x2000;
      break;
    case PhotoCdBase4:
      width_ = 384, height_ = 256, start_ = 0xB800;
      break;
    case PhotoCdBase:
      width_ = 768, height_ = 512, start_ = 0x30000;
      break;
    default:
      return Reason::BadArgument;
  }
  return {};
}

Status PhotoCdReader::Decode() {
  Bitmap* bitmap = Picture();
  // Uncompressed: two rows of luminance and one of chrominance for every two rows of the picture
  // must be in the file (the least image pack of 1 MiB holds every resolution read here).
  const uint64_t bytes = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) / 2 * 3;
  // For the base resolution, 768 x 512 / 2 x 3 = 589824 bytes from 0x30000 end at 786432, inside
  // the 1 MiB that Sniff demands.
  if (!FileCanHold(static_cast<uint64_t>(start_) + bytes, 1)) return Reason::Damaged;
  const Status created = CreatePicture(width_, height_, 24, 0);
  if (!created.Ok()) return created;
  if (bitmap->PrepareRows(0, height_) == 0) return Reason::NoTemporaryRoom;
  const uint32_t width = static_cast<uint32_t>(width_);
  if (upper_.AllocateUnnamed(width, "PIXSPOOL") == 0 ||
      lower_.AllocateUnnamed(width, "PIXSPOOL") == 0 ||
      chroma_.AllocateUnnamed(width, "PIXSPOOL") == 0) {
    return Reason::NoTemporaryRoom;
  }
  FILE* stream = Stream();
  if (std::fseek(stream, start_, SEEK_SET) != 0) return Reason::Damaged;
  const uint8_t* upper = upper_.View();
  const uint8_t* lower = lower_.View();
  // Two pixels side by side share one sample of each chrominance; C1 fills the first half.
  const uint8_t* c1 = chroma_.View();
  const uint8_t* c2 = chroma_.View() + width_ / 2;
  // Every height here is even, so Row(y + 1) always exists.
  for (int y = 0; y < height_; y += 2) {
    if (!ReadExactly(stream, upper_.View(), width_) ||
        !ReadExactly(stream, lower_.View(), width_) ||
        !ReadExactly(stream, chroma_.View(), width_)) {
      return Reason::Damaged;
    }
    uint8_t* top = bitmap->Row(y);
    uint8_t* bottom = bitmap->Row(y + 1);
    for (int x = 0; x < width_; ++x) {
      // Pixels 4 and 5 both use c1[2] and c2[2].
      ConvertPixel(upper[x], c1[x / 2], c2[x / 2], top + 3 * x);
      ConvertPixel(lower[x], c1[x / 2], c2[x / 2], bottom + 3 * x);
    }
    ReportRow(y);
  }
  return {};
}

void PhotoCdReader::Reset() {
  resolution_ = PhotoCdBase;
  start_ = 0;
  upper_.Release(true);
  lower_.Release(true);
  chroma_.Release(true);
}

}  // namespace engine
