/*
 * Encodes a bitmap as a lossy WebP file with libwebp and writes it to the target path. The picture
 * is checked against the format's side limit and made direct. Its rows are then repacked one by
 * one through a scratch buffer into libwebp's ARGB words, and the stream is encoded into a memory
 * writer owned by Encoded, which frees libwebp's allocations on every return. When the metadata
 * carries a fitting profile, EXIF or XMP, the muxer rebuilds the stream with those chunks before
 * the bytes go out.
 */
#include "engine/writers/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>

#include "engine/plain_buffer.h"
#include "engine/target_format.h"
#include "platform/target_file.h"

namespace engine {

namespace {

constexpr Variant kWebpFailed{"WebP 编码器出错", "WebP encoder error"};
constexpr Variant kWebpMemory{"WebP 编码器：内存不足", "WebP encoder: out of memory"};

// Frees what libwebp handed out, however the write ends.
struct Encoded {
  WebPPicture picture;
  WebPMemoryWriter memory;
  WebPMux* mux = nullptr;
  WebPData assembled;
  Encoded() {
    WebPPictureInit(&picture);
    WebPMemoryWriterInit(&memory);
    WebPDataInit(&assembled);
  }
  ~Encoded() {
    // Torn down so that the mux goes before the memory writer's bytes: it is created with
    // copy_data 0 and reads those bytes in place.
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPMemoryWriterClear(&memory);
    WebPPictureFree(&picture);
  }
};

// An empty block adds nothing and still succeeds, so metadata that is absent never fails the
// write; copy_data 1 gives the mux its own copy.
bool AddChunk(WebPMux* mux, const char* fourcc, const PlainBuffer& block) {
  if (block.Size() == 0) return true;
  const WebPData data = {block.Data(), static_cast<size_t>(block.Size())};
  return WebPMuxSetChunk(mux, fourcc, &data, 1) == WEBP_MUX_OK;
}

// Both of libwebp's out-of-memory codes give the memory message; any other code gives the general
// one.
Status EncoderFailure(const WebPPicture& picture) {
  return picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
                 picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY
             ? Status(Reason::EncoderFailed, &kWebpMemory)
             : Status(Reason::EncoderFailed, &kWebpFailed);
}

}  // namespace

Status WriteWebp(const char* path, const Bitmap& picture, const WriterSettings& settings) {
  // The same 1..100 number becomes libwebp's float quality below.
  if (settings.quality < 1 || settings.quality > 100) return Reason::BadArgument;
  if (picture.Width() > InfoOf(TargetFormat::Webp).longestSide ||
      picture.Height() > InfoOf(TargetFormat::Webp).longestSide) {
    return Status(Reason::TooLargeForFormat, InfoOf(TargetFormat::Webp).tooLarge);
  }
  Status status;
  Bitmap converted;
  // On nullptr the reason is left in status; converted must outlive every use of direct.
  const Bitmap* direct = DirectPicture(picture, &converted, &status);
  if (direct == nullptr) return status;
  const SampleLayout layout = LayoutFor(*direct, settings.grey, false);
  PlainBuffer row;
  // Four bytes a pixel covers Rgba, the widest layout RowAs is asked for.
  if (row.Allocate(direct->Width() * 4) == 0) return Reason::NoTemporaryRoom;

  WebPConfig config;
  if (WebPConfigInit(&config) == 0) return Status(Reason::EncoderFailed, &kWebpFailed);
  config.quality = static_cast<float>(settings.quality);
  Encoded encoded;
  WebPPicture& pixels = encoded.picture;
  pixels.width = direct->Width();
  pixels.height = direct->Height();
  pixels.use_argb = 1;  // rows go in as libwebp keeps them: one 0xAARRGGBB word a pixel
  if (WebPPictureAlloc(&pixels) == 0) return Status(Reason::EncoderFailed, &kWebpMemory);
  const bool alpha = HasAlpha(layout);
  for (int y = 0; y < direct->Height(); ++y) {
    RowAs(*direct, y, alpha ? SampleLayout::Rgba : SampleLayout::Rgb, settings.grey, row.Data());
    // argb_stride counts 32-bit words, not bytes; the size_t product keeps the offset from
    // overflowing int.
    uint32_t* out = pixels.argb + static_cast<size_t>(y) * static_cast<size_t>(pixels.argb_stride);
    const uint8_t* in = row.Data();
    for (int x = 0; x < direct->Width(); ++x) {
      if (alpha) {
        // RGBA bytes 10, 20, 30, 40 become 0x280A141E.
        out[x] = uint32_t{in[3]} << 24 | uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
        in += 4;
      } else {
        // Without alpha every pixel is opaque and takes three bytes of the row.
        out[x] = 0xFF000000u | uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
        in += 3;
      }
    }
  }
  // The encoded stream collects in encoded.memory, which Encoded frees.
  pixels.writer = WebPMemoryWrite;
  pixels.custom_ptr = &encoded.memory;
  if (WebPEncode(&config, &pixels) == 0) return EncoderFailure(pixels);

  // This points at the memory writer's bytes unless muxing replaces it.
  WebPData file = {encoded.memory.mem, encoded.memory.size};
  const Metadata& meta = picture.Meta();
  // The profile goes in only when ProfileFits accepts it, but EXIF and XMP go in whenever they
  // have bytes.
  const bool colourProfile = ProfileFits(meta.Icc().Data(), static_cast<size_t>(meta.Icc().Size()), true);
  if (colourProfile || meta.Exif().Size() > 0 || meta.Xmp().Size() > 0) {
    encoded.mux = WebPMuxCreate(&file, 0);
    if (encoded.mux == nullptr || (colourProfile && !AddChunk(encoded.mux, "ICCP", meta.Icc())) ||
        !AddChunk(encoded.mux, "EXIF", meta.Exif()) || !AddChunk(encoded.mux, "XMP ", meta.Xmp()) ||
        WebPMuxAssemble(encoded.mux, &encoded.assembled) != WEBP_MUX_OK) {
      return Status(Reason::EncoderFailed, &kWebpFailed);
    }
    // The assembled bytes belong to Encoded and stay valid until after the write.
    file = encoded.assembled;
  }
  platform::TargetFile target;
  if (!OpenTarget(&target, path, settings, &status)) return status;
  // A short write abandons the target instead of committing a cut-off file.
  if (std::fwrite(file.bytes, 1, file.size, target.Stream()) != file.size) {
    target.Abandon();
    return Reason::CannotWrite;
  }
  return CommitTarget(&target, settings);
}

}  // namespace engine
