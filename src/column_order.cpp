#include "column_order.h"

#include <algorithm>
#include <numeric>
#include <string>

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

// A segment tree over positions that finds, in a prefix, the position of greatest rank,
// the lowest position among equal ranks. Ranks change only by exchanging two positions.
class MaxTree {
 public:
  explicit MaxTree(std::vector<std::int32_t> rank) : rank_(std::move(rank)) {
    leaves_ = 1;
    while (leaves_ < rank_.size()) leaves_ *= 2;
    node_.assign(2 * leaves_, kNone);
    for (std::size_t p = 0; p < rank_.size(); ++p)
      node_[leaves_ + p] = static_cast<std::int32_t>(p);
    for (std::size_t v = leaves_ - 1; v >= 1; --v)
      node_[v] = better(node_[2 * v], node_[2 * v + 1]);
  }

  // The best position among 0..last.
  std::int32_t best_up_to(std::int32_t last) const {
    std::int32_t best = kNone;
    std::size_t lo = leaves_;
    std::size_t hi = leaves_ + static_cast<std::size_t>(last) + 1;
    while (lo < hi) {
      if ((lo & 1) != 0) best = better(best, node_[lo++]);
      if ((hi & 1) != 0) best = better(best, node_[--hi]);
      lo /= 2;
      hi /= 2;
    }
    return best;
  }

  void exchange(std::int32_t a, std::int32_t b) {
    std::swap(rank_[a], rank_[b]);
    refresh(a);
    refresh(b);
  }

 private:
  static constexpr std::int32_t kNone = -1;

  std::int32_t better(std::int32_t a, std::int32_t b) const {
    if (a == kNone) return b;
    if (b == kNone) return a;
    if (rank_[a] != rank_[b]) return rank_[a] > rank_[b] ? a : b;
    return std::min(a, b);
  }

  void refresh(std::int32_t position) {
    for (std::size_t v = (leaves_ + static_cast<std::size_t>(position)) / 2; v >= 1; v /= 2) {
      node_[v] = better(node_[2 * v], node_[2 * v + 1]);
    }
  }

  std::vector<std::int32_t> rank_;
  std::size_t leaves_ = 1;
  std::vector<std::int32_t> node_;
};

}  // namespace

ColumnOrder order_columns(const std::vector<Table::Label>& labels) {
  const auto n = static_cast<std::int32_t>(labels.size());
  ColumnOrder order;
  order.permutation.resize(labels.size());
  std::iota(order.permutation.begin(), order.permutation.end(), 0);
  if (n < 2) return order;
  order.swaps.reserve(labels.size() - 1);
  MaxTree tree(rank_keys(labels));
  for (std::int32_t i = n - 1; i > 0; --i) {
    const std::int32_t m = tree.best_up_to(i);
    order.swaps.emplace_back(m, i);
    tree.exchange(m, i);
    std::swap(order.permutation[m], order.permutation[i]);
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
  for (std::size_t r = 0; r < rows_.size(); ++r) {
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
