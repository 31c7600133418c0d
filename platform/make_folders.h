#pragma once
// Creating a folder with the folders above it, as mkdir -p does.
#include <string>

namespace platform {

// Creates every missing folder of path, each with mode 0777 less the umask. True when path is a
// folder at the end, also when it was one before or another process made it meanwhile; false
// with errno set otherwise (ENOTDIR when a file stands in the way).
bool MakeFolders(const std::string& path);

}  // namespace platform
