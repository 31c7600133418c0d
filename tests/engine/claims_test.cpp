// Hostile input is bounded: files of a few hundred bytes whose headers claim gigapixels, each of
// every format, are refused as too large or as damaged, and what the conversion took is
// measured, in a child process of its own: its resident memory (getrusage) and the temporary
// folder's use, on a tmpfs of 64 MiB mounted for the child alone (where that cannot be mounted,
// no file may grow past 64 MiB). A picture that really is large still converts, and a converter
// gives back a store larger than 64 megapixels of 4 bytes once its picture is done.
#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/convert.h"
#include "engine/jpeg_straight.h"
#include "support/test_support.h"

using namespace engine;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr long kBound = 64L << 20;  // bytes of memory and of temporary disk a bomb may cost

void Put(Bytes* b, uint32_t v, int bytes, bool bigEndian = false) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    b->push_back(static_cast<uint8_t>(v >> shift));
  }
}

// ---------------------------------------------------------------------------------------------
// The bombs, each a header and next to no data.

Bytes Bmp(int32_t width, int32_t height) {
  Bytes b = {'B', 'M'};
  Put(&b, 54, 4);
  Put(&b, 0, 4);
  Put(&b, 54, 4);
  Put(&b, 40, 4);
  Put(&b, static_cast<uint32_t>(width), 4);
  Put(&b, static_cast<uint32_t>(height), 4);
  Put(&b, 1, 2);
  Put(&b, 24, 2);
  b.resize(54 + 100, 0);
  return b;
}

Bytes Jpeg(int width, int height, int components, bool progressive) {
  jpegstraight::Settings settings;
  settings.progressive = progressive;
  Bytes b = jpegstraight::Encode(jpegstraight::MakePicture(16, 16, components, 3), settings);
  b.resize(b.size() - 40);  // the end of the data cut off
  return jpegstraight::WithFrameSize(b, width, height);
}

// One strip of byteCount bytes at offset 8, which the file does not hold.
Bytes Tiff(uint32_t width, uint32_t height, uint16_t samples, uint32_t byteCount) {
  Bytes b = {'I', 'I', 42, 0};
  Put(&b, 8 + 64, 4);
  b.resize(8 + 64, 0);  // a little data
  const uint32_t entries[][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},  {259, 3, 1},
                                 {262, 3, samples == 1 ? 1u : 2u}, {273, 4, 8}, {277, 3, samples},
                                 {278, 4, height},  {279, 4, byteCount}};
  Put(&b, 9, 2);
  for (const auto& e : entries) {
    Put(&b, e[0], 2);
    Put(&b, e[1], 2);
    Put(&b, 1, 4);
    Put(&b, e[2], e[1] == 3 ? 2 : 4);
    if (e[1] == 3) Put(&b, 0, 2);
  }
  Put(&b, 0, 4);
  return b;
}

Bytes Pcx(int width, int height) {
  Bytes b(128, 0);
  b[0] = 0x0A, b[1] = 5, b[2] = 1, b[3] = 8;
  b[8] = static_cast<uint8_t>(width - 1), b[9] = static_cast<uint8_t>((width - 1) >> 8);
  b[10] = static_cast<uint8_t>(height - 1), b[11] = static_cast<uint8_t>((height - 1) >> 8);
  b[65] = 1;
  b[66] = static_cast<uint8_t>(width), b[67] = static_cast<uint8_t>(width >> 8);
  b.resize(128 + 200, 0xC1);
  b.push_back(0x0C);
  b.resize(b.size() + 768, 0);
  return b;
}

Bytes Gif(int screenWidth, int screenHeight, int frameWidth, int frameHeight) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put(&b, static_cast<uint32_t>(screenWidth), 2);
  Put(&b, static_cast<uint32_t>(screenHeight), 2);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0});
  Put(&b, static_cast<uint32_t>(frameWidth), 2);
  Put(&b, static_cast<uint32_t>(frameHeight), 2);
  b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  b.resize(300, 0);
  return b;
}

void PngChunk(Bytes* b, const char* name, const Bytes& data, uint32_t claimed) {
  Put(b, claimed, 4, true);
  const size_t start = b->size();
  b->insert(b->end(), name, name + 4);
  b->insert(b->end(), data.begin(), data.end());
  Put(b, static_cast<uint32_t>(crc32(0, b->data() + start, static_cast<uInt>(b->size() - start))), 4, true);
}

