#pragma once
// GraphicsMagick as the independent decoder that the readers' pixels are compared with, and the
// encoders (ImageMagick's convert, GraphicsMagick's gm, libjpeg-turbo's cjpeg) that write the
// readers' fixtures at test time.
#include <magick/api.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace readertest {

struct Decoded {
  bool ok = false;
  int width = 0, height = 0;
  int channels = 3;
  std::vector<uint8_t> rgb;  // rows top-down, red, green, blue (and alpha when asked for)
  int pageX = 0, pageY = 0;  // where a frame stands on its screen (GIF)
};

struct MagickOptions {
  bool alpha = false;               // red, green, blue, alpha
  std::vector<uint8_t> toProfile;   // an ICC profile the pixels are converted into first
};

inline void SilentMagickHandler(const ExceptionType, const char*, const char*) {}

// Decodes path with the named coder only ("BMP", "PCX"), so no other coder can take the file.
inline Decoded DecodeWithMagick(const std::string& coder, const std::string& path,
                                const MagickOptions& options = {}) {
  static const bool started = [] {
    InitializeMagick(nullptr);
    SetErrorHandler(SilentMagickHandler);
    SetWarningHandler(SilentMagickHandler);
    std::atexit(DestroyMagick);
    return true;
  }();
  (void)started;
  Decoded out;
  ExceptionInfo exception;
  GetExceptionInfo(&exception);
  ImageInfo* info = CloneImageInfo(nullptr);
  const std::string name = coder + ":" + path;
  std::strncpy(info->filename, name.c_str(), MaxTextExtent - 1);
  info->subimage = 0;  // the first frame alone
  info->subrange = 1;
  if (Image* image = ReadImage(info, &exception)) {
    bool profiled = true;
    if (!options.toProfile.empty()) {
      profiled = ProfileImage(image, "ICM", const_cast<uint8_t*>(options.toProfile.data()),
                              options.toProfile.size(), MagickTrue) == MagickPass;
    }
    // A CMYK picture's pixels hold its inks until they are turned into colours.
    if (profiled && image->colorspace == CMYKColorspace) {
      profiled = TransformColorspace(image, RGBColorspace) == MagickPass;
    }
    if (exception.severity < ErrorException && profiled) {
      out.width = static_cast<int>(image->columns);
      out.height = static_cast<int>(image->rows);
      out.pageX = static_cast<int>(image->page.x);
      out.pageY = static_cast<int>(image->page.y);
      out.channels = options.alpha ? 4 : 3;
      out.rgb.resize(static_cast<size_t>(out.width) * out.height * out.channels);
      out.ok = DispatchImage(image, 0, 0, image->columns, image->rows,
                             options.alpha ? "RGBA" : "RGB", CharPixel, out.rgb.data(),
                             &exception) == MagickPass;
    }
    DestroyImageList(image);
  }
  DestroyImageInfo(info);
  DestroyExceptionInfo(&exception);
  return out;
}

// Runs a program found on the PATH with its arguments, its output dropped; its exit status, or
// -1 when it could not run.
inline int RunProgram(const std::vector<std::string>& arguments) {
  return testsupport::ExitStatusQuietly(arguments);
}

// ImageMagick's own decoding of a file (named with its coder, "BMP:path"), through its convert
// program into raw 8-bit samples: red, green, blue and alpha.
inline Decoded DecodeWithImageMagick(const std::string& file, const std::string& scratch) {
  Decoded out;
  const std::string raw = scratch + ".rgba";
  const std::string size = scratch + ".size";
  if (RunProgram({"convert", file + "[0]", "-depth", "8", "rgba:" + raw}) != 0 ||
      RunProgram({"sh", "-c", "identify -format '%w %h' '" + file + "[0]' > '" + size + "'"}) != 0) {
    return out;
  }
  FILE* sizes = std::fopen(size.c_str(), "r");
  if (sizes == nullptr) return out;
  const bool read = std::fscanf(sizes, "%d %d", &out.width, &out.height) == 2;
  std::fclose(sizes);
  std::remove(size.c_str());
  FILE* pixels = std::fopen(raw.c_str(), "rb");
  if (!read || pixels == nullptr) return out;
  out.channels = 4;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 4);
  out.ok = std::fread(out.rgb.data(), 1, out.rgb.size(), pixels) == out.rgb.size();
  std::fclose(pixels);
  std::remove(raw.c_str());
  return out;
}

// Whether an encoder the fixtures need is installed (scripts/setup installs them all).
inline bool HaveProgram(const std::string& name) {
  return RunProgram({"sh", "-c", "command -v " + name}) == 0;
}

}  // namespace readertest

// Skips the test, visibly, when an encoder it makes its fixtures with is missing.
#define SKIP_WITHOUT_PROGRAM(name)                                                 \
  do {                                                                             \
    if (!::readertest::HaveProgram(name))                                          \
      GTEST_SKIP() << name << " is not installed (scripts/setup installs it)";    \
  } while (0)
