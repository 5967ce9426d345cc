/*
 * Tests the four escaping kinds, for HTML, URLs, the option string and JSON, first as plain
 * functions and then as VOQEscape. A table fixes chosen texts, other tests run over all 256 byte
 * values, and the JSON kind is also compared with what Python writes. The VoqEscape tests add what
 * the call itself decides: the default kind, refusals, messages and the handling of long results.
 */
#include "frame/escape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame/functions.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"

namespace voq {
namespace {

using testing::Harness;

// EscapedSize has to foretell exactly what WriteEscaped writes, since callers size the buffer by
// it and the writer is given no limit. The returned end pointer shows whether the two agree.
std::string Escaped(EscapeKind kind, const std::string& text) {
  std::string out(EscapedSize(kind, text), '?');
  char* end = WriteEscaped(kind, text, out.data());
  EXPECT_EQ(end, out.data() + out.size()) << "the size is exactly what is written";
  return out;
}

std::string Repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string EveryByte() {
  std::string text;
  // The counter is an int because a char could not reach 256, and the loop would not end.
  for (int c = 0; c < 256; ++c) text += static_cast<char>(c);
  return text;
}

// The escaped text is complete for kind O, which adds the enclosing apostrophes itself: an empty
// text gives two, and a text of two apostrophes gives six, four from doubling and two around them.
// Kind J adds no enclosing quotes, so these are the caller's to write.
struct EscapeCase {
  EscapeKind kind;
  std::string text;
  std::string escaped;
};

class EscapeKinds : public ::testing::TestWithParam<EscapeCase> {};

// Text that looks escaped already is escaped again, so "&amp;" becomes "&amp;amp;". Escaping a
// value twice therefore changes it.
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
        EscapeCase{EscapeKind::kOption, "a\0\xff"s, "'a\0\xff'"s},
        EscapeCase{EscapeKind::kJson, "", ""},
        EscapeCase{EscapeKind::kJson, "plain text/ok", "plain text/ok"},
        EscapeCase{EscapeKind::kJson, "say \"hi\"\\n", "say \\\"hi\\\"\\\\n"},
        EscapeCase{EscapeKind::kJson, "\b\f\n\r\t\x01\x1f\x7f"s, "\\b\\f\\n\\r\\t\\u0001\\u001f\x7f"},
        EscapeCase{EscapeKind::kJson, "\0"s, "\\u0000"},
        EscapeCase{EscapeKind::kJson, "</script><!--&'", "\\u003c/script\\u003e\\u003c!--\\u0026\\u0027"},
        EscapeCase{EscapeKind::kJson, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        EscapeCase{EscapeKind::kJson, "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\xe2\x80\xaa", "a\\u2028b\\u2029c\xe2\x80\xaa"},
        EscapeCase{EscapeKind::kJson, "\xef\xbf\xbd", "\xef\xbf\xbd"},
        // Each maximal ill-formed subpart is one replacement: a lead byte and
        // the continuations it allows so far, or a byte that begins nothing.
        EscapeCase{EscapeKind::kJson, "\xff\xfe\xc3\x28", "\\ufffd\\ufffd\\ufffd("},
        EscapeCase{EscapeKind::kJson, "\xe1\x80\"", "\\ufffd\\\""},
        EscapeCase{EscapeKind::kJson, "\xf0\x9f\x98", "\\ufffd"},
        EscapeCase{EscapeKind::kJson, "\xe0\x80\x80", "\\ufffd\\ufffd\\ufffd"},       // overlong
        EscapeCase{EscapeKind::kJson, "\xc0\xaf", "\\ufffd\\ufffd"},                 // overlong
        EscapeCase{EscapeKind::kJson, "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},       // a surrogate
        EscapeCase{EscapeKind::kJson, "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
        EscapeCase{EscapeKind::kJson, "\xf4\x8f\xbf\xbf\x80", "\xf4\x8f\xbf\xbf\\ufffd"}));

// Each byte value occurs once in the text, so each entity must occur once in the output. Taking
// out one of each has to leave exactly the other 251 bytes; an entity written twice would remain
// and spoil the comparison.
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

// Decodes the output with a small reader of its own instead of the tested decoder, so that a
// mistake shared by both sides cannot hide.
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
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  EXPECT_EQ(decoded, EveryByte());
  // 52 letters, 10 digits and 4 marks make 66 bytes that stay single. The other 190 take three
  // each, 636 bytes in all.
  EXPECT_EQ(out.size(), 66 + 3 * (256 - 66));
}

// Takes two digits for each byte. An empty string gives an empty text, and a single digit left at
// the end is ignored.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Kind J against Python's json module, which a script run here asks for the
// expected text of every single byte, of random well-formed UTF-8 and of
// random bytes.
TEST(EscapeKinds, JsonIsWhatPythonsJsonModuleWrites) {
  // VOQ_TESTS_DIR has to be a string literal, as it is joined to its neighbours at compile time.
  FILE* script = popen("python3 " VOQ_TESTS_DIR "/frame/json_expected.py", "r");
  ASSERT_NE(script, nullptr);
  std::string table;
  char chunk[65536];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, script)) > 0;) table.append(chunk, got);
  int status = pclose(script);
  // A failure with no output at all is taken as Python not being there, and skips the test. A
  // script that fails after writing something is a real failure, caught by the next check.
  if (status != 0 && table.empty()) GTEST_SKIP() << "python3 did not run";
  ASSERT_EQ(status, 0);
  size_t cases = 0, wrong = 0;
  for (size_t start = 0; start < table.size();) {
    // A line holds the text and the expected result, both in hexadecimal with a blank between
    // them, so that any byte can be carried. Each line, the last one too, has to end in a newline,
    // because the next start is counted from it.
    size_t end = table.find('\n', start);
    std::string line = table.substr(start, end - start);
    start = end + 1;
    size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    std::string text = FromHex(line.substr(0, blank)), expected = FromHex(line.substr(blank + 1));
    ++cases;
    // wrong is raised for every mismatch, but only the first five are printed, so that a general
    // fault does not flood the report.
    if (Escaped(EscapeKind::kJson, text) != expected && ++wrong <= 5)
      ADD_FAILURE() << "text " << line.substr(0, blank) << ": wanted " << ::testing::PrintToString(expected)
                    << ", got " << ::testing::PrintToString(Escaped(EscapeKind::kJson, text));
  }
  EXPECT_EQ(wrong, 0u);
  // Without this a short table would pass with nothing wrong in it. There must be more than the
  // 256 single bytes and 1000 further texts.
  EXPECT_GT(cases, 256u + 1000u);
}

