#include <gtest/gtest.h>

#include "input/functions.h"
#include "tests/fakes/fake_host.h"

namespace voq::input {
namespace {

using testing::Harness;

struct FieldCase {
  std::vector<Harness::Arg> args;
  std::string result;
};

// The program's variables NAME, SEEN and ID hold values that a compound
// tail would substitute (NAME = '' made VOQ.NAME read VOQ.); VOQField reads
// the fields by their literal names all the same.
TEST(VoqField, ReadsTheFieldByItsLiteralName) {
  Harness h;
  h.pool.Set("NAME", "");
  h.pool.Set("SEEN", "0");
  h.pool.Set("ID", "NAME");
  h.pool.Set("VOQ.", "the stem's own");
  h.pool.Set("VOQ.NAME", "Ann");
  h.pool.Set("VOQ_COOKIE.SEEN", "3");
  h.pool.Set("VOQ_COOKIE.0", "1");
  h.pool.Set("VOQ_QUERY.ID", "7");
  h.pool.Set("FORM.X", "x");
  // clang-format off
  const FieldCase cases[] = {
    {{"name"}, "Ann"},
    {{"Name", "nobody"}, "Ann"},
    {{"nope"}, ""},
    {{"nope", "fallback"}, "fallback"},
    {{"seen", "", "VOQ_COOKIE."}, "3"},
    {{"seen", "", "voq_cookie"}, "3"},
    {{"id", "none", "VOQ_QUERY"}, "7"},
    {{"x", "", "form"}, "x"},
    {{"x", "d", "="}, "d"},
    {{"", "empty name"}, "empty name"},
  };
  // clang-format on
  for (const FieldCase& c : cases) EXPECT_EQ(h.Run(VoqField, c.args), c.result) << *c.args[0];
  EXPECT_EQ(h.pool.outstanding, 0);
}

TEST(VoqField, RefusesAWrongCall) {
  Harness h;
  EXPECT_EQ(h.Run(VoqField, {}), "8");
  EXPECT_EQ(h.Mtxt(), "VOQField requires 1 to 3 argument(s).");
  EXPECT_EQ(h.Run(VoqField, {"a", "b", "c", "d"}), "8");
  EXPECT_EQ(h.Run(VoqField, {"a", "b", "9bad"}), "8");
  EXPECT_EQ(h.Msgi(), "VOQVOQ041E");
}

TEST(VoqField, AValueOfAnyLengthIsReturnedWhole) {
  Harness h;
  h.pool.Set("VOQ.BIG", std::string(100000, 'v'));
  EXPECT_EQ(h.Run(VoqField, {"big"}), std::string(100000, 'v'));
}

}  // namespace
}  // namespace voq::input
