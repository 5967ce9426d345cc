/*
 * Checks NameGroups, which links each record to the next one of the same name. Build reads an
 * array of FormItem records, and Next then gives the index of the following namesake, or -1 after
 * the last. The tests compare those links with expected ones, first for small lists, then for 5000
 * records, and finally make an allocation fail.
 */
#include "input/name_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory.h"

namespace voq::input {
namespace {

// The links NameGroups gives `names`, each name a record of its own.
std::vector<int> Links(std::vector<std::string> names) {
  std::vector<FormItem> items(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // The record holds a pointer into `names`, not a copy, so `names` must stay alive and
    // unchanged until the last Next.
    items[i].name = names[i].data();
    items[i].nameLength = static_cast<uint32_t>(names[i].size());
  }
  NameGroups groups;
  EXPECT_TRUE(groups.Build(items.data(), static_cast<int>(items.size())));
  std::vector<int> links;
  for (size_t i = 0; i < names.size(); ++i) links.push_back(groups.Next(static_cast<int>(i)));
  return links;
}

TEST(NameGroups, LinksEachRecordToTheNextOfItsName) {
  struct {
    std::vector<std::string> names;
    std::vector<int> links;
  } cases[] = {
      {{}, {}},
      {{"A"}, {-1}},
      {{"A", "B", "A", "", "B", "", "A"}, {2, 4, 6, 5, -1, -1, -1}},
      {{"Q01", "Q02", "Q01", "Q0", "Q1"}, {2, -1, -1, -1, -1}},  // one length, or one prefix, is no match
      {{std::string("A\0B", 3), std::string("A\0C", 3), std::string("A\0B", 3)}, {2, -1, -1}},
  };
  for (const auto& c : cases) EXPECT_EQ(Links(c.names), c.links) << ::testing::PrintToString(c.names);
}

TEST(NameGroups, ManyNamesAreLinkedAsTheirOrderSays) {
  // Past the records held inside, through the allocated table: 5000 records
  // of 1000 names, each name every 1000th record.
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("N" + std::to_string(i % 1000));
  std::vector<int> links = Links(names);
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(links[i], i + 1000 < 5000 ? i + 1000 : -1) << i;
}

TEST(NameGroups, ExhaustedMemoryIsReportedAndLeavesNothingAllocated) {
  std::vector<std::string> names(300, "X");
  std::vector<FormItem> items(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    items[i].name = names[i].data();
    items[i].nameLength = 1;
  }
  long before = allocation_faults().outstanding;
  {
    NameGroups groups;
    // Arm(1) makes the first allocation fail. The 300 records need one, so Build returns false;
    // the 128 records below need none, so the same setting leaves Build unharmed and record 0
    // still links to record 1.
    allocation_faults().Arm(1);
    EXPECT_FALSE(groups.Build(items.data(), static_cast<int>(items.size())));
    allocation_faults().Disarm();
  }
  EXPECT_EQ(allocation_faults().outstanding, before);
  {
    NameGroups small;
    allocation_faults().Arm(1);
    EXPECT_TRUE(small.Build(items.data(), 128)) << "a usual form needs no allocation";
    allocation_faults().Disarm();
    EXPECT_EQ(small.Next(0), 1);
  }
}

}  // namespace
}  // namespace voq::input
