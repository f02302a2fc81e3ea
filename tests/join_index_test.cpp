// The join's index on keys that collide in it: a lookup must compare the cells, not trust the
// tag that the slot keeps of the key's hash.

#include <gtest/gtest.h>

#include <bit>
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

// The hash of a key of one shared column, its tag in an index of `rows` rows, the slot count of
// such an index and a key's home slot there, as join.cpp computes them (Join::hash_key,
// Index::tag_of, index_right_rows and home_slot): change them together.
std::size_t key_hash(std::string_view key) {
  return (0x9e3779b97f4a7c15ULL ^ std::hash<std::string_view>{}(key)) * 0x100000001b3ULL;
}
std::uint32_t tag_of(std::string_view key, std::size_t rows) {
  return static_cast<std::uint32_t>((key_hash(key) >> 32) >> std::bit_width(rows));
}
std::size_t slot_count(std::size_t rows) { return rows / 3 * 4 + 4; }
std::size_t home_of(std::string_view key, std::size_t slots) {
  return ((key_hash(key) * 0x9e3779b97f4a7c15ULL) >> 32) * slots >> 32;
}

// The rows "k0,r0" ... of a right table of `count` rows.
std::vector<std::string> numbered_rows(int count) {
  std::vector<std::string> rows;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back(std::string("k").append(n).append(",r").append(n));
  }
  return rows;
}

TEST(JoinIndex, KeysWithTheSameTagAndHomeSlotDoNotMatch) {
  // Twelve right keys fill 12 of the index's 20 slots. "q3272188919" is the first of q0, q1, ...
  // that shares tag and home slot with one of k0 ... k11 under libstdc++'s std::hash, found by
  // a throwaway search with the functions above.
  const std::string left_key = "q3272188919";
  const std::string twin = "k10";
  constexpr int kRows = 12;
  ASSERT_EQ(tag_of(left_key, kRows), tag_of(twin, kRows)) << "no collision: find new keys";
  // With the same home slot, a probe for the left key meets the twin's slot before any empty
  // one, so a lookup that trusts the tag takes the twin's rows.
  ASSERT_EQ(home_of(left_key, slot_count(kRows)), home_of(twin, slot_count(kRows)))
      << "no collision: find new keys";

  const Table right = make("r(k id, w y)", numbered_rows(kRows));
  const Table left = make("l(k id, v x)", {"q3272188919,q", "k10,t"});
  EXPECT_EQ(text_of(left.join(right)), "result(k id, v x, w y)\nk10,t,r10\n");
  EXPECT_EQ(text_of(right.join(left)), "result(k id, v x, w y)\nk10,t,r10\n");
}

TEST(JoinIndex, AProbeThatRunsPastTheLastSlotGoesOnAtTheFirst) {
  // Of k0 ... k51, more keys have their home among the last three of the 72 slots than those
  // three hold, so at least one is placed at the start and found only by a probe that wraps.
  constexpr int kRows = 52;
  const std::size_t slots = slot_count(kRows);
  int homed_at_end = 0;
  for (int i = 0; i < kRows; ++i) {
    if (home_of(std::string("k").append(std::to_string(i)), slots) >= slots - 3) ++homed_at_end;
  }
  ASSERT_GT(homed_at_end, 3) << "no probe wraps: find another row count";

  std::vector<std::string> left_rows;
  std::string expected = "result(k id, v x, w y)\n";
  for (int i = kRows; i-- > 0;) {
    const std::string n = std::to_string(i);
    left_rows.push_back(std::string("k").append(n).append(",l").append(n));
    expected.append("k").append(n).append(",l").append(n).append(",r").append(n).append("\n");
  }
  left_rows.emplace_back("k52,l52");  // a key that the probe must pass over to an empty slot
  const Table left = make("l(k id, v x)", left_rows);
  EXPECT_EQ(text_of(left.join(make("r(k id, w y)", numbered_rows(kRows)))), expected);
}

TEST(JoinIndex, ARightTableOfFewKeysKeepsEveryRowOfEachKeyInOrder) {
  // 200 rows over 8 keys: the index keeps a slot for each key, not for each row.
  std::vector<std::string> right_rows;
  right_rows.reserve(200);
  for (int i = 0; i < 200; ++i) {
    right_rows.push_back(
        std::string("k").append(std::to_string(i % 8)).append(",r").append(std::to_string(i)));
  }
  std::vector<std::string> left_rows;
  std::string expected = "result(k id, v x, w y)\n";
  for (int key = 9; key >= 0; --key) {  // k8 and k9 match nothing
    const std::string k = std::string("k").append(std::to_string(key));
    left_rows.push_back(k + ",l");
    for (int i = key; key < 8 && i < 200; i += 8) {
      expected.append(k).append(",l,r").append(std::to_string(i)).append("\n");
    }
  }
  const Table left = make("l(k id, v x)", left_rows);
  EXPECT_EQ(text_of(left.join(make("r(k id, w y)", right_rows))), expected);
}

}  // namespace
}  // namespace tablejoin
