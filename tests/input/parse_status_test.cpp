// VOQ_HTTP, the status that answers a VOQParse call, and -U, the refusal of
// what is not well-formed UTF-8.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "frame/messages.h"
#include "input/functions.h"
#include "input/http_status.h"
#include "tests/fakes/fake_host.h"

namespace voq::input {
namespace {

using testing::Harness;
using Arg = Harness::Arg;

// Every message VOQParse can end with, and a few it cannot, by its status.
TEST(HttpStatusOf, AnswersEachMessage) {
  const std::map<int, int> expected = {
      {0, 200},  {6, 0},    {7, 500},  {8, 500},  {9, 500},  {19, 500}, {20, 411}, {21, 413},
      {28, 500}, {39, 500}, {40, 500}, {41, 500}, {50, 400}, {51, 200}, {52, 413}, {53, 500},
      {55, 413}, {56, 413}, {57, 200}, {60, 400}, {44, 500}, {99, 500}, {-1, 500}};
  for (const auto& [message, status] : expected) EXPECT_EQ(HttpStatusOf(message), status) << message;
  static_assert(HttpStatusOf(kMsgNotUtf8) == 400, "usable in constant expressions");
}

struct Request : Harness {
  Request(const char* method, const char* query, const char* length = nullptr, std::string body = "") {
    if (method != nullptr) env.vars["REQUEST_METHOD"] = method;
    if (query != nullptr) env.vars["QUERY_STRING"] = query;
    if (length != nullptr) env.vars["CONTENT_LENGTH"] = length;
    in.data = std::move(body);
  }
};

struct StatusCase {
  const char* what;
  const char* method;
  const char* query;
  const char* length;
  std::string body;
  Arg options;
  const char* content_type;
  std::string result;
  std::string http;
  std::string msgi;  // empty: none set
};

TEST(VoqParse, SetsVoqHttpToTheStatusThatAnswersTheCall) {
  const std::string boundary = "multipart/form-data; boundary=b";
  const StatusCase cases[] = {
      {"a GET", "GET", "a=1", nullptr, "", std::nullopt, nullptr, "0", "200", ""},
      {"a POST", "POST", nullptr, "3", "a=1", std::nullopt, nullptr, "0", "200", ""},
      {"cookies left out: a warning", "GET", "a=1", nullptr, "", "-C", nullptr, "4", "200", "VOQPAR057W"},
      {"an unknown option", "GET", "a=1", nullptr, "", "-Z", nullptr, "8", "500", "VOQPAR019E"},
      {"no REQUEST_METHOD", nullptr, "a=1", nullptr, "", std::nullopt, nullptr, "12", "500", "VOQPAR008S"},
      {"a GET without QUERY_STRING", "GET", nullptr, nullptr, "", std::nullopt, nullptr, "12", "500", "VOQPAR007S"},
      {"a POST without CONTENT_LENGTH", "POST", nullptr, nullptr, "a=1", std::nullopt, nullptr, "8", "411",
       "VOQQME020E"},
      {"a body too long", "POST", nullptr, "5000", std::string(5000, 'x'), std::nullopt, nullptr, "8", "413",
       "VOQUTI021E"},
      {"a negative CONTENT_LENGTH", "POST", nullptr, "-1", "a=1", std::nullopt, nullptr, "8", "413", "VOQUTI021E"},
      {"a query string too long", "GET", nullptr, nullptr, "", std::nullopt, nullptr, "8", "413", "VOQUTI021E"},
      {"too many elements", "GET", "a&a&a&a", nullptr, "", std::nullopt, nullptr, "8", "413", "VOQPAR055E"},
      {"a malformed multipart body", "POST", nullptr, "5", "xxxxx", std::nullopt, "multipart/form-data; boundary=b",
       "8", "400", "VOQPAR050E"},
      {"a multipart body with no boundary", "POST", nullptr, "5", "xxxxx", std::nullopt, "multipart/form-data", "8",
       "400", "VOQPAR050E"},
      {"not UTF-8 under -U", "GET", "a=%FF", nullptr, "", "-U", nullptr, "8", "400", "VOQPAR060E"},
      {"the same without -U", "GET", "a=%FF", nullptr, "", "-F", nullptr, "0", "200", ""},
  };
  for (const StatusCase& c : cases) {
    Request h(c.method, c.query, c.length, c.body);
    std::string long_query(5000, 'a');
    if (std::string(c.what) == "a query string too long") h.env.vars["QUERY_STRING"] = long_query;
    if (std::string(c.what) == "cookies left out: a warning") h.env.vars["HTTP_COOKIE"] = std::string(20000, 'c');
    if (c.content_type != nullptr) h.env.vars["CONTENT_TYPE"] = c.content_type;
    SiteConfig site;
    site.max_fields = 3;
    std::vector<Arg> args;
    if (c.options) args.push_back(c.options);
    EXPECT_EQ(h.Run([&](Call& call) { VoqParse(call, site); }, args), c.result) << c.what;
    EXPECT_EQ(h.pool.Get("VOQ_HTTP"), c.http) << c.what;
    EXPECT_EQ(h.pool.Get("VOQ_MSGI").value_or(""), c.msgi) << c.what;
  }
}

// A second call sets no VOQ_HTTP of its own, and a status costs no
// interpreter call: the marker's call carries 200, a refusal's message
// variables carry its status.
TEST(VoqParse, VoqHttpGoesWithTheMarkerOrTheMessage) {
  Request h("GET", "a=1");
  auto parse = [](Call& call) { VoqParse(call, SiteConfig()); };
  h.Run(parse, {"-F"});
  ASSERT_EQ(h.pool.sends.size(), 2u) << "the marker and status, then the form";
  EXPECT_EQ(h.pool.sends[0].size(), 2u);
  h.pool.Set("VOQ_HTTP", "413");
  EXPECT_EQ(h.Run(parse), "4");
  EXPECT_EQ(h.pool.Get("VOQ_MSGI"), "VOQPAR006W");
  EXPECT_EQ(h.pool.Get("VOQ_HTTP"), "413") << "left as the first call set it";

  Request refused("POST", nullptr, nullptr, "a=1");
  size_t before = refused.pool.sends.size();
  refused.Run(parse);
  EXPECT_EQ(refused.pool.sends.size() - before, 2u) << "the marker's call and the message's";
  EXPECT_EQ(refused.pool.Get("VOQ_HTTP"), "411");
}

// -U: a name or value that is not well-formed UTF-8 refuses the request with
// nothing set but the marker, VOQ_HTTP and the message; names are checked as
// sent, values as decoded.
TEST(VoqParse, OptionUTakesOnlyWellFormedUtf8) {
  struct {
    const char* query;
    const char* cookie;  // null: no header
    const char* where;   // message 60's insert; null: accepted
  } cases[] = {
      {"name=Ren%C3%A9e&city=K%C3%B8benhavn", nullptr, nullptr},
      {"name=%F0%9F%98%80+%E2%82%AC", nullptr, nullptr},
      {"%FF=1", nullptr, nullptr},                    // a name's %FF is three ASCII bytes
      {"caf\xc3\xa9=1", nullptr, nullptr},            // a name of well-formed bytes
      {"a=%00", nullptr, nullptr},
      {"a=1", "sid=%FF; theme=dark", nullptr},        // cookie values are not decoded
      {"name=%FF%FE%C3%28", nullptr, "field NAME"},
      {"a=1&b=%C0%80", nullptr, "field B"},           // overlong
      {"a=%E0%80%80", nullptr, "field A"},
      {"a=%ED%A0%80", nullptr, "field A"},            // a surrogate
      {"a=%F4%90%80%80", nullptr, "field A"},         // above U+10FFFF
      {"a=%E2%82", nullptr, "field A"},               // truncated
      {"a=1&\xff=2", nullptr, "the name of field 2"},
      {"a=1", "ok=1; sid=\xc3", "cookie SID"},
      {"a=1", "\xe2\x82=1", "the name of cookie 1"},
      {"a=%FF", "sid=\xc3", "field A"},                // the form is checked first
  };
  for (const auto& c : cases) {
    Request h("GET", c.query);
    if (c.cookie != nullptr) h.env.vars["HTTP_COOKIE"] = c.cookie;
    std::string result = h.Run([](Call& call) { VoqParse(call, SiteConfig()); }, {"-U -C -F -K"});
    if (c.where == nullptr) {
      EXPECT_EQ(result, "0") << c.query;
      EXPECT_EQ(h.pool.Get("VOQ_HTTP"), "200");
      EXPECT_TRUE(h.pool.Has("VOQ.1")) << c.query;
      EXPECT_TRUE(h.pool.Has("VOQ_COOKIE.0")) << c.query;
      continue;
    }
    EXPECT_EQ(result, "8") << c.query;
    EXPECT_EQ(h.pool.Get("VOQ_MSGI"), "VOQPAR060E") << c.query;
    EXPECT_EQ(h.Mtxt(), std::string("The form data is not well-formed UTF-8: ") + c.where + ".") << c.query;
    EXPECT_EQ(h.pool.Get("VOQ_HTTP"), "400");
    EXPECT_EQ(h.pool.vars.size(), 5u) << c.query << ": the marker, VOQ_HTTP and the message alone";
  }
}

// -U with -I: the environment changes only for a request that passes.
TEST(VoqParse, OptionUPublishesOnlyWhatPasses) {
  for (const char* body : {"a=%C3%A9", "a=%C3"}) {
    Request h("POST", nullptr, "8", body);
    std::string result = h.Run([](Call& call) { VoqParse(call, SiteConfig()); }, {"-U -I"});
    bool passes = std::string(body) == "a=%C3%A9";
    EXPECT_EQ(result, passes ? "0" : "8") << body;
    EXPECT_EQ(h.env.vars["REQUEST_METHOD"], passes ? "GET" : "POST") << body;
    EXPECT_EQ(h.env.vars.count("QUERY_CONTENTS"), passes ? 1u : 0u) << body;
    if (passes) {
      EXPECT_EQ(h.env.vars["QUERY_CONTENTS"], body) << "undecoded";
    }
  }
}

// -U with -R: VOQ_BODY, the body as sent whatever it holds, is set only
// with a query string that passes.
TEST(VoqParse, OptionUSetsTheRawBodyOnlyWithAFormThatPasses) {
  for (const char* query : {"id=%C3%A9", "id=%C3"}) {
    Request h("POST", query, "9", "{\"a\":\"\xff\"}");
    std::string result = h.Run([](Call& call) { VoqParse(call, SiteConfig()); }, {"-U -R -F"});
    bool passes = std::string(query) == "id=%C3%A9";
    EXPECT_EQ(result, passes ? "0" : "8") << query;
    EXPECT_EQ(h.pool.Get("VOQ_BODY"), passes ? std::optional<std::string>("{\"a\":\"\xff\"}") : std::nullopt);
    EXPECT_EQ(h.in.pos, h.in.data.size()) << "the body is read either way";
  }
}

}  // namespace
}  // namespace voq::input
