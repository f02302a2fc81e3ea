#include "column_order.h"

#include <algorithm>
#include <numeric>
#include <queue>
#include <string>
#include <utility>

namespace tablejoin {
namespace {

// Ranks the columns by key: equal keys get equal ranks, and a greater key a greater rank.
std::vector<std::int32_t> rank_keys(const std::vector<Table::Label>& labels) {
  const auto n = static_cast<std::int32_t>(labels.size());
  std::vector<std::string> keys;
  keys.reserve(labels.size());
  for (const Table::Label& label : labels) keys.push_back(label.get_all_data());
  std::vector<std::int32_t> by_key(labels.size());
  std::iota(by_key.begin(), by_key.end(), 0);
  std::sort(by_key.begin(), by_key.end(),
            [&](std::int32_t a, std::int32_t b) { return keys[a] < keys[b]; });
  std::vector<std::int32_t> rank(labels.size());
  std::int32_t current = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (i > 0 && keys[by_key[i - 1]] < keys[by_key[i]]) ++current;
    rank[by_key[i]] = current;
  }
  return rank;
}

}  // namespace

ColumnOrder order_columns(const std::vector<Table::Label>& labels) {
  const auto n = static_cast<std::int32_t>(labels.size());
  ColumnOrder order;
  order.permutation.resize(labels.size());
  std::iota(order.permutation.begin(), order.permutation.end(), 0);
  if (n < 2) return order;
  order.swaps.reserve(labels.size() - 1);
  std::vector<std::int32_t> rank = rank_keys(labels);
  // The unplaced columns 0..i by (rank, -position), so the top is the first of greatest key. A
  // column changes rank only when it is the top, so each has one entry; placed ones are skipped.
  std::priority_queue<std::pair<std::int32_t, std::int32_t>> unplaced;
  for (std::int32_t p = 0; p < n; ++p) unplaced.emplace(rank[p], -p);
  for (std::int32_t i = n - 1; i > 0; --i) {
    while (-unplaced.top().second > i) unplaced.pop();
    const std::int32_t m = -unplaced.top().second;
    unplaced.pop();
    order.swaps.emplace_back(m, i);
    std::swap(order.permutation[m], order.permutation[i]);
    if (m != i) {
      std::swap(rank[m], rank[i]);
      unplaced.emplace(rank[m], -m);
    }
  }
  return order;
}

// Table::sort is declared with Table, and built on order_columns(). It replays the swaps on each
// row, so that a row lacking either cell of a swap keeps both where they are, as in swap_cols().
void Table::sort() {
  const ColumnOrder order = order_columns(labels());
  if (order.swaps.empty()) return;
  RowStore sorted_rows;
  std::vector<std::string_view> cells;
  for (std::size_t r = 0; r < rows_.row_count(); ++r) {
    rows_.read_row(r, cells);
    for (const auto& [a, b] : order.swaps) {
      if (static_cast<std::size_t>(std::max(a, b)) < cells.size()) std::swap(cells[a], cells[b]);
    }
    sorted_rows.add_row(cells);
  }
  std::vector<Label>& labels = own_labels();
  for (const auto& [a, b] : order.swaps) std::swap(labels[a], labels[b]);
  rows_ = std::move(sorted_rows);
}

}  // namespace tablejoin
