#pragma once
// PNG files written and read through libpng's own simplified interface: the tests' independent
// PNG codec, and the way to read what other programs' decoders write.
#include <cstdint>
#include <string>
#include <vector>

namespace pngfiles {

// 8-bit samples, rows top-down and unpadded: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> samples;
  uint8_t At(int x, int y, int c) const {
    return samples[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                       static_cast<size_t>(channels) + static_cast<size_t>(c)];
  }
};

bool Write(const std::string& path, const Image& image);
// The file in the layout given (channels 1..4), libpng converting as its simplified reader does;
// width 0 when it cannot be read.
Image Read(const std::string& path, int channels);

// The peak signal-to-noise ratio of two pictures' samples in dB, over the first channels of each
// pixel (all when 0); 99 for identical samples, 0 when the sizes differ.
double Psnr(const Image& a, const Image& b, int channels = 0);
// The same over one channel alone.
double ChannelPsnr(const Image& a, const Image& b, int channel);

// A smooth picture with soft shapes and a little grain, as photographs have; alpha (channel 4 of
// 4) runs from clear at the left to opaque at the right when asked for.
Image Photo(int width, int height, int channels, uint32_t seed = 7);

}  // namespace pngfiles
