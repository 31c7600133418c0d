#pragma once
// Windows bitmap files: uncompressed 24-bit pictures with an information or a core header, in
// either row order. Everything else is refused at Open.
#include <cstdint>

#include "engine/image_reader.h"

namespace engine {

class BmpReader : public ImageReader {
 public:
  ~BmpReader() override { Close(); }

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override { header_ = {}; }

 private:
  struct Header {
    uint32_t dataOffset = 0;
    bool bottomUp = false;
  };
  Header header_;
};

}  // namespace engine
