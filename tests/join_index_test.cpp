// The join's index: the hash that lays it out, its arithmetic at the limits, lookups among keys
// that collide, and joins of indexed right tables checked against the plain model.

#include "join_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colliding_keys.h"
#include "reference.h"
#include "table.h"
#include "tables.h"

namespace tablejoin {
namespace {

using testing::CollidingKeys;
using testing::make;
using testing::text_of;
using RowNumber = JoinIndex::RowNumber;
constexpr RowNumber kNoRow = JoinIndex::kNoRow;

// The hash of a key of one cell, as a join hashes it.
std::uint64_t key_hash(std::string_view cell) {
  KeyHash hash;
  hash.add(cell);
  return hash.value();
}

std::string numbered(const char* prefix, std::size_t i) {
  return std::string(prefix).append(std::to_string(i));
}

// Whether `keys` share their tag and home slot in an index of `keys.rows` rows, where only a
// comparison of the keys tells them apart.
::testing::AssertionResult collide(const CollidingKeys& keys) {
  const auto place = [&](std::string_view key) {
    const std::uint64_t hash = key_hash(key);
    return std::pair(JoinIndex::tag_of(hash, JoinIndex::tag_bits_for(keys.rows)),
                     JoinIndex::home_slot(hash, JoinIndex::slots_for(keys.rows)));
  };
  if (place(keys.key) == place(keys.twin)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << keys.key << " and " << keys.twin << " do not collide in " << keys.rows
         << " rows: find_colliding_keys finds keys that do";
}

// The first hash whose home slot is the last of `slots`.
std::uint64_t hash_homed_last(std::uint64_t slots) {
  std::uint64_t hash = 0;
  while (JoinIndex::home_slot(hash, slots) + 1 != slots) ++hash;
  return hash;
}

// The join of two tables of these headers and rows, as text: by the engine and by the model.
struct Joined {
  std::string engine;
  std::string model;
};
Joined joined(const std::string& left_header, const std::vector<std::string>& left_rows,
              const std::string& right_header, const std::vector<std::string>& right_rows) {
  reference::Table model_left(left_header);
  for (const std::string& line : left_rows) model_left.add_row(line, ",");
  reference::Table model_right(right_header);
  for (const std::string& line : right_rows) model_right.add_row(line, ",");
  return {text_of(make(left_header, left_rows).join(make(right_header, right_rows))),
          model_left.join(model_right).text()};
}

TEST(HashBytes, GivesTheSameValuesOnEveryPlatform) {
  // Written down from this function once: a platform that read the bytes in another order or
  // width, or a hash that changed, gives other values, and an index laid out otherwise.
  struct Known {
    std::string bytes;
    std::uint64_t seed;
    std::uint64_t hash;
  };
  const Known known[] = {
      {"", 0, 0x0000000000000000ULL},
      {"a", 0, 0x12b07ce2157176baULL},
      {"ab", 0, 0x32262134a10ae6ebULL},
      {"k10", 0, 0xc171f50339331014ULL},
      {"abcd", 0, 0x164c9b7234725d70ULL},
      {"12345", 0, 0x478dc1db85d7b7c5ULL},
      {"abcdefgh", 0, 0x46560789c54ccc8aULL},
      {"abcdefghi", 0, 0x5f27492dfe285020ULL},
      {"hello world!", 0, 0xb249095fae5652ffULL},
      {"0123456789abcdefg", 0, 0x0bc9ef1c6dc251ddULL},
      {std::string("\xc3\xa9\x00\xff", 4), 0, 0x65cb4590a1b0a1edULL},
      {"the quick brown fox jumps over", 0, 0x1b337f609a903dddULL},
      {"abc", 0x243f6a8885a308d3ULL, 0xda48907fc23ce9efULL},
      {"abcdefghi", 0xffffffffffffffffULL, 0x30b7123b7f52e952ULL},
  };
  for (const Known& k : known) {
    EXPECT_EQ(hash_bytes(k.bytes, k.seed), k.hash) << '"' << reference::escape(k.bytes) << '"';
  }
  KeyHash two_cells;
  two_cells.add("1");
  two_cells.add("a b");
  EXPECT_EQ(two_cells.value(), 0x43820ff3a3c68e8cULL);
}

TEST(HashBytes, EveryByteAndTheLengthChangeTheHighBits) {
  // The tag is the top bits of the hash: a byte that did not reach them would leave keys that
  // differ in it alike to a probe.
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string base;
    for (std::size_t i = 0; i < n; ++i) base.push_back(static_cast<char>('a' + i % 26));
    const std::uint64_t high = hash_bytes(base, 0) >> 32;
    for (std::size_t i = 0; i < n; ++i) {
      for (const char flip : {'\x01', '\x80'}) {
        std::string changed = base;
        changed[i] = static_cast<char>(changed[i] ^ flip);
        EXPECT_NE(hash_bytes(changed, 0) >> 32, high) << "length " << n << ", byte " << i;
      }
    }
    EXPECT_NE(hash_bytes(base + '\0', 0) >> 32, high) << "length " << n;
    EXPECT_NE(hash_bytes(base, 1) >> 32, high) << "length " << n;
  }
}

TEST(HashBytes, SpreadsKeysOverTagsAndHomeSlots) {
  // 25600 keys of a kind over 256 tags and over 256 home slots: about 100 in each, seldom
  // below 60 or above 140 (four standard deviations) when the bits are well mixed.
  for (const char* prefix : {"", "k", "key-", "a longer prefix "}) {
    std::array<int, 256> tags{};
    std::array<int, 256> homes{};
    for (std::size_t i = 0; i < 25600; ++i) {
      const std::uint64_t hash = key_hash(numbered(prefix, i));
      ++tags.at(JoinIndex::tag_of(hash, 8));
      ++homes.at(JoinIndex::home_slot(hash, 256));
    }
    for (std::size_t b = 0; b < 256; ++b) {
      EXPECT_TRUE(tags[b] > 60 && tags[b] < 140) << prefix << ": tag " << b << " " << tags[b];
      EXPECT_TRUE(homes[b] > 60 && homes[b] < 140) << prefix << ": slot " << b << " " << homes[b];
    }
  }
}

TEST(JoinIndex, TagBitsLeaveRoomForEveryRowNumberAndNoMore) {
  constexpr std::uint64_t kEntryMax = 0xffffffffULL;
  for (const std::uint64_t rows : {1ULL,
                                   2ULL,
                                   3ULL,
                                   4ULL,
                                   5ULL,
                                   7ULL,
                                   8ULL,
                                   9ULL,
                                   15ULL,
                                   16ULL,
                                   17ULL,
                                   255ULL,
                                   256ULL,
                                   257ULL,
                                   1023ULL,
                                   1024ULL,
                                   1025ULL,
                                   1ULL << 20,
                                   (1ULL << 31) - 1,
                                   1ULL << 31,
                                   0xfffffffeULL}) {
    const unsigned bits = JoinIndex::tag_bits_for(rows);
    // An entry holds the last row's number plus one, that is `rows`, above the tag.
    EXPECT_LE(rows << bits, kEntryMax) << rows << " rows";
    EXPECT_GT(rows << (bits + 1), kEntryMax) << rows << " rows";
  }
  // Row numbers are below kNoRow.
  EXPECT_THROW(JoinIndex::tag_bits_for(0xffffffffULL), std::bad_alloc);
  EXPECT_THROW(JoinIndex::tag_bits_for(1ULL << 40), std::bad_alloc);
}

TEST(JoinIndex, SlotCountsStayWithinTheArithmetic) {
  for (const std::uint64_t keys :
       {0ULL, 1ULL, 2ULL, 3ULL, 4ULL, 5ULL, 100ULL, 1000ULL, 1ULL << 20}) {
    const std::uint64_t slots = JoinIndex::slots_for(keys);
    EXPECT_GE(slots * 2, keys * 3) << keys << " keys";  // at most two thirds full
  }
  // At the most keys, still more slots than keys and no more than home_slot scales to; or
  // std::bad_alloc where a vector cannot hold them, never a count that wrapped.
  std::uint64_t slots = 0;
  try {
    slots = JoinIndex::slots_for(0xfffffffeULL);
    EXPECT_GT(slots, 0xfffffffeULL);
    EXPECT_LE(slots, 1ULL << 32);
  } catch (const std::bad_alloc&) {
    EXPECT_LT(std::vector<std::uint32_t>().max_size(), 0xffffffffULL);
  }
  for (const std::uint64_t count : {1ULL, 5ULL, 1ULL << 31, 1ULL << 32}) {
    for (const std::uint64_t hash : {0ULL, 1ULL, 0x8000000000000000ULL, ~0ULL}) {
      EXPECT_LT(JoinIndex::home_slot(hash, count), count) << count << " slots";
    }
  }
}

// The rows 0 ... of `keys` indexed with `hash` (no hash: the row matches nothing).
using TestHash = std::function<bool(const std::string& key, std::uint64_t& hash)>;
JoinIndex index_over(const std::vector<std::string>& keys, const TestHash& hash) {
  return {keys.size(),
          [&](RowNumber begin, RowNumber end, HashesAhead::Hash* hashes) {
            for (RowNumber row = begin; row < end; ++row) {
              std::uint64_t h = 0;
              *hashes++ = hash(keys[row], h) ? HashesAhead::Hash(h) : std::nullopt;
            }
          },
          [&](RowNumber row, RowNumber other) { return keys[row] == keys[other]; }};
}

// A copy of `index`, whose arrays hold just their entries.
JoinIndex copy_of(const JoinIndex& index) { return index; }

// The rows that a lookup of `key` gives, its first row and then its chain. An entry that names
// no row of `keys` matches nothing.
std::vector<RowNumber> looked_up(const JoinIndex& index, const std::vector<std::string>& keys,
                                 const std::string& key, std::uint64_t hash) {
  std::vector<RowNumber> rows;
  for (RowNumber row = index.first_row(
           index.lookup_of(hash), [&](RowNumber r) { return r < keys.size() && keys[r] == key; });
       row != kNoRow; row = index.next_row(row)) {
    rows.push_back(row);
    if (rows.size() > keys.size()) break;  // a chain that loops
  }
  return rows;
}

TEST(JoinIndex, ALookupGivesEveryRowOfItsKeyInOrderWhateverTheHashesShare) {
  // A hash whose home slot is the last of an index of 40 distinct keys: their probes wrap.
  const std::uint64_t at_end = hash_homed_last(JoinIndex::slots_for(40));
  const auto fixed = [](std::uint64_t value) {
    return TestHash([value](const std::string&, std::uint64_t& hash) {
      hash = value;
      return true;
    });
  };
  const TestHash real = [](const std::string& key, std::uint64_t& hash) {
    hash = key_hash(key);
    return true;
  };
  // An empty key, here, is one that matches nothing.
  const TestHash real_but_empty = [](const std::string& key, std::uint64_t& hash) {
    hash = key_hash(key);
    return !key.empty();
  };
  const auto keys_of = [](std::size_t rows, std::size_t spread) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < rows; ++i) keys.push_back(numbered("k", i % spread));
    return keys;
  };
  // `rows` rows in runs of `run` rows per key, with each row whose number `odd` gives true moved
  // to the key of the run after its own, so that that key's rows are apart.
  const auto grouped = [](std::size_t rows, std::size_t run,
                          const std::function<bool(std::size_t)>& odd) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < rows; ++i)
      keys.push_back(numbered("k", i / run + (odd(i) ? 1 : 0)));
    return keys;
  };
  const auto row_is = [](std::size_t odd) { return [odd](std::size_t row) { return row == odd; }; };
  const auto every = [](std::size_t nth) {
    return [nth](std::size_t row) { return row % nth == 1; };
  };
  std::vector<std::string> some_empty = keys_of(30, 4);
  for (std::size_t i = 0; i < some_empty.size(); i += 3) some_empty[i].clear();
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    TestHash hash;
  };
  const Case cases[] = {
      {"distinct keys, one hash for all", keys_of(40, 40), fixed(0x0123456789abcdefULL)},
      {"distinct keys, all homed at the last slot", keys_of(40, 40), fixed(at_end)},
      {"few keys over many rows, one hash for all", keys_of(100, 3), fixed(42)},
      {"few keys over many rows", keys_of(1000, 7), real},
      {"a pair of rows per key", keys_of(64, 32), real},
      {"eight distinct keys", keys_of(8, 8), real},
      {"each key's rows together", grouped(100, 9, row_is(100)), real},
      {"each key's rows together but one", grouped(100, 9, row_is(37)), real},
      {"each key's rows together but the first", grouped(100, 9, row_is(0)), real},
      // Rows apart are kept as links while they are at most one in sixteen.
      {"each key's rows together but one in forty", grouped(800, 4, every(40)), real},
      {"each key's rows together but one in sixty-four, in one word of runs",
       grouped(800, 64, every(64)), real},
      {"each key's rows together but one in ten", grouped(800, 4, every(10)), real},
      {"rows that match nothing", some_empty, real_but_empty},
  };
  for (const Case& c : cases) {
    const JoinIndex index = index_over(c.keys, c.hash);
    std::vector<std::string> lookups = c.keys;
    lookups.emplace_back("absent");
    for (const std::string& key : lookups) {
      std::vector<RowNumber> expected;
      for (std::size_t r = 0; r < c.keys.size(); ++r) {
        std::uint64_t unused = 0;
        if (c.keys[r] == key && c.hash(key, unused)) expected.push_back(static_cast<RowNumber>(r));
      }
      std::uint64_t hash = 0;
      c.hash(key, hash);
      EXPECT_EQ(looked_up(index, c.keys, key, hash), expected) << c.what << ": " << key;
    }
  }
}