// A grey picture, then a chunk of the given name claiming claimed bytes (0: none), then a few
// bytes of image data.
Bytes Png(uint32_t width, uint32_t height, const char* chunk = nullptr, uint32_t claimed = 0) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  Put(&header, width, 4, true);
  Put(&header, height, 4, true);
  header.insert(header.end(), {8, 0, 0, 0, 0});
  PngChunk(&b, "IHDR", header, 13);
  if (chunk != nullptr) PngChunk(&b, chunk, Bytes(16, 'k'), claimed);
  const Bytes zeros(256, 0);
  Bytes packed(compressBound(zeros.size()));
  uLongf size = packed.size();
  compress(packed.data(), &size, zeros.data(), zeros.size());
  packed.resize(size);
  PngChunk(&b, "IDAT", packed, static_cast<uint32_t>(packed.size()));
  PngChunk(&b, "IEND", {}, 0);
  return b;
}

// ---------------------------------------------------------------------------------------------
// One conversion in a child process, measured.

struct Measured {
  bool ran = false;
  bool folderLimited = false;  // a tmpfs of kBound bytes; else a file size limit of kBound
  int result = 0;
  Reason reason = Reason::None;
  long memoryGrowth = 0;   // bytes of resident memory beyond the child's at its start
  long temporaryPeak = 0;  // bytes the temporary folder held at most, as sampled
  long temporaryLeft = 0;  // bytes it holds after the conversion
  double seconds = 0;
};

long UsedBytes(const std::string& folder) {
  struct statvfs info;
  if (statvfs(folder.c_str(), &info) != 0) return -1;
  return static_cast<long>((info.f_blocks - info.f_bfree) * info.f_frsize);
}

