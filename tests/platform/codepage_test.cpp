/*
 * Tests the text helpers of the platform layer against tables of cases. CharLength gives the byte
 * count of the first character of a string read as UTF-8 or as GBK (code page 936). DecodeUtf8
 * gives a code point, the bytes it took and whether the sequence was well formed. PathFromUtf16
 * turns UTF-16 text into UTF-8 bytes for the file system. Each table feeds a parameterized test,
 * and the tests name their cases after the rows, or after the row index for CharLength.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using platform::CharLength;
using platform::CodePage;

// One row of CharLength's table: the text, the code page it is read in, and the byte count
// expected for its first character, with 0 for an empty text.
struct CharCase {
  const char* text;
  CodePage codePage;
  int length;
};

class CharLengthTest : public ::testing::TestWithParam<CharCase> {};

TEST_P(CharLengthTest, BytesOfTheFirstCharacter) {
  // A failure prints the first byte in hex, because these cases are named only by their index.
  EXPECT_EQ(CharLength(GetParam().text, GetParam().codePage), GetParam().length)
      << "text starting with byte 0x" << std::hex
      << static_cast<int>(static_cast<unsigned char>(GetParam().text[0]));
}

// In the GBK rows a lead byte takes its trail byte along, even a trail of 0x5C that reads as a
// backslash in ASCII. 0x80 and 0xFF are not lead bytes and count as 1, and so does a lead byte
// with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharLengthTest,
    ::testing::Values(
        CharCase{"", CodePage::Utf8, 0},                    // the end
        CharCase{"a", CodePage::Utf8, 1},
        CharCase{"\xC3\xA9", CodePage::Utf8, 2},            // é
        CharCase{"\xE4\xB8\xAD", CodePage::Utf8, 3},        // 中
        CharCase{"\xF0\x9F\x98\x80", CodePage::Utf8, 4},    // an emoji
        CharCase{"\x80x", CodePage::Utf8, 1},               // stray continuation byte
        CharCase{"\xE4\xB8", CodePage::Utf8, 1},            // cut short by the end
        CharCase{"\xE4" "a" "b", CodePage::Utf8, 1},        // not followed by continuations
        CharCase{"\xC0\xAF", CodePage::Utf8, 1},            // overlong "/" is no character
        CharCase{"\xED\xA0\x80", CodePage::Utf8, 1},        // surrogate
        CharCase{"\xFF", CodePage::Utf8, 1},
        CharCase{"", CodePage::Gbk936, 0},
        CharCase{"a", CodePage::Gbk936, 1},
        CharCase{"\xD6\xD0", CodePage::Gbk936, 2},          // 中
        CharCase{"\x81\x5C", CodePage::Gbk936, 2},          // trail byte that looks like "\"
        CharCase{"\xFE\x40", CodePage::Gbk936, 2},          // highest lead byte
        CharCase{"\x80\x40", CodePage::Gbk936, 1},          // 0x80 is no lead byte
        CharCase{"\xFF\x40", CodePage::Gbk936, 1},          // nor is 0xFF
        CharCase{"\xD6", CodePage::Gbk936, 1}),             // lead byte at the end
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The platform the tests run on is expected to report UTF-8 as its system code page.
TEST(CodePageTest, SystemCodePageIsUtf8) {
  EXPECT_EQ(platform::SystemCodePage(), CodePage::Utf8);
}

// The well-formed UTF-8 sequences at their edges, and the ill-formed ones beside them, through
// both readers of the one sequence table: the decoder and CharLength.
struct SequenceCase {
  const char* name;
  std::string bytes;
  char32_t code;  // U+FFFD when ill-formed
  int taken;      // bytes the decoder takes
  bool valid;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class Utf8SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

// The decoder can take more than one byte of an ill-formed start, yet CharLength still gives 1. In
// CutShortByALetter, for example, the decoder takes the 2 bytes before "a" and gives U+FFFD, while
// CharLength gives 1.
TEST_P(Utf8SequenceTest, DecoderAndCharLengthAgree) {
  const SequenceCase& c = GetParam();
  const platform::Utf8Char decoded = platform::DecodeUtf8(c.bytes.c_str(), c.bytes.size());
  EXPECT_EQ(decoded.code, c.code);
  EXPECT_EQ(decoded.bytes, c.taken);
  EXPECT_EQ(decoded.valid, c.valid);
  EXPECT_EQ(CharLength(c.bytes.c_str(), CodePage::Utf8), c.valid ? c.taken : 1);
}

// The rows sit on each side of every edge: the last and first code point of each length, the
// overlong forms just below them, the surrogate range, and U+10FFFF against the value one past it.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8SequenceTest,
    ::testing::Values(
        SequenceCase{"Ascii", "A", 0x41, 1, true},
        SequenceCase{"LastAscii", "\x7F", 0x7F, 1, true},
        SequenceCase{"FirstTwoByte", "\xC2\x80", 0x80, 2, true},
        SequenceCase{"LastTwoByte", "\xDF\xBF", 0x7FF, 2, true},
        SequenceCase{"OverlongTwoByte", "\xC1\xBF", 0xFFFD, 1, false},
        SequenceCase{"FirstThreeByte", "\xE0\xA0\x80", 0x800, 3, true},
        SequenceCase{"OverlongThreeByte", "\xE0\x9F\xBF", 0xFFFD, 1, false},
        SequenceCase{"Chinese", "\xE4\xB8\xAD", 0x4E2D, 3, true},
        SequenceCase{"BeforeTheSurrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
        SequenceCase{"Surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
        SequenceCase{"AfterTheSurrogates", "\xEE\x80\x80", 0xE000, 3, true},
        SequenceCase{"LastThreeByte", "\xEF\xBF\xBF", 0xFFFF, 3, true},
        SequenceCase{"FirstFourByte", "\xF0\x90\x80\x80", 0x10000, 4, true},
        SequenceCase{"OverlongFourByte", "\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
        SequenceCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        SequenceCase{"BeyondTheLastCodePoint", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
        SequenceCase{"NoLeadByteF5", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
        SequenceCase{"StrayContinuation", "\x80", 0xFFFD, 1, false},
        SequenceCase{"NeverUsedByte", "\xFF", 0xFFFD, 1, false},
        SequenceCase{"CutShortByALetter", "\xE4\xB8" "a", 0xFFFD, 2, false},
        SequenceCase{"CutShortByTheEnd", "\xF0\x9F\x98", 0xFFFD, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One row for PathFromUtf16: the UTF-16 text, whether it converts, and the UTF-8 bytes expected
// when it does.
struct PathCase {
  const char* name;
  std::u16string text;
  bool converts;
  std::string path;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathFromUtf16Test : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathFromUtf16Test, GivesTheFileSystemName) {
  const PathCase& c = GetParam();
  // The path starts out non-empty, so a conversion has to replace it; after a failure its content
  // is not checked.
  std::string path = "left over";
  EXPECT_EQ(platform::PathFromUtf16(c.text.c_str(), &path), c.converts);
  if (c.converts) {
    EXPECT_EQ(path, c.path);
  }
}

// EdgesOfEachLength spans every change of UTF-8 width: 0x7F takes 1 byte, 0x80 and 0x7FF take 2,
// and 0x800 and 0xFFFF take 3. A surrogate pair gives 4 bytes, while an empty text or any unpaired
// half fails to convert.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathFromUtf16Test,
    ::testing::Values(
        PathCase{"Ascii", u"/tmp/a.png", true, "/tmp/a.png"},
        PathCase{"Chinese", u"图片", true, "\xE5\x9B\xBE\xE7\x89\x87"},
        PathCase{"EdgesOfEachLength", u"\x007F\x0080\x07FF\x0800\xFFFF", true,
                 "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        PathCase{"SurrogatePairs", u"\U00010000\U0010FFFF", true,
                 "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        PathCase{"Empty", u"", false, ""},
        PathCase{"HighHalfAtTheEnd", u"a\xD800", false, ""},
        PathCase{"HighHalfBeforeALetter", u"\xDBFFx", false, ""},
        PathCase{"LowHalfAlone", u"\xDC00", false, ""},
        PathCase{"TwoHighHalves", u"\xD800\xD800", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });
