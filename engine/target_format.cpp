/*
 * Keeps one table of the five target formats, each with its command name, extension, longest side
 * and refusal message. Lookups by format or by name walk the entries in table order, so that order
 * is also the order TargetFormatNames gives.
 */
#include "engine/target_format.h"

#include <strings.h>

namespace engine {

namespace {

constexpr Variant kJpegTooLarge{"JPEG 图片的宽和高最多 65500 像素", "JPEG holds at most 65500 pixels a side"};
constexpr Variant kWebpTooLarge{"WebP 图片的宽和高最多 16383 像素", "WebP holds at most 16383 pixels a side"};
constexpr Variant kAvifTooLarge{"AVIF 图片的宽和高最多 65536 像素", "AVIF holds at most 65536 pixels a side"};
constexpr Variant kJxlTooLarge{"JPEG XL 图片的宽和高最多 1073741823 像素", "JPEG XL holds at most 1073741823 pixels a side"};
constexpr Variant kPngTooLarge{"PNG 图片的宽和高最多 2147483647 像素", "PNG holds at most 2147483647 pixels a side"};

}  // namespace

// libjpeg refuses sides above 65500; the WebP bitstream counts 14 bits; AV1 frames 16 bits; the
// JPEG XL codestream 30 bits; PNG 31.
const TargetFormatInfo kTargetFormats[5] = {
    {TargetFormat::Jpeg, "jpg", ".jpg", 65500, &kJpegTooLarge},
    {TargetFormat::Png, "png", ".png", 2147483647, &kPngTooLarge},
    {TargetFormat::Webp, "webp", ".webp", 16383, &kWebpTooLarge},
    {TargetFormat::Avif, "avif", ".avif", 65536, &kAvifTooLarge},
    {TargetFormat::Jxl, "jxl", ".jxl", 1073741823, &kJxlTooLarge},
};

const TargetFormatInfo& InfoOf(TargetFormat format) {
  for (const TargetFormatInfo& info : kTargetFormats) {
    if (info.format == format) return info;
  }
  // A value that matches no entry falls back to the first row, JPEG, so the caller always gets a
  // reference into the table.
  return kTargetFormats[0];
}

bool TargetFormatNamed(const std::string& name, TargetFormat* format) {
  for (const TargetFormatInfo& info : kTargetFormats) {
    // The match is case-insensitive and against the short name only: "JPG" gives Jpeg, but "jpeg"
    // finds nothing. On false, *format is left as it was.
    if (strcasecmp(name.c_str(), info.name) == 0) {
      *format = info.format;
      return true;
    }
  }
  return false;
}

std::string TargetFormatNames() {
  std::string names;
  for (const TargetFormatInfo& info : kTargetFormats) {
    if (!names.empty()) names += '|';
    names += info.name;
  }
  return names;
}

}  // namespace engine