// The rows "k0,r0" ... of a right table of `count` rows.
std::vector<std::string> numbered_rows(std::size_t count) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back(numbered("k", i).append(",").append(numbered("r", i)));
  }
  return rows;
}

TEST(JoinIndex, KeysWithTheSameTagAndHomeSlotDoNotMatch) {
  // A right table of distinct keys k0 ... has an index of slots_for(rows) slots; the left key
  // shares its tag and home slot with one of them: a probe for it meets that key's entry before
  // any empty one, so a lookup that trusts the tag takes its rows.
  const CollidingKeys& keys = testing::kTwinInFiveThousandRows;
  ASSERT_TRUE(collide(keys));

  const std::string twin = keys.twin;
  const Table right = make("r(k id, w y)", numbered_rows(keys.rows));
  const Table left = make("l(k id, v x)", {std::string(keys.key) + ",q", twin + ",t"});
  // k<n>'s row is "k<n>,r<n>".
  const std::string expected = "result(k id, v x, w y)\n" + twin + ",t,r" + twin.substr(1) + "\n";
  EXPECT_EQ(text_of(left.join(right)), expected) << keys.key << " and " << twin;
}

TEST(JoinIndex, RightKeysWithTheSameTagAndHomeSlotKeepTheirOwnRows) {
  // Two keys of the right table in one place: building the index tells them apart only by
  // comparing a row's key with its key's first row, and a row chained to the other key's rows
  // joins under it. Right tables of the fewest rows that a join indexes, the two keys' rows in
  // several orders.
  const CollidingKeys& keys = testing::kPairInFiveRows;
  ASSERT_TRUE(collide(keys));

  const std::string a = keys.key;
  const std::string b = keys.twin;
  const std::vector<std::string> right_tables[] = {
      {a + ",a", "k1,x", b + ",b", "k2,y", "k3,z"},
      {b + ",b", a + ",a", "k1,x", "k2,y", "k3,z"},
      {a + ",a1", b + ",b1", a + ",a2", b + ",b2", "k1,x"},
  };
  const std::vector<std::string> left_rows = {b + ",l1", "k1,l2", a + ",l3", "k9,l4"};
  for (const std::vector<std::string>& right_rows : right_tables) {
    ASSERT_EQ(right_rows.size(), keys.rows);
    const Joined join = joined("l(k id, v x)", left_rows, "r(k id, w y)", right_rows);
    EXPECT_EQ(join.engine, join.model) << right_rows.front() << ", " << right_rows[1] << " ...";
  }
}

