#pragma once
// CMYK samples to red, green and blue, for the readers of print work (CMYK and YCCK JPEG, CMYK
// TIFF). Through the file's own ICC profile with Little CMS when it carries a CMYK one, into
// sRGB; else by the usual naive formula, red = (1 - cyan) x (1 - black) and so on. Nothing of the
// profile is kept: the RGB picture is sRGB and its target carries no CMYK profile.
#include <cstddef>
#include <cstdint>

namespace engine {

class CmykColour {
 public:
  CmykColour() = default;
  CmykColour(const CmykColour&) = delete;
  CmykColour& operator=(const CmykColour&) = delete;
  ~CmykColour() { End(); }

  // Prepares the conversion of pixels of stride samples of 8 bits, the first four cyan, magenta,
  // yellow and black. inverted: 0 is full ink, as Adobe's programs store CMYK in JPEG files.
  // profile, when given and a CMYK profile Little CMS can use, is the file's own; else the
  // naive formula. True when the profile is used.
  bool Start(const uint8_t* profile, size_t profileBytes, bool inverted, int stride = 4);
  // count pixels from cmyk into red, green, blue triples at rgb.
  void Convert(const uint8_t* cmyk, uint8_t* rgb, int count) const;
  void End();

  bool UsesProfile() const { return transform_ != nullptr; }

 private:
  void* context_ = nullptr;    // the Little CMS context of this conversion alone
  void* transform_ = nullptr;  // the profile's transform, or null for the naive formula
  bool inverted_ = false;
  int stride_ = 4;
};

}  // namespace engine
