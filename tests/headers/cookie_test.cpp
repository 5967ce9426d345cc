/*
 * Checks how cookie values are percent-encoded, how a request is judged to be https, and how a
 * whole Set-Cookie line is built or refused. Encoding is tested by a round trip: an independent
 * decoder must give back the input, and fixed strings pin which bytes stay plain. Line building
 * runs from a table of name, value, attributes and scheme against one fixed time, so expiry dates
 * are exact. A last test puts a very large value through the same line builder and decodes it
 * again.
 */
#include "headers/cookie.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tests/fakes/fake_host.h"

namespace voq::headers {
namespace {

using testing::FakeEnv;
using testing::Utc;

// The package's percent rule: "%" and two hexadecimal digits give the byte.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound needs both digits inside the text, so a "%4" at the end stays as it is. Decoding
    // is a single pass: "%2541" gives "%41", not "A", because the decoded "%" is not looked at
    // again.
    if (text[i] == '%' && i + 2 < text.size() && isxdigit(text[i + 1]) && isxdigit(text[i + 2])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Encoded(const std::string& value) {
  Buffer out;
  EXPECT_TRUE(AppendCookieValue(value, out));
  return std::string(out.view());
}

TEST(AppendCookieValue, EveryByteSurvivesTheRoundTripInCookieOctets) {
  std::string every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  std::mt19937 random(23);
  // "%%41%4" holds a whole escape and broken ones as plain data: if the encoder left "%" alone,
  // the decoder would turn "%41" into "A" and the round trip would fail.
  for (std::string value : {every, std::string("Ann; x=1 %41 \"q\""), std::string("%%41%4"), std::string()}) {
    std::string encoded = Encoded(value);
    EXPECT_EQ(PercentDecode(encoded), value);
    for (char c : encoded) {
      unsigned char u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u > 0x20 && u < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\') << encoded;
    }
  }
  EXPECT_EQ(Encoded("Ann; x=1 %41 \"q\""), "Ann%3B%20x=1%20%2541%20%22q%22");
  EXPECT_EQ(Encoded("caf\xC3\xA9,a\\b"), "caf%C3%A9%2Ca%5Cb");
  // Punctuation that a cookie value may carry must stay unencoded, "=" and "&" included.
  EXPECT_EQ(Encoded("a-Z_0.9!#$&'()*+/:<=>?@[]^`{|}~"), "a-Z_0.9!#$&'()*+/:<=>?@[]^`{|}~");
}

TEST(RequestIsHttps, AsServersTellIt) {
  struct Case {
    std::map<std::string, std::string> vars;
    bool https;
  };
  // Port 4430 guards against matching 443 as a mere prefix, and an empty HTTPS counts as not set.
  const Case cases[] = {
      {{}, false},
      {{{"HTTPS", "on"}}, true},
      {{{"HTTPS", "ON"}}, true},
      {{{"HTTPS", "1"}}, true},
      {{{"HTTPS", "off"}}, false},
      {{{"HTTPS", ""}}, false},
      {{{"REQUEST_SCHEME", "https"}}, true},
      {{{"REQUEST_SCHEME", "http"}, {"SERVER_PORT", "80"}}, false},
      {{{"SERVER_PORT", "443"}}, true},
      {{{"SERVER_PORT", "4430"}}, false},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    env.vars = c.vars;
    // The label is the first variable by name; an empty map has none, so it must not be
    // dereferenced.
    EXPECT_EQ(RequestIsHttps(env), c.https) << (c.vars.empty() ? "" : c.vars.begin()->first);
  }
}

struct LineCase {
  std::string name, value, attributes;
  bool https;
  std::string line;  // or, refused, the outcome's status as a word
};

class AppendCookieLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(AppendCookieLineTest, WritesTheLineOrRefusesIt) {
  const LineCase& c = GetParam();
  Buffer out;
  // Text already in the buffer shows that success only appends and that a refusal leaves nothing
  // half written.
  out.Append("kept");
  CookieOutcome outcome = AppendCookieLine({c.name, c.value, c.attributes}, c.https, Utc(2001, 1, 31, 10), out);
  // Indexed by the outcome's status, so the words must keep the order of its values, and a new
  // status needs a word here.
  const char* words[] = {"ok", "bad name", "bad attribute", "bad expiry", "no memory"};
  if (outcome.status == CookieOutcome::kOk) {
    EXPECT_EQ(std::string(out.view()), "kept" + c.line);
  } else {
    EXPECT_EQ(words[outcome.status], c.line);
    EXPECT_EQ(std::string(out.view()), "kept");
  }
}

// The tail of a line over plain http with no attributes given. Secure goes between Path and
// HttpOnly, so the cases that have it spell out the whole line.
const std::string kDefaults = "; Path=/; HttpOnly; SameSite=Lax";

// Attribute names match in any case, and a repeated attribute takes its last value. An empty Path
// or SameSite drops the default, and SameSite=None brings Secure with it. Of Expires and Max-Age
// the later one decides: Expires writes both forms, Max-Age only its own. From 10:00:00, "2 hours
// 30 minutes" gives Max-Age=9000 and 12:30:00. A number without a unit is a bad expiry.
INSTANTIATE_TEST_SUITE_P(
    Attributes, AppendCookieLineTest,
    ::testing::Values(
        LineCase{"id", "42", "", false, "Set-Cookie: id=42" + kDefaults},
        LineCase{"id", "", "", false, "Set-Cookie: id=" + kDefaults},
        LineCase{"id", "42", "", true, "Set-Cookie: id=42; Path=/; Secure; HttpOnly; SameSite=Lax"},
        LineCase{"id", "42", "Secure", false, "Set-Cookie: id=42; Path=/; Secure; HttpOnly; SameSite=Lax"},
        LineCase{"id", "42", "secure=yes", false, "Set-Cookie: id=42; Path=/; Secure; HttpOnly; SameSite=Lax"},
        LineCase{"id", "42", "Secure=No", true, "Set-Cookie: id=42" + kDefaults},
        LineCase{"id", "42", "HttpOnly=no", false, "Set-Cookie: id=42; Path=/; SameSite=Lax"},
        LineCase{"id", "42", " Path = /app ; SameSite=Strict ", false,
                 "Set-Cookie: id=42; Path=/app; HttpOnly; SameSite=Strict"},
        LineCase{"id", "42", "Path=;SameSite=", false, "Set-Cookie: id=42; HttpOnly"},
        LineCase{"id", "42", "SameSite=None", false, "Set-Cookie: id=42; Path=/; Secure; HttpOnly; SameSite=None"},
        LineCase{"id", "42", "Expires=2 hours 30 minutes", false,
                 "Set-Cookie: id=42; Path=/; Max-Age=9000; Expires=Wed, 31 Jan 2001 12:30:00 GMT; HttpOnly; SameSite=Lax"},
        LineCase{"id", "", "expires=NOW", false,
                 "Set-Cookie: id=; Path=/; Max-Age=0; Expires=Wed, 31 Jan 2001 10:00:00 GMT; HttpOnly; SameSite=Lax"},
        LineCase{"id", "", "max-age=NOW", false, "Set-Cookie: id=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"},
        LineCase{"id", "1", "Max-Age=1 hour", false, "Set-Cookie: id=1; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax"},
        LineCase{"id", "1", "Expires=1 year; Max-Age=1 day", false,
                 "Set-Cookie: id=1; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax"},
        LineCase{"id", "1", "Max-Age=1 year; Expires=1 day", false,
                 "Set-Cookie: id=1; Path=/; Max-Age=86400; Expires=Thu, 01 Feb 2001 10:00:00 GMT; HttpOnly; SameSite=Lax"},
        LineCase{"id", "1", "Domain=example.org;; Partitioned; Priority=High", false,
                 "Set-Cookie: id=1; Path=/; Domain=example.org; Partitioned; Priority=High; HttpOnly; SameSite=Lax"},
        LineCase{"__Host-s", "v", "", false, "Set-Cookie: __Host-s=v" + kDefaults},
        LineCase{"a b", "v", "", false, "bad name"},
        LineCase{"", "v", "", false, "bad name"},
        LineCase{"a;b", "v", "", false, "bad name"},
        LineCase{"a\xC3\xA9", "v", "", false, "bad name"},
        LineCase{"a", "v", "Path=/\n", false, "bad attribute"},
        LineCase{"a", "v", "Path=/\x7f", false, "bad attribute"},
        LineCase{"a", "v", "X-Y Z=1", false, "bad attribute"},
        LineCase{"a", "v", "=1", false, "bad attribute"},
        // A value from the request cannot add an attribute, a header line
        // or a second cookie: every separator and line end is encoded.
        LineCase{"id", "x; Domain=evil.example\r\nSet-Cookie: admin=1", "", false,
                 "Set-Cookie: id=x%3B%20Domain=evil.example%0D%0ASet-Cookie:%20admin=1" + kDefaults},
        LineCase{"id", "v", "Path=/a; Path=/b; SameSite=Strict; SameSite=Lax", false,
                 "Set-Cookie: id=v; Path=/b; HttpOnly; SameSite=Lax"},
        LineCase{"a", "v", "Domain=x\r\nSet-Cookie: b=1", false, "bad attribute"},
        LineCase{"a=b", "v", "", false, "bad name"},
        LineCase{"a\r\nX-Y", "v", "", false, "bad name"},
        LineCase{"a", "v", "Max-Age=5", false, "bad expiry"},
        LineCase{"a", "v", "Expires=", false,
                 "Set-Cookie: a=v; Path=/; Max-Age=0; Expires=Wed, 31 Jan 2001 10:00:00 GMT; HttpOnly; SameSite=Lax"}));

// A value a hundred times a usual cookie's, every byte one to encode: the
// line holds it whole, three characters a byte, and nothing else of it.
TEST(AppendCookieLine, AValueOfAnySizeIsEncodedWhole) {
  const std::string value(409600, '\n');
  Buffer out;
  // Stops the test on failure, since the substr below would throw on a line shorter than its
  // start.
  ASSERT_EQ(AppendCookieLine({"big", value, ""}, false, Utc(2001, 1, 31, 10), out).status, CookieOutcome::kOk);
  std::string line(out.view());
  EXPECT_EQ(line.size(), std::string("Set-Cookie: big=").size() + 3 * value.size() + kDefaults.size());
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // 16 is the length of "Set-Cookie: big="; the 1228800 characters after it are the encoded value,
  // without the default attributes.
  EXPECT_EQ(PercentDecode(line.substr(16, 3 * value.size())), value);
}

}  // namespace
}  // namespace voq::headers
