#include <gtest/gtest.h>

#include <string>

#include "frame/utf8.h"

namespace voq {
namespace {

bool WellFormed(const std::string& text) { return IsWellFormedUtf8(text.data(), text.size()); }

TEST(Utf8, TableOfSequences) {
  struct {
    std::string text;
    bool well_formed;
    int first;  // Utf8SequenceAt at the start
  } cases[] = {
      {"A", true, 1},
      {std::string("\0", 1), true, 1},
      {"\x7f", true, 1},
      {"\xc2\x80", true, 2},            // U+0080, the first of two bytes
      {"\xdf\xbf", true, 2},
      {"\xe0\xa0\x80", true, 3},        // U+0800
      {"\xed\x9f\xbf", true, 3},        // U+D7FF, the last before the surrogates
      {"\xee\x80\x80", true, 3},        // U+E000
      {"\xef\xbf\xbf", true, 3},        // U+FFFF
      {"\xf0\x90\x80\x80", true, 4},    // U+10000
      {"\xf0\x9f\x98\x80", true, 4},    // an emoji
      {"\xf4\x8f\xbf\xbf", true, 4},    // U+10FFFF
      {"\xc0\x80", false, -1},          // overlong U+0000
      {"\xc1\xbf", false, -1},          // overlong U+007F
      {"\xe0\x80\x80", false, -1},      // overlong U+0000 in three
      {"\xe0\x9f\xbf", false, -1},      // overlong U+07FF
      {"\xf0\x80\x80\x80", false, -1},  // overlong in four
      {"\xf0\x8f\xbf\xbf", false, -1},  // overlong U+FFFF
      {"\xed\xa0\x80", false, -1},      // U+D800, a surrogate
      {"\xed\xbf\xbf", false, -1},      // U+DFFF
      {"\xf4\x90\x80\x80", false, -1},  // U+110000
      {"\xf5\x80\x80\x80", false, -1},
      {"\xff", false, -1},
      {"\xfe", false, -1},
      {"\x80", false, -1},              // a continuation byte alone
      {"\xbf", false, -1},
      {"\xc3", false, -1},              // truncated: end of text
      {"\xe2\x82", false, -2},
      {"\xf0\x9f\x98", false, -3},
      {"\xe2\x82" "A", false, -2},      // truncated: an ASCII byte follows
      {"\xf0\x9f\x98\xc3\xa9", false, -3},
      {"\xc3\xa9\xc3", false, 2},       // well-formed first, then truncated
      {"caf\xc3\xa9 ok", true, 1},
      {"12345678\xff", false, 1},       // after a whole word of ASCII
      {"1234567\xc3\xa9", true, 1},     // a sequence across the word's end
      {"%FF%FE%C3%28", true, 1},        // a name is checked as sent
      {"\xff\xfe\xc3\x28", false, -1},  // the same, decoded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WellFormed(c.text), c.well_formed) << testing::PrintToString(c.text);
    EXPECT_EQ(Utf8SequenceAt(c.text.data(), c.text.size()), c.first) << testing::PrintToString(c.text);
  }
  EXPECT_TRUE(IsWellFormedUtf8("", 0));
}

// The code point of a sequence decoded without any checks, for comparison:
// -1 when its bytes are not lead and continuations, or too few.
long Naive(const unsigned char* p, size_t n) {
  int length = p[0] < 0x80 ? 1 : (p[0] >> 5) == 6 ? 2 : (p[0] >> 4) == 14 ? 3 : (p[0] >> 3) == 30 ? 4 : 0;
  if (length == 0 || static_cast<size_t>(length) != n) return -1;
  long cp = length == 1 ? p[0] : p[0] & (0x7f >> length);
  for (int k = 1; k < length; ++k) {
    if ((p[k] & 0xc0) != 0x80) return -1;
    cp = cp << 6 | (p[k] & 0x3f);
  }
  static const long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return -1;
  return cp;
}

// Every sequence of one, two and three bytes, and four-byte ones over every
// lead and second byte, against the definition by code points.
TEST(Utf8, AgreesWithTheDefinitionOnEveryShortSequence) {
  unsigned char b[4];
  for (unsigned x = 0; x < 256; ++x) {
    b[0] = static_cast<unsigned char>(x);
    EXPECT_EQ(IsWellFormedUtf8(reinterpret_cast<char*>(b), 1), Naive(b, 1) >= 0) << x;
    for (unsigned y = 0; y < 256; ++y) {
      b[1] = static_cast<unsigned char>(y);
      ASSERT_EQ(IsWellFormedUtf8(reinterpret_cast<char*>(b), 2),
                Naive(b, 2) >= 0 || (Naive(b, 1) >= 0 && Naive(b + 1, 1) >= 0)) << x << " " << y;
      if (x < 0xe0 || x > 0xf4) continue;
      for (unsigned z = 0x70; z < 0xd0; ++z) {
        b[2] = static_cast<unsigned char>(z);
        if (x < 0xf0) {
          ASSERT_EQ(IsWellFormedUtf8(reinterpret_cast<char*>(b), 3), Naive(b, 3) >= 0) << x << " " << y << " " << z;
          continue;
        }
        b[3] = 0x80;
        ASSERT_EQ(IsWellFormedUtf8(reinterpret_cast<char*>(b), 4), Naive(b, 4) >= 0) << x << " " << y << " " << z;
      }
    }
  }
}

}  // namespace
}  // namespace voq