TEST(EscapeKindOf, TakesTheLetterInAnyCase) {
  EscapeKind kind;
  for (auto [letter, wanted] : {std::pair{'H', EscapeKind::kHtml}, {'h', EscapeKind::kHtml}, {'U', EscapeKind::kUrl},
                                {'u', EscapeKind::kUrl}, {'O', EscapeKind::kOption}, {'o', EscapeKind::kOption},
                                {'J', EscapeKind::kJson}, {'j', EscapeKind::kJson}}) {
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
  EXPECT_EQ(h.Run(VoqEscape, {"a\"<\xff", "json"}), "a\\\"\\u003c\\ufffd");
  EXPECT_EQ(h.Run(VoqEscape, {""}), "");
  // The lengths are given because the zero byte would end a plain literal. The byte itself passes
  // through kind H unchanged.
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
    // The same text is accepted for another kind, and that success replaces the error message of
    // the call before.
    EXPECT_EQ(h.Run(VoqEscape, {text, "U"}).find('\0'), std::string::npos) << "kind U keeps it as %00";
    EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
  }
}

TEST(VoqEscape, DeliversALongResultWhole) {
  // 64 is here because each "<" grows to four bytes, which makes 256, the longest result tried
  // below 257. With kind U the letters keep their length, so 256 and 257 themselves fall on either
  // side of that step.
  for (size_t length : {size_t{64}, size_t{256}, size_t{257}, size_t{100000}}) {
    Harness h;
    std::string text(length, '<');
    std::string expected;
    for (size_t i = 0; i < length; ++i) expected += "&lt;";
    EXPECT_EQ(h.Run(VoqEscape, {text}), expected) << length;
    EXPECT_EQ(h.Run(VoqEscape, {std::string(length, 'a'), "U"}), std::string(length, 'a')) << length;
    EXPECT_EQ(h.Run(VoqEscape, {std::string(length, '\0'), "J"}), Repeated("\\u0000", length)) << length;
  }
  // The result of the next call is short again, and the long one's block is
  // released.
  Harness h;
  long before = allocation_faults().outstanding;
  // Each space becomes %20, so this result has 3000 bytes and needs a block.
  h.Run(VoqEscape, {std::string(1000, ' '), "U"});
  EXPECT_EQ(h.Run(VoqAssign, {"X"}), "8");
  EXPECT_EQ(allocation_faults().outstanding, before);
}

TEST(VoqEscape, RefusesAWrongCallWithAMessage) {
  struct Refusal {
    std::vector<Harness::Arg> args;
    std::string msgi, mtxt;
  };
  // An empty second argument is refused, whereas one left out means HTML.
  const Refusal refusals[] = {
      {{}, "VOQSWP017E", "VOQEscape requires 1 or 2 argument(s)."},
      {{"a", "H", "x"}, "VOQSWP017E", "VOQEscape requires 1 or 2 argument(s)."},
      {{std::nullopt, "H"}, "VOQSWP017E", "VOQEscape requires 1 or 2 argument(s)."},
      {{"a", "X"}, "VOQCNT034E", "The second argument \"X\" is invalid"},
      {{"a", "xml"}, "VOQCNT034E", "The second argument \"xml\" is invalid"},
      {{"a", ""}, "VOQCNT034E", "The second argument \"\" is invalid"},
  };
  for (const Refusal& r : refusals) {
    // Each case starts with a new harness, so the variables checked can only come from this call.
    Harness h;
    EXPECT_EQ(h.Run(VoqEscape, r.args), "8") << r.mtxt;
    EXPECT_EQ(h.Msgi(), r.msgi);
    EXPECT_EQ(h.Retc(), "8");
    EXPECT_EQ(h.Mtxt(), r.mtxt);
  }
}

}  // namespace
}  // namespace voq
