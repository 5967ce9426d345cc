#include <gtest/gtest.h>

#include <string>

#include "frame/voqserv.h"

namespace voq {
namespace {

// Every byte value, one by one and all in one run: only a to z change.
TEST(UpperInPlace, ChangesOnlyTheLettersAToZ) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string upper = all;
  UpperInPlace(upper.data(), upper.size());
  for (int c = 0; c < 256; ++c) {
    char expected = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c);
    EXPECT_EQ(upper[c], expected) << c;
    EXPECT_EQ(UpperAscii(static_cast<char>(c)), expected) << c;
  }
  std::string name = "voq_out.1 Caf\xc3\xa9 z{`@";
  UpperInPlace(name.data(), name.size());
  EXPECT_EQ(name, "VOQ_OUT.1 CAF\xc3\xa9 Z{`@");
}

}  // namespace
}  // namespace voq
