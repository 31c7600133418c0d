#include "platform/picture_extensions.h"

namespace platform {

const char* const PictureExtensions[] = {"jpg",  "jpeg", "jpe",  "jfif", "bmp",  "dib",
                                         "gif",  "tif",  "tiff", "png",  "pcx",  "pcd",
                                         "heic", "heif", "hif",  "avif", "webp", "jxl"};
const int PictureExtensionCount =
    static_cast<int>(sizeof PictureExtensions / sizeof PictureExtensions[0]);

}  // namespace platform
