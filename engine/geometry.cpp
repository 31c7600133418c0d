#include "engine/geometry.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/bitmap.h"

namespace engine {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLobes = 3.0;
// Weights down the columns in fixed point: 1.0 is 1 << 14.
constexpr int kWeightBits = 14;

double Lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= kLobes) return 0.0;
  const double px = kPi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// How the samples of one axis are made from the source's: output sample i lies at
// (i + 0.5) * scale in the source, and reducing stretches the kernel by the scale.
class Axis {
 public:
  Axis(int from, int to)
      : from_(from),
        scale_(static_cast<double>(from) / to),
        stretch_(std::max(1.0, scale_)),
        support_(kLobes * stretch_),
        capacity_(static_cast<int>(std::ceil(2 * support_)) + 2) {}

  int Capacity() const { return capacity_; }

  // The weights of output sample i, normalised to sum 1, in floating point and fixed point;
  // returns how many and sets the first source sample. Samples beyond the edges are left out.
  int Weights(int i, int* first, float* weights, int32_t* fixed) const {
    const double centre = (i + 0.5) * scale_;
    const int low = std::max(0, static_cast<int>(std::ceil(centre - support_ - 0.5)));
    const int high = std::min(from_ - 1, static_cast<int>(std::floor(centre + support_ - 0.5)));
    int count = std::max(0, std::min(high - low + 1, capacity_));
    double exact[256];
    std::vector<double> more;
    double* w = exact;
    if (count > 256) {
      more.resize(static_cast<size_t>(count));
      w = more.data();
    }
    double sum = 0;
    for (int k = 0; k < count; ++k) {
      w[k] = Lanczos3((low + k + 0.5 - centre) / stretch_);
      sum += w[k];
    }
    if (count == 0 || sum <= 1e-9) {  // never for a real scale; the nearest sample then
      *first = std::min(from_ - 1, std::max(0, static_cast<int>(centre)));
      weights[0] = 1.0f;
      fixed[0] = 1 << kWeightBits;
      return 1;
    }
    *first = low;
    int32_t total = 0;
    int largest = 0;
    for (int k = 0; k < count; ++k) {
      weights[k] = static_cast<float>(w[k] / sum);
      fixed[k] = static_cast<int32_t>(std::lround(w[k] / sum * (1 << kWeightBits)));
      total += fixed[k];
      if (fixed[k] > fixed[largest]) largest = k;
    }
    // The fixed-point weights sum to one exactly, so flat areas stay exactly flat.
    fixed[largest] += (1 << kWeightBits) - total;
    return count;
  }

 private:
  int from_;
  double scale_;
  double stretch_;
  double support_;
  int capacity_;
};

// Every output sample's weights along one axis, worked out once.
struct AxisTable {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;
  std::vector<int32_t> fixed;
  int stride = 0;

  AxisTable(int from, int to) {
    const Axis axis(from, to);
    stride = axis.Capacity();
    first.resize(static_cast<size_t>(to));
    count.resize(static_cast<size_t>(to));
    weights.resize(static_cast<size_t>(to) * static_cast<size_t>(stride));
    fixed.resize(weights.size());
    for (int i = 0; i < to; ++i) {
      const size_t at = static_cast<size_t>(i) * static_cast<size_t>(stride);
      count[static_cast<size_t>(i)] = axis.Weights(i, &first[static_cast<size_t>(i)],
                                                   &weights[at], &fixed[at]);
    }
  }
};

Status StoreStatus(const Bitmap& bitmap) {
  const int error = bitmap.StoreError();
  return error == EMFILE || error == ENFILE ? Reason::TooManyOpenFiles : Reason::NoTemporaryRoom;
}

// Four samples of a pixel in one register: the filter's taps along a row then cost one multiply
// and one add each, whatever the channels.
typedef float Float4 __attribute__((vector_size(16)));

// The inner loop down the columns: most of the work when a large picture comes down. Built for
// AVX2 too, where the machine has it.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define ZEPHLORA_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef ZEPHLORA_WIDE_VECTORS
#define ZEPHLORA_WIDE_VECTORS
#endif

ZEPHLORA_WIDE_VECTORS
void AddWeightedRow(int32_t* __restrict sums, const uint8_t* __restrict row, int32_t weight,
                    size_t samples) {
  for (size_t x = 0; x < samples; ++x) sums[x] += weight * row[x];
}

// Without branches: the compiler makes these min and max instructions.
inline float ClampSample(float value) { return std::min(255.0f, std::max(0.0f, value)); }

inline uint8_t Rounded(float value) { return static_cast<uint8_t>(ClampSample(value) + 0.5f); }

