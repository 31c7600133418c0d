#pragma once
// Where the user's own settings live.
#include <string>

namespace platform {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; "" when neither names one. Never ends in "/" unless it is "/".
std::string UserConfigFolder();

}  // namespace platform
