#include "frame/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/functions.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"

namespace voq {
namespace {

using testing::Harness;

std::string Escaped(EscapeKind kind, const std::string& text) {
  std::string out(EscapedSize(kind, text), '?');
  char* end = WriteEscaped(kind, text, out.data());
  EXPECT_EQ(end, out.data() + out.size()) << "the size is exactly what is written";
  return out;
}

std::string EveryByte() {
  std::string text;
  for (int c = 0; c < 256; ++c) text += static_cast<char>(c);
  return text;
}

struct EscapeCase {
  EscapeKind kind;
  std::string text;
  std::string escaped;
};

class EscapeKinds : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeKinds, GiveTheTextForItsPlace) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(Escaped(c.kind, c.text), c.escaped);
}

using std::string_literals::operator""s;

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeKinds,
    ::testing::Values(
        EscapeCase{EscapeKind::kHtml, "", ""},
        EscapeCase{EscapeKind::kHtml, "plain text", "plain text"},
        EscapeCase{EscapeKind::kHtml, "<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        EscapeCase{EscapeKind::kHtml, "a & b \"c\"", "a &amp; b &quot;c&quot;"},
        EscapeCase{EscapeKind::kHtml, "&amp;", "&amp;amp;"},
        EscapeCase{EscapeKind::kHtml, "<&VOQ_MTXT>", "&lt;&amp;VOQ_MTXT&gt;"},
        EscapeCase{EscapeKind::kHtml, "a\0b\x80\xff"s, "a\0b\x80\xff"s},
        EscapeCase{EscapeKind::kUrl, "", ""},
        EscapeCase{EscapeKind::kUrl, "AZaz09-._~", "AZaz09-._~"},
        EscapeCase{EscapeKind::kUrl, "a b+c&d=e/f?g#h%", "a%20b%2Bc%26d%3De%2Ff%3Fg%23h%25"},
        EscapeCase{EscapeKind::kUrl, "\0\x01\x7f\x80\xe9\xff"s, "%00%01%7F%80%E9%FF"},
        EscapeCase{EscapeKind::kUrl, "caf\xc3\xa9", "caf%C3%A9"},
        EscapeCase{EscapeKind::kOption, "", "''"},
        EscapeCase{EscapeKind::kOption, "Not Found", "'Not Found'"},
        EscapeCase{EscapeKind::kOption, "it's", "'it''s'"},
        EscapeCase{EscapeKind::kOption, "/home' -EXT 'Set-Cookie: s=evil", "'/home'' -EXT ''Set-Cookie: s=evil'"},
        EscapeCase{EscapeKind::kOption, "''", "''''''"},
        EscapeCase{EscapeKind::kOption, "\"x\"", "'\"x\"'"},
        EscapeCase{EscapeKind::kOption, "a\0\xff"s, "'a\0\xff'"s}));

TEST(EscapeKinds, HtmlChangesOnlyItsFiveCharacters) {
  std::string all = EveryByte();
  std::string out = Escaped(EscapeKind::kHtml, all);
  std::string kept;
  for (char c : all)
    if (std::string("&<>\"'").find(c) == std::string::npos) kept += c;
  std::string rest = out;
  for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"}) {
    size_t at = rest.find(entity);
    ASSERT_NE(at, std::string::npos) << entity;
    rest.erase(at, std::string(entity).size());
  }
  EXPECT_EQ(rest, kept);
}

TEST(EscapeKinds, UrlEncodesEveryByteButTheUnreservedOnes) {
  std::string out = Escaped(EscapeKind::kUrl, EveryByte());
  std::string decoded;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '%') {
      EXPECT_NE(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~").find(out[i]),
                std::string::npos);
      decoded += out[i];
      continue;
    }
    std::string hex = out.substr(i + 1, 2);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << "upper-case hex: " << hex;
    decoded += static_cast<char>(std::stoi(hex, nullptr, 16));
    i += 2;
  }
  EXPECT_EQ(decoded, EveryByte());
  EXPECT_EQ(out.size(), 66 + 3 * (256 - 66));
}

