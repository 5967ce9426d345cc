#include "output/fetch_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "output/substitute.h"
#include "platform/memory.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fault_sweep.h"

namespace voq::output {
namespace {

using testing::FakePool;
using testing::Failing;
using testing::FaultRun;
using testing::SweepAllocations;

// What a fetch through the cache gives, the way substitution reads it.
std::string Fetched(FetchCache& cache, const std::string& name) {
  FetchedValue value;
  unsigned long rc = cache.Fetch(name, &value);
  std::string text = rc == 0 ? std::string(value.data, value.size) : "<rc " + std::to_string(rc) + ">";
  cache.Release(&value);
  return text;
}

TEST(FetchCache, AValueIsFetchedOnceAndGivenEveryTime) {
  FakePool pool;
  pool.Set("TITLE", "Hello");
  pool.Set("EMPTY", "");
  FetchCache cache(pool);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Fetched(cache, "TITLE"), "Hello");
    EXPECT_EQ(Fetched(cache, "EMPTY"), "");
  }
  EXPECT_EQ(pool.fetches, 2);
  EXPECT_EQ(pool.outstanding, 0);
}

TEST(FetchCache, AVariableThatIsNotSetIsAskedForOnce) {
  FakePool pool;
  FetchCache cache(pool);
  EXPECT_EQ(Fetched(cache, "NOPE"), "<rc 1>");
  EXPECT_EQ(Fetched(cache, "NOPE"), "<rc 1>");
  EXPECT_EQ(pool.fetches, 1);
}

// A refused name and a failure for want of memory might turn out otherwise
// next time, so they are asked for again.
TEST(FetchCache, RefusalsAreAskedForAgain) {
  FakePool pool;
  pool.Set("V", "1");
  FetchCache cache(pool);
  EXPECT_EQ(Fetched(cache, "A B"), "<rc 8>");
  EXPECT_EQ(Fetched(cache, "A B"), "<rc 8>");
  pool.fail_fetch = true;
  EXPECT_EQ(Fetched(cache, "V"), "<rc 16>");
  pool.fail_fetch = false;
  EXPECT_EQ(Fetched(cache, "V"), "1");
  EXPECT_EQ(Fetched(cache, "V"), "1");
  EXPECT_EQ(pool.fetches, 4);
}

TEST(FetchCache, AVeryLongValueIsFetchedEachTimeAndReleased) {
  FakePool pool;
  const std::string big(FetchCache::kLongestKept + 1, 'b');
  pool.Set("BIG", big);
  pool.Set("JUST", std::string(FetchCache::kLongestKept, 'j'));
  FetchCache cache(pool);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Fetched(cache, "BIG"), big);
    EXPECT_EQ(Fetched(cache, "JUST").size(), FetchCache::kLongestKept);
  }
  EXPECT_EQ(pool.fetches, 4);
  EXPECT_EQ(pool.outstanding, 0);
}

// Past the names it can keep, every further name is simply fetched each
// time; all values stay right.
TEST(FetchCache, MoreNamesThanItKeepsAreFetchedEachTime) {
  FakePool pool;
  const int names = static_cast<int>(FetchCache::kMostKept) + 50;
  for (int i = 0; i < names; ++i) pool.Set("V." + std::to_string(i), std::to_string(i * 7));
  FetchCache cache(pool);
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < names; ++i) EXPECT_EQ(Fetched(cache, "V." + std::to_string(i)), std::to_string(i * 7));
  EXPECT_EQ(pool.fetches, names + 50);
}

// Names that differ in one character, or only in length, are different
// variables.
TEST(FetchCache, NamesAreComparedWhole) {
  FakePool pool;
  pool.Set("AB", "1");
  pool.Set("ABC", "2");
  pool.Set("AC", "3");
  FetchCache cache(pool);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Fetched(cache, "AB"), "1");
    EXPECT_EQ(Fetched(cache, "ABC"), "2");
    EXPECT_EQ(Fetched(cache, "AC"), "3");
    EXPECT_EQ(Fetched(cache, "A"), "<rc 1>");
  }
  EXPECT_EQ(pool.fetches, 4);
}

// Any allocation may fail: the fetches still give the right values, and
// nothing stays held once the cache is gone.
TEST(FetchCache, RunningOutOfMemoryOnlyCostsFetches) {
  FakePool pool;
  pool.Set("A", "alpha");
  pool.Set("B", "beta");
  const std::vector<std::string> names = {"A", "B", "A", "NOPE", "B", "NOPE", "A"};
  const std::vector<std::string> expected = {"alpha", "beta", "alpha", "<rc 1>", "beta", "<rc 1>", "alpha"};
  std::vector<std::string> got;
  SweepAllocations<FetchCache>(
      [&](FetchCache& cache) {
        got.clear();
        for (const std::string& name : names) got.push_back(Fetched(cache, name));
      },
      [&](FetchCache&, const FaultRun&) { EXPECT_EQ(got, expected); }, Failing::kOnceAndFromThenOn, pool);
}

// Pages of random lines come out the same through the cache as straight
// from the pool, line after line with one buffer.
TEST(FetchCache, SubstitutionThroughItGivesTheSameLines) {
  FakePool pool;
  pool.Set("A", "1");
  pool.Set("B", "<&a>");
  pool.Set("C", std::string("x\0y", 3));
  pool.Set("LONG", std::string(300, 'l'));
  const char* pieces[] = {"<&a>", "<&b>", "<&c>", "<&long>", "<&nope>", "<&A B>", "<&", ">", "<", "&", "text", " "};
  std::mt19937 random(7);
  FetchCache cache(pool);
  Buffer direct, cached;
  for (int line = 0; line < 2000; ++line) {
    std::string text;
    for (int n = random() % 12; n > 0; --n) text += pieces[random() % (sizeof pieces / sizeof *pieces)];
    ASSERT_TRUE(SubstituteVariables(pool, text, direct));
    ASSERT_TRUE(SubstituteVariables(cache, text, cached));
    ASSERT_EQ(std::string(cached.view()), std::string(direct.view())) << text;
  }
  EXPECT_EQ(pool.outstanding, 0);
}

}  // namespace
}  // namespace voq::output
