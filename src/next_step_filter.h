// A filter on one step of a chain of joins by the step after it: of the rows of the step's
// right table B that match a left row, it finds those that also agree with some row of the next
// table C, without going through the others.
//
// A chain a(id, g) ⋈ b(g, h) ⋈ c(id, h) joined left to right pairs each row of a with every
// row of b of its g, and c then keeps the few whose h it has for that id. Found from the other
// end, a row of a looks up its id in c, and each c row found looks up its (g, h) in b: the work
// follows the rows that last, and the b rows found are the same, put back in order.
//
// A left row's cells come in its own columns; `Shape` says which of them pair with which
// columns of B and C. Every label is taken to stand in one column of each side, so that a cell
// alone decides a pairing.

#ifndef TABLEJOIN_NEXT_STEP_FILTER_H_
#define TABLEJOIN_NEXT_STEP_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "join_index.h"
#include "table.h"

namespace tablejoin {

class NextStepFilter {
 public:
  using RowNumber = JoinIndex::RowNumber;

  // The columns of a label in two rows: `first`'s in the first, `second`'s in the second.
  struct Pair {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
  };
  struct Shape {
    std::vector<Pair> left_b;  // the labels that B shares with the left row
    std::vector<Pair> left_c;  // the labels that C shares with the left row
    std::vector<Pair> c_b;     // the labels that C shares with B and the left row lacks
  };

  // At most this many rows of C or of B are followed for one left row; beyond, rows_for()
  // gives up and the step is joined as written.
  static constexpr std::size_t kMaxRows = 1024;

  // Indexes `c` by its cells in the left_c columns, with up to `threads` threads hashing; B is
  // indexed by index_b(). The tables must outlive the filter unchanged. REQUIRES: b and c have
  // rows, left_c and c_b are not empty, threads >= 1. Throws std::bad_alloc as JoinIndex does.
  NextStepFilter(const Table& b, const Table& c, Shape shape, std::size_t threads = 1);

  // Unless a left row would find more than `most_c_rows_per_key` rows of C on average, indexes
  // `b` by its cells in the left_b and c_b columns, with up to `threads` threads hashing. Throws
  // std::bad_alloc as JoinIndex does. REQUIRES: called once.
  void index_b(double most_c_rows_per_key, std::size_t threads = 1);

  // True when both tables are indexed, and so rows_for() may be asked.
  bool usable() const { return b_index_.has_value(); }

  // What rows_for() reads rows into: each caller keeps its own, reused from left row to left
  // row.
  struct Scratch {
    std::vector<std::string_view> b_cells;
    std::vector<std::string_view> c_cells;
    std::vector<std::pair<RowNumber, JoinIndex::Lookup>> lookups;  // of C rows in B
  };
  // Asks the memory for what rows_for(left) reads first.
  void prefetch(const std::string_view* left) const;
  // Sets `rows` to the rows of B that match `left` in left_b and agree in c_b with some row of
  // C that matches `left` in left_c, each once and in order. Gives false, with `rows` holding
  // anything, when that takes more than kMaxRows rows of either table. REQUIRES: usable().
  bool rows_for(const std::string_view* left, Scratch& scratch, std::vector<RowNumber>& rows) const;

 private:
  // The lookup in C's index of the C rows that match the left row `left`.
  JoinIndex::Lookup c_lookup(const std::string_view* left) const;

  const Table& b_;
  const Table& c_;
  const Shape shape_;
  // The columns of each table's key, in the order that its index hashes them.
  const std::vector<std::uint32_t> b_key_;  // those of left_b, then those of c_b
  const std::vector<std::uint32_t> c_key_;  // those of left_c
  // How wide a row of B or of C is read: enough for every column of `shape_`.
  std::size_t b_width_ = 0;
  std::size_t c_width_ = 0;
  JoinIndex c_index_;                 // by the cells in c_key_
  std::optional<JoinIndex> b_index_;  // by the cells in b_key_
};

}  // namespace tablejoin

#endif  // TABLEJOIN_NEXT_STEP_FILTER_H_
