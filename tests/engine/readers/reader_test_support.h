#pragma once
// Helpers shared by the reader tests: progress recording, stderr capture, little-endian header
// building and a fixture that fails a test which leaves anything in the temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "support/test_support.h"


namespace readertest {

using engine::Bitmap;

struct ProgressReport {
  int phase, percent, row, reserved;
  bool operator==(const ProgressReport& o) const {
    return phase == o.phase && percent == o.percent && row == o.row && reserved == o.reserved;
  }
};
inline std::ostream& operator<<(std::ostream& out, const ProgressReport& r) {
  return out << "{" << r.phase << ", " << r.percent << "%, row " << r.row << ", " << r.reserved
             << "}";
}

inline std::vector<ProgressReport>& Reports() {
  static std::vector<ProgressReport> reports;
  return reports;
}
inline void RecordProgress(int phase, int percent, int row, int reserved) {
  Reports().push_back({phase, percent, row, reserved});
}
// A reading report for each row in rows, then the closing one for the last row of height.
inline std::vector<ProgressReport> ExpectedReports(const std::vector<int>& rows, int height) {
  std::vector<ProgressReport> out;
  for (int row : rows) out.push_back({1, static_cast<int>((row + 1) * 100LL / height), row, 0});
  out.push_back({1, 100, height - 1, 0});
  return out;
}

// What a reader reports for a picture read in the given number of passes: each row once per
// pass, then the closing report.
inline std::vector<ProgressReport> ExpectedProgress(int height, int passes) {
  std::vector<int> rows;
  for (int pass = 0; pass < passes; ++pass) {
    for (int row = 0; row < height; ++row) rows.push_back(row);
  }
  return ExpectedReports(rows, height);
}

// Everything written to file descriptor 2 between construction and Text(), whoever writes it
// (the C library, libpng, libtiff).
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    char name[] = "/tmp/zephlora-stderr-XXXXXX";
    file_ = mkstemp(name);
    if (file_ < 0) return;
    unlink(name);
    saved_ = dup(2);
    dup2(file_, 2);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() { Restore(); }

  // Stops capturing and gives what was written.
  std::string Text() {
    Restore();
    std::string text;
    if (file_ < 0) return "(stderr could not be captured)";
    lseek(file_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(file_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

  int file_ = -1;
  int saved_ = -1;
};

inline void Put16(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// A test pattern colour that differs in every channel between neighbours and rows.
struct Rgb {
  uint8_t r, g, b;
};
inline Rgb PatternColour(int x, int y) {
  return {static_cast<uint8_t>(x * 7 + y * 3), static_cast<uint8_t>(x * 5 + y * 11 + 40),
          static_cast<uint8_t>(255 - x * 3 - y * 13)};
}

// Checks that bitmap is a 24-bit width x height picture of PatternColour.
inline void ExpectPattern(const Bitmap& bitmap, int width, int height) {
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  ASSERT_EQ(bitmap.BitsPerPixel(), 24);
  EXPECT_EQ(bitmap.PaletteCount(), 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = bitmap.Row(y);
    for (int x = 0; x < width; ++x) {
      const Rgb c = PatternColour(x, y);
      ASSERT_TRUE(p[3 * x] == c.r && p[3 * x + 1] == c.g && p[3 * x + 2] == c.b)
          << "pixel " << x << "," << y;
    }
  }
}

// Red, green, blue and alpha of a pixel of a picture of any depth (alpha 255 where it has none).
struct Rgba {
  int r, g, b, a;
};
inline Rgba RgbaAt(const Bitmap& bitmap, int x, int y) {
  const uint8_t* p = bitmap.Row(y) + static_cast<size_t>(x) * (bitmap.BitsPerPixel() / 8);
  switch (bitmap.BitsPerPixel()) {
    case 8:
      if (bitmap.PaletteCount() == 0) return {p[0], p[0], p[0], 255};
      if (p[0] >= bitmap.PaletteCount()) return {0, 0, 0, 255};
      return {bitmap.Palette()[p[0]].red, bitmap.Palette()[p[0]].green,
              bitmap.Palette()[p[0]].blue, 255};
    case 24: return {p[0], p[1], p[2], 255};
    case 32: return {p[1], p[2], p[3], p[0]};
  }
  return {-1, -1, -1, -1};
}

// The largest difference of red, green and blue between a picture and an independent decoder's
// rows (channels 3 or 4, top-down) over the picture's whole area, or where the decoder's alpha
// is not 0 when it gives one and skipTransparent is set. -1 when the sizes differ.
template <typename Decoded>
int LargestDifference(const Bitmap& bitmap, const Decoded& expected, bool skipTransparent = false) {
  if (bitmap.Width() != expected.width || bitmap.Height() != expected.height) return -1;
  int largest = 0;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      const uint8_t* e = &expected.rgb[(static_cast<size_t>(y) * expected.width + x) * expected.channels];
      if (skipTransparent && expected.channels == 4 && e[3] == 0) continue;
      const Rgba p = RgbaAt(bitmap, x, y);
      largest = std::max({largest, std::abs(p.r - e[0]), std::abs(p.g - e[1]), std::abs(p.b - e[2])});
    }
  }
  return largest;
}

using testsupport::FolderEntries;

// Test inputs are written under names starting with "in-"; anything else in the private
// temporary folder at the end of a test was left there by the code under test.
class ReaderTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Reports().clear();
  }
  void TearDown() override {
    std::vector<std::string> left;
    for (const std::string& name : FolderEntries(TempDir())) {
      if (name.rfind("in-", 0) != 0) left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << testing::PrintToString(left);
    TempDirTest::TearDown();
  }
  std::string Input(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = PathIn("in-" + name);
    EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes));
    return path;
  }
  // Temporary files other than the inputs (pixel stores have no name in the folder).
  std::vector<std::string> StrayFiles() const {
    std::vector<std::string> stray;
    for (const std::string& name : FolderEntries(TempDir())) {
      if (name.rfind("in-", 0) != 0) stray.push_back(name);
    }
    return stray;
  }
};

}  // namespace readertest