// Grey and colour pictures: down the columns first in fixed point, where every sample of a row
// is weighted alike and flat areas stay exactly flat, then along the row just made, a pixel's
// samples together.
void ResampleOpaque(const Bitmap& source, Bitmap* destination, int channels) {
  const int fromWidth = source.Width(), fromHeight = source.Height();
  const int width = destination->Width(), height = destination->Height();
  const size_t samples = static_cast<size_t>(fromWidth) * static_cast<size_t>(channels);
  const Axis down(fromHeight, height);
  const AxisTable across(fromWidth, width);
  std::vector<int32_t> sums(samples);
  std::vector<int32_t> column(static_cast<size_t>(down.Capacity()));
  std::vector<float> unused(static_cast<size_t>(down.Capacity()));
  std::vector<Float4> pixels(static_cast<size_t>(fromWidth));
  constexpr float kUnit = 1.0f / (1 << kWeightBits);
  for (int y = 0; y < height; ++y) {
    if (fromHeight == height) {
      const uint8_t* row = source.Row(y);
      for (size_t x = 0; x < samples; ++x) sums[x] = row[x] << kWeightBits;
    } else {
      int first = 0;
      const int taps = down.Weights(y, &first, unused.data(), column.data());
      std::fill(sums.begin(), sums.end(), 0);
      for (int k = 0; k < taps; ++k) {
        AddWeightedRow(sums.data(), source.Row(first + k), column[static_cast<size_t>(k)], samples);
      }
    }
    for (int x = 0; x < fromWidth; ++x) {
      const int32_t* sum = &sums[static_cast<size_t>(x) * static_cast<size_t>(channels)];
      Float4& pixel = pixels[static_cast<size_t>(x)];
      for (int c = 0; c < 4; ++c) pixel[c] = c < channels ? ClampSample(sum[c] * kUnit) : 0.0f;
    }
    uint8_t* out = destination->Row(y);
    for (int x = 0; x < width; ++x, out += channels) {
      Float4 v = {0, 0, 0, 0};
      if (fromWidth == width) {
        v = pixels[static_cast<size_t>(x)];
      } else {
        const float* weight = &across.weights[static_cast<size_t>(x) * static_cast<size_t>(across.stride)];
        const Float4* in = &pixels[static_cast<size_t>(across.first[static_cast<size_t>(x)])];
        for (int k = 0; k < across.count[static_cast<size_t>(x)]; ++k) v += weight[k] * in[k];
      }
      for (int c = 0; c < channels; ++c) out[c] = Rounded(v[c]);
    }
  }
}

// Alpha, red, green, blue, the colours weighted by their alpha, in floating point.
void ResampleWithAlpha(const Bitmap& source, Bitmap* destination) {
  const int fromWidth = source.Width(), fromHeight = source.Height();
  const int width = destination->Width(), height = destination->Height();
  const Axis down(fromHeight, height);
  const AxisTable across(fromWidth, width);
  std::vector<float> column(static_cast<size_t>(down.Capacity()));
  std::vector<int32_t> unused(static_cast<size_t>(down.Capacity()));
  std::vector<Float4> sums(static_cast<size_t>(fromWidth));
  const auto premultiplied = [](const uint8_t* p) {
    const float alpha = p[0] * (1.0f / 255.0f);
    return Float4{static_cast<float>(p[0]), p[1] * alpha, p[2] * alpha, p[3] * alpha};
  };
  for (int y = 0; y < height; ++y) {
    if (fromHeight == height) {
      const uint8_t* row = source.Row(y);
      for (int x = 0; x < fromWidth; ++x) sums[static_cast<size_t>(x)] = premultiplied(row + 4 * x);
    } else {
      int first = 0;
      const int taps = down.Weights(y, &first, column.data(), unused.data());
      std::fill(sums.begin(), sums.end(), Float4{0, 0, 0, 0});
      for (int k = 0; k < taps; ++k) {
        const float weight = column[static_cast<size_t>(k)];
        const uint8_t* row = source.Row(first + k);
        for (int x = 0; x < fromWidth; ++x) sums[static_cast<size_t>(x)] += weight * premultiplied(row + 4 * x);
      }
    }
    uint8_t* out = destination->Row(y);
    for (int x = 0; x < width; ++x, out += 4) {
      Float4 v = {0, 0, 0, 0};
      if (fromWidth == width) {
        v = sums[static_cast<size_t>(x)];
      } else {
        const float* weight = &across.weights[static_cast<size_t>(x) * static_cast<size_t>(across.stride)];
        const Float4* in = &sums[static_cast<size_t>(across.first[static_cast<size_t>(x)])];
        for (int k = 0; k < across.count[static_cast<size_t>(x)]; ++k) v += weight[k] * in[k];
      }
      const uint8_t alpha = Rounded(v[0]);
      out[0] = alpha;
      // A pixel with no alpha left has no colour to speak of.
      const float undo = alpha == 0 ? 0.0f : 255.0f / std::min(255.0f, std::max(v[0], 0.5f));
      for (int c = 1; c < 4; ++c) out[c] = Rounded(v[c] * undo);
    }
  }
}

}  // namespace

