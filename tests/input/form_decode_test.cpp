/*
 * Checks DecodeFormData against fixed tables, against a second decoder written here, and under
 * failing allocations. The table tests and the random test go through Decode, which prepares the
 * buffer, checks the pointers, lengths and terminators of the records, copies them into Seen
 * values and releases them. Model builds the same Seen values from the input alone and takes its
 * percent rule from ByTwoDigits, which also serves to check PercentByte. The out-of-memory test
 * calls the decoder itself, since Decode expects at least one record.
 */
#include "input/form_decode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "tests/fakes/fault_sweep.h"

namespace voq::input {
namespace {

using namespace std::literals;
using testing::Failing;
using testing::FaultRun;
using testing::SweepAllocations;

// A record as the package's readers see it.
struct Seen {
  std::string name;
  std::string value;  // the value buffer read up to its zero byte; "<null>" when there is none
  // Compared apart from `value`, which stops at the first zero byte: "a=x%00y" gives the value "x"
  // but the length 3, and "a=%00" gives "" with length 1.
  int valueLength;
  bool operator==(const Seen& o) const {
    return name == o.name && value == o.value && valueLength == o.valueLength;
  }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << ::testing::PrintToString(s.name) << ", " << ::testing::PrintToString(s.value) << ", "
            << s.valueLength << "}";
}

// Decodes `input` in a buffer of exactly the size the contract asks for, and
// checks what every record must satisfy.
std::vector<Seen> Decode(const std::string& input, std::string* buffer_after = nullptr) {
  std::vector<char> buffer(input.begin(), input.end());
  buffer.push_back('\0');
  buffer.push_back('\0');  // the room for the appended "&"
  FormItem* items = nullptr;
  int count = DecodeFormData(buffer.data(), &items);
  EXPECT_GE(count, 1);
  std::vector<Seen> seen;
  for (int i = 0; i < count; ++i) {
    const FormItem& item = items[i];
    EXPECT_GE(item.name, buffer.data());
    // A name may end at most where the input ended, which is where the appended "&" goes. For "a"
    // the buffer has 3 bytes and the name ends at offset 1, that is 3 - 2.
    EXPECT_LE(item.name + item.nameLength, buffer.data() + buffer.size() - 2);
    char after = item.name[item.nameLength];
    EXPECT_TRUE(after == '=' || after == '&') << "a name is followed by its '=' or '&'";
    EXPECT_EQ(item.merged, 0);
    EXPECT_EQ(item.value == nullptr, item.valueLength == 0);
    if (item.value != nullptr) {
      EXPECT_EQ(item.value[item.valueLength], '\0');
    }
    seen.push_back({std::string(item.name, item.nameLength), item.value ? std::string(item.value) : "<null>",
                    static_cast<int>(item.valueLength)});
  }
  // The count is taken up to the first zero byte, as the decoder sees the text, so an input with a
  // zero byte inside is compared on its first piece only.
  EXPECT_EQ(static_cast<size_t>(count), CountFormElements(input.c_str(), std::strlen(input.c_str())))
      << "one record per element, nothing after the last";
  if (buffer_after != nullptr) *buffer_after = std::string(buffer.data(), buffer.size());
  ReleaseFormItems(items, count);
  return seen;
}

struct DecodeCase {
  std::string input;
  std::vector<Seen> records;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

class DecodeFormDataTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFormDataTest, YieldsTheRecords) {
  long before = allocation_faults().outstanding;
  EXPECT_EQ(Decode(GetParam().input), GetParam().records) << "input: " << GetParam().input;
  EXPECT_EQ(allocation_faults().outstanding, before);
}

const char* const kNone = "<null>";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Elements, DecodeFormDataTest, ::testing::Values(
  DecodeCase{"",                          {{"", kNone, 0}}},
  DecodeCase{"&&",                        {{"", kNone, 0}, {"", kNone, 0}, {"", kNone, 0}}},
  DecodeCase{"a=1&",                      {{"A", "1", 1}, {"", kNone, 0}}},
  DecodeCase{"a=b=c",                     {{"A", "b=c", 3}}},
  DecodeCase{"=x",                        {{"", "x", 1}}},
  DecodeCase{"a",                         {{"A", kNone, 0}}},
  DecodeCase{"a=",                        {{"A", kNone, 0}}},
  DecodeCase{"=",                         {{"", kNone, 0}}},
  DecodeCase{"first+name=J%41NE+DOE",     {{"FIRST+NAME", "JANE DOE", 8}}},
  DecodeCase{"aB%c1=v",                   {{"AB%C1", "v", 1}}},
  DecodeCase{"a=1&b&c=",                  {{"A", "1", 1}, {"B", kNone, 0}, {"C", kNone, 0}}},
  DecodeCase{"a=1&b=2&A=3",               {{"A", "1", 1}, {"B", "2", 1}, {"A", "3", 1}}},
  DecodeCase{"z\xe4\xdf{}=1",             {{"Z\xe4\xdf{}", "1", 1}}}
));

// A "%" that does not head two hexadecimal digits is kept as it is, and reading goes on with the
// very next character. So "%%41" keeps the first "%" and decodes "%41" to give "%A", "%+f" still
// turns its "+" into a blank, and in "%4&b=1" the "&" still ends the element.
INSTANTIATE_TEST_SUITE_P(Percent, DecodeFormDataTest, ::testing::Values(
  DecodeCase{"xy=%4g",                    {{"XY", "%4g", 3}}},
  DecodeCase{"xy=% 41",                   {{"XY", "% 41", 4}}},
  DecodeCase{"xy=%  41",                  {{"XY", "%  41", 5}}},
  DecodeCase{"a=%4",                      {{"A", "%4", 2}}},
  DecodeCase{"a=%4&b=1",                  {{"A", "%4", 2}, {"B", "1", 1}}},
  DecodeCase{"a=x%4&b=1",                 {{"A", "x%4", 3}, {"B", "1", 1}}},
  DecodeCase{"a=%&b=1",                   {{"A", "%", 1}, {"B", "1", 1}}},
  DecodeCase{"a=x%00y",                   {{"A", "x", 3}}},
  DecodeCase{"a=%00",                     {{"A", "", 1}}},
  DecodeCase{"a=%zz",                     {{"A", "%zz", 3}}},
  DecodeCase{"a=100%",                    {{"A", "100%", 4}}},
  DecodeCase{"a=%zzz",                    {{"A", "%zzz", 4}}},
  DecodeCase{"a=%%41",                    {{"A", "%A", 2}}},
  DecodeCase{"a=%%%41%",                  {{"A", "%%A%", 4}}},
  DecodeCase{"a=%41%42%43",               {{"A", "ABC", 3}}},
  DecodeCase{"a=%fF%Ff",                  {{"A", "\xff\xff", 2}}},
  DecodeCase{"a=%-1",                     {{"A", "%-1", 3}}},
  DecodeCase{"a=%+f",                     {{"A", "% f", 3}}},
  DecodeCase{"a=%0x41",                   {{"A", "%0x41", 5}}},
  DecodeCase{"a=%\t\n4f",                 {{"A", "%\t\n4f", 5}}},
  DecodeCase{"a=%4+",                     {{"A", "%4 ", 3}}},
  DecodeCase{"a=+%2B+",                   {{"A", " + ", 3}}},
  DecodeCase{"a=%3D%26",                  {{"A", "=&", 2}}},
  DecodeCase{"a=%41=%42",                 {{"A", "A=B", 3}}}
));
// clang-format on

TEST(DecodeFormData, LeavesUpperCasedNamesAndTheAppendedAmpersandInTheBuffer) {
  std::string after;
  Decode("ab=x%41y&cd", &after);
  // The value is decoded over its own text: "x%41y" fills offsets 3 to 7, "xAy" is written to 3 to
  // 5, and the old "1y" stays at 6 and 7. The last "&" is the appended one, at offset 11.
  EXPECT_EQ(after.substr(0, 12), "AB=xAy1y&CD&");
  EXPECT_EQ(after[12], '\0');
}

TEST(DecodeFormData, TheLongestInputHasAnElementPerAmpersand) {
  std::string input(kMaxFormData, '&');
  EXPECT_EQ(Decode(input).size(), kMaxFormData + 1);
  // Together with "n=" this is exactly kMaxFormData characters. No "%" here is followed by a
  // digit, so the value keeps its full length.
  std::string one = "n=" + std::string(kMaxFormData - 2, '%');
  std::vector<Seen> seen = Decode(one);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].valueLength, static_cast<int>(kMaxFormData - 2));
}

