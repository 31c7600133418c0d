#pragma once
// The formats the engine writes: one table, read by the command line, the batch panel's list and
// the converter alike.
#include <string>

#include "engine/status.h"

namespace engine {

enum class TargetFormat { Jpeg, Png, Webp, Avif, Jxl };

struct TargetFormatInfo {
  TargetFormat format;
  const char* name;       // as the command takes it: "jpg", "png", "webp", "avif", "jxl"
  const char* extension;  // what a target's name gets: ".jpg" ...
  // The longest side the format holds; a larger picture is refused with the variant, unless the
  // user asked for a longest side, which then comes down to this.
  int longestSide;
  const Variant* tooLarge;
};

// Every format, in the order the batch panel lists them: JPEG first, the text's only one.
extern const TargetFormatInfo kTargetFormats[5];

const TargetFormatInfo& InfoOf(TargetFormat format);
// The format of a name as the command takes it, in any case; false for none.
bool TargetFormatNamed(const std::string& name, TargetFormat* format);
// The names, "jpg|png|webp|avif|jxl", for messages and the usage.
std::string TargetFormatNames();

}  // namespace engine
