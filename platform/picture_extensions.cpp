/*
 * Defines the extension table and its count. The count is taken from the array's size, so adding
 * an entry updates it. FilterParts splits at each "|" and keeps empty parts: "a||b" gives "a", "",
 * "b", and "" gives one empty part.
 */
#include "platform/picture_extensions.h"

namespace platform {

const char* const PictureExtensions[] = {"jpg",  "jpeg", "jpe",  "jfif", "bmp",  "dib",
                                         "gif",  "tif",  "tiff", "png",  "pcx",  "pcd",
                                         "heic", "heif", "hif",  "avif", "webp", "jxl"};
const int PictureExtensionCount =
    static_cast<int>(sizeof PictureExtensions / sizeof PictureExtensions[0]);

std::vector<std::string> FilterParts(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return parts;
}

}  // namespace platform