// The byte after a "%": exactly two hexadecimal digits, or none at all.
int ByTwoDigits(const char* text) {
  // The cast matters for bytes from 0x80 up: as a negative char they would be outside what
  // isxdigit accepts.
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // Both characters are tested before strtol runs, because strtol by itself would also take a sign
  // or a leading blank: "+f" would give 15.
  if (!hex(text[0]) || !hex(text[1])) return -1;
  return static_cast<int>(std::strtol(std::string(text, 2).c_str(), nullptr, 16));
}

TEST(PercentByte, TakesTwoHexadecimalDigitsAndNothingElseForEveryPairOfBytes) {
  int decoded = 0;
  for (int a = 1; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const char text[] = {static_cast<char>(a), static_cast<char>(b), '\0', '\0'};
      int byte = PercentByte(text);
      ASSERT_EQ(byte, ByTwoDigits(text)) << a << " " << b;
      if (byte >= 0) ++decoded;
    }
  // There are 22 hexadecimal digit characters, ten figures and six letters in two cases, so 484
  // pairs decode.
  EXPECT_EQ(decoded, 22 * 22);
  EXPECT_EQ(PercentByte(""), -1) << "a zero byte ends the read before the second character";
}

// A straightforward model of the rules.
std::vector<Seen> Model(const std::string& input) {
  std::vector<Seen> seen;
  size_t start = 0;
  // With "&" added, the last element ends like the others, so the find below cannot fail. "a=1&"
  // becomes "a=1&&" and gives two elements, the second one empty.
  std::string data = input.substr(0, input.find('\0')) + "&";
  while (start < data.size()) {
    size_t end = data.find('&', start);
    std::string element = data.substr(start, end - start);
    size_t eq = element.find('=');
    std::string name = element.substr(0, eq);
    for (char& ch : name)
      if (ch >= 'a' && ch <= 'z') ch -= 32;
    std::string decoded;
    if (eq != std::string::npos) {
      // The extra "&" stands for the delimiter that follows the value, so a "%" near the end has
      // something to look at: "%4" is tested as "4&" and stays literal. The loop stops before
      // copying it.
      std::string value = element.substr(eq + 1) + "&";
      for (size_t i = 0; i + 1 < value.size();) {
        if (value[i] == '+') {
          decoded += ' ', i += 1;
        } else if (value[i] == '%' && ByTwoDigits(value.c_str() + i + 1) >= 0) {
          decoded += static_cast<char>(ByTwoDigits(value.c_str() + i + 1));
          i += 3;
        } else {
          decoded += value[i], i += 1;
        }
      }
    }
    // The length counts all decoded bytes while the text is cut at the first zero byte, to match
    // how Decode fills a Seen.
    seen.push_back({name, decoded.empty() ? kNone : decoded.substr(0, decoded.find('\0')),
                    static_cast<int>(decoded.size())});
    start = end + 1;
  }
  return seen;
}

