/*
 * Checks the gdiplus namespace's MultiByteToWideChar and CLSIDFromString against fixed inputs. A
 * parameterised suite sends each case first through a counting call with no buffer, then through a
 * converting call into a buffer exactly that size, for code pages 0 and 65001 alike. One more test
 * expects 0 back for every argument the converter refuses. The CLSID tests parse the braced text
 * into its four fields, and expect any other text to give a negative result and an all-zero CLSID.
 */
#include "platform/gdiplus_windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

using gdiplus::CLSID;
using gdiplus::CLSIDFromString;
using gdiplus::MultiByteToWideChar;

// One conversion case: the name labels the test, bytes and length go in as the source, and
// expected is the exact UTF-16 output, which includes the terminator only when length is -1.
struct WideCase {
  const char* name;
  std::string bytes;
  int length;  // -1: with the terminator
  std::u16string expected;
};

// gtest prints a failing parameter with this, so a failure shows the case name and not the raw
// bytes.
void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class MultiByteToWideCharTest : public ::testing::TestWithParam<WideCase> {};

TEST_P(MultiByteToWideCharTest, CountsAndConverts) {
  const WideCase& c = GetParam();
  for (unsigned codePage : {0u, 65001u}) {
    // A null buffer with size 0 asks only for the number of UTF-16 units needed.
    const int n = MultiByteToWideChar(codePage, 0, c.bytes.c_str(), c.length, nullptr, 0);
    ASSERT_EQ(n, static_cast<int>(c.expected.size()));
    // The extra '#' after the n units catches any write past the size the call was given.
    std::u16string out(static_cast<size_t>(n) + 1, u'#');  // one guard unit
    ASSERT_EQ(MultiByteToWideChar(codePage, 0, c.bytes.c_str(), c.length, out.data(), n), n);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(n)), c.expected);
    EXPECT_EQ(out.back(), u'#');
    // With n == 1 a size of n - 1 would be 0, which turns the call into a count query and not a
    // too-small buffer.
    if (n > 1) {  // one unit short fails
      EXPECT_EQ(MultiByteToWideChar(codePage, 0, c.bytes.c_str(), c.length, out.data(), n - 1), 0);
    }
  }
}

// From the expected values: a sequence cut short becomes a single U+FFFD, while each byte of an
// overlong, surrogate or beyond-range sequence becomes one of its own.
INSTANTIATE_TEST_SUITE_P(
    Texts, MultiByteToWideCharTest,
    ::testing::Values(
        WideCase{"Empty", "", -1, std::u16string(1, u'\0')},
        WideCase{"Ascii", "ab", -1, std::u16string(u"ab\0", 3)},
        WideCase{"Chinese", "\xE5\x9B\xBE\xE7\x89\x87", -1, std::u16string(u"图片\0", 3)},
        WideCase{"OutsideTheBasicPlane", "\xF0\x9F\x98\x80", -1, std::u16string(u"\U0001F600\0", 3)},
        WideCase{"CountedWithoutTerminator", "abc", 2, u"ab"},
        WideCase{"CountedEmbeddedZero", std::string("a\0b", 3), 3, std::u16string(u"a\0b", 3)},
        WideCase{"StrayContinuation", "\x80z", 2, u"\uFFFDz"},
        WideCase{"CutShortSequenceIsOneReplacement", "\xE5\x9B" "z", 3, u"\uFFFDz"},
        WideCase{"CutByTheEnd", "\xE5\x9B", 2, u"\uFFFD"},
        WideCase{"Overlong", "\xC0\xAF", 2, u"\uFFFD\uFFFD"},
        WideCase{"Surrogate", "\xED\xA0\x80", 3, u"\uFFFD\uFFFD\uFFFD"},
        WideCase{"BeyondUnicode", "\xF4\x90\x80\x80", 4, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        WideCase{"NeverUsedByte", "\xFF", 1, u"\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every call here must return 0, whether for an unsupported code page, an unknown flag, a null
// source, a length of 0 or below -1, a negative output size, or a null output with a nonzero size.
TEST(MultiByteToWideCharTest, RefusesWhatItCannotDo) {
  char16_t out[8];
  EXPECT_EQ(MultiByteToWideChar(936, 0, "a", -1, nullptr, 0), 0);   // no other code page
  EXPECT_EQ(MultiByteToWideChar(0, 0x1, "a", -1, nullptr, 0), 0);   // unknown flag
  EXPECT_EQ(MultiByteToWideChar(0, 0, nullptr, -1, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(0, 0, "a", 0, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(0, 0, "a", -2, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(0, 0, "a", -1, out, -1), 0);
  EXPECT_EQ(MultiByteToWideChar(0, 0, "a", -1, nullptr, 4), 0);
  // Asked to fail on ill-formed input.
  EXPECT_EQ(MultiByteToWideChar(0, 0x8, "a\x80", -1, nullptr, 0), 0);
  // With flag 0x8, well-formed input still counts normally: "a", one two-byte sequence and the
  // terminator make 3 units.
  EXPECT_EQ(MultiByteToWideChar(0, 0x8, "a\xC3\xA9", -1, nullptr, 0), 3);
}

// Hex digits of either case are accepted, and Data4 takes the last two groups byte by byte in text
// order.
TEST(CLSIDFromStringTest, ParsesTheBracedForm) {
  CLSID clsid;
  EXPECT_EQ(CLSIDFromString(u"{557cf401-1A04-11d3-9A73-0000F81EF32E}", &clsid), 0);
  EXPECT_EQ(clsid.Data1, 0x557CF401u);
  EXPECT_EQ(clsid.Data2, 0x1A04);
  EXPECT_EQ(clsid.Data3, 0x11D3);
  const uint8_t data4[8] = {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E};
  EXPECT_EQ(std::memcmp(clsid.Data4, data4, 8), 0);

  // Filling with 0xFF shows that the later zero in Data1 was written by the call.
  std::memset(&clsid, 0xFF, sizeof clsid);
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), 0);  // no text: the null class
  EXPECT_EQ(clsid.Data1, 0u);
}

TEST(CLSIDFromStringTest, RefusesOtherTextAndZeroesTheClsid) {
  const char16_t* const bad[] = {
      u"",
      u"557CF401-1A04-11D3-9A73-0000F81EF32E",     // no braces
      u"{557CF401-1A04-11D3-9A73-0000F81EF32}",    // a digit short
      u"{557CF401-1A04-11D3-9A73-0000F81EF32EE}",  // a digit over
      u"{557CF401-1A04-11D3-9A73-0000F81EF32E}x",  // text after the brace
      u"{557CF401-1A04-11D3-9A73_0000F81EF32E}",   // wrong separator
      u"{557CF4G1-1A04-11D3-9A73-0000F81EF32E}",   // not hexadecimal
      u"{\uFF15\uFF15\uFF17CF401-1A04-11D3-9A73-0000F81EF32E}"};  // full-width digits
  // Each text is refused with a negative result, and the whole CLSID is left zero, not the 0xFF
  // fill.
  for (const char16_t* text : bad) {
    CLSID clsid;
    std::memset(&clsid, 0xFF, sizeof clsid);
    EXPECT_LT(CLSIDFromString(text, &clsid), 0);
    const CLSID zero{};
    EXPECT_EQ(std::memcmp(&clsid, &zero, sizeof clsid), 0);
  }
  // A null output pointer is refused even for well-formed text.
  EXPECT_LT(CLSIDFromString(u"{557CF401-1A04-11D3-9A73-0000F81EF32E}", nullptr), 0);
}

}  // namespace
