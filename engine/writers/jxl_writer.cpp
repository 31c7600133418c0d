/*
 * Encodes a picture to JPEG XL through libjxl. After the size check and conversion to a direct
 * picture, the samples are gathered as one interleaved block: either the store's own bytes or a
 * copy in a temporary mapped buffer. The encoder's container, level, basic info, colour encoding
 * and metadata boxes are then set, the single frame is added and input is closed. Finally the
 * codestream is drained in 64 KiB chunks into a target file that is opened only after all input is
 * accepted. Encoder destroys the libjxl encoder on every return.
 */
#include "engine/writers/jxl_writer.h"

#include <jxl/encode.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/mapped_buffer.h"
#include "engine/plain_buffer.h"
#include "engine/target_format.h"
#include "platform/target_file.h"

namespace engine {

namespace {

constexpr Variant kJxlFailed{"JPEG XL 编码器出错", "JPEG XL encoder error"};
constexpr Variant kJxlMemory{"JPEG XL 编码器：内存不足", "JPEG XL encoder: out of memory"};
// Level 5, which every decoder takes, holds sides up to 2^18 and 2^28 pixels; level 10 the rest.
constexpr uint64_t kLevel5Side = uint64_t{1} << 18;
constexpr uint64_t kLevel5Pixels = uint64_t{1} << 28;
constexpr size_t kOutputStep = 1 << 16;

struct Encoder {
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  ~Encoder() {
    if (encoder != nullptr) JxlEncoderDestroy(encoder);
  }
};

// Drops Little CMS error messages during the probe below, where a failed transform is an expected
// answer.
void Quiet(cmsContext, cmsUInt32Number, const char*) {}

// Whether libjxl can use a profile: it must turn the picture into its own colour space through
// it, and a profile Little CMS cannot make a transform of it refuses, loudly. Such a profile
// describes nothing a viewer could use either; the picture then goes as sRGB.
bool ProfileUsable(const PlainBuffer& profile, bool grey) {
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (context == nullptr) return false;
  cmsSetLogErrorHandlerTHR(context, Quiet);
  cmsHPROFILE from = cmsOpenProfileFromMemTHR(context, profile.Data(),
                                              static_cast<cmsUInt32Number>(profile.Size()));
  cmsHPROFILE to = cmsCreate_sRGBProfileTHR(context);
  // The profile must convert 8-bit grey or RGB samples, whichever the picture will hold, into
  // sRGB. A profile that fails to open, or to build that transform, makes the result false.
  cmsHTRANSFORM transform =
      from != nullptr && to != nullptr
          ? cmsCreateTransformTHR(context, from, grey ? TYPE_GRAY_8 : TYPE_RGB_8, to, TYPE_RGB_8,
                                  INTENT_PERCEPTUAL, 0)
          : nullptr;
  const bool usable = transform != nullptr;
  // Everything made is released whether or not the transform was built, with the context last.
  if (transform != nullptr) cmsDeleteTransform(transform);
  if (to != nullptr) cmsCloseProfile(to);
  if (from != nullptr) cmsCloseProfile(from);
  cmsDeleteContext(context);
  return usable;
}

Status Failure(JxlEncoder* encoder) {
  return Status(Reason::EncoderFailed,
                JxlEncoderGetError(encoder) == JXL_ENC_ERR_OOM ? &kJxlMemory : &kJxlFailed);
}

}  // namespace

float JxlDistanceOf(int quality) {
  // From 30 up the distance falls linearly: 100 gives 0.1, 90 gives 1.0 and 30 gives 6.4. Below 30
  // it grows geometrically from 6.4: 25 gives 6.4 + 2.5 / 6.25 = 6.8.
  if (quality >= 30) return 0.1f + static_cast<float>(100 - quality) * 0.09f;
  return 6.4f + static_cast<float>(std::pow(2.5, (30 - quality) / 5.0) / 6.25);
}

Status WriteJxl(const char* path, const Bitmap& picture, const WriterSettings& settings) {
  if (settings.quality < 1 || settings.quality > 100) return Reason::BadArgument;
  const TargetFormatInfo& format = InfoOf(TargetFormat::Jxl);
  if (picture.Width() > format.longestSide || picture.Height() > format.longestSide) {
    return Status(Reason::TooLargeForFormat, format.tooLarge);
  }
  Status status;
  Bitmap converted;
  const Bitmap* direct = DirectPicture(picture, &converted, &status);
  if (direct == nullptr) return status;
  // Grey samples are allowed here, so an 8-bit grey picture or the grey setting gives Grey or
  // GreyAlpha.
  const SampleLayout layout = LayoutFor(*direct, settings.grey, true);
  const int width = direct->Width(), height = direct->Height();
  const int channels = ChannelsOf(layout);

  // libjxl takes the picture whole, its samples interleaved: the store's own rows when they are
  // laid out so, else a copy in a store of its own.
  const bool asStored = (layout == SampleLayout::Rgb && direct->BitsPerPixel() == 24) ||
                        (layout == SampleLayout::Grey && direct->BitsPerPixel() == 8);
  MappedBuffer samples;
  const uint8_t* pixels = direct->Bits();
  // Computed in 64 bits from unsigned sides so the product cannot overflow; it is also the length
  // handed to libjxl with the frame.
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) *
                         static_cast<uint32_t>(channels);
  if (!asStored) {
    // The copy's store takes a 32-bit size, so 70000 by 70000 RGB, about 14.7 billion bytes, is
    // refused.
    if (bytes > UINT32_MAX) return Reason::TooLarge;
    if (samples.AllocateUnnamed(static_cast<uint32_t>(bytes), "PIXSPOOL") == 0) {
      return Reason::NoTemporaryRoom;
    }
    // Copied rows are packed with no padding, matching the alignment of 0 in the pixel format
    // below.
    const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels);
    for (int y = 0; y < height; ++y) {
      RowAs(*direct, y, layout, settings.grey, samples.View() + static_cast<size_t>(y) * stride);
    }
    pixels = samples.View();
  }

  Encoder holder;
  JxlEncoder* encoder = holder.encoder;
  if (encoder == nullptr) return Status(Reason::EncoderFailed, &kJxlMemory);
  const Metadata& meta = picture.Meta();
  // EXIF and XMP go into boxes, which need the container, so both are switched on whenever either
  // block is present.
  const bool boxes = meta.Exif().Size() > 0 || meta.Xmp().Size() > 0;
  if (boxes && (JxlEncoderUseContainer(encoder, JXL_TRUE) != JXL_ENC_SUCCESS ||
                JxlEncoderUseBoxes(encoder) != JXL_ENC_SUCCESS)) {
    return Failure(encoder);
  }
  // Example: a side of 300000 exceeds 262144, and 20000 by 20000 is 400 million pixels, over
  // 268435456. Either case sends the codestream to level 10.
  const bool large = static_cast<uint64_t>(width) > kLevel5Side ||
                     static_cast<uint64_t>(height) > kLevel5Side ||
                     static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kLevel5Pixels;
  if (large && JxlEncoderSetCodestreamLevel(encoder, 10) != JXL_ENC_SUCCESS) return Failure(encoder);

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(width);
  info.ysize = static_cast<uint32_t>(height);
  info.bits_per_sample = 8;
  info.num_color_channels = IsGrey(layout) ? 1 : 3;
  info.uses_original_profile = JXL_FALSE;  // lossy: the encoder's own colour space
  // Alpha is declared twice: as 8 alpha bits in the basic info, and as extra channel 0 below.
  if (HasAlpha(layout)) {
    info.alpha_bits = 8;
    info.num_extra_channels = 1;
  }
  if (JxlEncoderSetBasicInfo(encoder, &info) != JXL_ENC_SUCCESS) return Failure(encoder);
  if (HasAlpha(layout)) {
    JxlExtraChannelInfo alpha;
    JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &alpha);
    alpha.bits_per_sample = 8;
    if (JxlEncoderSetExtraChannelInfo(encoder, 0, &alpha) != JXL_ENC_SUCCESS) return Failure(encoder);
  }
  const PlainBuffer& icc = meta.Icc();
  // The profile must both match the sample kind and pass the Little CMS probe. Otherwise the
  // picture is declared sRGB, in its grey form when the samples are grey.
  if (ProfileFits(icc.Data(), static_cast<size_t>(icc.Size()), !IsGrey(layout)) &&
      ProfileUsable(icc, IsGrey(layout))) {
    if (JxlEncoderSetICCProfile(encoder, icc.Data(), static_cast<size_t>(icc.Size())) !=
        JXL_ENC_SUCCESS) {
      return Failure(encoder);
    }
  } else {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, IsGrey(layout) ? JXL_TRUE : JXL_FALSE);
    if (JxlEncoderSetColorEncoding(encoder, &srgb) != JXL_ENC_SUCCESS) return Failure(encoder);
  }
  if (meta.Exif().Size() > 0) {
    // The box holds the offset of the TIFF header, 0 here, before the block.
    PlainBuffer box;
    if (box.Allocate(4 + meta.Exif().Size()) == 0) return Status(Reason::EncoderFailed, &kJxlMemory);
    std::memset(box.Data(), 0, 4);
    std::memcpy(box.Data() + 4, meta.Exif().Data(), static_cast<size_t>(meta.Exif().Size()));
    // The last argument leaves the box uncompressed.
    if (JxlEncoderAddBox(encoder, "Exif", box.Data(), static_cast<size_t>(box.Size()), JXL_FALSE) !=
        JXL_ENC_SUCCESS) {
      return Failure(encoder);
    }
  }
  if (meta.Xmp().Size() > 0 &&
      JxlEncoderAddBox(encoder, "xml ", meta.Xmp().Data(), static_cast<size_t>(meta.Xmp().Size()),
                       JXL_FALSE) != JXL_ENC_SUCCESS) {
    return Failure(encoder);
  }
  // Closing the boxes tells libjxl that no more metadata follows, before the frame is added.
  if (boxes) JxlEncoderCloseBoxes(encoder);

  JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  if (frame == nullptr ||
      JxlEncoderSetFrameDistance(frame, JxlDistanceOf(settings.quality)) != JXL_ENC_SUCCESS) {
    return Failure(encoder);
  }
  const JxlPixelFormat sampleFormat = {static_cast<uint32_t>(channels), JXL_TYPE_UINT8,
                                       JXL_NATIVE_ENDIAN, 0};
  // The pixel format mirrors the block: interleaved 8-bit samples in native order with no row
  // alignment, and bytes is its exact length.
  if (JxlEncoderAddImageFrame(frame, &sampleFormat, pixels, static_cast<size_t>(bytes)) !=
      JXL_ENC_SUCCESS) {
    return Failure(encoder);
  }
  // Input is closed before output is drained, so the loop below can end with JXL_ENC_SUCCESS.
  JxlEncoderCloseInput(encoder);

  platform::TargetFile target;
  if (!OpenTarget(&target, path, settings, &status)) return status;
  PlainBuffer chunk;
  if (chunk.Allocate(static_cast<int>(kOutputStep)) == 0) return Status(Reason::EncoderFailed, &kJxlMemory);
  for (;;) {
    uint8_t* next = chunk.Data();
    size_t room = kOutputStep;
    // ProcessOutput moves next forward and shrinks room by what it produced, so made is this
    // chunk's byte count. It is written out before the status is judged.
    const JxlEncoderStatus step = JxlEncoderProcessOutput(encoder, &next, &room);
    const size_t made = kOutputStep - room;
    if (made > 0 && std::fwrite(chunk.Data(), 1, made, target.Stream()) != made) {
      target.Abandon();
      return Reason::CannotWrite;
    }
    if (step == JXL_ENC_SUCCESS) break;
    // NEED_MORE_OUTPUT means the chunk filled and another round follows; any other status is an
    // encoder failure and abandons the target.
    if (step != JXL_ENC_NEED_MORE_OUTPUT) {
      target.Abandon();
      return Failure(encoder);
    }
  }
  return CommitTarget(&target, settings);
}

}  // namespace engine
