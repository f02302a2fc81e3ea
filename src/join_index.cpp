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
  // Sized by the rows, at most two thirds full: with the tags, a probe rarely reads a row
  // it does not want, and a smaller index is less fresh memory to fault in.
  entries_.resize(static_cast<std::size_t>(slots_for(row_count)));
  // From the last row to the first, each row goes in front of its key's chain, which thus
  // lists the rows in order without an entry having to know where its chain ends.
  {
    HashesAhead hashes(row_count_, hash_rows, threads);
    std::array<Lookup, kGroupRows> group{};
    for (HashesAhead::Block block; hashes.next(block);) {
      for (RowNumber end = block.end; end > block.begin;) {
        const auto count = std::min<RowNumber>(kGroupRows, end - block.begin);
        const RowNumber begin = end - count;
        const HashesAhead::Hash* hash = block.hashes + (begin - block.begin);
        for (RowNumber i = 0; i < count; ++i) {
          if (!hash[i]) continue;
          group[i] = lookup_of(*hash[i]);
          prefetch_home(group[i]);
        }
        for (RowNumber i = count; i-- > 0;) {
          if (!hash[i]) continue;
          const RowNumber row = begin + i;
          const Lookup lookup = group[i];
          std::uint32_t& entry =
              entries_[find_slot(lookup, [&](RowNumber first) { return same_key(row, first); })];
          if (const RowNumber first = row_of(entry); first != kNoRow) {
            chain(row, first, row_count);
          } else {
            ++keys_;
          }
          entry = entry_of(row, lookup.tag);
        }
        end = begin;
      }
    }
  }
  // A table of many rows per key, such as a fact table on the right, keeps an index sized by
  // its keys.
  keep_links_apart(row_count);
  if (keys_ < row_count / 4) fit_to_keys(keys_, hash_rows);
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

void JoinIndex::fit_to_keys(std::uint64_t keys, const HashRows& hash_rows) {
  const auto all = std::move(entries_);
  entries_.assign(static_cast<std::size_t>(slots_for(keys)), 0);
  for (const std::uint32_t entry : all) {
    if (entry == 0) continue;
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
