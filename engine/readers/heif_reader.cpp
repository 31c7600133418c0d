/*
 * Reads the primary image of a HEIF file through libheif, which pulls the file's bytes from the
 * open stream through four callbacks over a Source that holds the stream and its length.
 * ReadHeader must come first: it opens the context and the primary handle, checks the size and bit
 * depth, and CheckColour settles which profile the picture will carry. Decode then asks libheif
 * for interleaved RGB or RGBA samples of 8 or 16 bits and converts each row into the bitmap's
 * alpha-first, 8-bit layout; KeepMetadata then copies the profile, one EXIF block and one XMP
 * packet. Reset releases the handle and context and restores the defaults.
 */
#include "engine/readers/heif_reader.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>

#include "engine/bitmap.h"
#include "engine/readers/colour_profile.h"
#include "engine/readers/exif_box.h"

namespace engine {

namespace {

// Passed with Reason::Unsupported when libheif rejects the file's type, a feature in it, or a bit
// depth outside 1 to 16.
constexpr Variant kHeifVariant{"此种 HEIF 图片", "HEIF variant libheif does not decode"};
// Reported instead of libheif's own error when the brands mark a sequence and no primary image
// could be read.
constexpr Variant kSequenceOnly{"无静态图片的 HEIF 图片序列",
                                "HEIF image sequence without a still image"};


// libheif reads the open file through these; the userdata is the reader's Source.
using FileSource = HeifReader::Source;

// Reports the offset of the shared stream, which SourceRead and SourceSeek move.
int64_t SourcePosition(void* data) { return ftello(static_cast<FileSource*>(data)->stream); }

int SourceRead(void* out, size_t size, void* data) {
  auto* source = static_cast<FileSource*>(data);
  // fread with a count of 1 returns 1 only for a whole block, so a short read near the end of the
  // file fails instead of leaving part of the buffer unfilled; a request for zero bytes succeeds
  // without touching the stream.
  return size == 0 || std::fread(out, size, 1, source->stream) == 1 ? 0 : -1;
}

int SourceSeek(int64_t position, void* data) {
  return fseeko(static_cast<FileSource*>(data)->stream, position, SEEK_SET) == 0 ? 0 : -1;
}

// The whole file is already present, so the answer comes from the length ReadHeader measured: for
// a 5000-byte file a request for 6000 bytes is beyond the end, one for 5000 is reached.
heif_reader_grow_status SourceGrow(int64_t size, void* data) {
  return size <= static_cast<FileSource*>(data)->size ? heif_reader_grow_status_size_reached
                                                      : heif_reader_grow_status_size_beyond_eof;
}

// The leading 1 is the reader API version, whose table holds exactly these four functions.
constexpr heif_reader kFileReader = {1, SourcePosition, SourceRead, SourceSeek, SourceGrow};

// What a libheif error says about the file.
Status StatusOf(const heif_error& error) {
  switch (error.code) {
    case heif_error_Ok: return {};
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature: return Status(Reason::Unsupported, &kHeifVariant);
    case heif_error_Memory_allocation_error:
      // Allocation errors split on the subcode: libheif's security limit means the picture is too
      // large, any other failure means room ran out; every code not listed counts as damage.
      return error.subcode == heif_suberror_Security_limit_exceeded ? Reason::TooLarge
                                                                    : Reason::NoTemporaryRoom;
    default: return Reason::Damaged;
  }
}

// Names the profile built from code points: codes 9, 11 and 12 get their own names, any other code
// a generic one.
const char* NameOfPrimaries(int code) {
  switch (code) {
    case 9: return "BT.2020";
    case 11: return "DCI-P3";
    case 12: return "Display P3";
    default: return "RGB";
  }
}

// Alpha that multiplies the colours is taken out of them: the bitmap's alpha is straight.
void Unpremultiply(uint8_t* argb, int width) {
  for (int x = 0; x < width; ++x, argb += 4) {
    const unsigned alpha = argb[0];
    for (int c = 1; c < 4; ++c) {
      // Rounded division by alpha, clamped to 255: colour 64 at alpha 128 gives (16320 + 64) / 128
      // = 128; colour 200 at alpha 100 gives 510, clamped to 255; alpha 0 makes the pixel black.
      const unsigned v = alpha == 0 ? 0 : (argb[c] * 255u + alpha / 2) / alpha;
      argb[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

// The bytes libheif looks at to tell a HEIF file by its brands.
constexpr size_t kBrandBytes = 32;

heif_filetype_result FileTypeOf(const FileHead& head) {
  // A head shorter than 32 bytes passes its own count, so libheif looks at no byte beyond what was
  // read.
  return heif_check_filetype(head.bytes, static_cast<int>(std::min(head.count, kBrandBytes)));
}

}  // namespace

bool HeifReader::Sniff(const FileHead& head) {
  // At least 12 bytes, "ftyp" as the box type at offset 4, and brands libheif does not reject;
  // sequences pass too, since libheif rejects them only as unsupported, not as no HEIF.
  return head.count >= 12 && head.Holds(4, "ftyp", 4) && FileTypeOf(head) != heif_filetype_no;
}

Status HeifReader::ReadHeader(const char*) {
  // libheif calls sequences (animations, bursts) unsupported by their brand, yet reads the still
  // image most of them hold beside the sequence.
  const bool sequence = FileTypeOf(Head()) != heif_filetype_yes_supported;
  // The length is measured before libheif reads; SourceGrow compares against it, and the stream
  // goes back to offset 0, where libheif starts reading.
  if (fseeko(Stream(), 0, SEEK_END) != 0) return Reason::CannotOpen;
  source_.stream = Stream();
  source_.size = ftello(Stream());
  if (source_.size < 0 || fseeko(Stream(), 0, SEEK_SET) != 0) return Reason::CannotOpen;

  context_ = heif_context_alloc();
  if (context_ == nullptr) return Reason::NoTemporaryRoom;
  // The primary handle is fetched only after libheif has read the container, and handle_ stays
  // with the reader until Reset.
  Status status = StatusOf(heif_context_read_from_reader(context_, &kFileReader, &source_, nullptr));
  if (status.Ok()) status = StatusOf(heif_context_get_primary_image_handle(context_, &handle_));
  if (!status.Ok()) {
    // For a sequence every failure becomes this one reason; otherwise only Unsupported and
    // TooLarge keep their own reason, and anything else, room running out included, is reported as
    // damage.
    if (sequence) return Status(Reason::Unsupported, &kSequenceOnly);
    return status.Why() == Reason::Unsupported || status.Why() == Reason::TooLarge ? status
                                                                                   : Reason::Damaged;
  }

  const int width = heif_image_handle_get_width(handle_);
  const int height = heif_image_handle_get_height(handle_);
  // Zero or negative sides are damage; CheckPixelCount checks their product before any field is
  // set.
  if (width < 1 || height < 1) return Reason::Damaged;
  const Status size = CheckPixelCount(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  if (!size.Ok()) return size;
  width_ = width;
  height_ = height;
  alpha_ = heif_image_handle_has_alpha_channel(handle_) != 0;
  bits_ = heif_image_handle_get_luma_bits_per_pixel(handle_);
  // A negative answer from libheif is refused here as well.
  if (bits_ < 1 || bits_ > 16) return Status(Reason::Unsupported, &kHeifVariant);
  return CheckColour();
}

// The container's colour boxes: an embedded profile travels as it is; code points get a profile
// made to match, unless they describe sRGB, the colour every viewer assumes anyway.
Status HeifReader::CheckColour() {
  heif_color_profile_nclx* nclx = nullptr;
  // Both stay 2 when the container has no usable nclx box or libheif reports an error with it.
  int primaries = 2, transfer = 2;
  const heif_error got = heif_image_handle_get_nclx_color_profile(handle_, &nclx);
  // libheif may hand the profile over with an error about one of its values: freed anyway.
  if (nclx != nullptr) {
    if (got.code == heif_error_Ok) {
      primaries = nclx->color_primaries;
      transfer = nclx->transfer_characteristics;
    }
    heif_nclx_color_profile_free(nclx);
  }
  // The transfer is checked before the embedded profile, so an HDR picture is refused even when it
  // carries an ICC profile.
  if (IsHdrTransferCode(transfer)) return Status(Reason::Unsupported, &kHdrPicture);

  const size_t iccBytes = heif_image_handle_get_raw_color_profile_size(handle_);
  // The embedded profile wins when it fits within kMaxIccBytes and both its allocation and its
  // copy succeed; anything else falls through to the code points.
  if (iccBytes > 0 && iccBytes <= kMaxIccBytes && profile_.Allocate(static_cast<int>(iccBytes)) &&
      heif_image_handle_get_raw_color_profile(handle_, profile_.Data()).code == heif_error_Ok) {
    return {};
  }
  // Drops a profile that was allocated but not read, so no half-filled profile travels.
  profile_.Free();
  Chromaticities gamut{};
  const ToneCurve curve = CurveOfCode(transfer);
  // A profile is built only for known primaries that differ from sRGB's or a curve other than
  // sRGB's; otherwise the picture carries none.
  if (PrimariesOfCode(primaries, &gamut) && (!IsSrgbGamut(gamut) || curve != ToneCurve::Srgb)) {
    BuildRgbProfile(gamut, curve, NameOfPrimaries(primaries), &profile_);
  }
  return {};
}

Status HeifReader::Decode() {
  // With 0 threads libheif decodes on the caller's thread.
  heif_context_set_max_decoding_threads(context_, threads_);
  const bool deep = bits_ > 8;
  // Deep pictures are asked for as 16-bit little-endian samples, which the row loop reads low byte
  // first.
  const heif_chroma chroma =
      deep ? (alpha_ ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
           : (alpha_ ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* image = nullptr;
  heif_decoding_options* options = heif_decoding_options_alloc();
  if (options == nullptr) return Reason::NoTemporaryRoom;
  const heif_error error = heif_decode_image(handle_, &image, heif_colorspace_RGB, chroma, options);
  // The options are needed only by the decode call and are freed right after it.
  heif_decoding_options_free(options);
  Status status = StatusOf(error);
  // A success without an image counts as damage; an image returned along with an error is
  // released.
  if (!status.Ok() || image == nullptr) {
    if (image != nullptr) heif_image_release(image);
    return status.Ok() ? Reason::Damaged : status;
  }

  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const int channels = alpha_ ? 4 : 3;
  const int sampleBytes = deep ? 2 : 1;
  // The bit depth inside the 16-bit samples, such as 10 for a 10-bit HEIC; 8-bit output needs no
  // range.
  const int range = deep ? heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved) : 8;
  // libheif gives the handle's size before a quarter turn of the container: the picture may
  // come out with its sides swapped.
  const int width = heif_image_get_width(image, heif_channel_interleaved);
  const int height = heif_image_get_height(image, heif_channel_interleaved);
  // Accepts the handle's size or the same size with its sides swapped.
  const bool sameSize = (width == width_ && height == height_) ||
                        (width == height_ && height == width_);
  // stride / sampleBytes / channels is the number of pixels a row holds: a stride of 7680 with
  // 16-bit RGB gives 1280, so a width of 1280 passes and 1281 does not.
  if (plane == nullptr || !sameSize || stride / sampleBytes / channels < width || range < 8 ||
      range > 16) {
    heif_image_release(image);
    return Reason::Damaged;
  }
  // The decoded size replaces the header's, so a turned picture takes its real sides.
  width_ = width;
  height_ = height;
  status = CreatePicture(width_, height_, alpha_ ? 32 : 24, 0);
  if (status.Ok()) {
    const bool premultiplied = alpha_ && heif_image_handle_is_premultiplied_alpha(handle_) != 0;
    // The top sample of the range: (1 << 10) - 1 = 1023 for 10 bits, which ToEightBits scales down
    // to 8 bits.
    const uint32_t maximum = (1u << range) - 1;
    Bitmap* bitmap = Picture();
    for (int y = 0; y < height_; ++y) {
      const uint8_t* in = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
      uint8_t* out = bitmap->Row(y);
      if (!deep && !alpha_) {
        std::memcpy(out, in, bitmap->Stride());  // the bitmap's own layout
      } else if (!deep) {
        for (int x = 0; x < width_; ++x, in += 4, out += 4) {
          // RGBA becomes alpha first, then red, green and blue.
          out[0] = in[3];
          out[1] = in[0];
          out[2] = in[1];
          out[3] = in[2];
        }
      } else {
        for (int x = 0; x < width_; ++x, in += channels * 2) {
          uint8_t rgba[4] = {0, 0, 0, 255};
          for (int c = 0; c < channels; ++c) {
            // Low byte first: 0xFF followed by 0x03 make 1023, the top of a 10-bit range.
            rgba[c] = ToEightBits(in[2 * c] | in[2 * c + 1] << 8, maximum);
          }
          // Alpha comes first, as in the 8-bit path; rgba[3] stays 255 unless alpha was read.
          if (alpha_) *out++ = rgba[3];
          *out++ = rgba[0];
          *out++ = rgba[1];
          *out++ = rgba[2];
        }
      }
      // Runs on the converted row, whose alpha-first order Unpremultiply expects.
      if (premultiplied) Unpremultiply(bitmap->Row(y), width_);
      ReportRow(y);
    }
    // Metadata is attached only when the picture was created.
    KeepMetadata();
  }
  // The image is released on both paths, after every row has been copied out of its plane.
  heif_image_release(image);
  return status;
}

void HeifReader::KeepMetadata() {
  Metadata& metadata = Picture()->Meta();
  if (profile_.Size() > 0) metadata.SetIcc(profile_.Data(), static_cast<size_t>(profile_.Size()));
  // At most 16 blocks of each kind are listed; any beyond them are ignored.
  heif_item_id ids[16];
  const int exifCount = heif_image_handle_get_list_of_metadata_block_IDs(handle_, "Exif", ids, 16);
  for (int i = 0; i < exifCount; ++i) {
    const size_t size = heif_image_handle_get_metadata_size(handle_, ids[i]);
    // The block ahead of the TIFF structure is a few bytes; more than a JPEG holds is dropped.
    PlainBuffer block;
    // Blocks under 8 bytes are skipped, as are blocks that cannot be allocated or read; Allocate
    // returns 0 on failure.
    if (size < 8 || size > kMaxExifBytes + 64 || block.Allocate(static_cast<int>(size)) == 0 ||
        heif_image_handle_get_metadata(handle_, ids[i], block.Data()).code != heif_error_Ok) {
      continue;
    }
    // libheif has turned the picture as the container says, so the picture is upright whatever
    // the block's orientation says.
    KeepExifBox(block.Data(), size, true, &metadata);
    // The first block that yields EXIF wins; a block KeepExifBox keeps nothing from lets the next
    // one be tried.
    if (metadata.Exif().Size() > 0) break;
  }
  const int mimeCount = heif_image_handle_get_list_of_metadata_block_IDs(handle_, "mime", ids, 16);
  for (int i = 0; i < mimeCount; ++i) {
    const char* type = heif_image_handle_get_metadata_content_type(handle_, ids[i]);
    // Only blocks typed as RDF/XML are XMP; the first one that can be read is kept.
    if (type == nullptr || std::strcmp(type, "application/rdf+xml") != 0) continue;
    const size_t size = heif_image_handle_get_metadata_size(handle_, ids[i]);
    PlainBuffer packet;
    if (size == 0 || size > kMaxXmpBytes || packet.Allocate(static_cast<int>(size)) == 0 ||
        heif_image_handle_get_metadata(handle_, ids[i], packet.Data()).code != heif_error_Ok) {
      continue;
    }
    metadata.SetXmp(packet.Data(), size);
    break;
  }
}

void HeifReader::Reset() {
  // The handle is released before the context it came from.
  if (handle_ != nullptr) heif_image_handle_release(handle_);
  if (context_ != nullptr) heif_context_free(context_);
  handle_ = nullptr;
  context_ = nullptr;
  source_ = {};
  alpha_ = false;
  // Back to the default depth, the same one the header starts with.
  bits_ = 8;
  profile_.Free();
}

}  // namespace engine
