// Hashing ahead on threads of their own: every row's hash, block by block from the last rows to
// the first, the bound on the blocks hashed ahead, a failure at its own block, and an index
// built with many threads the same as one built with one.

#include "hashes_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "join_index.h"

namespace tablejoin {
namespace {

using RowNumber = HashesAhead::RowNumber;
constexpr RowNumber kBlock = HashesAhead::kBlockRows;

// A hash that tells rows apart: every third row matches nothing.
HashesAhead::Hash hash_of_row(RowNumber row) {
  if (row % 3 == 2) return std::nullopt;
  return std::uint64_t{row} * 0x9e3779b97f4a7c15ULL + 7;
}

void hash_rows(RowNumber begin, RowNumber end, HashesAhead::Hash* hashes) {
  for (RowNumber row = begin; row < end; ++row) *hashes++ = hash_of_row(row);
}

TEST(HashesAhead, GivesEveryRowsHashFromTheLastBlockToTheFirst) {
  const HashesAhead::HashRows hash = hash_rows;
  for (const RowNumber rows : {RowNumber{1}, kBlock - 1, kBlock, kBlock + 1, 40 * kBlock + 5}) {
    for (const std::size_t threads : {1, 2, 8}) {
      HashesAhead hashes(rows, hash, threads);
      RowNumber expected_end = rows;
      for (HashesAhead::Block block; hashes.next(block);) {
        ASSERT_EQ(block.end, expected_end) << rows << " rows, " << threads << " threads";
        ASSERT_LT(block.begin, block.end);
        ASSERT_LE(block.end - block.begin, kBlock);
        for (RowNumber row = block.begin; row < block.end; ++row) {
          ASSERT_EQ(block.hashes[row - block.begin], hash_of_row(row)) << "row " << row;
        }
        expected_end = block.begin;
      }
      EXPECT_EQ(expected_end, 0U) << rows << " rows, " << threads << " threads";
    }
  }
}

TEST(HashesAhead, HashesNoMoreThanItsBlocksAheadOfTheOneAtHand) {
  constexpr RowNumber kRows = 200 * kBlock;
  std::atomic<std::size_t> given{0};
  std::atomic<bool> too_far{false};
  const HashesAhead::HashRows hash = [&](RowNumber begin, RowNumber end,
                                         HashesAhead::Hash* hashes) {
    const std::size_t block = (kRows - end) / kBlock;  // counted from the end
    if (block >= given + HashesAhead::kBlocksAhead) too_far = true;
    hash_rows(begin, end, hashes);
  };
  HashesAhead hashes(kRows, hash, 8);
  for (HashesAhead::Block block; hashes.next(block);) ++given;
  EXPECT_EQ(given, 200U);
  EXPECT_FALSE(too_far);
}

TEST(HashesAhead, AFailureComesOutAtItsOwnBlockAfterTheBlocksBefore) {
  constexpr RowNumber kRows = 50 * kBlock;
  constexpr RowNumber kFailing = 20 * kBlock + 3;  // in the 30th block from the end
  const HashesAhead::HashRows hash = [](RowNumber begin, RowNumber end, HashesAhead::Hash* hashes) {
    if (begin <= kFailing && kFailing < end) throw std::bad_alloc();
    hash_rows(begin, end, hashes);
  };
  for (const std::size_t threads : {1, 8}) {
    HashesAhead hashes(kRows, hash, threads);
    std::size_t blocks = 0;
    HashesAhead::Block block;
    EXPECT_THROW(
        {
          while (hashes.next(block)) ++blocks;
        },
        std::bad_alloc);
    EXPECT_EQ(blocks, 29U) << threads << " threads";
  }
}

TEST(HashesAhead, AnIndexBuiltOnManyThreadsIsTheOneBuiltOnOne) {
  // Keys in runs, keys apart and keys alone, over many blocks.
  std::vector<std::string> keys;
  for (RowNumber i = 0; i < 30 * kBlock; ++i) {
    keys.push_back(std::to_string(i % 7 == 0 ? i / 700 : i % 5 == 0 ? i % 1000 : i));
  }
  const JoinIndex::HashRows hash = [&](RowNumber begin, RowNumber end, HashesAhead::Hash* hashes) {
    for (RowNumber row = begin; row < end; ++row) *hashes++ = hash_bytes(keys[row], 1);
  };
  const JoinIndex::SameKey same = [&](RowNumber row, RowNumber other) {
    return keys[row] == keys[other];
  };
  const JoinIndex one(keys.size(), hash, same, 1);
  const JoinIndex many(keys.size(), hash, same, 8);
  EXPECT_EQ(one.key_count(), many.key_count());
  const auto rows_of = [&](const JoinIndex& index, const std::string& key) {
    std::vector<RowNumber> rows;
    for (RowNumber row = index.first_row(index.lookup_of(hash_bytes(key, 1)),
                                         [&](RowNumber r) { return keys[r] == key; });
         row != JoinIndex::kNoRow; row = index.next_row(row)) {
      rows.push_back(row);
    }
    return rows;
  };
  for (RowNumber row = 0; row < keys.size(); row += 13) {
    EXPECT_EQ(rows_of(one, keys[row]), rows_of(many, keys[row])) << keys[row];
  }
}

}  // namespace
}  // namespace tablejoin
