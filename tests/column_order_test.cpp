// order_columns against the plain selection sort of the reference model: the same exchanges,
// in the same order, and the permutation they make, on label lists full of equal keys.

#include "column_order.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "picker.h"
#include "reference.h"
#include "table.h"

namespace tablejoin {
namespace {

using testing::Picker;

// Orders `labels` both ways and compares the swaps and the permutation.
void expect_selection_sort_order(const std::vector<reference::Label>& labels) {
  std::vector<Table::Label> engine_labels;
  reference::Table model;
  model.rows.emplace_back();
  for (const reference::Label& label : labels) {
    engine_labels.emplace_back(label.first, label.second);
    model.labels.push_back(label);
    // The cells number the columns, so that the sorted row spells the permutation.
    model.rows[0].push_back(std::to_string(model.labels.size() - 1));
  }
  const ColumnOrder order = order_columns(engine_labels);
  const std::vector<std::pair<std::int32_t, std::int32_t>> swaps = model.sort();
  std::string keys;
  for (const reference::Label& label : labels) keys.append("[").append(label.key()).append("]");
  EXPECT_EQ(order.swaps, swaps) << keys;
  std::vector<std::int32_t> permutation;
  for (const std::string& cell : model.rows[0]) permutation.push_back(std::stoi(cell));
  EXPECT_EQ(order.permutation, permutation) << keys;
}

TEST(OrderColumns, ReplaysTheSelectionSortOnHandPickedLists) {
  const std::vector<std::vector<reference::Label>> cases = {
      {},
      {{"a", "x"}},
      {{"a", "x"}, {"b", "x"}, {"c", "x"}},
      {{"c", "x"}, {"b", "x"}, {"a", "x"}},
      {{"k", "v"}, {"k", "v"}, {"k", "v"}},                // all equal: ties decide every place
      {{"b", "x"}, {"a", "x"}, {"b", "x"}},                // the first of equals moves behind
      {{"a", ""}, {"a", "x"}, {"a\tx", "y"}, {"a", "b"}},  // a tab sorts before the space
      {{"10", "x"}, {"9", "x"}, {"B", "x"}, {"b", "x"}, {"\xc3\xa9", "a"}, {"\x80", ""}},
  };
  for (const std::vector<reference::Label>& labels : cases) expect_selection_sort_order(labels);
}

TEST(OrderColumns, ReplaysTheSelectionSortOnRandomListsWithTies) {
  const std::vector<std::string> first_words = {"a", "ab", "b", "a\tx", "\xff"};
  const std::vector<std::string> second_words = {"", "x", "y"};
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    Picker pick(seed);
    std::vector<reference::Label> labels(pick.below(40));
    for (reference::Label& label : labels) {
      label = {pick.one_of(first_words), pick.one_of(second_words)};
    }
    expect_selection_sort_order(labels);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace tablejoin