TEST(JoinIndex, AProbeThatRunsPastTheLastSlotGoesOnAtTheFirst) {
  // The first row count whose keys k0 ... home more of them among the last three slots than
  // those three hold: at least one is placed at the start and found only by a probe that wraps.
  std::size_t rows = 5;
  for (;; ++rows) {
    ASSERT_LT(rows, 1000U) << "no probe wraps";
    const std::uint64_t slots = JoinIndex::slots_for(rows);
    std::size_t homed_at_end = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      if (JoinIndex::home_slot(key_hash(numbered("k", i)), slots) + 3 >= slots) ++homed_at_end;
    }
    if (homed_at_end > 3) break;
  }

  std::vector<std::string> left_rows;
  std::string expected = "result(k id, v x, w y)\n";
  for (std::size_t i = rows; i-- > 0;) {
    left_rows.push_back(numbered("k", i).append(",").append(numbered("l", i)));
    expected.append(numbered("k", i)).append(",").append(numbered("l", i));
    expected.append(",").append(numbered("r", i)).append("\n");
  }
  // A key that the probe must pass over to an empty slot.
  left_rows.push_back(numbered("k", rows).append(",l"));
  const Table left = make("l(k id, v x)", left_rows);
  EXPECT_EQ(text_of(left.join(make("r(k id, w y)", numbered_rows(rows)))), expected)
      << rows << " rows";
}

