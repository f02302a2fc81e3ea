// Compact storage for the rows of a table.
//
// All cells of all rows live in one byte buffer, each cell written as its length (a base-128
// varint) followed by its bytes; a row is the run of cells between two offsets. A row of short
// cells thus costs a few bytes more than its text, where a vector of strings would cost dozens.

#ifndef TABLEJOIN_ROW_STORE_H_
#define TABLEJOIN_ROW_STORE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tablejoin {

class RowStore {
 public:
  std::size_t size() const { return row_starts_.size(); }
  bool empty() const { return row_starts_.empty(); }

  // Starts a new, empty row after the last one; add_cell then appends cells to it.
  void begin_row() { row_starts_.push_back(bytes_.size()); }
  // Appends one cell to the last row. Requires at least one begin_row().
  void add_cell(std::string_view cell);

  // Replaces `cells` by views of the cells of row `row` (< size()). The views stay valid until
  // the store is next changed.
  void read_row(std::size_t row, std::vector<std::string_view>& cells) const;

  // Replaces row `row` by `cells`, which must be a reordering of that row's own cells (so its
  // encoded length is unchanged); the cells may view this store's own bytes.
  void rewrite_row(std::size_t row, const std::vector<std::string_view>& cells);

 private:
  std::string_view row_bytes(std::size_t row) const;

  std::string bytes_;
  std::vector<std::uint64_t> row_starts_;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_ROW_STORE_H_