TEST(DecodeFormData, AgreesWithTheModelOnRandomHostileInput) {
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 random(20240611);
  const std::string alphabet("&&&===%%%%++aZ09fF \t\n-x\x01\x7f\x80\xff"sv);
  for (int round = 0; round < 20000; ++round) {
    // One round in a hundred has the greatest length; the others have 0 to 39 characters.
    size_t length = round % 100 == 0 ? kMaxFormData : random() % 40;
    std::string input;
    for (size_t i = 0; i < length; ++i) input += alphabet[random() % alphabet.size()];
    ASSERT_EQ(Decode(input), Model(input)) << ::testing::PrintToString(input);
  }
}

TEST(DecodeFormData, ExhaustedMemoryLeavesNothingAllocatedAndTheOutParameterAlone) {
  struct Decoding {
    explicit Decoding(const std::string& input) : buffer(input.begin(), input.end()) {
      buffer.resize(buffer.size() + 2, '\0');
    }
    std::vector<char> buffer;
    FormItem sentinel{};
    // Points at a member of the same object, so that an out-parameter left alone can be told from
    // one set to null. A copied Decoding would still point at the sentinel of the object it was
    // copied from.
    FormItem* items = &sentinel;
    int count = 0;
  };
  const std::string input = "a=1&b=2&c&d=%41%42&e=";
  SweepAllocations<Decoding>(
      [](Decoding& d) { d.count = DecodeFormData(d.buffer.data(), &d.items); },
      [](Decoding& d, const FaultRun& run) {
        if (d.count == -1) {
          EXPECT_TRUE(run.hit());
          EXPECT_EQ(d.items, &d.sentinel);
          return;
        }
        // The array and the three non-empty values: four allocations.
        EXPECT_EQ(run.nth(), 5);
        // Five elements, `c` and `e` among them although they have no value. That the first run
        // without a fault is also number five is a coincidence of this input.
        EXPECT_EQ(d.count, 5);
        ReleaseFormItems(d.items, d.count);
      },
      Failing::kOnceAndFromThenOn, input);
}

}  // namespace
}  // namespace voq::input
