// PNG, BMP and TIFF sources of 12 megapixels through ConvertToJpeg with the batch settings
// (colour, quality 75, optimised tables, no smoothing), each beside a reference that decodes the
// same file with the format's library (or, for BMP, which has none, a plain loop) into a picture
// in memory and encodes it with libjpeg into memory, one row per call. The two alternate in every
// iteration, so load from elsewhere falls on both alike.
//
//   convert_ms    ConvertToJpeg, source file to target file
//   reference_ms  in-memory decode into a fresh picture + libjpeg encode
//   ratio         convert_ms / reference_ms
//
// An 8-bit palette BMP and a GIF of 12 megapixels (the same picture in 256 colours) through
// ConvertToJpeg beside `gm convert` of the same file to a JPEG file with the same settings, one
// process per run, in the same iterations:
//
//   convert_ms    ConvertToJpeg
//   gm_ms         gm convert -quality 75 -define jpeg:optimize-coding=true, process start included
//   ratio         convert_ms / gm_ms
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/convert.h"

extern char** environ;

using namespace engine;

namespace {

// Every picture and file in this benchmark is 4000 by 3000 pixels, 12 000 000 in all; the BMP
// decoder and the libjpeg reference take the size from here rather than from the file header.
constexpr int kWidth = 4000, kHeight = 3000;

// A photo-like picture: smooth gradients with fine noise.
std::vector<uint8_t> MakePicture() {
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  // A fixed seed makes every run build the same picture, so the source files and their sizes are
  // the same from run to run.
  uint32_t state = 11;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // This is a linear congruential step; the top three bits of the state give 0 to 7, so the
      // noise runs from -4 to 3.
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 29) - 4;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      // Red and green stay within 28 to 228 before noise; blue climbs from 0 at the top-left
      // corner to (3999 + 2999) * 255 / 7000 = 254 at the bottom-right, so only blue can go past
      // the ends once noise is added.
      p[0] = static_cast<uint8_t>(std::clamp(128 + static_cast<int>(100 * std::sin(x * 0.0011 + y * 0.0004)) + noise, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(128 + static_cast<int>(100 * std::cos(y * 0.0013)) + noise, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp((x + y) * 255 / (kWidth + kHeight) + noise, 0, 255));
    }
  }
  return rgb;
}

// Returns true only when every byte was written and the close succeeded, so a full disk during the
// final flush still counts as a failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Measures the file by seeking to its end, then reads it in one call. On a short read it returns
// an empty vector, which the decoders then reject.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    std::fclose(f);
  }
  return bytes;
}

// --- sources -------------------------------------------------------------------------------------

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void PngFlush(png_structp) {}

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp to here; the write structs are destroyed and an empty result
  // tells the caller that encoding failed.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y) {
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * kWidth * 3]));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Writes the value in little-endian order whatever the host order, as BMP headers require.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> EncodeBmp(const std::vector<uint8_t>& rgb) {
  // BMP rows are padded to a multiple of four bytes; 4000 * 3 = 12000 is already one, so no
  // padding is added here, but the padding steps keep the layout right for other widths.
  const uint32_t stride = (kWidth * 3 + 3) & ~3u;
  std::vector<uint8_t> out = {'B', 'M'};
  // The 54-byte header is the 14-byte file header plus the 40-byte info header. The file size
  // field here is 54 + 12000 * 3000 = 36 000 054.
  Put32(&out, 54 + stride * kHeight);
  Put32(&out, 0);
  Put32(&out, 54);
  Put32(&out, 40);
  Put32(&out, kWidth);
  Put32(&out, kHeight);
  // These are one plane and 24 bits per pixel; the six zero words after them mean no compression,
  // a zero image size and resolution, and no palette counts.
  out.insert(out.end(), {1, 0, 24, 0});
  for (int i = 0; i < 6; ++i) Put32(&out, 0);
  for (int y = kHeight - 1; y >= 0; --y) {  // bottom-up
    const uint8_t* row = &rgb[static_cast<size_t>(y) * kWidth * 3];
    // BMP stores each pixel as blue, green, red, so the channels are swapped on the way out.
    for (int x = 0; x < kWidth; ++x) out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    out.resize(out.size() + (stride - kWidth * 3), 0);
  }
  return out;
}

bool WriteTiff(const std::string& path, const std::vector<uint8_t>& rgb) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) return false;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Strips of 16 rows give 3000 / 16 = 187.5, so there are 188 LZW strips and the last holds 8
  // rows.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  bool ok = true;
  for (int y = 0; y < kHeight && ok; ++y) {
    // The loop stops at the first scanline that libtiff rejects; the file is closed on both paths.
    ok = TIFFWriteScanline(tiff, const_cast<uint8_t*>(&rgb[static_cast<size_t>(y) * kWidth * 3]), y, 0) == 1;
  }
  TIFFClose(tiff);
  return ok;
}

