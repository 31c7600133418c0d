#include "engine/load_image.h"

#include "engine/convert.h"
#include "engine/file_functions.h"
#include "engine/image_reader.h"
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

int LoadImage(const char* path, Bitmap* bitmap, Status* why) {
  Status ignored;
  Status& status = why != nullptr ? *why : ignored;
  if (FileExists(path) == 0) {
    status = Reason::SourceMissing;
    return SourceMissing;
  }

  // One reader per format, asked in this fixed order until one takes the file. The Photo CD
  // reader's plain Open reads its 768 x 512 image; it comes after the older readers, since it
  // knows its files by a signature deep inside them. The phone and web formats come last, so
  // every file the older readers take is read as it always was.
  JpegReader jpeg;
  BmpReader bmp;
  TiffReader tiff;
  PngReader png;
  PcxReader pcx;
  GifReader gif;
  PhotoCdReader photoCd;
  HeifReader heif;
  WebpReader webp;
  JxlReader jxl;
  ImageReader* const chain[] = {&jpeg, &bmp, &tiff, &png, &pcx, &gif, &photoCd, &heif, &webp, &jxl};

  status = Reason::NotThisFormat;
  for (ImageReader* reader : chain) {
    if (reader->Open(path, bitmap, nullptr) == 1) {
      // The reader that took the file has the last word, even when it cannot decode it.
      const int read = reader->Read();
      status = reader->LastStatus();
      reader->Close();
      return read == 1 ? Success : FormatNotRecognised;
    }
    const Status refusal = reader->LastStatus();
    reader->Close();
    // What stops one reader from opening the file stops them all.
    if (IsEnvironmental(refusal.Why())) {
      status = refusal;
      return FormatNotRecognised;
    }
    if (status.Why() == Reason::NotThisFormat) status = refusal;
  }
  return FormatNotRecognised;
}

}  // namespace engine
