// The join's index on keys that collide in it: a lookup must compare the cells, not trust the
// 32-bit tag that the slot keeps of the key's hash.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "table.h"
#include "tables.h"

namespace tablejoin {
namespace {

using testing::make;
using testing::text_of;

// The hash of a key of one shared column, its tag and its home slot among 16, as join.cpp
// computes them (Join::hash_key, tag_of and home_slot): change them together.
std::size_t key_hash(std::string_view key) {
  return (0x9e3779b97f4a7c15ULL ^ std::hash<std::string_view>{}(key)) * 0x100000001b3ULL;
}
std::uint32_t tag_of(std::string_view key) {
  return static_cast<std::uint32_t>(key_hash(key) >> 32);
}
std::size_t home_of(std::string_view key) {
  return ((key_hash(key) * 0x9e3779b97f4a7c15ULL) >> 7) & 15;
}

TEST(JoinIndex, KeysWithTheSameTagAndHomeSlotDoNotMatch) {
  // Twelve right keys fill 12 of the index's 16 slots. "q384369654" is the first of q0, q1, ...
  // that shares tag and home slot with one of k0 ... k11 under libstdc++'s std::hash, found by
  // a throwaway search with the functions above.
  const std::string left_key = "q384369654";
  const std::string twin = "k6";
  ASSERT_EQ(tag_of(left_key), tag_of(twin)) << "no collision: find new keys";
  // With the same home slot, a probe for the left key meets the twin's slot before any empty
  // one, so a lookup that trusts the tag takes the twin's rows.
  ASSERT_EQ(home_of(left_key), home_of(twin)) << "no collision: find new keys";

  std::vector<std::string> right_rows;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    right_rows.push_back(std::string("k").append(n).append(",r").append(n));
  }
  const Table right = make("r(k id, w y)", right_rows);
  const Table left = make("l(k id, v x)", {"q384369654,q", "k6,t"});
  EXPECT_EQ(text_of(left.join(right)), "result(k id, v x, w y)\nk6,t,r6\n");
  EXPECT_EQ(text_of(right.join(left)), "result(k id, v x, w y)\nk6,t,r6\n");
}

}  // namespace
}  // namespace tablejoin
