/*
 * Reads the first frame of a JPEG XL file through libjxl's event loop, feeding it the file in
 * parts from Stream(). ReadHeader creates the decoder, subscribes to events and runs the loop
 * until the colour encoding arrives, having taken the basic info first; Decode continues the same
 * loop, creates the picture when libjxl asks for an output buffer, and receives the pixels through
 * PixelsOut and TakePixels. Exif and xml boxes met in either loop are copied into buffers that
 * StartBox, GrowBox and EndBox manage through box_, the one box being filled. Finish closes that
 * box and attaches the profile, EXIF and XMP; Reset frees everything and restores the defaults.
 */
#include "engine/readers/jxl_reader.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/bitmap.h"
#include "engine/readers/colour_profile.h"
#include "engine/readers/exif_box.h"

namespace engine {

namespace {


// The input buffer starts at 1 MiB; Feed doubles it whenever libjxl holds back more than half of
// it.
constexpr size_t kInputStep = 1 << 20;
// Boxes larger than a JPEG file can hold are not kept whole anyway.
constexpr size_t kFirstBoxBytes = 64 * 1024;
// Box buffers double while the doubled size stays within this: 64, 128, 256, 512 KiB, then 1 MiB,
// after which the box is dropped.
constexpr size_t kMostBoxBytes = 1 << 20;

// Passed with Reason::Unsupported for channel counts other than 1 or 3.
constexpr Variant kJxlVariant{"此种 JPEG XL 图片", "JPEG XL variant libjxl does not decode"};

void PixelsOut(void* reader, size_t x, size_t y, size_t count, const void* pixels) {
  // libjxl passes back the pointer PrepareOutput registered, the reader itself, along with each
  // run of pixels.
  static_cast<JxlReader*>(reader)->TakePixels(x, y, count, pixels);
}

// Names the profile built from an enumerated encoding; primaries other than these two get a
// generic name.
const char* NameOf(JxlPrimaries primaries) {
  switch (primaries) {
    case JXL_PRIMARIES_2100: return "BT.2020";
    case JXL_PRIMARIES_P3: return "Display P3";
    default: return "RGB";
  }
}

// The chromaticities of an enumerated colour encoding; false when it names none that is known.
bool ChromaticitiesOf(const JxlColorEncoding& e, Chromaticities* c) {
  switch (e.primaries) {
    // Whatever white point these leave in c is replaced by the one the encoding names below.
    case JXL_PRIMARIES_SRGB: PrimariesOfCode(1, c); break;
    case JXL_PRIMARIES_2100: PrimariesOfCode(9, c); break;
    case JXL_PRIMARIES_P3: PrimariesOfCode(12, c); break;
    case JXL_PRIMARIES_CUSTOM:
      *c = {e.primaries_red_xy[0], e.primaries_red_xy[1], e.primaries_green_xy[0],
            e.primaries_green_xy[1], e.primaries_blue_xy[0], e.primaries_blue_xy[1], 0, 0};
      break;
    default: return false;
  }
  switch (e.white_point) {
    case JXL_WHITE_POINT_D65: c->whiteX = 0.3127, c->whiteY = 0.3290; break;
    case JXL_WHITE_POINT_DCI: c->whiteX = 0.314, c->whiteY = 0.351; break;
    case JXL_WHITE_POINT_E: c->whiteX = c->whiteY = 1.0 / 3; break;
    case JXL_WHITE_POINT_CUSTOM:
      c->whiteX = e.white_point_xy[0];
      c->whiteY = e.white_point_xy[1];
      break;
    default: return false;
  }
  // A zero or negative y, as custom values may hold, makes the chromaticities unusable.
  return c->whiteY > 0 && c->redY > 0 && c->greenY > 0 && c->blueY > 0;
}

bool CurveOf(const JxlColorEncoding& e, ToneCurve* curve) {
  // Only curves a built profile can express: sRGB and BT.709 both map to the sRGB curve, DCI to
  // gamma 2.6 and an exponent near 1 / 2.2 to gamma 2.2; any other curve returns false and no
  // profile is built.
  switch (e.transfer_function) {
    case JXL_TRANSFER_FUNCTION_SRGB:
    case JXL_TRANSFER_FUNCTION_709: *curve = ToneCurve::Srgb; return true;
    case JXL_TRANSFER_FUNCTION_LINEAR: *curve = ToneCurve::Linear; return true;
    case JXL_TRANSFER_FUNCTION_DCI: *curve = ToneCurve::Gamma26; return true;
    case JXL_TRANSFER_FUNCTION_GAMMA:
      // The gamma field is the encoding exponent: 1 / 2.2 for the usual power curve.
      if (e.gamma > 0.44 && e.gamma < 0.46) {
        *curve = ToneCurve::Gamma22;
        return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace

bool JxlReader::Feed() {
  if (inputEnded_) return false;
  // The count of bytes from the last part that libjxl has not consumed.
  const size_t kept = JxlDecoderReleaseInput(decoder_);
  // libjxl leaves unread what it cannot take in yet; it comes first in the next part.
  if (kept > inputBytes_) return false;
  if (kept > 0) std::memmove(input_.Data(), input_.Data() + inputBytes_ - kept, kept);
  // The buffer doubles when the held-back bytes fill more than half of it: with 600 KiB held back
  // in 1 MiB it grows to 2 MiB, leaving room to read.
  if (kept > static_cast<size_t>(input_.Size()) / 2) {
    PlainBuffer larger;
    const size_t size = static_cast<size_t>(input_.Size()) * 2;
    // Growth stops at 1 GiB; the held-back bytes pass through a temporary copy while input_ is
    // reallocated.
    if (size > (1u << 30) || larger.Allocate(static_cast<int>(size)) == 0) return false;
    std::memcpy(larger.Data(), input_.Data(), kept);
    input_.Free();
    if (input_.Allocate(static_cast<int>(size)) == 0) return false;
    std::memcpy(input_.Data(), larger.Data(), kept);
  }
  const size_t got =
      std::fread(input_.Data() + kept, 1, static_cast<size_t>(input_.Size()) - kept, Stream());
  inputBytes_ = kept + got;
  // The input is never closed: libjxl then prints its complaint about a file cut short. The end
  // of the file shows as a request for more that cannot be met.
  if (got == 0) inputEnded_ = true;
  JxlDecoderSetInput(decoder_, input_.Data(), inputBytes_);
  // False at the end of the file, so the caller decides whether an unmet request is damage or just
  // the end.
  return got > 0;
}

bool JxlReader::Sniff(const FileHead& head) {
  // libjxl needs at most 12 bytes to tell a bare codestream or a container; a shorter or unknown
  // head is no JPEG XL.
  const JxlSignature signature = JxlSignatureCheck(head.bytes, std::min<size_t>(head.count, 12));
  return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

Status JxlReader::ReadHeader(const char*) {
  decoder_ = JxlDecoderCreate(nullptr);
  if (decoder_ == nullptr || input_.Allocate(static_cast<int>(kInputStep)) == 0) {
    return Reason::NoTemporaryRoom;
  }
  // Compressed boxes are decompressed, so EXIF and XMP arrive as plain bytes; alpha comes out
  // straight, as the bitmap keeps it.
  if (JxlDecoderSubscribeEvents(decoder_, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                              JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE |
                                              JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
      JxlDecoderSetDecompressBoxes(decoder_, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(decoder_, JXL_TRUE) != JXL_DEC_SUCCESS) {
    return Reason::NoTemporaryRoom;
  }
  // The runner is set before anything is decoded.
  if (threads_ > 1) {
    runner_ = JxlThreadParallelRunnerCreate(nullptr, static_cast<size_t>(threads_));
    if (runner_ == nullptr ||
        JxlDecoderSetParallelRunner(decoder_, JxlThreadParallelRunner, runner_) !=
            JXL_DEC_SUCCESS) {
      return Reason::NoTemporaryRoom;
    }
  }
  // The colour event follows the basic info; arriving without it, it is damage.
  bool haveInfo = false;
  for (;;) {
    switch (JxlDecoderProcessInput(decoder_)) {
      case JXL_DEC_NEED_MORE_INPUT:
        // A file that ends before its colour encoding is damaged.
        if (!Feed()) return Reason::Damaged;
        break;
      case JXL_DEC_BASIC_INFO: {
        const Status status = TakeBasicInfo();
        if (!status.Ok()) return status;
        haveInfo = true;
        break;
      }
      case JXL_DEC_COLOR_ENCODING:
        return haveInfo ? TakeColour() : Reason::Damaged;
      case JXL_DEC_BOX:
        // Boxes ahead of the codestream are taken here already; the one being filled stays open
        // through Decode.
        StartBox();
        break;
      case JXL_DEC_BOX_NEED_MORE_OUTPUT:
        if (!GrowBox()) return Reason::NoTemporaryRoom;
        break;
      // Errors and any unexpected event, an early success included, count as damage.
      default: return Reason::Damaged;
    }
  }
}

Status JxlReader::TakeBasicInfo() {
  JxlBasicInfo info;
  if (JxlDecoderGetBasicInfo(decoder_, &info) != JXL_DEC_SUCCESS) return Reason::Damaged;
  if (info.xsize < 1 || info.ysize < 1) return Reason::Damaged;
  const Status size = CheckPixelCount(info.xsize, info.ysize);
  if (!size.Ok()) return size;
  // libjxl hands the picture over turned: orientations 5 to 8 swap its sides.
  const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
  width_ = static_cast<int>(turned ? info.ysize : info.xsize);
  height_ = static_cast<int>(turned ? info.xsize : info.ysize);
  if (info.num_color_channels != 1 && info.num_color_channels != 3) {
    return Status(Reason::Unsupported, &kJxlVariant);
  }
  channels_ = static_cast<int>(info.num_color_channels);
  alpha_ = info.alpha_bits > 0;
  // More than 8 bits a sample asks libjxl for 16-bit output, scaled down in TakePixels.
  deep_ = info.bits_per_sample > 8;
  return {};
}

// The colour of the pixels libjxl is to hand over. A picture stored in libjxl's own colour
// space (lossy) comes in the colour the file names when it names one by code points, with the
// sRGB curve, else in sRGB; any other picture comes as it was stored.
Status JxlReader::TakeColour() {
  JxlColorEncoding original;
  // Fails when the file describes its colour only by an ICC profile.
  const bool enumerated = JxlDecoderGetColorAsEncodedProfile(
                              decoder_, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &original) ==
                          JXL_DEC_SUCCESS;
  if (enumerated && (original.transfer_function == JXL_TRANSFER_FUNCTION_PQ ||
                     original.transfer_function == JXL_TRANSFER_FUNCTION_HLG)) {
    return Status(Reason::Unsupported, &kHdrPicture);
  }
  JxlColorEncoding preferred = {};
  if (enumerated) {
    // The file's own primaries and white point are kept; only the curve becomes sRGB.
    preferred = original;
    preferred.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
  } else {
    preferred.color_space = channels_ == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    preferred.white_point = JXL_WHITE_POINT_D65;
    preferred.primaries = JXL_PRIMARIES_SRGB;
    preferred.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    preferred.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
  }
  // Only asked of lossy pictures, and refused harmlessly by the others.
  JxlDecoderSetPreferredColorProfile(decoder_, &preferred);

  // The encoding the pixels will actually arrive in, after the preference has or has not been
  // taken.
  JxlColorEncoding data;
  if (JxlDecoderGetColorAsEncodedProfile(decoder_, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                         &data) == JXL_DEC_SUCCESS) {
    Chromaticities gamut{};
    ToneCurve curve = ToneCurve::Srgb;
    // Grey data is not RGB and gets no built profile, nor do sRGB primaries with the sRGB curve.
    if (data.color_space == JXL_COLOR_SPACE_RGB && ChromaticitiesOf(data, &gamut) &&
        CurveOf(data, &curve) && (!IsSrgbGamut(gamut) || curve != ToneCurve::Srgb)) {
      BuildRgbProfile(gamut, curve, NameOf(data.primaries), &profile_);
    }
    return {};
  }
  // Pixels in the colour of an embedded profile carry it.
  size_t size = 0;
  // The profile is freed only when it was allocated and the copy then failed; a profile too large
  // or that cannot be allocated leaves profile_ empty.
  if (JxlDecoderGetICCProfileSize(decoder_, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
          JXL_DEC_SUCCESS &&
      size > 0 && size <= kMaxIccBytes && profile_.Allocate(static_cast<int>(size)) == 1 &&
      JxlDecoderGetColorAsICCProfile(decoder_, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                     profile_.Data(), size) != JXL_DEC_SUCCESS) {
    profile_.Free();
  }
  return {};
}

Status JxlReader::PrepareOutput() {
  // 32 bits whenever there is alpha, grey with alpha included, since TakePixels spreads grey over
  // three channels; else 8 for grey, 24 for colour.
  const int depth = alpha_ ? 32 : (channels_ == 1 ? 8 : 24);
  const Status created = CreatePicture(width_, height_, depth, 0);
  if (!created.Ok()) return created;
  // Samples per pixel, 16-bit when deep, native byte order, and rows without alignment padding.
  const JxlPixelFormat format = {static_cast<uint32_t>(channels_ + (alpha_ ? 1 : 0)),
                                 deep_ ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  if (JxlDecoderSetImageOutCallback(decoder_, &format, PixelsOut, this) != JXL_DEC_SUCCESS) {
    return Reason::Damaged;
  }
  return {};
}

void JxlReader::TakePixels(size_t x, size_t y, size_t count, const void* pixels) {
  Bitmap* bitmap = Picture();
  // Runs that would reach outside the picture are dropped whole.
  if (y >= static_cast<size_t>(height_) || x >= static_cast<size_t>(width_) ||
      count > static_cast<size_t>(width_) - x) {
    return;
  }
  const int in = channels_ + (alpha_ ? 1 : 0);
  const int out = bitmap->BitsPerPixel() / 8;
  uint8_t* to = bitmap->Row(static_cast<int>(y)) + x * static_cast<size_t>(out);
  const auto* bytes = static_cast<const uint8_t*>(pixels);
  const auto* words = static_cast<const uint16_t*>(pixels);
  for (size_t i = 0; i < count; ++i, to += out) {
    uint8_t s[4];
    for (int c = 0; c < in; ++c) {
      // Deep samples use the full 16-bit range, so they scale from 65535.
      s[c] = deep_ ? ToEightBits(words[i * in + c], 65535) : bytes[i * in + c];
    }
    if (!alpha_) {
      // Without alpha the 1 or 3 bytes already match the bitmap's layout.
      std::memcpy(to, s, static_cast<size_t>(in));
    } else if (channels_ == 1) {
      // Grey with alpha: alpha first, then the grey value in all three colour channels.
      to[0] = s[1];
      to[1] = to[2] = to[3] = s[0];
    } else {
      // RGBA becomes alpha first, then red, green and blue.
      to[0] = s[3];
      to[1] = s[0];
      to[2] = s[1];
      to[3] = s[2];
    }
  }
}

Status JxlReader::Decode() {
  for (;;) {
    switch (JxlDecoderProcessInput(decoder_)) {
      case JXL_DEC_NEED_MORE_INPUT:
        // More input came, so the loop goes on; otherwise the file has ended.
        if (Feed()) break;
        // Past the picture libjxl looks for more boxes until the file ends.
        if (!pictureDone_) return Reason::Damaged;
        return Finish();
      case JXL_DEC_FRAME: {
        JxlFrameHeader frame;
        if (JxlDecoderGetFrameHeader(decoder_, &frame) == JXL_DEC_SUCCESS) {
          // A header that cannot be read leaves lastFrame_ as it was, true after Reset.
          lastFrame_ = frame.is_last != 0;
        }
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        // The picture is created only when libjxl first asks for an output buffer.
        const Status prepared = PrepareOutput();
        if (!prepared.Ok()) return prepared;
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        pictureDone_ = true;
        // Pixels come through callbacks in any order, so rows are reported all at once when the
        // frame is complete.
        for (int y = 0; y < height_; ++y) ReportRow(y);
        // The boxes after the last frame still count; later frames of an animation do not.
        if (!lastFrame_) return Finish();
        break;
      case JXL_DEC_BOX:
        StartBox();
        break;
      case JXL_DEC_BOX_NEED_MORE_OUTPUT:
        if (!GrowBox()) return Reason::NoTemporaryRoom;
        break;
      case JXL_DEC_SUCCESS:
        if (!pictureDone_) return Reason::Damaged;
        return Finish();
      default:
        // Once the picture is done, errors in whatever follows it are ignored.
        return pictureDone_ ? Finish() : Reason::Damaged;
    }
  }
}

Status JxlReader::Finish() {
  // Closes a box still being filled, so its size counts before the metadata is attached.
  EndBox();
  Metadata& metadata = Picture()->Meta();
  if (profile_.Size() > 0) metadata.SetIcc(profile_.Data(), static_cast<size_t>(profile_.Size()));
  // libjxl has turned the picture as its orientation says.
  if (exif_.size > 0) KeepExifBox(exif_.data.Data(), exif_.size, true, &metadata);
  if (xmp_.size > 0) metadata.SetXmp(xmp_.data.Data(), xmp_.size);
  return {};
}

void JxlReader::StartBox() {
  EndBox();
  JxlBoxType type;
  // With JXL_TRUE a compressed box reports the type of its contents.
  if (JxlDecoderGetBoxType(decoder_, type, JXL_TRUE) != JXL_DEC_SUCCESS) return;
  Box* box = nullptr;
  // Only the first non-empty Exif and xml boxes are kept; any other box gets no buffer.
  if (std::memcmp(type, "Exif", 4) == 0 && exif_.size == 0) box = &exif_;
  if (std::memcmp(type, "xml ", 4) == 0 && xmp_.size == 0) box = &xmp_;
  // A buffer that cannot be allocated leaves the box unkept.
  if (box == nullptr || box->data.Allocate(static_cast<int>(kFirstBoxBytes)) == 0) return;
  box->size = 0;
  box->wanted = true;
  box_ = box;
  JxlDecoderSetBoxBuffer(decoder_, box->data.Data(), kFirstBoxBytes);
}

// A box larger than its buffer: the buffer doubles, up to what is worth keeping; past that the
// rest of the box is written over the same bytes and the box is dropped.
bool JxlReader::GrowBox() {
  // Asked for more room with no box open: ReadHeader and Decode report it as lack of room.
  if (box_ == nullptr) return false;
  const size_t left = JxlDecoderReleaseBoxBuffer(decoder_);
  const size_t capacity = static_cast<size_t>(box_->data.Size());
  // The bytes written so far: after one doubling the buffer was handed over at offset 64 KiB with
  // 64 KiB free, so 0 left gives 128 KiB used.
  const size_t used = capacity - left;
  // Past the limit the whole buffer is handed back from its start and the box is marked unwanted,
  // so EndBox stores nothing.
  if (!box_->wanted || capacity * 2 > kMostBoxBytes) {
    box_->wanted = false;
    return JxlDecoderSetBoxBuffer(decoder_, box_->data.Data(), capacity) == JXL_DEC_SUCCESS;
  }
  PlainBuffer larger;
  // The bytes written so far pass through a temporary copy while the box's buffer is reallocated
  // at twice its size.
  if (larger.Allocate(static_cast<int>(capacity * 2)) == 0) return false;
  std::memcpy(larger.Data(), box_->data.Data(), used);
  box_->data.Free();
  if (box_->data.Allocate(static_cast<int>(capacity * 2)) == 0) return false;
  std::memcpy(box_->data.Data(), larger.Data(), used);
  // libjxl goes on writing right after the bytes already written.
  return JxlDecoderSetBoxBuffer(decoder_, box_->data.Data() + used, capacity * 2 - used) ==
         JXL_DEC_SUCCESS;
}

void JxlReader::EndBox() {
  if (box_ == nullptr) return;
  const size_t left = JxlDecoderReleaseBoxBuffer(decoder_);
  const size_t capacity = static_cast<size_t>(box_->data.Size());
  // A 64 KiB buffer with 60000 bytes left unused holds 65536 - 60000 = 5536 bytes; an unwanted box
  // keeps 0, and its buffer is freed.
  box_->size = box_->wanted && left <= capacity ? capacity - left : 0;
  if (box_->size == 0) box_->data.Free();
  box_ = nullptr;
}

void JxlReader::Reset() {
  if (decoder_ != nullptr) JxlDecoderDestroy(decoder_);
  if (runner_ != nullptr) JxlThreadParallelRunnerDestroy(runner_);
  decoder_ = nullptr;
  runner_ = nullptr;
  input_.Free();
  inputBytes_ = 0;
  inputEnded_ = false;
  // Three colour channels until the basic info says otherwise.
  channels_ = 3;
  alpha_ = false;
  deep_ = false;
  // True until a frame header says the frame is not the last.
  lastFrame_ = true;
  pictureDone_ = false;
  profile_.Free();
  for (Box* box : {&exif_, &xmp_}) {
    box->data.Free();
    box->size = 0;
    box->wanted = false;
  }
  box_ = nullptr;
}

}  // namespace engine
