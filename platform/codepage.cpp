#include "platform/codepage.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The well-formed UTF-8 sequences by their lead byte: how many bytes they take and the range of
// their second byte, narrowed where a wider one would let in overlong forms (E0, F0), surrogates
// (ED) or code points beyond U+10FFFF (F4). Every later byte is 80..BF.
struct Sequence {
  unsigned char firstLead, lastLead;
  int length;
  unsigned char low, high;
};

constexpr Sequence kSequences[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F}};

const Sequence* SequenceOf(unsigned char lead) {
  for (const Sequence& sequence : kSequences) {
    if (lead >= sequence.firstLead && lead <= sequence.lastLead) return &sequence;
  }
  return nullptr;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

CodePage SystemCodePage() { return CodePage::Utf8; }

Utf8Char DecodeUtf8(const char* text, size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (p[0] < 0x80) return {p[0], 1, true};
  const Sequence* sequence = SequenceOf(p[0]);
  if (sequence == nullptr) return {kReplacement, 1, false};
  char32_t code = p[0] & (0x7F >> sequence->length);  // the lead byte's own bits
  for (int i = 1; i < sequence->length; ++i) {
    const unsigned char low = i == 1 ? sequence->low : 0x80;
    const unsigned char high = i == 1 ? sequence->high : 0xBF;
    if (static_cast<size_t>(i) >= n || p[i] < low || p[i] > high) return {kReplacement, i, false};
    code = code << 6 | (p[i] & 0x3F);
  }
  return {code, sequence->length, true};
}

int CharLength(const char* p, CodePage codePage) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  if (bytes[0] == 0) return 0;
  if (codePage == CodePage::Utf8) {
    // The terminating zero is never a continuation byte, so the decoder stops at the end of a
    // shorter text.
    const Utf8Char c = DecodeUtf8(p, 4);
    return c.valid ? c.bytes : 1;
  }
  if (bytes[0] >= 0x81 && bytes[0] <= 0xFE && bytes[1] != 0) return 2;
  return 1;
}

bool PathFromUtf16(const char16_t* text, std::string* path) {
  path->clear();
  for (const char16_t* p = text; *p != 0; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    AppendUtf8(c, path);
  }
  return !path->empty();
}

}  // namespace platform