// --- references ----------------------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};
// libjpeg expects error_exit never to return; jumping back to the setjmp in EncodeJpeg takes its
// place.
[[noreturn]] void JpegExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Encodes a picture of 3 (RGB) or 4 (RGBA) bytes per pixel with the batch settings.
bool EncodeJpeg(const uint8_t* picture, int bytesPerPixel, unsigned char** out, unsigned long* size) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegExit;
  // A libjpeg error lands here, and the compressor is destroyed before returning false.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // With out starting as null, libjpeg allocates the output buffer itself and grows it as needed;
  // the caller must free it with free().
  jpeg_mem_dest(&info, out, size);
  info.image_width = kWidth;
  info.image_height = kHeight;
  info.input_components = bytesPerPixel;
  info.in_color_space = bytesPerPixel == 4 ? JCS_EXT_RGBA : JCS_RGB;
  jpeg_set_defaults(&info);
  info.optimize_coding = TRUE;
  info.smoothing_factor = 0;
  jpeg_set_quality(&info, 75, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t stride = static_cast<size_t>(kWidth) * bytesPerPixel;
  // One row is passed per call, and next_scanline advances after each one, so the stride must
  // match the 3 or 4 bytes per pixel the caller gave.
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {const_cast<uint8_t*>(picture) + info.next_scanline * stride};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

struct Memory {
  const std::vector<uint8_t>* bytes;
  size_t at;
};
// This is the input callback for DecodePng; it reads from the file held in memory. A read past the
// end calls png_error, which longjmps to DecodePng's setjmp and never returns here.
void PngRead(png_structp png, png_bytep data, png_size_t length) {
  auto* m = static_cast<Memory*>(png_get_io_ptr(png));
  if (m->at + length > m->bytes->size()) png_error(png, "short");
  std::memcpy(data, m->bytes->data() + m->at, length);
  m->at += length;
}

// The picture must hold 4000 * 3000 RGB pixels. The header is read but its size is not checked
// against that, so the input is expected to be a file from EncodePng.
bool DecodePng(const std::vector<uint8_t>& file, uint8_t* picture) {
  Memory memory{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep>* rows = new std::vector<png_bytep>(kHeight);  // freed on both paths
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    return false;
  }
  png_set_read_fn(png, &memory, PngRead);
  png_read_info(png, info);
  // Each row pointer aims straight into the caller's picture, so png_read_image decodes in place
  // with no copy.
  for (int y = 0; y < kHeight; ++y) (*rows)[y] = picture + static_cast<size_t>(y) * kWidth * 3;
  png_read_image(png, rows->data());
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  return true;
}

// Reads only the pixel array at offset 54 and ignores the header, so it depends on the exact
// layout that EncodeBmp writes.
bool DecodeBmp(const std::vector<uint8_t>& file, uint8_t* picture) {
  const uint32_t stride = (kWidth * 3 + 3) & ~3u;
  if (file.size() < 54 + static_cast<size_t>(stride) * kHeight) return false;
  for (int i = 0; i < kHeight; ++i) {
    const uint8_t* in = file.data() + 54 + static_cast<size_t>(i) * stride;
    // The first stored row is the bottom of the picture, so row i goes to picture row 2999 - i,
    // with blue and red swapped back.
    uint8_t* out = picture + static_cast<size_t>(kHeight - 1 - i) * kWidth * 3;
    for (int x = 0; x < kWidth; ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
  }
  return true;
}

bool DecodeTiff(const std::string& path, uint8_t* picture) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return false;
  // libtiff packs each pixel as a 32-bit word with red in the low byte, so on a little-endian host
  // the bytes in memory read R, G, B, A, which matches JCS_EXT_RGBA in EncodeJpeg. The buffer must
  // therefore hold four bytes per pixel.
  const int ok = TIFFReadRGBAImageOriented(tiff, kWidth, kHeight, reinterpret_cast<uint32_t*>(picture),
                                           ORIENTATION_TOPLEFT, 0);
  TIFFClose(tiff);
  return ok == 1;
}

// The enumerators index the names array in Compare, so their order must match it.
enum Format { Png, Bmp, Tiff };

void Compare(benchmark::State& state, Format format) {
  char folder[] = "/tmp/zephlora-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return state.SkipWithError("no temporary folder");
  // TMPDIR is set for this process and inherited by anything it starts.
  setenv("TMPDIR", folder, 1);
  const char* names[] = {"/source.png", "/source.bmp", "/source.tif"};
  const std::string source = folder + std::string(names[format]);
  const std::string target = std::string(folder) + "/target.jpg";
  const std::vector<uint8_t> rgb = MakePicture();
  const bool made = format == Png ? WriteFile(source, EncodePng(rgb))
                    : format == Bmp ? WriteFile(source, EncodeBmp(rgb))
                                    : WriteTiff(source, rgb);
  if (!made) return state.SkipWithError("cannot make the source");
  const int bytesPerPixel = format == Tiff ? 4 : 3;  // libtiff's RGBA interface delivers four
  const size_t pictureSize = static_cast<size_t>(kWidth) * kHeight * bytesPerPixel;

  double convertMs = 0, referenceMs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // ConvertToJpeg is timed first in each iteration and the reference second, so neither always
    // runs on a cold cache.
    if (ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0) != Success) {
      return state.SkipWithError("ConvertToJpeg failed");
    }
    convertMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    start = std::chrono::steady_clock::now();
    // A file read whole into memory, and a fresh picture, as a straight program has for each file.
    const std::vector<uint8_t> file = format == Tiff ? std::vector<uint8_t>() : ReadFile(source);
    // Anonymous pages come zeroed and are faulted in on first touch, so the decode pays for fresh
    // memory in each iteration; munmap gives it back before the clock stops.
    void* picture = mmap(nullptr, pictureSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const auto* pixels = static_cast<uint8_t*>(picture);
    const bool decoded = picture != MAP_FAILED &&
                         (format == Png ? DecodePng(file, static_cast<uint8_t*>(picture))
                          : format == Bmp ? DecodeBmp(file, static_cast<uint8_t*>(picture))
                                          : DecodeTiff(source, static_cast<uint8_t*>(picture)));
    // When decoding fails, the encode is skipped and out stays null, so the free below is
    // harmless.
    const bool encoded = decoded && EncodeJpeg(pixels, bytesPerPixel, &out, &outSize);
    std::free(out);
    if (picture != MAP_FAILED) munmap(picture, pictureSize);
    // The clock stops after cleanup, so freeing and unmapping count toward the reference time.
    referenceMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!encoded) return state.SkipWithError("the reference failed");
  }
  // The counters are set only when the loop ran to the end. Since both totals cover the same
  // iterations, the ratio of the totals equals the ratio of the averages.
  const double n = static_cast<double>(state.iterations());
  state.counters["convert_ms"] = convertMs / n;
  state.counters["reference_ms"] = referenceMs / n;
  state.counters["ratio"] = convertMs / referenceMs;
  // The files are removed before the folder, because remove succeeds on a directory only when it
  // is empty.
  std::remove(source.c_str());
  std::remove(target.c_str());
  std::remove(folder);
}

