#include "platform/config_folder.h"

#include <cstdlib>

namespace platform {

std::string UserConfigFolder() {
  std::string folder;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CONFIG_HOME is not one, by the XDG base directory rules.
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else if (home != nullptr && home[0] == '/') {
    std::string base = home;
    while (!base.empty() && base.back() == '/') base.pop_back();
    folder = base + "/.config";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace platform
