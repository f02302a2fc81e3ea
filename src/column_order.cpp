// order_columns: the exchanges of Table::sort()'s selection sort, found from the ranks of the
// labels' texts.

#include "column_order.h"

#include <algorithm>
#include <numeric>
#include <queue>
#include <string>
#include <utility>

namespace tablejoin {
namespace {

// Ranks the columns by their labels' get_all_data(): equal texts get equal ranks, and a
// greater text a greater rank.
std::vector<std::int32_t> rank_labels(const std::vector<Table::Label>& labels) {
  const auto n = static_cast<std::int32_t>(labels.size());
  std::vector<std::string> texts;
  texts.reserve(labels.size());
  for (const Table::Label& label : labels) texts.push_back(label.get_all_data());
  std::vector<std::int32_t> by_text(labels.size());
  std::iota(by_text.begin(), by_text.end(), 0);
  std::sort(by_text.begin(), by_text.end(),
            [&](std::int32_t a, std::int32_t b) { return texts[a] < texts[b]; });
  std::vector<std::int32_t> rank(labels.size());
  std::int32_t current = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (i > 0 && texts[by_text[i - 1]] < texts[by_text[i]]) ++current;
    rank[by_text[i]] = current;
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
  std::vector<std::int32_t> rank = rank_labels(labels);
  // The unplaced columns 0..i by (rank, -position), so the top is the first of greatest rank. A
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

}  // namespace tablejoin
