#pragma once
// Little-endian fields of the file headers the readers take apart.
#include <cstdint>

namespace engine {

inline uint16_t Word16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Word32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline int32_t Signed32(const uint8_t* p) { return static_cast<int32_t>(Word32(p)); }

}  // namespace engine
