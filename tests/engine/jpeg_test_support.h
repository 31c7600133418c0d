#pragma once
// What the JPEG reader's and the JPEG writer's tests share: odd sizes, the batch's settings, a
// record of progress reports, and bitmaps filled from libjpeg's own pictures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "jpeg_straight.h"
#include "support/test_support.h"

namespace jpegtest {

using engine::Bitmap;
using jpegstraight::Raster;
using jpegstraight::Settings;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

inline constexpr int kWidth = 35, kHeight = 39;  // odd and not square, so a swap shows
inline const Settings kBatch{75, true, 0, false};

inline std::vector<std::array<int, 4>> reports;
inline void Record(int phase, int percent, int row, int reserved) {
  reports.push_back({phase, percent, row, reserved});
}

inline bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Copies a raster into a new bitmap of the same shape (1 component: 8-bit grey, 3: 24-bit).
inline void Fill(const Raster& raster, Bitmap* bitmap) {
  ASSERT_EQ(bitmap->Create(raster.width, raster.height, raster.components * 8, 0), 1);
  std::copy(raster.samples.begin(), raster.samples.end(), bitmap->Bits());
}

inline std::vector<uint8_t> Pixels(const Bitmap& bitmap) {
  return std::vector<uint8_t>(bitmap.Bits(), bitmap.Bits() + bitmap.DataSize());
}

class JpegTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    reports.clear();
  }
  std::string Save(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = PathIn(name);
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
  }
};

}  // namespace jpegtest
