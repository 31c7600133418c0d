#pragma once
// Our own declarations of the two Windows calls that go with GDI+ in the single-picture panel:
// CLSIDFromString (ole32) for the encoder's class and MultiByteToWideChar (kernel32) for paths.
#include <cstdint>

namespace gdiplus {

using WCHAR = char16_t;

struct CLSID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(CLSID) == 16, "a CLSID is 16 bytes");

// HRESULT: 0 when the text was a CLSID "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; otherwise
// negative with *clsid all zero. Null text gives the all-zero CLSID.
long CLSIDFromString(const WCHAR* text, CLSID* clsid);

// Code page 0 is the system's narrow code page (UTF-8 here); 65001 is UTF-8 too. length -1: up
// to and including the terminating zero. With no output, returns the code units needed; 0 on
// failure or a buffer too small. Ill-formed bytes become U+FFFD (or fail with flag 0x8).
int MultiByteToWideChar(unsigned codePage, unsigned long flags, const char* text, int length,
                        WCHAR* output, int outputLength);

}  // namespace gdiplus
