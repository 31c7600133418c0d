#include "engine/jpeg_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "engine/bitmap.h"
#include "engine/jpeg_markers.h"

namespace engine {

namespace {

// ---------------------------------------------------------------------------------------------
// Metadata: where a target puts what its source held.

void SetDensity(j_compress_ptr info, const Metadata& metadata) {
  const PixelDensity& density = metadata.Density();
  if (density.x < 1 || density.y < 1) return;  // libjpeg's 1:1 stands
  info->density_unit = static_cast<UINT8>(density.unit);
  info->X_density = static_cast<UINT16>(density.x);
  info->Y_density = static_cast<UINT16>(density.y);
}

void WriteBlock(j_compress_ptr info, int marker, const void* header, size_t headerBytes,
                const PlainBuffer& block) {
  jpeg_write_m_header(info, marker, static_cast<unsigned int>(headerBytes + block.Size()));
  const auto* bytes = static_cast<const uint8_t*>(header);
  for (size_t i = 0; i < headerBytes; ++i) jpeg_write_m_byte(info, bytes[i]);
  for (int i = 0; i < block.Size(); ++i) jpeg_write_m_byte(info, block.Data()[i]);
}

// A profile describes the samples of one colour space; a grey file's one channel is not what an
// RGB profile describes, nor three channels what a grey one does.
bool ProfileFits(const PlainBuffer& profile, bool colour) {
  constexpr int kColourSpaceAt = 16;
  constexpr int kHeaderBytes = 128;
  if (profile.Size() < kHeaderBytes) return false;
  return std::memcmp(profile.Data() + kColourSpaceAt, colour ? "RGB " : "GRAY", 4) == 0;
}

// Right after jpeg_start_compress has written the JFIF header, before the first row: the Exif
// segment comes first, where readers of Exif look for it, then the XMP packet, the profile and
// the segments carried from the source.
void WriteMetadata(j_compress_ptr info, const Metadata& metadata, bool colour) {
  if (metadata.Exif().Size() > 0) {
    WriteBlock(info, JPEG_APP0 + 1, kExifHeader, sizeof kExifHeader, metadata.Exif());
  }
  if (metadata.Xmp().Size() > 0) {
    WriteBlock(info, JPEG_APP0 + 1, kXmpNamespace, sizeof kXmpNamespace, metadata.Xmp());
  }
  if (ProfileFits(metadata.Icc(), colour)) {
    jpeg_write_icc_profile(info, metadata.Icc().Data(),
                           static_cast<unsigned int>(metadata.Icc().Size()));
  }
  const PlainBuffer& segments = metadata.Segments();
  for (int at = 0; at + 3 <= segments.Size();) {
    const uint8_t* record = segments.Data() + at;
    const int length = record[1] << 8 | record[2];
    if (length < 2 || length - 2 > segments.Size() - at - 3) break;
    jpeg_write_marker(info, record[0], record + 3, static_cast<unsigned int>(length - 2));
    at += 1 + length;
  }
}

}  // namespace

JpegWriter::JpegWriter()
    : callback_(nullptr), hasTargetTime_(false), targetTimeSet_(true), compressing_(0) {
  std::memset(&compressor_, 0, sizeof(compressor_));
}

JpegWriter::~JpegWriter() { Close(); }

void JpegWriter::SetTargetTime(const platform::FileTime* time) {
  hasTargetTime_ = time != nullptr;
  if (time != nullptr) targetTime_ = *time;
}

int JpegWriter::Close() {
  target_.Abandon();  // a target not yet committed is taken away
  if (compressing_ != 0) jpeg_destroy_compress(&compressor_);
  callback_ = nullptr;
  trouble_ = {};
  compressing_ = 0;
  std::memset(&compressor_, 0, sizeof(compressor_));
  return 1;
}

int JpegWriter::Write(const char* path, const Bitmap* bitmap, int quality, bool colour,
                      bool optimize, int smoothing, ProgressCallback callback) {
  // Lives out here, not in the frame that sets the jump buffer: it owns a pixel file.
  Bitmap converted;
  Close();
  status_ = Reason::BadArgument;
  const int written =
      WriteRows(path, bitmap, quality, colour, optimize, smoothing, callback, &converted);
  if (written == 1) status_ = {};
  return written;
}

int JpegWriter::WriteRows(const char* path, const Bitmap* bitmap, int quality, bool colour,
                          bool optimize, int smoothing, ProgressCallback callback,
                          Bitmap* converted) {
  if (path == nullptr || path[0] == 0 || bitmap == nullptr || quality < 1 || quality > 100 ||
      bitmap->Width() < 1 || bitmap->Height() < 1 || smoothing < 0 || smoothing > 100) {
    return 0;
  }
  const int height = bitmap->Height();
  status_ = Reason::CannotWrite;

  JpegErrorReturn error;
  compressor_.err = InstallErrorReturn(&error, &trouble_);
  if (setjmp(error.jump) != 0) return Fail(height, converted);
  jpeg_CreateCompress(&compressor_, JPEG_LIB_VERSION, sizeof(compressor_));
  compressing_ = 1;
  if (!target_.Open(path)) {
    if (errno == EMFILE || errno == ENFILE) status_ = Reason::TooManyOpenFiles;
    if (errno == ENAMETOOLONG) status_ = Reason::NameTooLong;
    return Fail(height, converted);
  }
  if (hasTargetTime_) target_.SetModificationTime(targetTime_);
  jpeg_stdio_dest(&compressor_, target_.Stream());

  compressor_.image_width = static_cast<JDIMENSION>(bitmap->Width());
  compressor_.image_height = static_cast<JDIMENSION>(height);
  compressor_.input_components = colour ? 3 : 1;
  compressor_.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  callback_ = callback;
  jpeg_set_defaults(&compressor_);
  compressor_.optimize_coding = optimize ? TRUE : FALSE;
  compressor_.smoothing_factor = smoothing;
  jpeg_set_quality(&compressor_, quality, TRUE);
  SetDensity(&compressor_, bitmap->Meta());
  jpeg_start_compress(&compressor_, TRUE);
  WriteMetadata(&compressor_, bitmap->Meta(), colour);

  const Bitmap* source = bitmap;
  const bool matches = colour ? bitmap->BitsPerPixel() == 24
                              : bitmap->BitsPerPixel() == 8 && bitmap->PaletteCount() == 0;
  if (!matches) {
    if (bitmap->ConvertTo(converted, colour ? 24 : 8, 0) == 0) {
      // No store for the converted rows: the temporary folder's fault, not the target's.
      const int store = converted->StoreError();
      status_ = store == EMFILE || store == ENFILE ? Reason::TooManyOpenFiles
                                                        : Reason::NoTemporaryRoom;
      return Fail(height, converted);
    }
    source = converted;
  }
  while (compressor_.next_scanline < compressor_.image_height) {
    JSAMPROW row = source->Row(static_cast<int>(compressor_.next_scanline));
    // A stdio destination never suspends; no row taken would mean no progress at all.
    if (jpeg_write_scanlines(&compressor_, &row, 1) != 1) return Fail(height, converted);
    ReportProgress(callback_, PhaseWriting, static_cast<int>(compressor_.next_scanline) - 1,
                   height);
  }
  jpeg_finish_compress(&compressor_);
  if (!target_.Commit()) return Fail(height, converted);
  targetTimeSet_ = target_.ModificationTimeSet();
  ReportProgress(callback_, PhaseWriting, height - 1, height);
  converted->Release();
  Close();
  return 1;
}

// Close takes the new file away; the target keeps what it held.
int JpegWriter::Fail(int height, Bitmap* converted) {
  converted->Release();
  ReportProgress(callback_, PhaseWriting, height - 1, height);
  Close();
  return 0;
}

}  // namespace engine
