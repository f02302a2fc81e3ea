// The natural join of two tables as a stream of result rows, so that a result can be written
// as it is found instead of being held (Table::join holds it).

#ifndef TABLEJOIN_JOIN_H_
#define TABLEJOIN_JOIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "table.h"

namespace tablejoin {

class Join {
 public:
  // Pairs the columns of `left` and `right` by equal labels, orders the result's columns, and
  // indexes the rows of `right` by their cells in the paired columns: time and memory linear
  // in the two tables. Both tables must outlive the Join and stay unchanged while it lives.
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
  // The right rows of one key, chained through next_right_ in their order.
  struct Group {
    std::size_t first;
    std::size_t last;
  };

  // Builds into `key` the cells of `cells` in the shared columns of one side, or returns false
  // when the row disagrees with itself in the columns of one shared label and so matches
  // nothing.
  bool make_key(const std::vector<std::string_view>& cells, bool left_side, std::string& key) const;

  const Table& left_;
  const Table& right_;
  std::vector<Table::Label> labels_;
  std::vector<Source> sources_;
  std::vector<SharedLabel> shared_;
  std::unordered_map<std::string, Group> groups_;
  std::vector<std::size_t> next_right_;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_JOIN_H_
