// The index of a join step's right rows by key: a flat open-addressing array of slots. Each key
// has one entry, which names the key's first row; the key's other rows are chained from it. A
// lookup of a key probes the slots: it starts at the key's home slot and goes on to the next
// slot, wrapping after the last, until it finds the key's entry or an empty slot.
//
//   entries    : uint32[slot_count]   at most 2/3 full, so a probe soon meets an empty entry
//   entry      : uint32 = (first_row + 1) << tag_bits | tag    (0: empty)
//   tag_bits   : 32 - bit_width(row_count): the bits that a row number of the table leaves unused
//   tag        : the top tag_bits bits of the key's 64-bit hash
//   home slot  : the high half of (hash * 0x9e3779b97f4a7c15), scaled to slot_count
//
// The chains list each key's rows in row order, in one of two forms: next_right alone, or
// runs and apart.
//
//   next_right : RowNumber[row_count]   the next row of the same key (kNoRow: none); empty
//                                       in the other form
//   runs       : bit[row_count]   set when the row after this one is the next row of its key;
//                                 empty when no key's rows follow one another
//   apart      : bit[row_count]   set when the next row of the same key comes later, not right
//                                 after; empty when no key's rows are apart
//   apart_next : RowNumber[]      the next row of each row set in apart, in row order. The
//                                 place of a row's next row there is the number of rows set in
//                                 apart before it: apart_rank[row / 64], plus those set before
//                                 it in its own word
//
// Most tables keep runs and apart: a table sorted by key needs no more than runs, and one whose
// rows of a key are now and then apart, as a table of pairs where a pair sometimes repeats,
// adds only those few rows to apart. next_right replaces both only once more than one row in
// kApartShare would be apart.
//
// A probe passes over entries of other tags without reading their rows; for an entry whose tag
// matches, it asks its caller to compare the keys. Hashes come from hash_bytes, which gives the
// same value on every platform, so an index is laid out alike everywhere.

#ifndef TABLEJOIN_JOIN_INDEX_H_
#define TABLEJOIN_JOIN_INDEX_H_

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "hashes_ahead.h"
#include "prefetch.h"
#include "regions.h"

namespace tablejoin {

namespace hash_internal {

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

constexpr std::uint32_t byte_swap(std::uint32_t v) {
  v = (v & 0x00ff00ffU) << 8 | (v >> 8 & 0x00ff00ffU);
  return v << 16 | v >> 16;
}
constexpr std::uint64_t byte_swap(std::uint64_t v) {
  return std::uint64_t{byte_swap(static_cast<std::uint32_t>(v))} << 32 |
         byte_swap(static_cast<std::uint32_t>(v >> 32));
}
// The 4 bytes at `p` as a little-endian number.
inline std::uint32_t load32(const char* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = byte_swap(v);
  return v;
}
// The 8 bytes at `p` as a little-endian number.
inline std::uint64_t load64(const char* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = byte_swap(v);
  return v;
}
inline std::uint64_t byte_at(const char* p) { return static_cast<unsigned char>(*p); }

}  // namespace hash_internal

// The 64-bit hash of `bytes` after `seed`, the same on every platform. Keys of up to 8 bytes
// cost one read or three and a final mix; every bit of the result depends on every byte.
inline std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed) {
  using hash_internal::byte_at;
  using hash_internal::load32;
  using hash_internal::load64;
  constexpr std::uint64_t k1 = 0x9e3779b97f4a7c15ULL;
  constexpr std::uint64_t k2 = 0xbf58476d1ce4e5b9ULL;
  constexpr std::uint64_t k3 = 0x94d049bb133111ebULL;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t h = seed ^ (std::uint64_t{n} * k1);
  if (n <= 8) {
    // Two overlapping words, or the first, middle and last byte: all bytes, each once or more.
    if (n >= 4) {
      h ^= std::uint64_t{load32(p)} << 32 | load32(p + n - 4);
    } else if (n > 0) {
      h ^= byte_at(p) << 16 | byte_at(p + n / 2) << 8 | byte_at(p + n - 1);
    }
  } else {
    for (; n > 8; p += 8, n -= 8) {
      h = (h ^ load64(p)) * k2;
      h ^= h >> 31;
    }
    h ^= load64(p + n - 8);  // the last 8 bytes, overlapping the word before
  }
  h = (h ^ (h >> 30)) * k2;
  h = (h ^ (h >> 27)) * k3;
  return h ^ (h >> 31);
}

