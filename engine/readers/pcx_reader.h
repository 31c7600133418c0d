#pragma once
// PCX files: 8 bits per pixel with a 256-colour palette at the end of the file, or 24 bits per
// pixel as three colour planes. The run-length code is decoded here, one scan line at a time.
#include <cstdint>

#include "engine/image_reader.h"
#include "engine/mapped_buffer.h"
#include "engine/plain_buffer.h"

namespace engine {

// Decodes one scan line of lineLength bytes from the run-length code in [source, sourceEnd).
// The first destinationSize bytes of the line are stored at destination; the rest of the line is
// decoded and dropped. A run that passes the end of the line is cut there, and the next line
// starts after the run's value byte. Returns the position after the line, or nullptr when the
// code ends before the line is complete.
const uint8_t* DecodePcxLine(uint8_t* destination, int destinationSize, const uint8_t* source,
                             const uint8_t* sourceEnd, int lineLength);

class PcxReader : public ImageReader {
 public:
  PcxReader() : ImageReader(Sniff) {}
  ~PcxReader() override { Close(); }

  // The manufacturer byte 0x0A and a whole header of 128 bytes.
  static bool Sniff(const FileHead& head);

 protected:
  Status ReadHeader(const char* path) override;
  Status Decode() override;
  void Reset() override;

 private:
  Status ReadPaletted(long fileSize);
  Status ReadPlanes(long fileSize);
  Status ReadCompressedData(long offset, long size);

  uint8_t header_[128] = {};
  int bits_ = 0;
  // Buffers of one Read.
  MappedBuffer data_;
  PlainBuffer palette_;
  PlainBuffer line_;
};

}  // namespace engine