TEST(EscapeKindOf, TakesTheLetterInAnyCase) {
  EscapeKind kind;
  for (auto [letter, wanted] : {std::pair{'H', EscapeKind::kHtml}, {'h', EscapeKind::kHtml}, {'U', EscapeKind::kUrl},
                                {'u', EscapeKind::kUrl}, {'O', EscapeKind::kOption}, {'o', EscapeKind::kOption}}) {
    ASSERT_TRUE(EscapeKindOf(letter, &kind)) << letter;
    EXPECT_EQ(kind, wanted);
  }
  for (char letter : {'X', '\0', ' ', '0', '\xc8'}) EXPECT_FALSE(EscapeKindOf(letter, &kind));
}

TEST(VoqEscape, EscapesAsHtmlByDefaultAndSetsMessageZero) {
  Harness h;
  EXPECT_EQ(h.Run(VoqEscape, {"<b>&</b>"}), "&lt;b&gt;&amp;&lt;/b&gt;");
  EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
  EXPECT_EQ(h.Run(VoqEscape, {"<b>", std::nullopt}), "&lt;b&gt;");
  EXPECT_EQ(h.Run(VoqEscape, {"a b", "url"}), "a%20b");
  EXPECT_EQ(h.Run(VoqEscape, {"a'b", "Option"}), "'a''b'");
  EXPECT_EQ(h.Run(VoqEscape, {""}), "");
  EXPECT_EQ(h.Run(VoqEscape, {std::string("a\0<", 3), "H"}), std::string("a\0&lt;", 6));
}

// The option string cannot carry a zero byte (VOQUtils refuses one before
// its end), so a value holding one is refused, wherever it lies.
TEST(VoqEscape, AnOptionValueWithAZeroByteIsRefused) {
  for (const std::string& text : {"\0"s, "a\0"s, "\0' -S 200 '"s, "/home\0x"s}) {
    Harness h;
    EXPECT_EQ(h.Run(VoqEscape, {text, "O"}), "8") << ::testing::PrintToString(text);
    EXPECT_EQ(h.Msgi(), "VOQESC059E");
    EXPECT_EQ(h.Mtxt(), "A value for the option string cannot hold '00'x.");
    EXPECT_EQ(h.Run(VoqEscape, {text, "U"}).find('\0'), std::string::npos) << "kind U keeps it as %00";
    EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
  }
}

TEST(VoqEscape, DeliversALongResultWhole) {
  for (size_t length : {size_t{64}, size_t{256}, size_t{257}, size_t{100000}}) {
    Harness h;
    std::string text(length, '<');
    std::string expected;
    for (size_t i = 0; i < length; ++i) expected += "&lt;";
    EXPECT_EQ(h.Run(VoqEscape, {text}), expected) << length;
    EXPECT_EQ(h.Run(VoqEscape, {std::string(length, 'a'), "U"}), std::string(length, 'a')) << length;
  }
  // The result of the next call is short again, and the long one's block is
  // released.
  Harness h;
  long before = allocation_faults().outstanding;
  h.Run(VoqEscape, {std::string(1000, ' '), "U"});
  EXPECT_EQ(h.Run(VoqAssign, {"X"}), "8");
  EXPECT_EQ(allocation_faults().outstanding, before);
}

TEST(VoqEscape, RefusesAWrongCallWithAMessage) {
  struct Refusal {
    std::vector<Harness::Arg> args;
    std::string msgi, mtxt;
  };
  const Refusal refusals[] = {
      {{}, "VOQSWP017E", "VOQEscape requires 1 or 2 argument(s)."},
      {{"a", "H", "x"}, "VOQSWP017E", "VOQEscape requires 1 or 2 argument(s)."},
      {{std::nullopt, "H"}, "VOQSWP017E", "VOQEscape requires 1 or 2 argument(s)."},
      {{"a", "X"}, "VOQCNT034E", "The second argument \"X\" is invalid"},
      {{"a", "xml"}, "VOQCNT034E", "The second argument \"xml\" is invalid"},
      {{"a", ""}, "VOQCNT034E", "The second argument \"\" is invalid"},
  };
  for (const Refusal& r : refusals) {
    Harness h;
    EXPECT_EQ(h.Run(VoqEscape, r.args), "8") << r.mtxt;
    EXPECT_EQ(h.Msgi(), r.msgi);
    EXPECT_EQ(h.Retc(), "8");
    EXPECT_EQ(h.Mtxt(), r.mtxt);
  }
}

}  // namespace
}  // namespace voq
