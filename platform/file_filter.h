#pragma once
// Dialog filters as the program writes them: "name|patterns|name|patterns", patterns separated
// by ";" ("(*.csv)|*.csv").
#include <string>
#include <vector>

namespace platform {

// The "|"-separated parts of a filter.
std::vector<std::string> FilterParts(const std::string& filter);

}  // namespace platform
