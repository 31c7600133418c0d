#include "platform/replace_file.h"

#include <cstdio>

#include "platform/target_file.h"

namespace platform {

bool ReplaceFileContents(const std::string& path, const void* data, size_t size) {
  if (path.empty() || (data == nullptr && size > 0)) return false;
  TargetFile target;
  if (!target.Open(path.c_str())) return false;
  // A short write leaves the new file to the target's destructor, which takes it away.
  if (size > 0 && std::fwrite(data, 1, size, target.Stream()) != size) return false;
  return target.Commit();
}

}  // namespace platform
