/*
 * Tests percent-decoding at two levels. The table and the round trip call DecodedSize and
 * WriteDecoded directly, through a helper that holds the two to the same length. The VoqDecode
 * tests go through the harness as a caller would, and check the result, the message variables and
 * the release of long results.
 */
#include "frame/decode.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/escape.h"
#include "frame/functions.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"

namespace voq {
namespace {

using std::string_literals::operator""s;
using testing::Harness;

// DecodedSize takes no kind because both kinds give the same length: a "+" turned into a space is
// still one byte. The '?' filling makes a byte left unwritten show up in the comparison.
std::string Decoded(DecodeKind kind, const std::string& text) {
  std::string out(DecodedSize(text), '?');
  char* end = WriteDecoded(kind, text, out.data());
  EXPECT_EQ(end, out.data() + out.size()) << "the size is exactly what is written";
  return out;
}

struct DecodeCase {
  std::string text;
  std::string url;   // kind U
  std::string form;  // kind F
};

class DecodeKinds : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeKinds, ReadPercentEncodingAndForKindFAPlusAsASpace) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Decoded(DecodeKind::kUrl, c.text), c.url);
  EXPECT_EQ(Decoded(DecodeKind::kForm, c.text), c.form);
}

// Decoding is a single pass, so "%2541" gives "%41" and not "A". Kind F changes a literal "+"
// only; one that comes from %2B stays a plus. In "%G1%1G%%41" the first three percent signs stay,
// and the fourth starts %41, an "A". The s suffix keeps zero bytes that would otherwise end the
// literal.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeKinds,
    ::testing::Values(DecodeCase{"", "", ""},
                      DecodeCase{"plain", "plain", "plain"},
                      DecodeCase{"abc%3Bdef%3D1", "abc;def=1", "abc;def=1"},
                      DecodeCase{"a+b%20c", "a+b c", "a b c"},
                      DecodeCase{"%2B+%2b", "+++", "+ +"},
                      DecodeCase{"%e9%C3%A9", "\xe9\xc3\xa9", "\xe9\xc3\xa9"},
                      DecodeCase{"%00x%00"s, "\0x\0"s, "\0x\0"s},
                      // A "%" without two hexadecimal digits after it stays,
                      // and what follows it is read on from the next byte.
                      DecodeCase{"100%", "100%", "100%"},
                      DecodeCase{"%4", "%4", "%4"},
                      DecodeCase{"%G1%1G%%41", "%G1%1G%A", "%G1%1G%A"},
                      DecodeCase{"%%%", "%%%", "%%%"},
                      DecodeCase{"%2541", "%41", "%41"},
                      DecodeCase{"% 41+", "% 41+", "% 41 "},
                      DecodeCase{"\xff\0%"s, "\xff\0%"s, "\xff\0%"s}));

// Every byte survives VOQEscape's kind U and comes back through either kind.
TEST(DecodeKinds, ReadBackWhatKindUOfVOQEscapeWrites) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string escaped(EscapedSize(EscapeKind::kUrl, all), '?');
  WriteEscaped(EscapeKind::kUrl, all, escaped.data());
  EXPECT_EQ(Decoded(DecodeKind::kUrl, escaped), all);
  // Kind F can read this back too, because kind U writes a space as %20 and a plus as %2B, which
  // leaves no literal "+" to become a space.
  EXPECT_EQ(Decoded(DecodeKind::kForm, escaped), all);
}

TEST(DecodeKindOf, TakesTheLetterInAnyCase) {
  DecodeKind kind;
  for (auto [letter, wanted] :
       {std::pair{'U', DecodeKind::kUrl}, {'u', DecodeKind::kUrl}, {'F', DecodeKind::kForm}, {'f', DecodeKind::kForm}}) {
    ASSERT_TRUE(DecodeKindOf(letter, &kind)) << letter;
    EXPECT_EQ(kind, wanted);
  }
  // H, O and J are kinds of VOQEscape but not of VOQDecode.
  for (char letter : {'H', 'O', 'J', '\0', ' ', '\xc6'}) EXPECT_FALSE(DecodeKindOf(letter, &kind));
}

TEST(VoqDecode, DecodesAsKindUByDefaultAndSetsMessageZero) {
  Harness h;
  EXPECT_EQ(h.Run(VoqDecode, {"a+b%3D1"}), "a+b=1");
  EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
  // std::nullopt stands for an argument left out, which means the default kind. An empty string is
  // an argument given, and is refused further down.
  EXPECT_EQ(h.Run(VoqDecode, {"a+b", std::nullopt}), "a+b");
  EXPECT_EQ(h.Run(VoqDecode, {"a+b", "Form"}), "a b");
  EXPECT_EQ(h.Run(VoqDecode, {"a+b", "url"}), "a+b");
  EXPECT_EQ(h.Run(VoqDecode, {""}), "");
  EXPECT_EQ(h.Run(VoqDecode, {"%00%41", "f"}), std::string("\0A", 2));
  EXPECT_EQ(h.Msgi(), "VOQVOQ000I");
}

TEST(VoqDecode, DeliversALongResultWholeAndReleasesIt) {
  // The lengths are those of the decoded text: 256 bytes come from 768 given. A result of 257
  // bytes no longer fits in place and needs a block of its own.
  for (size_t length : {size_t{256}, size_t{257}, size_t{100000}}) {
    Harness h;
    std::string text;
    for (size_t i = 0; i < length; ++i) text += "%00";
    EXPECT_EQ(h.Run(VoqDecode, {text}), std::string(length, '\0')) << length;
    EXPECT_EQ(h.Run(VoqDecode, {std::string(length, '+'), "F"}), std::string(length, ' ')) << length;
  }
  Harness h;
  // Counted after the harness is made, so that what the harness itself holds does not matter.
  long before = allocation_faults().outstanding;
  h.Run(VoqDecode, {std::string(1000, '%')});
  // VOQAssign with a single argument fails with the short result "8", which takes the place of the
  // 1000 bytes before it and so releases their block.
  EXPECT_EQ(h.Run(VoqAssign, {"X"}), "8");
  EXPECT_EQ(allocation_faults().outstanding, before);
}

TEST(VoqDecode, RefusesAWrongCallWithAMessage) {
  struct Refusal {
    std::vector<Harness::Arg> args;
    std::string msgi, mtxt;
  };
  // Leaving out the first argument is refused like a wrong number of arguments, even when a second
  // one is given.
  const Refusal refusals[] = {
      {{}, "VOQSWP017E", "VOQDecode requires 1 or 2 argument(s)."},
      {{"a", "U", "x"}, "VOQSWP017E", "VOQDecode requires 1 or 2 argument(s)."},
      {{std::nullopt, "U"}, "VOQSWP017E", "VOQDecode requires 1 or 2 argument(s)."},
      {{"a", "H"}, "VOQCNT034E", "The second argument \"H\" is invalid"},
      {{"a", "json"}, "VOQCNT034E", "The second argument \"json\" is invalid"},
      {{"a", ""}, "VOQCNT034E", "The second argument \"\" is invalid"},
  };
  for (const Refusal& r : refusals) {
    // A fresh harness for each case, so that no message left by the case before can satisfy the
    // checks.
    Harness h;
    EXPECT_EQ(h.Run(VoqDecode, r.args), "8") << r.mtxt;
    EXPECT_EQ(h.Msgi(), r.msgi);
    EXPECT_EQ(h.Retc(), "8");
    EXPECT_EQ(h.Mtxt(), r.mtxt);
  }
}

}  // namespace
}  // namespace voq
