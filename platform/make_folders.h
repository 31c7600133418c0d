#pragma once
// Creating a folder with the folders above it, as mkdir -p does.
#include <string>

namespace platform {

// Creates every missing folder of path, each with mode 0777 less the umask. True when path is a
// folder at the end, also when it was one before or another process made it meanwhile; false
// with errno set otherwise (ENOTDIR when a file stands in the way).
bool MakeFolders(const std::string& path);

// Creates every missing folder of relative (folders separated by "/") inside base, which must be
// a folder already: base itself is never made. True when base/relative is a folder at the end,
// also when several threads or processes make the same folders at once; false with errno set
// otherwise (ENOENT when base is no folder, ENOTDIR when a file stands in the way,
// ENAMETOOLONG when a name is longer than the file system takes).
bool MakeFoldersBelow(const std::string& base, const std::string& relative);

}  // namespace platform
