#pragma once
// PNG chunks, for files built in code and for checking where a writer put its chunks.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pngchunks {

inline void AppendBe32(std::vector<uint8_t>* b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(v >> shift));
}

inline uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Appends a chunk: length, type, data and CRC.
inline void Append(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data) {
  AppendBe32(png, static_cast<uint32_t>(data.size()));
  const size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  AppendBe32(png, static_cast<uint32_t>(
                      crc32(0, png->data() + start, static_cast<uInt>(png->size() - start))));
}

struct Chunk {
  std::string name;  // the type, and for a text chunk ":" and its keyword ("tEXt:Comment")
  std::vector<uint8_t> data;
  bool crcRight;
};

// The chunks of a PNG file in their order, as far as they are whole.
inline std::vector<Chunk> Chunks(const std::vector<uint8_t>& png) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint8_t* p = &png[at];
    const uint32_t length = Be32(p);
    if (length > png.size() - at - 12) break;
    Chunk chunk{std::string(reinterpret_cast<const char*>(p + 4), 4),
                std::vector<uint8_t>(p + 8, p + 8 + length), false};
    if (chunk.name == "tEXt" || chunk.name == "zTXt" || chunk.name == "iTXt") {
      const char* keyword = reinterpret_cast<const char*>(p + 8);
      chunk.name += ":" + std::string(keyword, strnlen(keyword, length));
    }
    chunk.crcRight = crc32(0, p + 4, 4 + length) == Be32(p + 8 + length);
    chunks.push_back(std::move(chunk));
    at += 12 + static_cast<size_t>(length);
  }
  return chunks;
}

inline std::vector<std::string> Names(const std::vector<uint8_t>& png) {
  std::vector<std::string> names;
  for (const Chunk& chunk : Chunks(png)) names.push_back(chunk.name);
  return names;
}

}  // namespace pngchunks
