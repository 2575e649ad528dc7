/*
 * Checks that ByteBuffer keeps its bytes through growth, reservation and both kinds of move. It
 * also checks that requests too large to satisfy fail and leave the contents as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/byte_buffer.hpp"

namespace {

TEST(ByteBuffer, GrowsWithoutLosingWhatItHolds) {
  support::ByteBuffer buffer;
  EXPECT_TRUE(buffer.empty());
  EXPECT_TRUE(buffer.append("", 0));
  std::string expected;
  // Pieces of odd sizes, past several growths of the block.
  for (int i = 0; i < 2000; ++i) {
    // Piece sizes of 4099 to 4105 bytes, with letters cycling through the alphabet, make a lost or
    // shifted piece show up in the comparison.
    const std::string piece(4099 + i % 7, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(buffer.append(piece.data(), piece.size()));
    expected += piece;
  }
  EXPECT_EQ(buffer.size(), expected.size());
  EXPECT_TRUE(buffer.text() == expected);

  // Reserving keeps the contents too, and a smaller reservation changes nothing.
  ASSERT_TRUE(buffer.reserve(expected.size() * 3));
  ASSERT_TRUE(buffer.reserve(1));
  EXPECT_TRUE(buffer.text() == expected);

  support::ByteBuffer moved(std::move(buffer));
  // The moved-from buffer is left empty rather than sharing the block.
  EXPECT_TRUE(buffer.empty());
  EXPECT_TRUE(moved.text() == expected);
  support::ByteBuffer assigned;
  ASSERT_TRUE(assigned.append("x", 1));
  // Assigning over a buffer that already holds a byte must release that block and take the other's
  // contents whole.
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.text() == expected);
  EXPECT_EQ(assigned.bytes().size(), expected.size());
}

TEST(ByteBuffer, RefusesWhatCannotBeHad) {
  support::ByteBuffer buffer;
  ASSERT_TRUE(buffer.append("abc", 3));
  // Both sizes are past what reserve and append accept near SIZE_MAX, and the three bytes already
  // held must survive the refusals.
  EXPECT_FALSE(buffer.reserve(SIZE_MAX - 5));
  EXPECT_FALSE(buffer.append("abc", SIZE_MAX - 1));
  EXPECT_EQ(buffer.text(), "abc");
}

}  // namespace