TEST(JoinIndex, ACopyOfAnIndexWhoseProbesWrapFindsEveryRow) {
  // Keys all homed at the last slot fill it and then the first slots on. An entry placed past
  // the last slot would stay in the bytes after the array, which a copy of the index, of just
  // its slots, leaves behind. Each key has two rows, apart.
  for (const std::size_t key_count : {20, 50, 300}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < 2 * key_count; ++i) keys.push_back(numbered("k", i % key_count));
    const std::uint64_t at_end = hash_homed_last(JoinIndex::slots_for(keys.size()));
    const TestHash hash = [at_end](const std::string&, std::uint64_t& h) {
      h = at_end;
      return true;
    };
    const JoinIndex copy = copy_of(index_over(keys, hash));
    for (std::size_t key = 0; key < key_count; ++key) {
      const std::vector<RowNumber> expected = {static_cast<RowNumber>(key),
                                               static_cast<RowNumber>(key + key_count)};
      EXPECT_EQ(looked_up(copy, keys, keys[key], at_end), expected)
          << key_count << " keys: " << keys[key];
    }
  }
}

TEST(JoinIndex, KeysWhoseProbesWrapKeepEveryRowInAnIndexFittedToItsKeys) {
  // Two keys homed at the last slot of an index sized by the rows: the one placed second wraps
  // to the first slot. With many rows each, the index is then fitted to its two keys, moving
  // every entry that its array holds.
  for (const std::size_t rows : {16, 40, 100, 1000}) {
    const std::uint64_t slots = JoinIndex::slots_for(rows);
    std::vector<std::string> at_end;
    for (std::size_t i = 0; at_end.size() < 2; ++i) {
      ASSERT_LT(i, 100000U) << "no two keys homed at the last of " << slots << " slots";
      const std::string key = numbered("k", i);
      if (JoinIndex::home_slot(key_hash(key), slots) + 1 == slots) at_end.push_back(key);
    }
    std::vector<std::string> right_rows;
    for (std::size_t r = 0; r < rows; ++r) {
      right_rows.push_back(at_end[r % 2] + "," + numbered("r", r));
    }
    const Joined join = joined("l(k id, v x)", {at_end[1] + ",l1", at_end[0] + ",l0", "absent,l"},
                               "r(k id, w y)", right_rows);
    EXPECT_EQ(join.engine, join.model) << rows << " rows, " << at_end[0] << " and " << at_end[1];
  }
}

