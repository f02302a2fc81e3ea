// JoinIndex: building the index of a table's rows by key, its chains of the rows of each key,
// and its sizes.

#include "join_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>

namespace tablejoin {
namespace {

// Building hashes the keys of a group of this many rows before it places them, so that the
// misses of their home slots overlap.
constexpr std::size_t kGroupRows = 64;

}  // namespace

unsigned JoinIndex::tag_bits_for(std::uint64_t row_count) {
  assert(row_count > 0);
  if (row_count >= kNoRow) throw std::bad_alloc();
  return 32 - static_cast<unsigned>(std::bit_width(row_count));
}

std::uint64_t JoinIndex::slots_for(std::uint64_t keys) {
  // More slots than keys, so that a probe always meets an empty one. A lookup that misses, as
  // most do in a step that keeps few rows, walks to an empty slot: about 5 slots on average at
  // 2/3 full, against 8.5 at 3/4.
  const std::uint64_t slots = std::min(keys / 2 * 3 + 4, kMaxSlots);
  // next_right, of one entry per row and fewer rows than slots, then fits as well.
  if (slots > decltype(entries_)().max_size()) throw std::bad_alloc();
  return slots;
}

JoinIndex::JoinIndex(std::uint64_t row_count, const HashRows& hash_rows, const SameKey& same_key,
                     std::size_t threads)
    : tag_bits_(tag_bits_for(row_count)), row_count_(static_cast<RowNumber>(row_count)) {
  // From the last row to the first, each row goes in front of its key's chain, which thus
  // lists the rows in order without an entry having to know where its chain ends.
  {
    HashesAhead hashes(row_count_, hash_rows, threads);
    HashesAhead::Block block;
    hashes.next(block);  // the last rows: there is one at least
    // At most two thirds full, sized by the rows unless the last rows promise far fewer keys:
    // with the tags, a probe rarely reads a row it does not want, and a smaller index is less
    // fresh memory to fault in.
    std::uint64_t room = keys_to_expect(row_count, block);
    entries_.resize(static_cast<std::size_t>(slots_for(room)));
    do {
      place(block, same_key, hash_rows, row_count, room);
    } while (hashes.next(block));
  }
  keep_links_apart(row_count);
  // A table of many rows per key, such as a fact table on the right, keeps an index sized by
  // its keys, or by up to three times as many: fitting one that the last rows sized closer
  // would hash every key's row once more.
  if (keys_ < row_count / 4 && entries_.size() / 3 > slots_for(keys_)) {
    move_entries(slots_for(keys_), hash_rows);
  }
}

std::uint64_t JoinIndex::keys_to_expect(std::uint64_t row_count, const HashesAhead::Block& last) {
  if (last.end - last.begin == row_count) return row_count;  // the whole table
  std::vector<std::uint64_t> hashes;
  hashes.reserve(last.end - last.begin);
  for (RowNumber row = last.begin; row < last.end; ++row) {
    if (const HashesAhead::Hash& hash = last.hashes[row - last.begin]) hashes.push_back(*hash);
  }
  const std::uint64_t rows = hashes.size();
  std::sort(hashes.begin(), hashes.end());
  const auto keys =
      static_cast<std::uint64_t>(std::unique(hashes.begin(), hashes.end()) - hashes.begin());
  if (keys * kFewKeys >= rows) return row_count;
  // Twice as many as the last rows' share, and so room for the keys of a table whose last rows
  // are not quite like the others; place() grows the index for one whose rows are not at all.
  return std::min(row_count, 2 * keys * row_count / rows + 1);
}

void JoinIndex::place(const HashesAhead::Block& block, const SameKey& same_key,
                      const HashRows& hash_rows, std::uint64_t row_count, std::uint64_t& room) {
  std::array<Lookup, kGroupRows> group{};
  for (RowNumber end = block.end; end > block.begin;) {
    const auto count = std::min<RowNumber>(kGroupRows, end - block.begin);
    const RowNumber begin = end - count;
    const HashesAhead::Hash* hash = block.hashes + (begin - block.begin);
    const auto look_up = [&] {
      for (RowNumber i = 0; i < count; ++i) {
        if (!hash[i]) continue;
        group[i] = lookup_of(*hash[i]);
        prefetch_home(group[i]);
      }
    };
    look_up();
    for (RowNumber i = count; i-- > 0;) {
      if (!hash[i]) continue;
      const RowNumber row = begin + i;
      const auto same = [&](RowNumber first) { return same_key(row, first); };
      std::size_t slot = find_slot(group[i], same);
      if (entries_[slot] == 0 && keys_ == room) {
        // A key past those the index was sized for: it grows to the size for a table whose
        // rows all differ, where the rows of the group find their home slots anew.
        room = row_count;
        move_entries(slots_for(room), hash_rows);
        look_up();
        slot = find_slot(group[i], same);
      }
      std::uint32_t& entry = entries_[slot];
      if (const RowNumber first = row_of(entry); first != kNoRow) {
        chain(row, first, row_count);
      } else {
        ++keys_;
      }
      entry = entry_of(row, group[i].tag);
    }
    end = begin;
  }
}

void JoinIndex::chain(RowNumber row, RowNumber next, std::uint64_t row_count) {
  // Keys of one row each, as in a one-to-one join, need no chains at all, and keys whose rows
  // follow one another need one bit per row.
  if (next_right_.empty()) {
    if (next == row + 1) {
      if (runs_.empty()) runs_.assign(static_cast<std::size_t>(row_count / 64 + 1), 0);
      runs_[row / 64] |= std::uint64_t{1} << (row % 64);
      return;
    }
    if (links_apart_.size() < row_count / kApartShare) {
      // At once, as no doubling would: memory that is not used is not touched.
      if (links_apart_.empty()) {
        links_apart_.reserve(static_cast<std::size_t>(row_count / kApartShare));
      }
      links_apart_.emplace_back(row, next);
      return;
    }
    make_next_right(row_count);
  }
  next_right_[row] = next;
}

void JoinIndex::make_next_right(std::uint64_t row_count) {
  next_right_.assign(static_cast<std::size_t>(row_count), kNoRow);
  for (std::size_t r = 0; r < row_count; ++r) {
    if (in_run(r)) next_right_[r] = static_cast<RowNumber>(r + 1);
  }
  for (const auto& [row, next] : links_apart_) next_right_[row] = next;
  runs_ = {};
  links_apart_ = {};
}

void JoinIndex::keep_links_apart(std::uint64_t row_count) {
  if (links_apart_.empty()) return;
  apart_.assign(static_cast<std::size_t>(row_count / 64 + 1), 0);
  apart_next_.reserve(links_apart_.size());
  // Gathered from the last row to the first: backwards, they stand in row order.
  for (std::size_t i = links_apart_.size(); i-- > 0;) {
    const auto [row, next] = links_apart_[i];
    apart_[row / 64] |= std::uint64_t{1} << (row % 64);
    apart_next_.push_back(next);
  }
  links_apart_ = {};
  apart_rank_.resize(apart_.size());
  std::uint32_t rank = 0;
  for (std::size_t word = 0; word < apart_.size(); ++word) {
    apart_rank_[word] = rank;
    rank += static_cast<std::uint32_t>(std::popcount(apart_[word]));
  }
}

void JoinIndex::move_entries(std::uint64_t slots, const HashRows& hash_rows) {
  // Each key's entry is hashed again from its first row, the rows taken in their order, so that
  // their reads go through the table's memory once, front to back.
  std::vector<std::uint32_t> kept;
  kept.reserve(static_cast<std::size_t>(keys_));
  for (const std::uint32_t entry : entries_) {
    if (entry != 0) kept.push_back(entry);
  }
  std::sort(kept.begin(), kept.end());  // by row, the entry's high bits
  // The old array's memory goes back before the new one takes any.
  entries_ = decltype(entries_)();
  entries_.assign(static_cast<std::size_t>(slots), 0);
  for (const std::uint32_t entry : kept) {
    const RowNumber row = row_of(entry);
    HashesAhead::Hash hash;
    hash_rows(row, row + 1, &hash);
    assert(hash);
    std::size_t slot = home(*hash);
    while (entries_[slot] != 0) slot = next_slot(slot);
    entries_[slot] = entry;
  }
}

}  // namespace tablejoin
