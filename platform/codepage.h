#pragma once
// Multi-byte character rules of the narrow code pages the program deals with, and the conversions
// between UTF-8 and UTF-16 that the GDI+ calls need.
#include <cstddef>
#include <string>

namespace platform {

enum class CodePage { Utf8, Gbk936 };

// The narrow code page of paths and texts on this system: UTF-8 on Linux.
CodePage SystemCodePage();

// Bytes of the character that starts at p: 0 at the terminating zero, otherwise 1 or more.
// UTF-8: the length of a well-formed sequence, 1 for a stray or cut-short byte.
// Code page 936: a lead byte 0x81..0xFE takes the byte after it, unless that byte is the end.
int CharLength(const char* p, CodePage codePage = SystemCodePage());

// One character read from UTF-8. Ill-formed input gives U+FFFD for the longest start of a
// well-formed sequence (at least one byte), as the Unicode standard recommends.
struct Utf8Char {
  char32_t code;
  int bytes;  // 1 to 4
  bool valid;
};

// The character that starts at p, of the n >= 1 bytes there.
Utf8Char DecodeUtf8(const char* p, size_t n);

// The file-system name (UTF-8) of a zero-terminated UTF-16 path. False for an empty path or a
// lone surrogate, which no file name can hold.
bool PathFromUtf16(const char16_t* text, std::string* path);

}  // namespace platform
