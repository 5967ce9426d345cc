#include "frame/store_address.h"

#include <gtest/gtest.h>

#include <string>

namespace voq {
namespace {

// Reasons are matched by a word or two only, so their wording may change around it. The password
// defaults to empty, which lets rows without one leave it out.
struct AddressCase {
  const char* text;
  bool valid;
  const char* shown;  // valid: the address as messages show it; else a word of the reason
  const char* password = "";
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class StoreAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StoreAddressTest, ReadsTheUrl) {
  const AddressCase& c = GetParam();
  StoreAddress address;
  std::string_view why;
  bool valid = ParseStoreAddress(c.text, &address, &why);
  // Must be an ASSERT: the branches below read shown in two different senses, and would compare
  // the wrong thing if the outcome were not the expected one.
  ASSERT_EQ(valid, c.valid) << why;
  if (valid) {
    char shown[kShownAddressCapacity];
    EXPECT_EQ(ShowStoreAddress(address, shown), c.shown);
    EXPECT_EQ(address.password, c.password);
  } else {
    EXPECT_NE(std::string(why).find(c.shown), std::string::npos) << why;
    // After a refusal the address still means the file, so a caller that carries on has a usable
    // store.
    EXPECT_TRUE(address.IsFile());
  }
  // A reason never repeats the text, which may hold a password.
  if (!valid) {
    EXPECT_EQ(std::string(why).find("secret"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, StoreAddressTest,
    ::testing::Values(
        AddressCase{"file", true, "file"},
        AddressCase{"redis://127.0.0.1", true, "redis://127.0.0.1:6379/0"},
        AddressCase{"redis://localhost:6380", true, "redis://localhost:6380/0"},
        AddressCase{"redis://db.example.net:6379/3", true, "redis://db.example.net:6379/3"},
        AddressCase{"redis://h/", true, "redis://h:6379/0"},
        AddressCase{"redis://:secret@10.0.0.5:7000/2", true, "redis://10.0.0.5:7000/2", "secret"},
        AddressCase{"redis://:p@ss/w@rd@h", true, "redis://h:6379/0", "p@ss/w@rd"},
        AddressCase{"redis://[::1]:6379/1", true, "redis://[::1]:6379/1"},
        AddressCase{"redis://[fe80::1]", true, "redis://[fe80::1]:6379/0"},
        AddressCase{"redis+unix:///run/redis/redis.sock", true, "redis+unix:///run/redis/redis.sock?db=0"},
        AddressCase{"redis+unix:///tmp/r.sock?db=9", true, "redis+unix:///tmp/r.sock?db=9"},
        AddressCase{"redis://h:9999/9999", true, "redis://h:9999/9999"},
        // Refused, each with the words of its reason.
        AddressCase{"", false, "neither"},
        AddressCase{"FILE", false, "neither"},
        AddressCase{"files", false, "neither"},
        AddressCase{"rediss://h", false, "neither"},
        AddressCase{"http://h", false, "neither"},
        AddressCase{"redis:/h", false, "neither"},
        AddressCase{"redis://", false, "host is missing"},
        AddressCase{"redis://:6379", false, "host is missing"},
        AddressCase{"redis://h:", false, "port"},
        AddressCase{"redis://h:0", false, "port"},
        AddressCase{"redis://h:65536", false, "port"},
        AddressCase{"redis://h:-1", false, "port"},
        AddressCase{"redis://h:12a", false, "port"},
        AddressCase{"redis://h:123456", false, "port"},
        AddressCase{"redis://h/x", false, "database"},
        AddressCase{"redis://h/10000", false, "database"},
        AddressCase{"redis://h/-1", false, "database"},
        AddressCase{"redis://h/1/2", false, "database"},
        AddressCase{"redis://user:secret@h", false, "only"},
        AddressCase{"redis://secret@h", false, "only"},
        AddressCase{"redis://:@h", false, "password after"},
        AddressCase{"redis://:sec ret@h", false, "blank"},
        AddressCase{"redis://ho st", false, "character"},
        AddressCase{"redis://h\r\n", false, "character"},
        AddressCase{"redis://h?db=1", false, "character"},
        AddressCase{"redis://[::1", false, "closing"},
        AddressCase{"redis://[zz]", false, "IPv6"},
        AddressCase{"redis://[::1]x", false, "followed"},
        AddressCase{"redis+unix://", false, "absolute"},
        AddressCase{"redis+unix://relative.sock", false, "absolute"},
        AddressCase{"redis+unix:///", false, "missing"},
        AddressCase{"redis+unix:///tmp/r.sock?db=", false, "db="},
        AddressCase{"redis+unix:///tmp/r.sock?db=x", false, "db="},
        AddressCase{"redis+unix:///tmp/r.sock?dbx=1", false, "db="},
        AddressCase{"redis+unix:///tmp/r.sock?db=1&x", false, "db="},
        AddressCase{"redis+unix:///tmp/a b", false, "blank"}));

// On Linux sun_path has 108 bytes, one of them for the closing zero, which leaves 107 for the
// path. One more "p" makes 108 and is refused, with the limit named in the reason.
TEST(StoreAddress, ASocketPathFitsSunPath) {
  std::string path = "redis+unix:///" + std::string(106, 'p');  // 107 bytes with its "/"
  StoreAddress address;
  std::string_view why;
  EXPECT_TRUE(ParseStoreAddress(path, &address, &why));
  EXPECT_FALSE(ParseStoreAddress(path + "p", &address, &why));
  EXPECT_NE(std::string(why).find("107"), std::string::npos);
}

TEST(StoreAddress, ShowingAVeryLongHostIsCutNotOverrun) {
  std::string url = "redis://" + std::string(253, 'h');
  StoreAddress address;
  std::string_view why;
  ASSERT_TRUE(ParseStoreAddress(url, &address, &why));
  char shown[kShownAddressCapacity];
  std::string_view text = ShowStoreAddress(address, shown);
  EXPECT_LE(text.size(), kShownAddressCapacity);
  EXPECT_EQ(text.substr(0, 8), "redis://");
}

// The length may be 1 to 200 bytes, and bytes outside printable ASCII are refused, so an accented
// letter fails too. The last row gives its length because the literal alone would end at the zero
// byte and test just "a".
TEST(SiteName, PrintableWithoutBlanksAndBraces) {
  struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"shop", true},          {"/var/lib/voqserv\\VOQ", true}, {"a.b-c_d:1", true},
      {std::string(200, 'x'), true}, {std::string(201, 'x'), false}, {"", false},
      {"a b", false},          {"a\tb", false},                 {"{a}", false},
      {"a}", false},           {"\x7f", false},                 {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSiteName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace voq
