/*
 * Holds the steps that the writers share: making a picture readable row by row, choosing its
 * sample layout, converting rows into that layout, checking a profile's colour space, and opening
 * and committing the target. A writer calls DirectPicture, then LayoutFor on its result, then
 * RowAs for each row, and brackets its output with OpenTarget and CommitTarget.
 */
#include "engine/writers/picture_writer.h"

#include <cerrno>
#include <cstring>

namespace engine {

const Bitmap* DirectPicture(const Bitmap& picture, Bitmap* converted, Status* status) {
  const int depth = picture.BitsPerPixel();
  // An 8-bit picture passes only without a palette, since each byte is then the grey level itself;
  // anything else is converted to 24 bits.
  if (depth == 24 || depth == 32 || (depth == 8 && picture.PaletteCount() == 0)) return &picture;
  if (picture.ConvertTo(converted, 24, 0) == 1) return converted;
  // A failed conversion is reported from its store's errno: out of descriptors, or otherwise no
  // temporary room.
  const int error = converted->StoreError();
  *status = error == EMFILE || error == ENFILE ? Reason::TooManyOpenFiles : Reason::NoTemporaryRoom;
  return nullptr;
}

SampleLayout LayoutFor(const Bitmap& direct, bool grey, bool formatHoldsGrey) {
  bool alpha = false;
  if (direct.BitsPerPixel() == 32) {
    for (int y = 0; y < direct.Height() && !alpha; ++y) {
      // In 32-bit rows the alpha byte comes first in each pixel; the scan stops at the first value
      // below 255.
      const uint8_t* p = direct.Row(y);
      for (int x = 0; x < direct.Width(); ++x, p += 4) {
        if (p[0] != 255) {
          alpha = true;
          break;
        }
      }
    }
  }
  const bool greySamples = formatHoldsGrey && (grey || direct.BitsPerPixel() == 8);
  if (greySamples) return alpha ? SampleLayout::GreyAlpha : SampleLayout::Grey;
  return alpha ? SampleLayout::Rgba : SampleLayout::Rgb;
}

void RowAs(const Bitmap& direct, int y, SampleLayout layout, bool greyLevels, uint8_t* out) {
  const uint8_t* p = direct.Row(y);
  const int width = direct.Width();
  const int depth = direct.BitsPerPixel();
  // Red, green, blue and alpha of pixel x.
  const auto pixel = [p, depth](int x, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a) {
    if (depth == 8) {
      *r = *g = *b = p[x];
      *a = 255;
    } else if (depth == 24) {
      *r = p[3 * x];
      *g = p[3 * x + 1];
      *b = p[3 * x + 2];
      *a = 255;
    } else {
      *a = p[4 * x];
      *r = p[4 * x + 1];
      *g = p[4 * x + 2];
      *b = p[4 * x + 3];
    }
  };
  // An 8-bit picture is already grey, so no grey conversion is applied to it.
  greyLevels = greyLevels && depth != 8;
  // The two layouts that match the stored bytes exactly are copied whole.
  if (layout == SampleLayout::Rgb && depth == 24 && !greyLevels) {
    std::memcpy(out, p, static_cast<size_t>(width) * 3);
    return;
  }
  if (layout == SampleLayout::Grey && depth == 8) {
    std::memcpy(out, p, static_cast<size_t>(width));
    return;
  }
  const int channels = ChannelsOf(layout);
  for (int x = 0; x < width; ++x, out += channels) {
    uint8_t r, g, b, a;
    pixel(x, &r, &g, &b, &a);
    if (greyLevels) r = g = b = GreyLevel(r, g, b);
    switch (layout) {
      case SampleLayout::Grey: out[0] = GreyLevel(r, g, b); break;
      case SampleLayout::GreyAlpha: out[0] = GreyLevel(r, g, b); out[1] = a; break;
      case SampleLayout::Rgb: out[0] = r; out[1] = g; out[2] = b; break;
      case SampleLayout::Rgba: out[0] = r; out[1] = g; out[2] = b; out[3] = a; break;
    }
  }
}

bool ProfileFits(const uint8_t* profile, size_t size, bool colour) {
  constexpr size_t kColourSpaceAt = 16;
  constexpr size_t kHeaderBytes = 128;
  if (profile == nullptr || size < kHeaderBytes) return false;
  // The ICC header is 128 bytes, with the data colour space signature at byte 16.
  return std::memcmp(profile + kColourSpaceAt, colour ? "RGB " : "GRAY", 4) == 0;
}

bool OpenTarget(platform::TargetFile* target, const char* path, const WriterSettings& settings,
                Status* status) {
  if (!target->Open(path)) {
    *status = errno == EMFILE || errno == ENFILE ? Reason::TooManyOpenFiles
              : errno == ENAMETOOLONG            ? Reason::NameTooLong
                                                 : Reason::CannotWrite;
    return false;
  }
  if (settings.targetTime != nullptr) target->SetModificationTime(*settings.targetTime);
  return true;
}

Status CommitTarget(platform::TargetFile* target, const WriterSettings& settings) {
  if (!target->Commit()) return Reason::CannotWrite;
  // timeSet is written only after a successful commit.
  if (settings.timeSet != nullptr) *settings.timeSet = target->ModificationTimeSet();
  return {};
}

}  // namespace engine
