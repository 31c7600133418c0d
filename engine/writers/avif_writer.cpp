/*
 * Encodes a picture to AVIF through libheif. The picture is checked against the format's size
 * limit, made readable row by row and copied into an interleaved 8-bit RGB or RGBA libheif image.
 * That image is encoded with its profile and metadata, and only then written through a callback
 * into a target file that is committed whole or abandoned. Encoding owns the libheif objects, so
 * every early return frees them. Output carries the stream and a flag that tells a failed disk
 * write from an encoder failure.
 */
#include "engine/writers/avif_writer.h"

#include <libheif/heif.h>

#include <cstdio>

#include "engine/target_format.h"
#include "platform/target_file.h"

namespace engine {

namespace {

constexpr Variant kAvifFailed{"AVIF 编码器出错", "AVIF encoder error"};
constexpr Variant kAvifMemory{"AVIF 编码器：内存不足", "AVIF encoder: out of memory"};
constexpr Variant kNoAv1Encoder{"没有 AV1 编码器", "no AV1 encoder"};
constexpr int kSpeed = 6;

// Frees what libheif handed out, however the write ends.
struct Encoding {
  // Allocated with the struct; WriteAvif checks for a null context or options before either is
  // used.
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_image_handle* handle = nullptr;
  heif_encoding_options* options = heif_encoding_options_alloc();
  ~Encoding() {
    heif_encoding_options_free(options);
    heif_image_handle_release(handle);
    heif_image_release(image);
    // The encoder stays null until libheif hands one out.
    if (encoder != nullptr) heif_encoder_release(encoder);
    heif_context_free(context);
  }
};

struct Output {
  FILE* stream;
  bool failed;
};

heif_error WriteBytes(heif_context*, const void* data, size_t size, void* userdata) {
  auto* output = static_cast<Output*>(userdata);
  // A short write sets failed, so the caller reports CannotWrite rather than an encoder error.
  if (std::fwrite(data, 1, size, output->stream) == size) return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
  output->failed = true;
  return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "write error"};
}

Status Failure(const heif_error& error) {
  // Only libheif's allocation error maps to the out-of-memory message; every other code gives the
  // generic encoder message.
  return Status(Reason::EncoderFailed,
                error.code == heif_error_Memory_allocation_error ? &kAvifMemory : &kAvifFailed);
}

}  // namespace

Status WriteAvif(const char* path, const Bitmap& picture, const WriterSettings& settings) {
  if (settings.quality < 1 || settings.quality > 100) return Reason::BadArgument;
  const TargetFormatInfo& format = InfoOf(TargetFormat::Avif);
  // Checked on the picture as given, before any conversion store is made.
  if (picture.Width() > format.longestSide || picture.Height() > format.longestSide) {
    return Status(Reason::TooLargeForFormat, format.tooLarge);
  }
  Status status;
  Bitmap converted;
  const Bitmap* direct = DirectPicture(picture, &converted, &status);
  if (direct == nullptr) return status;
  // formatHoldsGrey is false, so the layout is always Rgb or Rgba. A grey picture, or the grey
  // setting, yields grey levels in all three colour samples.
  const SampleLayout layout = LayoutFor(*direct, settings.grey, false);
  const int width = direct->Width(), height = direct->Height();

  Encoding encoding;
  if (encoding.context == nullptr || encoding.options == nullptr) {
    return Status(Reason::EncoderFailed, &kAvifMemory);
  }
  heif_error error = heif_context_get_encoder_for_format(encoding.context, heif_compression_AV1,
                                                         &encoding.encoder);
  if (error.code != heif_error_Ok) return Status(Reason::EncoderFailed, &kNoAv1Encoder);
  heif_encoder_set_lossy_quality(encoding.encoder, settings.quality);
  heif_encoder_set_parameter_integer(encoding.encoder, "speed", kSpeed);
  heif_encoder_set_parameter_string(encoding.encoder, "chroma", "420");

  const bool alpha = HasAlpha(layout);
  error = heif_image_create(width, height, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            &encoding.image);
  if (error.code != heif_error_Ok) return Failure(error);
  error = heif_image_add_plane(encoding.image, heif_channel_interleaved, width, height, 8);
  if (error.code != heif_error_Ok) return Failure(error);
  int stride = 0;
  // Rows are placed stride bytes apart, as libheif reports it, and that may be wider than width
  // times the channels.
  uint8_t* plane = heif_image_get_plane(encoding.image, heif_channel_interleaved, &stride);
  if (plane == nullptr) return Status(Reason::EncoderFailed, &kAvifMemory);
  for (int y = 0; y < height; ++y) {
    RowAs(*direct, y, alpha ? SampleLayout::Rgba : SampleLayout::Rgb, settings.grey,
          plane + static_cast<size_t>(y) * static_cast<size_t>(stride));
  }
  const Metadata& meta = picture.Meta();
  // Only an RGB profile is attached, because the image is always colour.
  if (ProfileFits(meta.Icc().Data(), static_cast<size_t>(meta.Icc().Size()), true)) {
    heif_image_set_raw_color_profile(encoding.image, "prof", meta.Icc().Data(),
                                     static_cast<size_t>(meta.Icc().Size()));
  }
  encoding.options->save_alpha_channel = alpha ? 1 : 0;
  error = heif_context_encode_image(encoding.context, encoding.image, encoding.encoder,
                                    encoding.options, &encoding.handle);
  if (error.code != heif_error_Ok) return Failure(error);
  // libheif puts the 4-byte offset of the TIFF header in front of the block itself.
  if (meta.Exif().Size() > 0) {
    // Metadata items need the handle that the encode returns, so they are added after it.
    heif_context_add_exif_metadata(encoding.context, encoding.handle, meta.Exif().Data(),
                                   meta.Exif().Size());
  }
  if (meta.Xmp().Size() > 0) {
    heif_context_add_XMP_metadata(encoding.context, encoding.handle, meta.Xmp().Data(),
                                  meta.Xmp().Size());
  }

  // The file is opened only once the whole image is encoded in memory, so an encoder failure
  // leaves no target behind.
  platform::TargetFile target;
  if (!OpenTarget(&target, path, settings, &status)) return status;
  Output output{target.Stream(), false};
  heif_writer writer{1, WriteBytes};
  error = heif_context_write(encoding.context, &writer, &output);
  if (error.code != heif_error_Ok || output.failed) {
    target.Abandon();
    return output.failed ? Status(Reason::CannotWrite) : Failure(error);
  }
  return CommitTarget(&target, settings);
}

}  // namespace engine