TEST(JoinIndex, EveryIndexKeepsAnEmptySlotWhereAProbeStops) {
  // A lookup of a key that the index lacks walks from its home slot to an empty one: without
  // one it would never stop. An index has slots_for(rows) slots, or slots_for(keys) once fitted
  // to its keys, and holds an entry a key.
  for (std::uint64_t keys = 0; keys <= std::uint64_t{1} << 16; ++keys) {
    const std::uint64_t slots = JoinIndex::slots_for(keys);
    ASSERT_GT(slots, keys) << keys << " keys";
  }
  for (unsigned bits = 17; bits < 28; ++bits) {
    for (const std::uint64_t keys : {(std::uint64_t{1} << bits) - 1, std::uint64_t{1} << bits}) {
      EXPECT_GT(JoinIndex::slots_for(keys), keys) << keys << " keys";
    }
  }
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

TEST(JoinIndex, RightTablesWhoseLastRowsHaveFewKeysJoinAsTheModelDoes) {
  // The last rows size the index. Where they hold few keys and the rows before hold many, the
  // index grows in the middle of a group of rows; with few keys everywhere, it never does.
  struct Shape {
    const char* what;
    std::size_t distinct;  // rows first, each a key of its own
    std::size_t repeated;  // rows after them, over `keys` keys in turn
    std::size_t keys;
  };
  const Shape shapes[] = {
      {"few keys everywhere", 0, 6000, 50},
      {"distinct keys, then few", 4000, 2000, 10},
      {"a few distinct keys, then fewer keys in many rows", 1000, 5000, 5},
      {"distinct keys, then one repeated", 3000, 1500, 1},
  };
  for (const Shape& shape : shapes) {
    std::vector<std::string> right_rows;
    for (std::size_t r = 0; r < shape.distinct; ++r) {
      right_rows.push_back(numbered("d", r) + "," + numbered("r", r));
    }
    for (std::size_t r = 0; r < shape.repeated; ++r) {
      right_rows.push_back(numbered("k", r % shape.keys) + "," + numbered("r", r));
    }
    std::vector<std::string> left_rows;
    for (std::size_t key = 0; key <= shape.keys; ++key) left_rows.push_back(numbered("k", key));
    for (std::size_t r = 0; r < shape.distinct + 2; r += 7) left_rows.push_back(numbered("d", r));
    const Joined join = joined("l(k id)", left_rows, "r(k id, w y)", right_rows);
    EXPECT_EQ(join.engine, join.model) << shape.what;
  }
}

TEST(JoinIndex, IndexedRightTablesOfEverySizeNearAPowerOfTwoJoinAsTheModelDoes) {
  // Right tables of 2^k - 1, 2^k and 2^k + 1 rows, whose counts change the index's tag bits
  // and slot count; keys distinct, in pairs or few, with empty keys, short and long rows.
  std::vector<std::size_t> sizes = {5, 6, 7};
  for (std::size_t k = 3; k <= 10; ++k) {
    for (const std::size_t size :
         {(std::size_t{1} << k) - 1, std::size_t{1} << k, (std::size_t{1} << k) + 1}) {
      if (size > sizes.back()) sizes.push_back(size);
    }
  }
  struct Keys {
    const char* what;
    std::size_t (*key_of)(std::size_t row, std::size_t rows);
  };
  const Keys kinds[] = {
      {"distinct", [](std::size_t row, std::size_t) { return row; }},
      {"pairs", [](std::size_t row, std::size_t) { return row / 2; }},
      {"few", [](std::size_t row, std::size_t) { return row % 3; }},
      {"last half alike",
       [](std::size_t row, std::size_t rows) { return std::min(row, rows / 2); }},
  };
  for (const std::size_t rows : sizes) {
    for (const Keys& kind : kinds) {
      std::vector<std::string> right_rows;
      std::size_t keys = 0;
      for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t key = kind.key_of(r, rows);
        keys = std::max(keys, key + 1);
        std::string line = r % 13 == 12 ? std::string() : numbered("k", key);
        if (r % 7 != 6) line.append(",").append(numbered("w", r));  // else short: no w
        if (r % 11 == 10) line.append(",extra");
        right_rows.push_back(line);
      }
      std::vector<std::string> left_rows;
      for (std::size_t key = keys + 2; key-- > 0;) {  // the last two match nothing
        left_rows.push_back(numbered("v", key).append(",").append(numbered("k", key)));
      }
      left_rows.emplace_back("empty,");
      const Joined join = joined("l(v x, k id)", left_rows, "r(k id, w y)", right_rows);
      EXPECT_EQ(join.engine, join.model) << rows << " rows, keys " << kind.what;
    }
  }
}

}  // namespace
}  // namespace tablejoin
