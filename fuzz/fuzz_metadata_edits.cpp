// A picture's metadata made true for a smaller, upright picture and its location taken out, on
// hostile input: the EXIF block, XMP packet and segments of a JPEG file when the input is one,
// else the input itself as an EXIF block and as an XMP packet.
#include "engine/bitmap.h"
#include "engine/jpeg_reader.h"
#include "engine/metadata_edits.h"
#include "engine/readers/exif_box.h"
#include "fuzz_support.h"

using namespace engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzsupport::WriteInput(data, size);
  Bitmap picture;
  JpegReader reader;
  if (reader.Open(path.c_str(), &picture, nullptr) != 1 || reader.Read() != 1) {
    picture.Create(7, 5, 24, 0);
    picture.Meta().SetExif(data, size);
    picture.Meta().SetXmp(data, size);
  }
  const Metadata& meta = picture.Meta();
  OrientationOf(meta.Exif().Data(), static_cast<size_t>(meta.Exif().Size()));
  PictureChanges changes;
  changes.turned = size % 2 == 0;
  changes.resized = true;
  changes.removeLocation = true;
  FitMetadata(picture, changes, &picture.Meta());
  picture.Release();
  fuzzsupport::CheckNothingLeft();
  return 0;
}
