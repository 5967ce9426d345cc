/*
 * Runs DecodeCookies over literal Cookie headers and compares the records it yields with the
 * expected names and values. Decode does the round trip for the first test: it copies the header
 * into a writable buffer, decodes it, checks the records, turns them into strings and releases
 * them. The second test calls the decoder directly, because it has to see the failing return and
 * the untouched out-parameter.
 */
#include "input/cookies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory.h"

namespace voq::input {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Decode(const std::string& header) {
  std::vector<char> buffer(header.begin(), header.end());
  buffer.resize(buffer.size() + 2, '\0');
  FormItem* items = nullptr;
  int count = DecodeCookies(buffer.data(), &items);
  EXPECT_GE(count, 0);
  Pairs pairs;
  for (int i = 0; i < count; ++i) {
    // A pair without "=" and one with an empty quoted value both come as a null pointer with
    // length 0, so `z` and `e=""` both compare as the empty string.
    EXPECT_EQ(items[i].value == nullptr, items[i].valueLength == 0);
    pairs.emplace_back(std::string(items[i].name, items[i].nameLength),
                       items[i].value ? std::string(items[i].value, items[i].valueLength) : "");
  }
  EXPECT_LE(static_cast<size_t>(count), std::count(header.c_str(), header.c_str() + std::strlen(header.c_str()), ';') + size_t{1})
      << "at most one record per pair";
  ReleaseFormItems(items, count);
  return pairs;
}

TEST(DecodeCookies, SplitsPairsAsBrowsersSendThem) {
  struct {
    std::string header;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {" ; ;; ", {}},
      {"session=abc123", {{"SESSION", "abc123"}}},
      {"a=1; b=2;c=3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"  a = 1 ;\tb=\t2\t", {{"A", "1"}, {"B", "2"}}},
      {"q=\"quoted value\"; e=\"\"; one=\"", {{"Q", "quoted value"}, {"E", ""}, {"ONE", "\""}}},
      {"x=a=b; y=%41+; z", {{"X", "a=b"}, {"Y", "%41+"}, {"Z", ""}}},
      {"=v; Mixed_Case=1", {{"", "v"}, {"MIXED_CASE", "1"}}},
      {"a=1; a=2", {{"A", "1"}, {"A", "2"}}},
  };
  for (const auto& c : cases) {
    long before = allocation_faults().outstanding;
    EXPECT_EQ(Decode(c.header), c.pairs) << c.header;
    EXPECT_EQ(allocation_faults().outstanding, before);
  }
}

TEST(DecodeCookies, ExhaustedMemoryLeavesNothingAllocated) {
  // Fails the first allocation, then the second, and so on until a run completes. This header
  // needs three, so the fourth run is the first to return a count; `b` has no value and takes
  // none.
  for (long nth = 1;; ++nth) {
    std::string header = "a=1; b; c=3";
    std::vector<char> buffer(header.begin(), header.end());
    buffer.resize(buffer.size() + 2, '\0');
    long before = allocation_faults().outstanding;
    FormItem sentinel{};
    FormItem* items = &sentinel;
    allocation_faults().Arm(nth);
    int count = DecodeCookies(buffer.data(), &items);
    allocation_faults().Disarm();
    if (count >= 0) {
      EXPECT_EQ(nth, 4) << "the array and two values";
      ReleaseFormItems(items, count);
      break;
    }
    EXPECT_EQ(items, &sentinel);
    EXPECT_EQ(allocation_faults().outstanding, before);
  }
}

}  // namespace
}  // namespace voq::input
