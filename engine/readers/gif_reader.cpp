#include "engine/readers/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/bitmap.h"

namespace engine {

namespace {

// LZW codes are at most 12 bits and stand for strings of at most 4096 indexes: no GIF gives
// more than 4096 / 1.5 pixels from a byte of its file.
constexpr uint64_t kLzwPixelsPerByte = 2731;
// Screen around the first frame is background, which costs no data: a small frame may stand on
// a screen up to this large whatever the file's size.
constexpr uint64_t kFreeScreenPixels = uint64_t{1} << 20;

// giflib's data source: the open stream.
int ReadGifData(GifFileType* gif, GifByteType* bytes, int length) {
  if (length <= 0) return 0;
  return static_cast<int>(
      std::fread(bytes, 1, static_cast<size_t>(length), static_cast<FILE*>(gif->UserData)));
}

const ColorMapObject* ColoursOf(const GifFileType* gif) {
  return gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
}

// Rows of an interlaced frame come in four passes: every eighth from 0, every eighth from 4,
// every fourth from 2, every second from 1.
int InterlacedRow(int n, int height) {
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (n < rows) return kStart[pass] + n * kStep[pass];
    n -= rows;
  }
  return height - 1;  // never reached for n < height
}

}  // namespace

bool GifReader::Sniff(const FileHead& head) {
  return head.Holds(0, "GIF87a", 6) || head.Holds(0, "GIF89a", 6);
}

Status GifReader::ReadHeader(const char*) {
  int error = 0;
  gif_ = DGifOpen(Stream(), ReadGifData, &error);
  if (gif_ == nullptr) return error == D_GIF_ERR_NOT_ENOUGH_MEM ? Reason::NoTemporaryRoom : Reason::Damaged;

  // Extensions up to the first frame; the last graphic control block before it is the frame's.
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif_, &record) == GIF_ERROR) return Reason::Damaged;
    if (record == IMAGE_DESC_RECORD_TYPE) break;
    if (record != EXTENSION_RECORD_TYPE) return Reason::Damaged;  // the end, and no picture
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return Reason::Damaged;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
      GraphicsControlBlock control;
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR) return Reason::Damaged;
      frame_.transparent = control.TransparentColor;
    }
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return Reason::Damaged;
    }
  }
  if (DGifGetImageDesc(gif_) == GIF_ERROR) return Reason::Damaged;
  const GifImageDesc& image = gif_->Image;
  if (image.Width < 1 || image.Height < 1 || image.Left < 0 || image.Top < 0) return Reason::Damaged;
  if (ColoursOf(gif_) == nullptr) return Reason::Damaged;  // nothing says what an index shows
  frame_.left = image.Left;
  frame_.top = image.Top;
  frame_.width = image.Width;
  frame_.height = image.Height;
  frame_.interlaced = image.Interlace;
  // A frame that passes the screen's edge widens the screen: nothing of it is cut off. Both are
  // 16-bit values, so the sums fit.
  width_ = std::max(gif_->SWidth, frame_.left + frame_.width);
  height_ = std::max(gif_->SHeight, frame_.top + frame_.height);
  if (frame_.transparent > 255) frame_.transparent = -1;
  frame_.withAlpha = frame_.transparent >= 0 || frame_.left > 0 || frame_.top > 0 ||
                     frame_.width < width_ || frame_.height < height_;
  return {};
}

Status GifReader::Decode() {
  const uint64_t framePixels = static_cast<uint64_t>(frame_.width) * static_cast<uint64_t>(frame_.height);
  const uint64_t screenPixels = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
  if (!FileCanHold(framePixels, kLzwPixelsPerByte) ||
      (screenPixels > kFreeScreenPixels &&
       !FileCanHold(screenPixels - kFreeScreenPixels, kLzwPixelsPerByte))) {
    return Reason::Damaged;
  }
  const ColorMapObject* colours = ColoursOf(gif_);
  const int count = std::min(colours->ColorCount, 256);
  const Status created = CreatePicture(width_, height_, frame_.withAlpha ? 32 : 8,
                                       frame_.withAlpha ? 0 : count);
  if (!created.Ok()) return created;
  Bitmap* bitmap = Picture();
  if (bitmap->PrepareRows(0, height_) == 0) return Reason::NoTemporaryRoom;
  if (!frame_.withAlpha) {
    for (int i = 0; i < count; ++i) {
      bitmap->Palette()[i].red = colours->Colors[i].Red;
      bitmap->Palette()[i].green = colours->Colors[i].Green;
      bitmap->Palette()[i].blue = colours->Colors[i].Blue;
    }
  }
  if (line_.Allocate(frame_.width) == 0) return Reason::NoTemporaryRoom;
  // The screen above the frame is transparent, as a new store already is.
  for (int y = 0; y < frame_.top; ++y) ReportRow(y);
  const Status frame = DecodeFrame();
  if (!frame.Ok()) return frame;
  for (int y = frame_.top + frame_.height; y < height_; ++y) ReportRow(y);
  return {};
}

Status GifReader::DecodeFrame() {
  Bitmap* bitmap = Picture();
  const ColorMapObject* colours = ColoursOf(gif_);
  // Alpha, red, green, blue of every index; an index past the table is opaque black.
  uint8_t argb[256][4] = {};
  for (int i = 0; i < 256; ++i) {
    argb[i][0] = i == frame_.transparent ? 0 : 255;
    if (i < colours->ColorCount) {
      argb[i][1] = colours->Colors[i].Red;
      argb[i][2] = colours->Colors[i].Green;
      argb[i][3] = colours->Colors[i].Blue;
    }
  }
  uint8_t* line = line_.Data();
  for (int n = 0; n < frame_.height; ++n) {
    const int row = frame_.top + (frame_.interlaced ? InterlacedRow(n, frame_.height) : n);
    uint8_t* target = bitmap->Row(row);
    if (!frame_.withAlpha) {
      // The frame is the whole screen: its indexes are the picture's.
      if (DGifGetLine(gif_, target, frame_.width) == GIF_ERROR) return Reason::Damaged;
    } else {
      if (DGifGetLine(gif_, line, frame_.width) == GIF_ERROR) return Reason::Damaged;
      uint8_t* pixel = target + 4 * static_cast<size_t>(frame_.left);
      for (int x = 0; x < frame_.width; ++x, pixel += 4) std::memcpy(pixel, argb[line[x]], 4);
    }
    // Interlaced rows come out of order; the report counts the rows done.
    ReportRow(frame_.top + n);
  }
  return {};
}

void GifReader::Reset() {
  if (gif_ != nullptr) {
    int error = 0;
    DGifCloseFile(gif_, &error);
  }
  gif_ = nullptr;
  frame_ = {};
  line_.Free();
}

}  // namespace engine