void BM_Png(benchmark::State& state) { Compare(state, Png); }
void BM_Bmp(benchmark::State& state) { Compare(state, Bmp); }
void BM_Tiff(benchmark::State& state) { Compare(state, Tiff); }

// Real time is reported because part of the work may run outside this thread's CPU time. Five
// fixed iterations bound the run time at 12 megapixels.
BENCHMARK(BM_Png)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Bmp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Tiff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// --- palette pictures beside gm --------------------------------------------------------------------

// The picture in 256 colours: 6 levels of red, 7 of green and 6 of blue, the nearest of each.
std::vector<uint8_t> PaletteIndexes(const std::vector<uint8_t>& rgb, std::vector<uint8_t>* palette) {
  // There are 6 * 7 * 6 = 252 colours; entries 252 to 255 stay black and are never used as
  // indexes.
  palette->assign(256 * 3, 0);
  for (int i = 0; i < 252; ++i) {
    (*palette)[3 * i] = static_cast<uint8_t>(i / 42 * 51);
    (*palette)[3 * i + 1] = static_cast<uint8_t>(i / 6 % 7 * 255 / 6);
    (*palette)[3 * i + 2] = static_cast<uint8_t>(i % 6 * 51);
  }
  std::vector<uint8_t> indexes(rgb.size() / 3);
  for (size_t i = 0; i < indexes.size(); ++i) {
    // Each channel is rounded to its nearest level. For (200, 100, 30): r = 225 / 51 = 4, g = 727
    // / 255 = 2 and b = 55 / 51 = 1, giving index 4 * 42 + 2 * 6 + 1 = 181, whose palette entry is
    // (204, 85, 51). The largest index is 251.
    const int r = (rgb[3 * i] + 25) / 51, g = (rgb[3 * i + 1] * 6 + 127) / 255, b = (rgb[3 * i + 2] + 25) / 51;
    indexes[i] = static_cast<uint8_t>(r * 42 + g * 6 + b);
  }
  return indexes;
}

