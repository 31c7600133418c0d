/*
 * Builds RGB test pictures in memory, writes and reads them through GraphicsMagick, and compares
 * them. Pictures are row-major with three bytes per pixel, so pixel (x, y) starts at byte
 * (y*width+x)*3. WriteFrames and ReadPicture both call StartGdiplus first. WriteFrames turns each
 * frame into an image through ToImage, chains the images into one list and writes them as a single
 * file. MeanDifference checks results pixel by pixel, and HasSignatureOf checks them by the
 * leading bytes of a written file.
 */
#include "support/pictures.h"

#include <magick/api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gdiplus.h"

namespace testpictures {

void StartGdiplus() {
  uintptr_t token = 0;
  gdiplus::GdiplusStartupInput input{1, nullptr, 0, 0};
  // A failed startup aborts the whole test process rather than letting later image calls run.
  if (gdiplus::GdiplusStartup(&token, &input, nullptr) != gdiplus::Ok) std::abort();
}

Rgb Stripes(int width, int height) {
  static const uint8_t kColours[8][3] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},
                                         {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                         {0, 255, 255}, {128, 64, 192}};
  Rgb picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Colour bands are 5 pixels wide and 7 rows tall, each band of rows shifted by two colours:
      // at x=12, y=15 the index is (2 + 2*2) % 8 = 6, cyan.
      const uint8_t* c = kColours[(x / 5 + 2 * (y / 7)) % 8];
      uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
    }
  }
  return picture;
}

Rgb Gradient(int width, int height) {
  Rgb picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * width + x) * 3];
      // Red ramps from 0 at the left to 255 at the right, and green from top to bottom; with width
      // 11, x=5 gives 5*255/10 = 127. A width or height of 1 divides by 1 to avoid dividing by
      // zero.
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      // Blue varies in both directions and wraps at 256, so no two neighbouring pixels share all
      // three channels.
      p[2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
    }
  }
  return picture;
}

namespace {

// Null when the library cannot build the image; the exception details are discarded.
Image* ToImage(const Rgb& picture) {
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  Image* image = ConstituteImage(static_cast<unsigned long>(picture.width),
                                 static_cast<unsigned long>(picture.height), "RGB", CharPixel,
                                 picture.pixels.data(), &exception);
  DestroyExceptionInfo(&exception);
  return image;
}

}  // namespace

bool WriteFrames(const std::vector<Rgb>& frames, const std::string& format,
                 const std::string& path) {
  StartGdiplus();
  Image* list = nullptr;
  for (const Rgb& frame : frames) {
    Image* image = ToImage(frame);
    if (image == nullptr) {
      // A frame that fails frees the frames already chained, so nothing leaks on the error path.
      if (list != nullptr) DestroyImageList(list);
      return false;
    }
    AppendImageToList(&list, image);
  }
  // An empty frame list writes nothing and reports failure.
  if (list == nullptr) return false;
  list = GetFirstImageInList(list);  // appending leaves the pointer at the last frame
  ImageInfo* info = CloneImageInfo(nullptr);
  // adjoin asks for every frame in one file; the "format:path" prefix forces the format whatever
  // the extension, and both the info and the first image carry that name.
  info->adjoin = MagickTrue;
  std::snprintf(info->filename, sizeof info->filename, "%s:%s", format.c_str(), path.c_str());
  std::snprintf(list->filename, sizeof list->filename, "%s", info->filename);
  // Success needs the write to pass and no error-level exception on the image; warnings alone
  // still count as success.
  const bool ok = WriteImage(info, list) == MagickPass && list->exception.severity < ErrorException;
  DestroyImageInfo(info);
  DestroyImageList(list);
  return ok;
}

bool WritePicture(const Rgb& picture, const std::string& format, const std::string& path) {
  return WriteFrames({picture}, format, path);
}

Rgb ReadPicture(const std::string& path, const std::string& format) {
  StartGdiplus();
  Rgb picture;
  ImageInfo* info = CloneImageInfo(nullptr);
  // With no format, the library picks the format itself; otherwise the prefix forces it.
  if (format.empty()) {
    std::snprintf(info->filename, sizeof info->filename, "%s", path.c_str());
  } else {
    std::snprintf(info->filename, sizeof info->filename, "%s:%s", format.c_str(), path.c_str());
  }
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  Image* image = ReadImage(info, &exception);
  if (image != nullptr && exception.severity < ErrorException) {
    picture.width = static_cast<int>(image->columns);
    picture.height = static_cast<int>(image->rows);
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    // Only the first frame is converted to RGB bytes; if that fails the picture goes back to
    // empty.
    if (DispatchImage(image, 0, 0, image->columns, image->rows, "RGB", CharPixel,
                      picture.pixels.data(), &exception) != MagickPass) {
      picture = Rgb{};
    }
  }
  // The whole list is freed, including any later frames that were never read.
  if (image != nullptr) DestroyImageList(image);
  DestroyExceptionInfo(&exception);
  DestroyImageInfo(info);
  return picture;
}

double MeanDifference(const Rgb& a, const Rgb& b) {
  // 1e9 marks pictures that cannot be compared (different sizes, or empty ones); real means stay
  // within 0 to 255.
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    sum += std::abs(static_cast<int>(a.pixels[i]) - static_cast<int>(b.pixels[i]));
  // Mean absolute difference per channel byte: a 1-pixel pair differing by 30 in one channel gives
  // 30/3 = 10.
  return sum / static_cast<double>(a.pixels.size());
}

namespace {
bool StartsWith(const std::vector<uint8_t>& bytes, const std::string& prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}
}  // namespace

// Each known type number accepts one or two fixed leading byte patterns; any other number returns
// false.
bool HasSignatureOf(int type, const std::vector<uint8_t>& bytes) {
  switch (type) {
    case 1: return StartsWith(bytes, "BM");
    case 2: return StartsWith(bytes, "\xFF\xD8\xFF");
    case 3: return StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a");
    case 4:
      // Built with an explicit length so the embedded zero bytes are part of the prefix.
      return StartsWith(bytes, std::string("II*\0", 4)) ||
             StartsWith(bytes, std::string("MM\0*", 4));
    case 5: return StartsWith(bytes, "\x89PNG\r\n\x1A\n");
    default: return false;
  }
}

}  // namespace testpictures
