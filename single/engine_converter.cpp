#include "single/engine_converter.h"

#include "engine/convert.h"
#include "platform/file_times.h"
#include "platform/files.h"

bool ConvertWithEngine(const std::string& source, const std::string& target,
                       engine::TargetFormat format, bool* timeKept) {
  if (timeKept != nullptr) *timeKept = false;
  // Written over its own source, the picture would be gone whatever came of the conversion.
  platform::FileIdentity sources[2], targets[2];
  const int sourceCount = platform::PathIdentities(source.c_str(), sources);
  const int targetCount = platform::PathIdentities(target.c_str(), targets);
  for (int i = 0; i < sourceCount; ++i) {
    for (int j = 0; j < targetCount; ++j) {
      if (sources[i] == targets[j]) return false;
    }
  }
  // Read before the picture, as the GDI+ converter does.
  platform::FileTime sourceTime;
  const bool haveTime = platform::ReadModificationTime(source.c_str(), &sourceTime);
  engine::ConvertOptions options;
  options.format = format;
  bool timeSet = false;
  const int result = engine::ConvertPicture(source.c_str(), target.c_str(), options, nullptr,
                                            haveTime ? &sourceTime : nullptr, &timeSet);
  if (timeKept != nullptr) *timeKept = result == engine::Success && haveTime && timeSet;
  return result == engine::Success;
}
