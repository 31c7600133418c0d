/*
 * Checks that TextBuffer measures and cuts text by characters rather than bytes in both a
 * double-byte code page and UTF-8, using 1-based character positions. It also covers its refusals
 * of empty or null input, appending decimal numbers at the int limits, case-sensitive and
 * case-insensitive comparison, and operations whose source is the destination buffer itself.
 */
#include "engine/text_buffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace engine;

using platform::CodePage;

namespace {

// Two double-byte characters then two letters: 中文ab in each code page.
struct Sample {
  CodePage codePage;
  const char* text;
  // Byte size including the terminator: GBK 4 + 2 + 1 = 7, UTF-8 6 + 2 + 1 = 9.
  int size;
  const char* lastThree;  // 文ab
  const char* firstOne;   // 中
  const char* middle;     // 文a
};

class TextBufferCodePageTest : public ::testing::TestWithParam<Sample> {};

TEST_P(TextBufferCodePageTest, CountsCharactersNotBytes) {
  const Sample& s = GetParam();
  TextBuffer text(s.codePage);
  ASSERT_EQ(text.Assign(s.text), 1);
  // Four characters in either code page, though the text holds 6 or 8 bytes.
  EXPECT_EQ(text.Length(), 4);
  EXPECT_EQ(text.Size(), s.size);

  TextBuffer piece(s.codePage);
  ASSERT_EQ(text.Right(&piece, 3), 1);
  EXPECT_STREQ(piece.Text(), s.lastThree);
  EXPECT_EQ(piece.Length(), 3);
  ASSERT_EQ(text.Left(&piece, 1), 1);
  EXPECT_STREQ(piece.Text(), s.firstOne);
  // Mid takes a 1-based starting character and a count: from the second character, two characters.
  ASSERT_EQ(text.Mid(&piece, 2, 2), 1);
  EXPECT_STREQ(piece.Text(), s.middle);
}

TEST_P(TextBufferCodePageTest, LeftAndRightBeyondTheLengthLeaveTheResult) {
  TextBuffer text(GetParam().codePage), piece(GetParam().codePage);
  text.Assign(GetParam().text);
  piece.Assign("kept");
  // Asking five characters of a four-character text fails with 0 and leaves the destination
  // untouched.
  EXPECT_EQ(text.Right(&piece, 5), 0);
  EXPECT_EQ(text.Left(&piece, 5), 0);
  EXPECT_STREQ(piece.Text(), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, TextBufferCodePageTest,
    ::testing::Values(Sample{CodePage::Gbk936, "\xD6\xD0\xCE\xC4" "ab", 7, "\xCE\xC4" "ab", "\xD6\xD0",
                             "\xCE\xC4" "a"},
                      Sample{CodePage::Utf8, "\xE4\xB8\xAD\xE6\x96\x87" "ab", 9,
                             "\xE6\x96\x87" "ab", "\xE4\xB8\xAD", "\xE6\x96\x87" "a"}),
    [](const auto& info) {
      // Names each instantiation after its code page, so failures read as Gbk936 or Utf8.
      return info.param.codePage == CodePage::Gbk936 ? std::string("Gbk936") : std::string("Utf8");
    });

TEST(TextBufferTest, EmptyTextsFail) {
  TextBuffer text;
  EXPECT_EQ(text.Assign(""), 0);
  EXPECT_EQ(text.Assign(nullptr), 0);
  EXPECT_TRUE(text.Empty());
  EXPECT_EQ(text.Length(), 0);
  // An empty buffer has Size 0, not 1 for a terminator, though Text still gives "".
  EXPECT_EQ(text.Size(), 0);
  EXPECT_STREQ(text.Text(), "");

  ASSERT_EQ(text.Assign("abc"), 1);
  EXPECT_EQ(text.Append(""), 0);
  EXPECT_EQ(text.Append(nullptr), 0);
  EXPECT_STREQ(text.Text(), "abc");
  EXPECT_EQ(text.Assign(""), 0);  // a failed Assign empties
  EXPECT_TRUE(text.Empty());
}

TEST(TextBufferTest, AppendAndNumbers) {
  TextBuffer text;
  EXPECT_EQ(text.Append("x"), 1);  // an empty buffer appends as Assign
  EXPECT_EQ(text.AppendNumber(-12), 1);
  EXPECT_STREQ(text.Text(), "x-12");
  EXPECT_EQ(text.AppendNumber(2147483647), 1);
  // INT_MIN is written as -2147483647 - 1 because 2147483648 is not an int literal; the 25
  // characters plus the terminator give Size 26.
  EXPECT_EQ(text.AppendNumber(-2147483647 - 1), 1);
  EXPECT_STREQ(text.Text(), "x-122147483647-2147483648");
  EXPECT_EQ(text.Size(), 26);
}

TEST(TextBufferTest, MidEdges) {
  TextBuffer text, piece;
  EXPECT_EQ(text.Mid(&piece, 1, 1), 0);  // empty source
  text.Assign("hello");
  // Unlike Left and Right, a failing Mid empties the destination.
  EXPECT_EQ(text.Mid(&piece, 0, 3), 0);  // a start below 1 skips everything
  EXPECT_TRUE(piece.Empty());
  EXPECT_EQ(text.Mid(&piece, 4, 10), 1);  // stops at the end
  EXPECT_STREQ(piece.Text(), "lo");
  // A start past the fifth and last letter, a count of 0 and a Right of 0 characters all fail with
  // 0.
  EXPECT_EQ(text.Mid(&piece, 6, 1), 0);
  EXPECT_EQ(text.Mid(&piece, 2, 0), 0);
  EXPECT_EQ(text.Right(&piece, 0), 0);
}

TEST(TextBufferTest, PiecesMayLandInTheSameBuffer) {
  TextBuffer text;
  text.Assign("/tmp/dir/");
  // Source and destination may be one buffer, including Assign from a pointer into its own text,
  // Append of its own text, and Assign of itself.
  ASSERT_EQ(text.Left(&text, text.Length() - 1), 1);
  EXPECT_STREQ(text.Text(), "/tmp/dir");
  ASSERT_EQ(text.Assign(text.Text() + 5), 1);
  EXPECT_STREQ(text.Text(), "dir");
  ASSERT_EQ(text.Append(text.Text()), 1);
  EXPECT_STREQ(text.Text(), "dirdir");
  EXPECT_EQ(text.Assign(text), 1);
  EXPECT_STREQ(text.Text(), "dirdir");
}

TEST(TextBufferTest, Equals) {
  TextBuffer text;
  text.Assign("PIXSPOOL.tmp");
  EXPECT_EQ(text.Equals("PIXSPOOL.tmp", false), 1);
  EXPECT_EQ(text.Equals("pixspool.TMP", false), 0);
  // The second argument true ignores case; a mere prefix such as "PIXSPOOL" still does not match.
  EXPECT_EQ(text.Equals("pixspool.TMP", true), 1);
  EXPECT_EQ(text.Equals("PIXSPOOL", true), 0);
  TextBuffer empty;
  // An empty buffer equals both "" and a null pointer.
  EXPECT_EQ(empty.Equals("", false), 1);
  EXPECT_EQ(empty.Equals(nullptr, false), 1);
}

}  // namespace
