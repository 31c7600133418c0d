/*
 * Implements the two Windows calls only for the inputs they are used with here. CLSIDFromString
 * walks the text against a fixed shape: it matches braces and hyphens literally and collects 32
 * hex digits into 16 bytes. It then packs the first eight bytes big-endian into Data1 to Data3 and
 * copies the last eight into Data4 as they are. MultiByteToWideChar decodes UTF-8 with the shared
 * decoder and counts UTF-16 units, writing them only when a buffer is given, so one call can size
 * a buffer and a second can fill it.
 */
#include "platform/gdiplus_windows.h"

#include <cstring>

#include "platform/codepage.h"

namespace gdiplus {

long CLSIDFromString(const WCHAR* text, CLSID* clsid) {
  constexpr long kInvalidArgument = static_cast<long>(static_cast<int32_t>(0x80070057u));
  constexpr long kNotAClassString = static_cast<long>(static_cast<int32_t>(0x800401F3u));
  if (clsid == nullptr) return kInvalidArgument;
  *clsid = CLSID{};
  if (text == nullptr) return 0;  // no text names the null class
  static const char kShape[] = "{........-....-....-....-............}";
  uint8_t bytes[16] = {};
  int nibbles = 0;
  // A shorter text stops at its terminator, which matches no place of the shape.
  for (int i = 0; kShape[i] != 0; ++i) {
    const WCHAR c = text[i];
    if (kShape[i] != '.') {
      if (c != static_cast<WCHAR>(kShape[i])) return kNotAClassString;
      continue;
    }
    int value;
    if (c >= u'0' && c <= u'9') value = c - u'0';
    else if (c >= u'a' && c <= u'f') value = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') value = c - u'A' + 10;
    else return kNotAClassString;
    // Each digit shifts into the low half of its byte: digits '5' then '7' turn bytes[0] into
    // 0x05, then 0x57.
    bytes[nibbles / 2] = static_cast<uint8_t>(bytes[nibbles / 2] << 4 | value);
    ++nibbles;
  }
  // All 38 places matched; any character after them is trailing text and is refused.
  if (text[sizeof kShape - 1] != 0) return kNotAClassString;
  clsid->Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                 static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  clsid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  clsid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(clsid->Data4, bytes + 8, 8);
  return 0;
}

int MultiByteToWideChar(unsigned codePage, unsigned long flags, const char* text, int length,
                        WCHAR* output, int outputLength) {
  constexpr unsigned kSystemCodePage = 0, kUtf8 = 65001;
  constexpr unsigned long kFailOnInvalid = 0x8;  // MB_ERR_INVALID_CHARS
  if ((codePage != kSystemCodePage && codePage != kUtf8) || (flags & ~kFailOnInvalid) != 0 ||
      text == nullptr || length == 0 || length < -1 || outputLength < 0 ||
      (output == nullptr && outputLength != 0))
    return 0;
  // With -1 the terminator is decoded like any character, so the count includes its unit.
  const size_t n = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
  long long units = 0;
  for (size_t i = 0; i < n;) {
    const platform::Utf8Char c = platform::DecodeUtf8(text + i, n - i);
    if (!c.valid && (flags & kFailOnInvalid) != 0) return 0;
    // From U+10000 a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, giving 0xD800 +
    // 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    const int need = c.code >= 0x10000 ? 2 : 1;
    if (outputLength != 0) {
      if (units + need > outputLength) return 0;  // the buffer is too small
      if (need == 2) {
        output[units] = static_cast<WCHAR>(0xD800 + ((c.code - 0x10000) >> 10));
        output[units + 1] = static_cast<WCHAR>(0xDC00 + ((c.code - 0x10000) & 0x3FF));
      } else {
        output[units] = static_cast<WCHAR>(c.code);
      }
    }
    units += need;
    // The count must still fit the int that is returned.
    if (units > 0x7FFFFFFF) return 0;
    i += static_cast<size_t>(c.bytes);
  }
  return static_cast<int>(units);
}

}  // namespace gdiplus