// The hash of a key of one or more cells, each added in turn: a join hashes a row's key by
// adding its cells in the order of the step's shared labels.
class KeyHash {
 public:
  void add(std::string_view cell) { value_ = hash_bytes(cell, value_); }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0x243f6a8885a308d3ULL;
};

class JoinIndex {
 public:
  // A row's number in the indexed table: 32 bits keep the entries small, and so fast to probe.
  using RowNumber = std::uint32_t;
  static constexpr RowNumber kNoRow = static_cast<RowNumber>(-1);

  // Sets hashes[i] to the hash of row begin + i's key, or to none when the row matches nothing,
  // for the rows begin ... end - 1. Called on several threads at once, for rows apart.
  using HashRows = HashesAhead::HashRows;
  // True when rows `row` and `other` hold the same key.
  using SameKey = std::function<bool(RowNumber row, RowNumber other)>;

  // Indexes rows 0 ... row_count - 1 by the keys that `hash_rows` and `same_key` tell, each
  // key's rows chained in order, with up to `threads` threads hashing the keys. REQUIRES:
  // row_count > 0, threads >= 1. Throws std::bad_alloc when the table cannot be indexed in
  // this address space, and what `hash_rows` throws.
  JoinIndex(std::uint64_t row_count, const HashRows& hash_rows, const SameKey& same_key,
            std::size_t threads = 1);

  // The tag bits of an index of `row_count` rows; throws std::bad_alloc from kNoRow rows on.
  // REQUIRES: row_count > 0.
  static unsigned tag_bits_for(std::uint64_t row_count);
  // The slots of an index of `keys` keys: at most 2/3 full, and no more than home_slot scales
  // to. Throws std::bad_alloc when they do not fit in a vector here. An index of `row_count`
  // rows has slots_for(row_count) slots; with fewer than row_count / 4 keys, from
  // slots_for(keys) to three times as many.
  static std::uint64_t slots_for(std::uint64_t keys);
  // The tag of `hash` in entries of `tag_bits` tag bits. REQUIRES: tag_bits < 32.
  static std::uint32_t tag_of(std::uint64_t hash, unsigned tag_bits) {
    assert(tag_bits < 32);
    return static_cast<std::uint32_t>((hash >> 32) >> (32 - tag_bits));
  }
  // The slot where a probe for `hash` starts in an array of `slots` slots.
  // REQUIRES: 0 < slots <= 2^32.
  static std::uint64_t home_slot(std::uint64_t hash, std::uint64_t slots) {
    assert(slots > 0 && slots <= kMaxSlots);
    // The multiplication spreads every bit of the hash into the high half, which then scales
    // to the slot count (at most kMaxSlots, so the product fits).
    return ((hash * 0x9e3779b97f4a7c15ULL) >> 32) * slots >> 32;
  }

  // What a lookup of one key needs from its hash: the home slot where its probe starts, and
  // the tag. A caller computes it once, and uses it three times: to prefetch the home slot, to
  // guess the likely row, and to make the lookup. Both fields take 32 bits (there are at most
  // 2^32 slots), since a join keeps one for every row on its way, at each step of a chain that
  // may join a million tables.
  struct Lookup {
    std::uint32_t home = 0;
    std::uint32_t tag = 0;
  };
  Lookup lookup_of(std::uint64_t hash) const {
    return {static_cast<std::uint32_t>(home(hash)), tag_of(hash, tag_bits_)};
  }

  // The first row of the key that `lookup` was made for, or kNoRow. The probe calls
  // `matches(row)` with the first row of each key whose entry has the lookup's tag, until one
  // gives true.
  template <typename Matches>
  RowNumber first_row(Lookup lookup, const Matches& matches) const {
    return row_of(entries_[find_slot(lookup, matches)]);
  }
  // How many keys the rows hold, those that match nothing not counted.
  std::uint64_t key_count() const { return keys_; }
  // The next row after `row` with the same key, or kNoRow.
  // REQUIRES: `row` is a row that first_row() or next_row() of this index gave, so below the
  // row count it was built with.
  RowNumber next_row(RowNumber row) const {
    assert(row < row_count_);
    if (!next_right_.empty()) return next_right_[row];
    if (in_run(row)) return row + 1;
    return is_apart(row) ? apart_next_[apart_rank(row)] : kNoRow;
  }
  // Asks the memory for the home slot of `lookup`, which the lookup reads first.
  void prefetch_home(Lookup lookup) const { prefetch(&entries_[lookup.home]); }
  // The row that `lookup` likely gives: the first row of the home slot's key when that entry
  // has the lookup's tag, else kNoRow. Its cells are worth asking the memory for.
  RowNumber likely_row(Lookup lookup) const {
    const std::uint32_t entry = entries_[lookup.home];
    return has_tag(entry, lookup.tag) ? row_of(entry) : kNoRow;
  }

