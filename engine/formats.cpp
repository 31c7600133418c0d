/*
 * Builds the table of readable formats once, on the first call, as a function-local static, so all
 * callers share one vector that lives until the program exits. Each row pairs a format's sniff
 * with a factory made from Make, so every reader class gets a plain function pointer.
 * PictureExtensions flattens the rows' extension lists in table order.
 */
#include "engine/formats.h"

#include "engine/jpeg_reader.h"
#include "engine/readers/bmp_reader.h"
#include "engine/readers/gif_reader.h"
#include "engine/readers/heif_reader.h"
#include "engine/readers/jxl_reader.h"
#include "engine/readers/pcx_reader.h"
#include "engine/readers/photo_cd_reader.h"
#include "engine/readers/png_reader.h"
#include "engine/readers/tiff_reader.h"
#include "engine/readers/webp_reader.h"

namespace engine {

namespace {

// One instance per reader class turns that class into a function matching makeReader.
template <typename Reader>
std::unique_ptr<ImageReader> Make() {
  return std::make_unique<Reader>();
}

}  // namespace

const std::vector<PictureFormat>& PictureFormats() {
  // C++ builds a function-local static once, even when several threads make the first call
  // together.
  static const std::vector<PictureFormat> formats = {
      {"jpeg", {"jpg", "jpeg", "jpe", "jfif"}, JpegReader::Sniff, Make<JpegReader>},
      {"bmp", {"bmp", "dib"}, BmpReader::Sniff, Make<BmpReader>},
      {"tiff", {"tif", "tiff"}, TiffReader::Sniff, Make<TiffReader>},
      {"png", {"png"}, PngReader::Sniff, Make<PngReader>},
      {"pcx", {"pcx"}, PcxReader::Sniff, Make<PcxReader>},
      {"gif", {"gif"}, GifReader::Sniff, Make<GifReader>},
      // Its plain Open reads the 768 x 512 image.
      {"pcd", {"pcd"}, PhotoCdReader::Sniff, Make<PhotoCdReader>},
      {"heif", {"heic", "heif", "hif", "avif"}, HeifReader::Sniff, Make<HeifReader>},
      {"webp", {"webp"}, WebpReader::Sniff, Make<WebpReader>},
      {"jxl", {"jxl"}, JxlReader::Sniff, Make<JxlReader>},
  };
  return formats;
}

// A new vector is made on each call; its pointers are to string literals, so they stay valid after
// it is gone.
std::vector<const char*> PictureExtensions() {
  std::vector<const char*> extensions;
  for (const PictureFormat& format : PictureFormats()) {
    extensions.insert(extensions.end(), format.extensions.begin(), format.extensions.end());
  }
  return extensions;
}

}  // namespace engine
