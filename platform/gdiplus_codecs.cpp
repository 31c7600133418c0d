/*
 * Connects the three ways a format is named here. A file's first bytes pick a decoder by signature
 * alone, an encoder class picks a format by an exact match against a fixed table, and each format
 * maps to the coder name GraphicsMagick is given. Ico can be sniffed but has no entry in the
 * encoder table, so it can be read but never chosen for writing.
 */
#include "platform/gdiplus_codecs.h"

#include <cstring>

namespace gdiplus {

namespace {

struct Encoder {
  CLSID clsid;
  Codec codec;
};

// GDI+'s built-in encoders; they differ only in the last byte of Data1.
constexpr Encoder kEncoders[] = {
    {{0x557CF400, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}}, Codec::Bmp},
    {{0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}}, Codec::Jpeg},
    {{0x557CF402, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}}, Codec::Gif},
    {{0x557CF405, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}}, Codec::Tiff},
    {{0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}}, Codec::Png},
};

}  // namespace

const char* CoderName(Codec codec) {
  switch (codec) {
    case Codec::Bmp: return "BMP";
    case Codec::Gif: return "GIF";
    case Codec::Jpeg: return "JPEG";
    case Codec::Png: return "PNG";
    case Codec::Tiff: return "TIFF";
    case Codec::Ico: return "ICO";
    case Codec::None: break;
  }
  // None, and any value outside the enumerators, gets the empty name.
  return "";
}

// The tests run in a fixed order and each checks n first, so a short head is never read past what
// was read; with n = 2, only the BMP test can match.
Codec SniffCodec(const unsigned char* b, size_t n) {
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return Codec::Bmp;
  // Only the GIF87a and GIF89a headers are taken.
  if (n >= 6 && std::memcmp(b, "GIF8", 4) == 0 && (b[4] == '7' || b[4] == '9') && b[5] == 'a')
    return Codec::Gif;
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Codec::Jpeg;
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1A\n", 8) == 0) return Codec::Png;
  // Classic TIFF (42) and BigTIFF (43), either byte order.
  if (n >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                 (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43))))
    return Codec::Tiff;
  // Reserved 0, type 1 (icon; 2 is a cursor), at least one entry.
  if (n >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 && (b[4] | b[5]) != 0)
    return Codec::Ico;
  return Codec::None;
}

// A linear search of the five entries, where every field must match; a class differing in any byte
// gives None.
Codec EncoderCodec(const CLSID& clsid) {
  for (const Encoder& encoder : kEncoders) {
    const CLSID& c = encoder.clsid;
    if (c.Data1 == clsid.Data1 && c.Data2 == clsid.Data2 && c.Data3 == clsid.Data3 &&
        std::memcmp(c.Data4, clsid.Data4, sizeof c.Data4) == 0)
      return encoder.codec;
  }
  return Codec::None;
}

}  // namespace gdiplus
