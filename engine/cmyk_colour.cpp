#include "engine/cmyk_colour.h"

#include <lcms2.h>

namespace engine {

namespace {

// Little CMS reports what it cannot use through its context's logger; the engine never prints.
void LogNothing(cmsContext, cmsUInt32Number, const char*) {}

}  // namespace

bool CmykColour::Start(const uint8_t* profile, size_t profileBytes, bool inverted, int stride) {
  End();
  inverted_ = inverted;
  stride_ = stride < 4 ? 4 : stride;
  if (profile == nullptr || profileBytes == 0) return false;
  // A context of its own: nothing is shared with another conversion on another thread.
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (context == nullptr) return false;
  context_ = context;
  cmsSetLogErrorHandlerTHR(context, LogNothing);
  cmsHPROFILE source =
      cmsOpenProfileFromMemTHR(context, profile, static_cast<cmsUInt32Number>(profileBytes));
  if (source == nullptr) return false;
  if (cmsGetColorSpace(source) == cmsSigCmykData) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
    if (srgb != nullptr) {
      // The intent the profile's maker chose, where it is one of the four and the profile has
      // tables for it. Little CMS looks its tables up by the intent unchecked.
      cmsUInt32Number intent = cmsGetHeaderRenderingIntent(source);
      if (intent > INTENT_ABSOLUTE_COLORIMETRIC ||
          !cmsIsIntentSupported(source, intent, LCMS_USED_AS_INPUT)) {
        intent = INTENT_PERCEPTUAL;
      }
      const cmsUInt32Number input = COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(1) |
                                    EXTRA_SH(stride_ - 4) | FLAVOR_SH(inverted ? 1 : 0);
      transform_ = cmsCreateTransformTHR(context, source, input, srgb, TYPE_RGB_8, intent,
                                         cmsFLAGS_BLACKPOINTCOMPENSATION);
      cmsCloseProfile(srgb);
    }
  }
  cmsCloseProfile(source);
  return transform_ != nullptr;
}

void CmykColour::Convert(const uint8_t* cmyk, uint8_t* rgb, int count) const {
  if (count <= 0) return;
  if (transform_ != nullptr) {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk, rgb,
                   static_cast<cmsUInt32Number>(count));
    return;
  }
  // Each colour is what its ink and the black leave of white.
  for (int i = 0; i < count; ++i, cmyk += stride_, rgb += 3) {
    const unsigned white = inverted_ ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned left = inverted_ ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<uint8_t>((left * white + 127u) / 255u);
    }
  }
}

void CmykColour::End() {
  if (transform_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  if (context_ != nullptr) cmsDeleteContext(static_cast<cmsContext>(context_));
  transform_ = nullptr;
  context_ = nullptr;
}

}  // namespace engine
