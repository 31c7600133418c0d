#pragma once
// What the readers of the phone and web formats share about colour: the profile a picture
// described by code points (primaries, white point, transfer curve) needs to show as it was
// meant, the transfer curves that are high dynamic range, and samples of more than 8 bits
// brought down to 8.
#include <cstdint>

#include "engine/plain_buffer.h"
#include "engine/status.h"

namespace engine {

// xy chromaticities of the three primaries and the white point.
struct Chromaticities {
  double redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY;
};

enum class ToneCurve {
  Srgb,     // the sRGB curve, also given for BT.709-like curves of the same look
  Linear,
  Gamma22,
  Gamma28,
  Gamma26,  // DCI
};

// The primaries of the code point that ITU-T H.273 gives them (colour_primaries); false for an
// unknown code point and for 2 (unspecified).
bool PrimariesOfCode(int code, Chromaticities* out);
// The curve of an H.273 transfer_characteristics code; every code that is no plain power curve,
// and is not high dynamic range, is shown with the sRGB curve.
ToneCurve CurveOfCode(int code);
// PQ (16) and HLG (18): pictures of a brightness no 8-bit picture holds.
bool IsHdrTransferCode(int code);

// The same primaries and white point as sRGB, within what 16-bit code points round away.
bool IsSrgbGamut(const Chromaticities& c);

// An RGB display profile (version 4) of those primaries and white point and that curve, with the
// description given, built with Little CMS; false when it could not be made.
bool BuildRgbProfile(const Chromaticities& c, ToneCurve curve, const char* description,
                     PlainBuffer* profile);

// What a picture of a high dynamic range is refused as.
extern const Variant kHdrPicture;

// A sample of bits 9..16 as the nearest 8-bit value.
inline uint8_t ToEightBits(uint32_t sample, uint32_t maximum) {
  return static_cast<uint8_t>((sample * 255u + maximum / 2) / maximum);
}

}  // namespace engine
