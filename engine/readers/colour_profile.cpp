/*
 * Maps ITU-T H.273 code points to chromaticities and tone curves, and builds an in-memory ICC RGB
 * profile from them with Little CMS. PrimariesOfCode and IsSrgbGamut both read the kPrimaries
 * table, and CurveOfCode turns a transfer code into a ToneCurve. BuildRgbProfile takes those
 * results, builds the profile in a private context, serialises it into the caller's buffer and
 * frees every Little CMS object it created before returning.
 */
#include "engine/readers/colour_profile.h"

#include <lcms2.h>

#include <cmath>
#include <cstring>

namespace engine {

// Defined outside the unnamed namespace so that the extern declaration in the header links to this
// one object.
const Variant kHdrPicture{"HDR 图片", "HDR picture (PQ or HLG)"};

namespace {

constexpr double kD65X = 0.3127, kD65Y = 0.3290;

struct CodedPrimaries {
  int code;
  Chromaticities c;
};

// ITU-T H.273, table 2.
constexpr CodedPrimaries kPrimaries[] = {
    {1, {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, kD65X, kD65Y}},   // BT.709, sRGB
    {4, {0.670, 0.330, 0.210, 0.710, 0.140, 0.080, 0.310, 0.316}},   // BT.470 M
    {5, {0.640, 0.330, 0.290, 0.600, 0.150, 0.060, kD65X, kD65Y}},   // BT.601 625 lines
    {6, {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65X, kD65Y}},   // BT.601 525 lines
    {7, {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65X, kD65Y}},   // SMPTE 240M
    {8, {0.681, 0.319, 0.243, 0.692, 0.145, 0.049, 0.310, 0.316}},   // generic film
    {9, {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, kD65X, kD65Y}},   // BT.2020
    {11, {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351}},  // DCI-P3
    {12, {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, kD65X, kD65Y}},  // Display P3
    {22, {0.630, 0.340, 0.295, 0.605, 0.155, 0.077, kD65X, kD65Y}},  // EBU 3213
};

// Two coordinates match when they differ by less than half a thousandth: 0.6401 matches 0.640, but
// 0.641 does not.
bool Near(double a, double b) { return std::fabs(a - b) < 0.0005; }

// Little CMS reports through a handler of the whole process; a context of our own keeps its
// messages (and its state) to this one call.
void Quiet(cmsContext, cmsUInt32Number, const char*) {}

// Srgb breaks out of the switch to the parametric curve below, and so would a value the switch
// does not list; every other case is a pure power curve.
cmsToneCurve* MakeCurve(cmsContext context, ToneCurve curve) {
  switch (curve) {
    case ToneCurve::Linear: return cmsBuildGamma(context, 1.0);
    case ToneCurve::Gamma22: return cmsBuildGamma(context, 2.2);
    case ToneCurve::Gamma26: return cmsBuildGamma(context, 2.6);
    case ToneCurve::Gamma28: return cmsBuildGamma(context, 2.8);
    case ToneCurve::Srgb: break;
  }
  // IEC 61966-2-1: Y = ((X + a) / (1 + a))^2.4 above 0.04045, X / 12.92 below.
  const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(context, 4, parameters);
}

}  // namespace

// Linear scan of the table; on a miss, out is left untouched.
bool PrimariesOfCode(int code, Chromaticities* out) {
  for (const CodedPrimaries& p : kPrimaries) {
    if (p.code == code) {
      *out = p.c;
      return true;
    }
  }
  return false;
}

// Every code not listed, including the high dynamic range codes 16 and 18, yields Srgb.
ToneCurve CurveOfCode(int code) {
  switch (code) {
    case 4: return ToneCurve::Gamma22;
    case 5: return ToneCurve::Gamma28;
    case 8: return ToneCurve::Linear;
    case 17: return ToneCurve::Gamma26;
    default: return ToneCurve::Srgb;
  }
}

bool IsHdrTransferCode(int code) { return code == 16 || code == 18; }

bool IsSrgbGamut(const Chromaticities& c) {
  // The reference is the first table row, so that row must stay BT.709.
  const Chromaticities& s = kPrimaries[0].c;
  return Near(c.redX, s.redX) && Near(c.redY, s.redY) && Near(c.greenX, s.greenX) &&
         Near(c.greenY, s.greenY) && Near(c.blueX, s.blueX) && Near(c.blueY, s.blueY) &&
         Near(c.whiteX, s.whiteX) && Near(c.whiteY, s.whiteY);
}

bool BuildRgbProfile(const Chromaticities& c, ToneCurve curve, const char* description,
                     PlainBuffer* profile) {
  profile->Free();
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (context == nullptr) return false;
  cmsSetLogErrorHandlerTHR(context, Quiet);
  const cmsCIExyY white = {c.whiteX, c.whiteY, 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {c.redX, c.redY, 1.0}, {c.greenX, c.greenY, 1.0}, {c.blueX, c.blueY, 1.0}};
  cmsToneCurve* tone = MakeCurve(context, curve);
  cmsHPROFILE handle = nullptr;
  if (tone != nullptr) {
    cmsToneCurve* curves[3] = {tone, tone, tone};
    handle = cmsCreateRGBProfileTHR(context, &white, &primaries, curves);
    cmsFreeToneCurve(tone);
  }
  bool made = false;
  if (handle != nullptr) {
    cmsMLU* text = cmsMLUalloc(context, 1);
    // If the text cannot be made, the profile is still saved, just without a description tag.
    if (text != nullptr && cmsMLUsetASCII(text, "en", "US", description)) {
      cmsWriteTag(handle, cmsSigProfileDescriptionTag, text);
    }
    if (text != nullptr) cmsMLUfree(text);
    cmsUInt32Number bytes = 0;
    // The first save, with a null buffer, only reports the size; the second fills the buffer. The
    // cap below 1 MiB keeps the size within the int that Allocate takes, and Allocate returns 1 on
    // success.
    if (cmsSaveProfileToMem(handle, nullptr, &bytes) && bytes > 0 && bytes < (1u << 20) &&
        profile->Allocate(static_cast<int>(bytes)) == 1) {
      made = cmsSaveProfileToMem(handle, profile->Data(), &bytes) != 0;
    }
    cmsCloseProfile(handle);
  }
  cmsDeleteContext(context);
  // Any failure leaves the buffer empty rather than half filled.
  if (!made) profile->Free();
  return made;
}

}  // namespace engine
