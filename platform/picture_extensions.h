#pragma once
// The extensions of the picture formats the program reads, lower case: the batch scan lists files
// by them and the single panel's open-file dialog offers them.
#include <string>
#include <vector>

namespace platform {

extern const char* const PictureExtensions[];
extern const int PictureExtensionCount;

// The "|"-separated parts of a dialog filter as the program writes it ("name|patterns|name|...").
std::vector<std::string> FilterParts(const std::string& filter);

}  // namespace platform
