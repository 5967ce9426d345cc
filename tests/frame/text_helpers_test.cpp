/*
 * Checks the helpers that change case, compare words, trim, split parameters and read hex digits,
 * all of which work on bytes and give meaning to ASCII alone. Where the input is a single byte,
 * all 256 values are run against a rule written out in the test; the rest use tables. Several rows
 * hold zero bytes or bytes above 0x7F, which must pass through or compare as plain bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "frame/text.h"
#include "frame/voqserv.h"

namespace voq {
namespace {

// Every byte value, one by one and all in one run: only a to z change.
TEST(UpperInPlace, ChangesOnlyTheLettersAToZ) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string upper = all;
  UpperInPlace(upper.data(), upper.size());
  for (int c = 0; c < 256; ++c) {
    char expected = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c);
    EXPECT_EQ(upper[c], expected) << c;
    EXPECT_EQ(UpperAscii(static_cast<char>(c)), expected) << c;
  }
  // The characters "`" and "{" sit directly before a and after z, so a range that is off by one
  // would change them.
  std::string name = "voq_out.1 Caf\xc3\xa9 z{`@";
  UpperInPlace(name.data(), name.size());
  EXPECT_EQ(name, "VOQ_OUT.1 CAF\xc3\xa9 Z{`@");
}

}  // namespace
}  // namespace voq

namespace voq {
namespace {

TEST(SameWord, IgnoresTheCaseOfAToZOnly) {
  struct {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"Content-Type", "content-TYPE", true},
      {"", "", true},
      {"form-data", "form-dat", false},
      {"form-data", "form_data", false},
      {"\xc3\xa9", "\xc3\x89", false},  // only a to z have another case
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit, yet are no letters
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
      {std::string_view("a\0b", 3), "A", false},
  };
  for (const auto& c : cases) {
    // Both orders are tried, so the result must not depend on which text is shorter or holds the
    // capitals.
    EXPECT_EQ(SameWord(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(SameWord(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
  EXPECT_FALSE(StartsWithWord("location", "LENGTH"));
  EXPECT_TRUE(StartsWithWord("Expires", "EXP"));
  // A text shorter than the prefix must give false without being read past its end.
  EXPECT_FALSE(StartsWithWord("EX", "EXP"));
  static_assert(SameWord("Cgi", "CGI"), "usable in constant expressions");
}

// Line ends stay, so "\r\nx\n" comes back unchanged; a trim built on isspace would remove them.
TEST(Trim, TakesOffSpacesAndTabsOnly) {
  struct {
    std::string_view text, trimmed;
  } cases[] = {
      {"", ""}, {" \t ", ""}, {"\tname = v \t", "name = v"}, {"\r\nx\n", "\r\nx\n"}, {"a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.text), c.trimmed) << "[" << c.text << "]";
  EXPECT_EQ(TrimFront("  a "), "a ");
  EXPECT_TRUE(IsBlank(' ') && IsBlank('\t'));
  EXPECT_FALSE(IsBlank('\n') || IsBlank('\r') || IsBlank('\0') || IsBlank('\v'));
}

TEST(ForEachParameter, ReadsTokensAndQuotedStrings) {
  struct {
    std::string_view text;
    std::string_view pairs;  // name=value|...
    bool closed;
  } cases[] = {
      {"form-data", "", true},
      {"form-data; name=\"a b\"; filename=C:\\x\\y.txt", "name=a b|filename=C:\\x\\y.txt|", true},
      {"multipart/form-data;boundary = xy ;charset=utf-8", "boundary=xy|charset=utf-8|", true},
      {"t; lone; n=1", "n=1|", true},                   // a piece without "=" is skipped
      {"t; n=\"a\\\"; m=2", "n=a\\|m=2|", true},        // a quoted value ends at the next quote
      {"t; n=\"open", "", false},
      {"t; n=; m=\"\"", "n=|m=|", true},
  };
  for (const auto& c : cases) {
    std::string seen;
    bool closed = ForEachParameter(c.text, [&](std::string_view name, std::string_view value) {
      seen.append(name).append("=").append(value).append("|");
    });
    EXPECT_EQ(seen, c.pairs) << c.text;
    EXPECT_EQ(closed, c.closed) << c.text;
  }
}

// Anything but a hex digit gives -1, which cannot be mistaken for the valid digit 0. The second
// loop ties the two digit tables to the reader and to each other.
TEST(HexDigits, ReadAndWriteEitherCase) {
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    int expected = c >= '0' && c <= '9' ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    EXPECT_EQ(HexDigitValue(ch), expected) << c;
  }
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(HexDigitValue(kHexUpper[v]), v);
    EXPECT_EQ(HexDigitValue(kHexLower[v]), v);
    EXPECT_EQ(kHexUpper[v], UpperAscii(kHexLower[v]));
  }
}

}  // namespace
}  // namespace voq
