#pragma once
// Kodak Photo CD image packs: one of the three lower resolutions, converted from luminance and
// chrominance to red, green, blue.
#include "engine/image_reader.h"
#include "engine/mapped_buffer.h"

namespace engine {

// Resolution selectors; only the low byte of a selector is looked at.
enum PhotoCdResolution {
  PhotoCdBase16 = 0,  // 192 x 128
  PhotoCdBase4 = 1,   // 384 x 256
  PhotoCdBase = 2,    // 768 x 512, the one the loader chain reads
};

class PhotoCdReader : public ImageReader {
 public:
  PhotoCdReader() : ImageReader(Sniff) {}
  ~PhotoCdReader() override { Close(); }

  // At least 1 MiB, and "PCD_" at offset 2048, where every image pack carries "PCD_IPI". A
  // sniff by size alone would take any large file that the other readers refuse and make a
  // picture of its bytes.
  static bool Sniff(const FileHead& head);

  // 1 when the file is at least 1 MiB long, carries "PCD_" at offset 2048 and the resolution is
  // one of the three above.
  int Open(const char* path, Bitmap* bitmap, int resolution, ProgressCallback callback);
  // The base resolution, 768 x 512.
  using ImageReader::Open;

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  int resolution_ = PhotoCdBase;
  long start_ = 0;
  // Rows of one Read: upper luminance, lower luminance, chrominance.
  MappedBuffer upper_;
  MappedBuffer lower_;
  MappedBuffer chroma_;
};

}  // namespace engine