Measured ConvertInChild(const std::string& source, const std::string& target, const std::string& folder) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    Measured m;
    m.folderLimited = unshare(geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64m") == 0;
    if (!m.folderLimited) {
      const rlimit limit{static_cast<rlim_t>(kBound), static_cast<rlim_t>(kBound)};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);
    }
    setenv("TMPDIR", folder.c_str(), 1);
    alarm(60);  // a hang ends the child, and the test with it
    const long before = UsedBytes(folder);
    std::atomic<bool> done{false};
    std::atomic<long> peak{0};
    std::thread sampler([&] {
      while (!done.load()) {
        peak.store(std::max(peak.load(), UsedBytes(folder) - before));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    rusage start;
    getrusage(RUSAGE_SELF, &start);
    const auto began = std::chrono::steady_clock::now();
    Status why;
    m.result = ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0, &why);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    rusage end;
    getrusage(RUSAGE_SELF, &end);
    done.store(true);
    sampler.join();
    m.ran = true;
    m.reason = why.Why();
    m.memoryGrowth = (end.ru_maxrss - start.ru_maxrss) * 1024;
    m.temporaryPeak = peak.load();
    m.temporaryLeft = UsedBytes(folder) - before;
    const bool sent = write(pipeEnds[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    _exit(sent ? 0 : 1);
  }
  close(pipeEnds[1]);
  Measured m;
  if (child < 0 || read(pipeEnds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = {};
  close(pipeEnds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return m;
}

class ClaimsTest : public testsupport::TempDirTest {};

TEST_F(ClaimsTest, BombsAreRefusedCheaply) {
  struct Bomb {
    const char* name;
    Bytes bytes;
    Reason reason;
  };
  const std::vector<Bomb> bombs = {
      {"BmpNoPixels30000Squared", Bmp(30000, 30000), Reason::TooLarge},
      {"BmpNoPixels65535Squared", Bmp(65535, 65535), Reason::TooLarge},
      {"BmpNoPixels16000Squared", Bmp(16000, 16000), Reason::Damaged},
      {"TruncatedGreyJpeg37000Squared", Jpeg(37000, 37000, 1, false), Reason::TooLarge},
      {"TruncatedGreyJpeg16000Squared", Jpeg(16000, 16000, 1, false), Reason::Damaged},
      {"ProgressiveJpeg16000Squared", Jpeg(16000, 16000, 3, true), Reason::Damaged},
      {"TiffOne4GBStrip", Tiff(65536, 65535, 1, 0xFFFFFFFFu), Reason::TooLarge},
      {"TiffOne768MBStrip", Tiff(16000, 16000, 3, 768000000u), Reason::Damaged},
      {"Pcx65535Squared", Pcx(65535, 65535), Reason::TooLarge},
      {"Pcx16000Squared", Pcx(16000, 16000), Reason::Damaged},
      {"GifScreen65535Squared", Gif(65535, 65535, 1, 1), Reason::TooLarge},
      {"GifFrame16000Squared", Gif(16000, 16000, 16000, 16000), Reason::Damaged},
      {"GifScreen16000Squared", Gif(16000, 16000, 1, 1), Reason::Damaged},
      {"Png16000Squared", Png(16000, 16000), Reason::Damaged},
      {"PngChunkClaiming2GB", Png(1, 1, "zTXt", 0x7FFFFFF0u), Reason::Damaged},
  };
  const std::string folder = PathIn("temporary");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const Bomb& bomb : bombs) {
    SCOPED_TRACE(bomb.name);
    EXPECT_LT(bomb.bytes.size(), 1200u) << "a few hundred bytes";
    const std::string source = PathIn(std::string(bomb.name) + ".in");
    ASSERT_TRUE(testsupport::WriteFileBytes(source, bomb.bytes));
    const Measured m = ConvertInChild(source, PathIn("out.jpg"), folder);
    ASSERT_TRUE(m.ran) << "the child ended without a result";
    EXPECT_EQ(m.result, FormatNotRecognised);
    EXPECT_EQ(m.reason, bomb.reason);
    EXPECT_LE(m.memoryGrowth, kBound) << "resident memory";
    EXPECT_LE(m.temporaryPeak, kBound) << "temporary folder";
    EXPECT_EQ(m.temporaryLeft, 0) << "left in the temporary folder";
    std::printf("%-32s %5zu bytes: %6.3f s, memory +%ld KiB, temporary folder %ld KiB at most%s\n",
                bomb.name, bomb.bytes.size(), m.seconds, m.memoryGrowth / 1024, m.temporaryPeak / 1024,
                m.folderLimited ? " (of a 64 MiB tmpfs)" : " (files limited to 64 MiB)");
    EXPECT_NE(access(PathIn("out.jpg").c_str(), F_OK), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// What is large and true converts: a 16000 x 16000 grey PNG, whose zlib data is as small as zlib
// makes it. A converter keeps its store for the next picture unless it is larger than a
// 64-megapixel colour picture needs (192,000,000 bytes): then it is given back.

bool WriteGreyPng(const std::string& path, uint32_t width, uint32_t height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row(width, 0x80);
  bool ok = setjmp(png_jmpbuf(png)) == 0;
  if (ok) {
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && ok;
}

TEST_F(ClaimsTest, ALargeTruePictureConvertsAndItsStoreIsGivenBack) {
  const std::string small = PathIn("small.jpg");
  ASSERT_TRUE(testsupport::WriteFileBytes(
      small, jpegstraight::Encode(jpegstraight::MakePicture(40, 25, 3, 1), jpegstraight::Settings{})));
  const std::string large = PathIn("16000x16000.png");
  ASSERT_TRUE(WriteGreyPng(large, 16000, 16000));
  JpegConverter converter;
  ASSERT_EQ(converter.Convert(small.c_str(), PathIn("out.jpg").c_str(), false, 75, true, 0), Success);
  EXPECT_EQ(Spools().size(), 1u) << "a small store is kept";
  // Grey and without optimised tables, which would hold the whole picture's coefficients.
  Status why;
  ASSERT_EQ(converter.Convert(large.c_str(), PathIn("out.jpg").c_str(), true, 75, false, 0, &why), Success);
  EXPECT_TRUE(why.Ok());
  const Bytes written = testsupport::ReadFileBytes(PathIn("out.jpg"));
  bool frame = false;
  for (const auto& segment : jpegstraight::HeaderSegments(written)) {
    if (segment.marker != 0xC0) continue;
    frame = true;
    EXPECT_EQ(segment.payload[1] << 8 | segment.payload[2], 16000);  // height
    EXPECT_EQ(segment.payload[3] << 8 | segment.payload[4], 16000);  // width
  }
  EXPECT_TRUE(frame);
  EXPECT_TRUE(Spools().empty()) << "a store of 256,000,000 bytes is given back";
}

// The limit is the caller's: raised, a picture above it reads; lowered, one below it does not.
TEST_F(ClaimsTest, TheConverterSetsThePixelLimit) {
  const std::string source = PathIn("in.jpg");
  ASSERT_TRUE(testsupport::WriteFileBytes(
      source, jpegstraight::Encode(jpegstraight::MakePicture(40, 25, 3, 1), jpegstraight::Settings{})));
  JpegConverter converter;
  EXPECT_EQ(converter.PixelLimit(), uint64_t{1} << 28);
  converter.SetPixelLimit(40 * 25);
  Status why;
  EXPECT_EQ(converter.Convert(source.c_str(), PathIn("out.jpg").c_str(), false, 75, true, 0, &why), Success);
  converter.SetPixelLimit(40 * 25 - 1);
  EXPECT_EQ(converter.Convert(source.c_str(), PathIn("out.jpg").c_str(), false, 75, true, 0, &why),
            FormatNotRecognised);
  EXPECT_EQ(why.Why(), Reason::TooLarge);
}

}  // namespace