PictureSize FittedSize(int width, int height, int longestSide) {
  const int longer = std::max(width, height);
  if (longestSide <= 0 || longer <= longestSide || width < 1 || height < 1) return {width, height};
  // The shorter side in proportion, rounded to the nearest pixel, never below one.
  const auto shorter = [longer, longestSide](int side) {
    const int64_t scaled = (2 * static_cast<int64_t>(side) * longestSide + longer) / (2 * static_cast<int64_t>(longer));
    return static_cast<int>(std::max<int64_t>(1, scaled));
  };
  return width >= height ? PictureSize{longestSide, shorter(height)}
                         : PictureSize{shorter(width), longestSide};
}

Status Resample(const Bitmap& source, int width, int height, Bitmap* destination) {
  if (source.Width() < 1 || source.Height() < 1 || width < 1 || height < 1 ||
      destination == nullptr || destination == &source) {
    return Reason::BadArgument;
  }
  if (source.Width() > kLongestResampledSide || source.Height() > kLongestResampledSide ||
      width > kLongestResampledSide || height > kLongestResampledSide) {
    return Reason::TooLarge;
  }
  const int depth = source.BitsPerPixel();
  const bool direct = depth == 32 || depth == 24 || (depth == 8 && source.PaletteCount() == 0);
  Bitmap wide;
  if (!direct && source.ConvertTo(&wide, 24, 0) == 0) return StoreStatus(wide);
  const Bitmap& from = direct ? source : wide;
  if (destination->Create(width, height, from.BitsPerPixel(), 0) == 0) {
    return Bitmap::Holds(width, height, from.BitsPerPixel()) ? StoreStatus(*destination)
                                                             : Status(Reason::TooLarge);
  }
  if (from.BitsPerPixel() == 32) {
    ResampleWithAlpha(from, destination);
  } else {
    ResampleOpaque(from, destination, from.BitsPerPixel() / 8);
  }
  return {};
}

Status TurnUpright(const Bitmap& source, int orientation, Bitmap* destination) {
  if (orientation < 2 || orientation > 8 || source.Width() < 1 || source.Height() < 1 ||
      destination == nullptr || destination == &source) {
    return Reason::BadArgument;
  }
  const int w = source.Width(), h = source.Height();
  const bool swapped = orientation >= 5;
  const int width = swapped ? h : w, height = swapped ? w : h;
  if (destination->Create(width, height, source.BitsPerPixel(), source.PaletteCount()) == 0) {
    return StoreStatus(*destination);
  }
  if (source.PaletteCount() > 0) {
    std::memcpy(destination->Palette(), source.Palette(),
                static_cast<size_t>(source.PaletteCount()) * sizeof(PaletteEntry));
  }
  const size_t bytes = static_cast<size_t>(source.BitsPerPixel() / 8);
  // Where the pixel shown at (x, y) is stored.
  const auto stored = [orientation, w, h](int x, int y, int* sx, int* sy) {
    switch (orientation) {
      case 2: *sx = w - 1 - x; *sy = y; break;          // mirrored left to right
      case 3: *sx = w - 1 - x; *sy = h - 1 - y; break;  // upside down
      case 4: *sx = x; *sy = h - 1 - y; break;          // mirrored top to bottom
      case 5: *sx = y; *sy = x; break;                  // transposed
      case 6: *sx = y; *sy = h - 1 - x; break;          // stored turned left: turn right
      case 7: *sx = w - 1 - y; *sy = h - 1 - x; break;  // transversed
      default: *sx = w - 1 - y; *sy = x; break;         // 8, stored turned right: turn left
    }
  };
  // Tiles, so that the rows read across the source stay in the cache.
  constexpr int kTile = 64;
  for (int top = 0; top < height; top += kTile) {
    for (int left = 0; left < width; left += kTile) {
      for (int y = top; y < std::min(height, top + kTile); ++y) {
        uint8_t* out = destination->Row(y) + static_cast<size_t>(left) * bytes;
        for (int x = left; x < std::min(width, left + kTile); ++x, out += bytes) {
          int sx = 0, sy = 0;
          stored(x, y, &sx, &sy);
          std::memcpy(out, source.Row(sy) + static_cast<size_t>(sx) * bytes, bytes);
        }
      }
    }
  }
  return {};
}

}  // namespace engine
