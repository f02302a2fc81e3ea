// The natural join of two tables as a stream of result rows, so that a result can be written
// as it is found instead of being held (Table::join holds it).

#ifndef TABLEJOIN_JOIN_H_
#define TABLEJOIN_JOIN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "blocks.h"
#include "table.h"

namespace tablejoin {

class Join {
 public:
  // Pairs the columns of `left` and `right` by equal labels, orders the result's columns, and
  // indexes the rows of `right` by their cells in the paired columns: time and memory linear
  // in the two tables. Both tables must outlive the Join and stay unchanged while it lives.
  // Throws std::bad_alloc when `left` has rows and `right` has 2^32 - 1 rows or more, more than
  // the index holds.
  Join(const Table& left, const Table& right);

  // The result's labels, in the order that Table::sort() would give them.
  const std::vector<Table::Label>& labels() const { return labels_; }

  // Calls `emit` with each result row, in the order of Table::join(), its cells in the order
  // of labels(); the views are valid during the call only. Stops as soon as `emit` returns
  // false, and then returns false. Time: linear in the two tables and the result.
  using Emit = std::function<bool(const std::vector<std::string_view>& cells)>;
  bool for_each_row(const Emit& emit) const;

 private:
  // Where a result column comes from: a column of the left row or of the right row.
  struct Source {
    bool from_left;
    std::size_t column;
  };
  // The columns of one label that both tables have: all of them must hold the same cell.
  struct SharedLabel {
    std::vector<std::size_t> left_columns;
    std::vector<std::size_t> right_columns;
  };
  // A right row's number in the index: 32 bits keep the index small, and so fast to probe.
  using RowIndex = std::uint32_t;
  static constexpr RowIndex kNoRow = static_cast<RowIndex>(-1);
  // One key of the right table: the high half of the hash of its cells in the shared columns,
  // and the first right row that holds it; next_right_ chains it to the others, in order.
  struct Slot {
    std::uint32_t tag = 0;
    RowIndex first = kNoRow;
  };
  static std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  // The keys of a run of consecutive rows of one table, hashed before the run is worked on.
  static constexpr std::size_t kBatch = 64;
  struct Batch {
    std::size_t count = 0;
    std::array<std::size_t, kBatch> hashes{};
    std::array<bool, kBatch> valid{};
  };
  // Cells read from rows, kept to be reused from row to row.
  struct Cells {
    std::vector<std::string_view> left;
    std::vector<std::string_view> right;
    std::vector<std::string_view> out;
  };

  // Pairs the columns by label, and gives the result's labels and where each comes from.
  void pair_columns();
  // Fills the index with every right row that can match at all.
  void index_right_rows();
  // How many leading cells of a row of one side hold all of its shared columns: all that
  // hashing and comparing keys read.
  std::size_t key_width(bool left_side) const {
    return left_side ? left_key_width_ : right_key_width_;
  }
  // Hashes the keys of `count` (<= kBatch) rows of one side from `begin` on into `batch`, and
  // asks the memory for the slots that they will probe first.
  void hash_batch(bool left_side, std::size_t begin, std::size_t count, Batch& batch,
                  std::vector<std::string_view>& cells) const;
  // The first right row that the batch's row `i` will likely meet, judged by the slot where
  // its probing starts, or kNoRow.
  RowIndex likely_match(const Batch& batch, std::size_t i) const;
  // Calls `emit` for each result row of left row `row`, whose key hashes to `hash`; false when
  // `emit` asked to stop.
  bool join_left_row(std::size_t row, std::size_t hash, const Emit& emit, Cells& cells) const;
  // Hashes the cells of a row of one side in the shared columns into `hash`, or gives false
  // when the row disagrees with itself in the columns of one shared label and so matches
  // nothing.
  bool hash_key(const std::vector<std::string_view>& cells, bool left_side,
                std::size_t& hash) const;
  // True when the two rows, each of the given side, hold the same cells in every shared label.
  bool same_key(const std::vector<std::string_view>& a, bool a_left,
                const std::vector<std::string_view>& b, bool b_left) const;
  // The slot where probing for `hash` starts.
  std::size_t home_slot(std::size_t hash) const;
  // The index of the slot where probing for `hash` stops: the one whose rows hold the key of
  // `cells`, or an empty one. `scratch` receives the first `width` cells of the last right row
  // it read, which on a match is the slot's first row.
  std::size_t find_slot(std::size_t hash, const std::vector<std::string_view>& cells,
                        bool left_side, std::size_t width,
                        std::vector<std::string_view>& scratch) const;

  const Table& left_;
  const Table& right_;
  std::vector<Table::Label> labels_;
  std::vector<Source> sources_;
  std::vector<SharedLabel> shared_;
  std::size_t left_key_width_ = 0;
  std::size_t right_key_width_ = 0;
  // An open-addressing index of the right rows by key, at most three quarters full. It is one
  // flat array, so that a lookup touches a single slot in memory before it reads the right row
  // itself.
  std::vector<Slot, BlockAllocator<Slot>> slots_;
  std::vector<RowIndex, BlockAllocator<RowIndex>> next_right_;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_JOIN_H_
