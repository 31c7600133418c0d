/*
 * Splits a filter at every "|" and keeps empty parts: "" gives one empty part, and "a|" gives "a"
 * and "".
 */
#include "platform/file_filter.h"

namespace platform {

std::vector<std::string> FilterParts(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return parts;
}

}  // namespace platform
