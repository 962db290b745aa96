#include "app/logic/reply_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace quorvex {
namespace {

TEST(ReplyText, BoundedByTheField) {
  // The field sits in a larger record; bytes after it must never be read in.
  std::array<std::uint8_t, 48> record{};
  record.fill('X');
  std::uint8_t* field = record.data() + 8;
  std::memcpy(field, "3.3.2.241", 10);
  EXPECT_EQ(ReplyText(field, 32), "3.3.2.241");
  // Full 32 bytes, no terminator: exactly the 32 bytes.
  std::memset(field, '7', 32);
  EXPECT_EQ(ReplyText(field, 32), std::string(32, '7'));
  EXPECT_EQ(ReplyText(field, 0), "");
  EXPECT_EQ(ReplyText(nullptr, 32), "");
  field[0] = 0;
  EXPECT_EQ(ReplyText(field, 32), "");
}

}  // namespace
}  // namespace quorvex
