// The result string's way into the interpreter: its 256-byte buffer, or a
// block the interpreter allocates when the text and its terminator do not fit.
#include "rexx/result.h"

#include <gtest/gtest.h>

#include <string>

namespace voq::rexx {
namespace {

// A stand-in for the interpreter's allocator: one block, or none.
struct FakeAllocator {
  static inline char block[1024];
  static inline bool fails = false;
  static inline unsigned long asked = 0;  // the size of the last request; 0: none

  static void* Allocate(unsigned long size) {
    asked = size;
    return fails || size > sizeof block ? nullptr : block;
  }
  static void Reset(bool fail) {
    fails = fail;
    asked = 0;
    std::fill(std::begin(block), std::end(block), '\xAB');
  }
};

struct Delivered {
  RXSTRING result;
  std::string text;
  bool allocated;
};

// Delivers `length` characters into a buffer of `capacity` bytes (0xAB-filled,
// as the interpreter's is not cleared), or into no buffer at all.
Delivered Deliver(size_t length, size_t capacity, bool allocation_fails, bool no_buffer = false) {
  static char buffer[512];
  std::fill(std::begin(buffer), std::end(buffer), '\xAB');
  FakeAllocator::Reset(allocation_fails);
  std::string text(length, 'x');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
  RXSTRING result{capacity, no_buffer ? nullptr : buffer};
  DeliverResult(text, &result, FakeAllocator::Allocate);
  Delivered d{result, "", result.strptr == FakeAllocator::block};
  if (result.strptr != nullptr) {
    d.text.assign(result.strptr, result.strlength);
    if (result.strlength > 0 || capacity > 0) {
      EXPECT_EQ(result.strptr[result.strlength], '\0');
    }
  }
  if (!d.allocated && !no_buffer) {
    EXPECT_EQ(buffer[capacity], '\xAB') << "written past the buffer";
  }
  EXPECT_EQ(d.text, text.substr(0, d.text.size())) << "not the text's beginning";
  return d;
}

TEST(ResultDelivery, FitsTheBufferWithItsTerminator) {
  Delivered d = Deliver(255, 256, false);
  EXPECT_FALSE(d.allocated);
  EXPECT_EQ(FakeAllocator::asked, 0u);
  EXPECT_EQ(d.text.size(), 255u);
}

TEST(ResultDelivery, LongerTextsGoWholeIntoAllocatedStorage) {
  for (size_t length : {256, 257}) {
    SCOPED_TRACE(length);
    Delivered d = Deliver(length, 256, false);
    EXPECT_TRUE(d.allocated);
    EXPECT_EQ(FakeAllocator::asked, length + 1);
    EXPECT_EQ(d.text.size(), length);
  }
}

TEST(ResultDelivery, WithoutStorageTheTextIsCutToTheBuffer) {
  for (size_t length : {256, 257}) {
    SCOPED_TRACE(length);
    Delivered d = Deliver(length, 256, true);
    EXPECT_FALSE(d.allocated);
    EXPECT_EQ(d.text.size(), 255u);
  }
}

TEST(ResultDelivery, AZeroLengthBuffer) {
  Delivered d = Deliver(1, 0, false);
  EXPECT_TRUE(d.allocated);
  EXPECT_EQ(d.text, "a");

  d = Deliver(0, 0, false);
  EXPECT_TRUE(d.allocated) << "even the empty string needs room for its terminator";

  d = Deliver(5, 0, true);
  EXPECT_FALSE(d.allocated);
  EXPECT_EQ(d.result.strlength, 0u);
  EXPECT_EQ(d.text, "");
}

TEST(ResultDelivery, NoBufferAtAll) {
  Delivered d = Deliver(3, 256, false, /*no_buffer=*/true);
  EXPECT_TRUE(d.allocated);
  EXPECT_EQ(d.text, "abc");

  d = Deliver(3, 256, true, /*no_buffer=*/true);
  EXPECT_EQ(d.result.strptr, nullptr);
}

}  // namespace
}  // namespace voq::rexx