std::vector<uint8_t> EncodeBmp8(const std::vector<uint8_t>& indexes, const std::vector<uint8_t>& palette) {
  const uint32_t stride = (kWidth + 3) & ~3u;
  // The pixels start after the two headers and the 256 four-byte palette entries, at 54 + 1024 =
  // 1078.
  const uint32_t offset = 54 + 1024;
  std::vector<uint8_t> out = {'B', 'M'};
  Put32(&out, offset + stride * kHeight);
  Put32(&out, 0);
  Put32(&out, offset);
  Put32(&out, 40);
  Put32(&out, kWidth);
  Put32(&out, kHeight);
  out.insert(out.end(), {1, 0, 8, 0});
  for (int i = 0; i < 6; ++i) Put32(&out, 0);
  // Palette entries are stored as blue, green, red and a zero byte.
  for (int i = 0; i < 256; ++i) out.insert(out.end(), {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0});
  for (int y = kHeight - 1; y >= 0; --y) {  // bottom-up
    out.insert(out.end(), indexes.begin() + static_cast<long>(y) * kWidth, indexes.begin() + static_cast<long>(y + 1) * kWidth);
    out.resize(out.size() + (stride - kWidth), 0);
  }
  return out;
}

// giflib treats a return value equal to length as a full write, so the whole chunk is appended to
// the vector that EncodeGif passed as user data.
int WriteGifBytes(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + length);
  return length;
}

std::vector<uint8_t> EncodeGif(std::vector<uint8_t> indexes, const std::vector<uint8_t>& palette) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, WriteGifBytes, &error);
  if (gif == nullptr) return {};
  // The palette vector holds plain red, green, blue triples, the layout that the cast to
  // GifColorType relies on.
  ColorMapObject* colours = GifMakeMapObject(256, reinterpret_cast<const GifColorType*>(palette.data()));
  bool ok = EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, colours) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK;
  for (int y = 0; y < kHeight && ok; ++y) ok = EGifPutLine(gif, &indexes[static_cast<size_t>(y) * kWidth], kWidth) == GIF_OK;
  GifFreeMapObject(colours);
  // EGifCloseFile is called even when a line failed, so the GIF handle is released on every path
  // after it was opened.
  if (EGifCloseFile(gif, &error) != GIF_OK || !ok) return {};
  return out;
}

bool GmConvert(const std::string& source, const std::string& target) {
  std::vector<std::string> args = {"gm", "convert", source, "-quality", "75", "-define",
                                   "jpeg:optimize-coding=true", target};
  std::vector<char*> argv;
  // Each argument is a modifiable pointer into the strings in args, which must outlive the spawn
  // call; the list ends with a null pointer as exec requires.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  int status = 0;
  // posix_spawnp searches PATH for gm, and the child inherits this environment, TMPDIR included.
  // Success requires that the child was reaped and exited with status 0.
  return posix_spawnp(&child, "gm", nullptr, nullptr, argv.data(), environ) == 0 && waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum PaletteFormat { Bmp8, Gif };

void CompareWithGm(benchmark::State& state, PaletteFormat format) {
  char folder[] = "/tmp/zephlora-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return state.SkipWithError("no temporary folder");
  setenv("TMPDIR", folder, 1);
  const std::string source = std::string(folder) + (format == Bmp8 ? "/source.bmp" : "/source.gif");
  const std::string target = std::string(folder) + "/target.jpg";
  const std::string gmTarget = std::string(folder) + "/gm.jpg";
  std::vector<uint8_t> palette;
  // Both palette formats are built from the same quantised picture, so the BMP and the GIF hold
  // identical pixels.
  const std::vector<uint8_t> indexes = PaletteIndexes(MakePicture(), &palette);
  if (!WriteFile(source, format == Bmp8 ? EncodeBmp8(indexes, palette) : EncodeGif(indexes, palette))) {
    return state.SkipWithError("cannot make the source");
  }
  double convertMs = 0, gmMs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (ConvertToJpeg(source.c_str(), target.c_str(), false, 75, true, 0) != Success) {
      return state.SkipWithError("ConvertToJpeg failed");
    }
    convertMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    // The gm time covers process start, decoding, encoding and waiting for the exit, as the header
    // describes.
    if (!GmConvert(source, gmTarget)) return state.SkipWithError("gm convert failed");
    gmMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["convert_ms"] = convertMs / n;
  state.counters["gm_ms"] = gmMs / n;
  // As in Compare, the early returns above skip these counters and the cleanup below.
  state.counters["ratio"] = convertMs / gmMs;
  std::remove(source.c_str());
  std::remove(target.c_str());
  std::remove(gmTarget.c_str());
  std::remove(folder);
}

void BM_Bmp8VsGm(benchmark::State& state) { CompareWithGm(state, Bmp8); }
void BM_GifVsGm(benchmark::State& state) { CompareWithGm(state, Gif); }

// These use the same fixed five iterations and wall-clock timing as the RGB benchmarks, so the two
// groups report comparably.
BENCHMARK(BM_Bmp8VsGm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GifVsGm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
