#pragma once
// The extensions of the picture formats the program reads, lower case: the batch scan lists files
// by them and the single panel's open-file dialog offers them.

namespace platform {

extern const char* const PictureExtensions[];
extern const int PictureExtensionCount;

}  // namespace platform
