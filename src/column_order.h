// The order that Table::sort() gives a list of columns, computed in O(n log n).

#ifndef TABLEJOIN_COLUMN_ORDER_H_
#define TABLEJOIN_COLUMN_ORDER_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "table.h"

namespace tablejoin {

struct ColumnOrder {
  // Column k of the sorted list is column permutation[k] of the given one.
  std::vector<std::int32_t> permutation;
  // The exchanges of the selection sort, in order: for i from n - 1 down to 1, (m, i) where m is
  // the first column of greatest rank among 0..i at that moment.
  std::vector<std::pair<std::int32_t, std::int32_t>> swaps;
};

// Replays the selection sort of Table::sort() on the labels without moving any cell. The
// labels are ranked once by their get_all_data() texts, and a heap answers each "greatest rank
// in 0..i, first among equals".
ColumnOrder order_columns(const std::vector<Table::Label>& labels);

}  // namespace tablejoin

#endif  // TABLEJOIN_COLUMN_ORDER_H_
