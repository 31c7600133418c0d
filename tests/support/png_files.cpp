/*
 * Moves images between memory and PNG files through libpng's simplified interface, compares images
 * by PSNR, and builds seeded test pictures. Write and Read pass a channel count through FormatOf,
 * so libpng converts a file of any layout to the one asked for. Psnr and ChannelPsnr read samples
 * through Image::At, which strides by each image's own channel count, so images of different
 * layouts can be compared.
 */
#include "support/png_files.h"

#include <png.h>

#include <cmath>
#include <cstring>

namespace pngfiles {

namespace {

// Any count outside 1..3, such as 0 or 5, is taken as RGBA.
png_uint_32 FormatOf(int channels) {
  switch (channels) {
    case 1: return PNG_FORMAT_GRAY;
    case 2: return PNG_FORMAT_GA;
    case 3: return PNG_FORMAT_RGB;
    default: return PNG_FORMAT_RGBA;
  }
}

}  // namespace

bool Write(const std::string& path, const Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = FormatOf(image.channels);
  // Row stride 0 makes libpng take the rows as packed, which matches Image's unpadded layout.
  return png_image_write_to_file(&png, path.c_str(), 0, image.samples.data(), 0, nullptr) != 0;
}

Image Read(const std::string& path, int channels) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  Image image;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return image;
  // The format must be set before PNG_IMAGE_SIZE, whose result depends on it: a 3×2 file read with
  // 4 channels needs 24 bytes.
  png.format = FormatOf(channels);
  std::vector<uint8_t> samples(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, samples.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return image;
  }
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.channels = channels;
  image.samples = std::move(samples);
  return image;
}

double Psnr(const Image& a, const Image& b, int channels) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return 0;
  const int used = channels > 0 ? channels : std::min(a.channels, b.channels);
  double squares = 0;
  size_t count = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      for (int c = 0; c < used; ++c) {
        // An RGBA image compared with an RGB one over 3 channels never reads its alpha.
        const double d = static_cast<double>(a.At(x, y, c)) - b.At(x, y, c);
        squares += d * d;
        ++count;
      }
    }
  }
  // Identical samples give a mean squared error of 0, which the formula below would divide by, so
  // 99 is returned instead.
  if (squares == 0) return 99;
  // A mean squared error of 1 gives 10·log10(65025) ≈ 48.1 dB, and an error of 4 gives about 42.1
  // dB.
  return 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(count)));
}

double ChannelPsnr(const Image& a, const Image& b, int channel) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return 0;
  double squares = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const double d = static_cast<double>(a.At(x, y, channel)) - b.At(x, y, channel);
      squares += d * d;
    }
  }
  if (squares == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.width * a.height / squares);
}

Image Photo(int width, int height, int channels, uint32_t seed) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.samples.resize(static_cast<size_t>(width) * static_cast<size_t>(height) *
                       static_cast<size_t>(channels));
  // Each sample advances the state once, alpha included, so the grain a colour sample gets depends
  // on the channel count.
  uint32_t state = seed * 2654435761u + 1;
  size_t at = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      // Pixels within 0.25 of (0.6, 0.4) in normalised coordinates get 60 added to red and 30 to
      // blue.
      const double disc = std::hypot(u - 0.6, v - 0.4) < 0.25 ? 60 : 0;
      const double colour[3] = {60 + 150 * u + disc, 40 + 170 * v, 200 - 120 * u * v + disc / 2};
      for (int c = 0; c < channels; ++c) {
        state = state * 1664525u + 1013904223u;
        const double grain = static_cast<double>(state >> 29) - 3.5;  // -3.5 .. 3.5
        double value;
        if (channels == 4 && c == 3) {
          // u = x/width never reaches 1, so the right edge stays below 255: width 4 gives 0, 64,
          // 128 and 191.
          value = 255.0 * u;
        } else if (channels == 2 && c == 1) {
          value = 255.0 * u;
        } else {
          // Grey and grey-alpha pictures use the middle colour term as their grey.
          value = colour[channels < 3 ? 1 : c] + grain;
        }
        image.samples[at++] = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, value))));
      }
    }
  }
  return image;
}

}  // namespace pngfiles