 private:
  static constexpr std::uint64_t kMaxSlots = std::uint64_t{1} << 32;

  std::size_t home(std::uint64_t hash) const {
    return static_cast<std::size_t>(home_slot(hash, entries_.size()));
  }
  std::size_t next_slot(std::size_t slot) const {
    return slot + 1 == entries_.size() ? 0 : slot + 1;
  }
  std::uint32_t entry_of(RowNumber row, std::uint32_t tag) const {
    assert((std::uint64_t{row} + 1) << tag_bits_ >> 32 == 0);
    return static_cast<std::uint32_t>((std::uint64_t{row} + 1) << tag_bits_ | tag);
  }
  // kNoRow for an empty entry.
  RowNumber row_of(std::uint32_t entry) const { return (entry >> tag_bits_) - 1; }
  bool has_tag(std::uint32_t entry, std::uint32_t tag) const {
    return (entry & ((std::uint32_t{1} << tag_bits_) - 1)) == tag;
  }
  // The slot where the probe of `lookup` stops: the one whose key `matches` accepts, or an
  // empty one.
  template <typename Matches>
  std::size_t find_slot(Lookup lookup, const Matches& matches) const {
    for (std::size_t slot = lookup.home;; slot = next_slot(slot)) {
      const std::uint32_t entry = entries_[slot];
      if (entry == 0 || (has_tag(entry, lookup.tag) && matches(row_of(entry)))) return slot;
    }
  }
  // Rows apart from the next of their key, at most one in this many, keep the runs.
  static constexpr std::uint64_t kApartShare = 16;

  // True when the runs say that the row after `row` is the next of its key.
  bool in_run(std::size_t row) const {
    return !runs_.empty() && (runs_[row / 64] >> (row % 64) & 1) != 0;
  }
  bool is_apart(std::size_t row) const {
    return !apart_.empty() && (apart_[row / 64] >> (row % 64) & 1) != 0;
  }
  // The place of `row`'s next row in apart_next_. REQUIRES: is_apart(row).
  std::size_t apart_rank(std::size_t row) const {
    const std::uint64_t before = apart_[row / 64] & ((std::uint64_t{1} << (row % 64)) - 1);
    return apart_rank_[row / 64] + static_cast<std::size_t>(std::popcount(before));
  }
  // Makes `row` come before `next` in their key's chain, in an index of `row_count` rows.
  // REQUIRES: rows are chained from the last to the first.
  void chain(RowNumber row, RowNumber next, std::uint64_t row_count);
  // Switches the chains to next_right_: it takes over the runs and the links apart.
  void make_next_right(std::uint64_t row_count);
  // Turns the links apart that building gathered into apart_, apart_rank_ and apart_next_.
  void keep_links_apart(std::uint64_t row_count);
  // How many keys an index of `row_count` rows is first sized for, from the hashes of its last
  // rows, `last`: the rows, unless fewer than one in kFewKeys of those rows has a key of its own.
  static std::uint64_t keys_to_expect(std::uint64_t row_count, const HashesAhead::Block& last);
  static constexpr std::uint64_t kFewKeys = 4;
  // Places the rows of `block`, from its last to its first, in an index sized for `room` keys;
  // past them, moves the entries to an array of slots_for(row_count) slots and sets `room` to
  // row_count.
  void place(const HashesAhead::Block& block, const SameKey& same_key, const HashRows& hash_rows,
             std::uint64_t row_count, std::uint64_t& room);
  // Moves every entry into an array of `slots` slots, more than the keys.
  void move_entries(std::uint64_t slots, const HashRows& hash_rows);

  std::vector<std::uint32_t, RegionAllocator<std::uint32_t>> entries_;
  std::vector<RowNumber, RegionAllocator<RowNumber>> next_right_;
  // A table grouped by key, as many are, needs one bit per row instead of next_right's 32.
  std::vector<std::uint64_t> runs_;
  std::vector<std::uint64_t> apart_;
  std::vector<std::uint32_t> apart_rank_;
  std::vector<RowNumber> apart_next_;
  // While building: each row apart from its next and that next, the last row first.
  std::vector<std::pair<RowNumber, RowNumber>> links_apart_;
  unsigned tag_bits_ = 0;
  // The rows indexed: all that next_row() may be asked about.
  [[maybe_unused]] RowNumber row_count_ = 0;  // read by asserts alone
  std::uint64_t keys_ = 0;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_JOIN_INDEX_H_
