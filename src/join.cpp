#include "join.h"

#include "column_order.h"

namespace tablejoin {
namespace {

struct LabelHash {
  std::size_t operator()(const Table::Label& label) const {
    const std::size_t h = std::hash<std::string>{}(label.first_word);
    return h ^ (std::hash<std::string>{}(label.second_word) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                (h >> 2));
  }
};

// Appends `cell` to `key` so that distinct lists of cells give distinct keys.
void append_cell(std::string& key, std::string_view cell) {
  std::size_t length = cell.size();
  while (length >= 0x80) {
    key.push_back(static_cast<char>((length & 0x7F) | 0x80));
    length >>= 7;
  }
  key.push_back(static_cast<char>(length));
  key.append(cell);
}

constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

}  // namespace

Join::Join(const Table& left, const Table& right) : left_(left), right_(right) {
  const std::vector<Table::Label>& left_labels = left.labels();
  const std::vector<Table::Label>& right_labels = right.labels();

  // Every left column with a label that the right table also has joins the group of that label.
  std::unordered_map<Table::Label, std::size_t, LabelHash> shared_of;
  for (const Table::Label& label : right_labels) shared_of.emplace(label, kEnd);
  for (std::size_t i = 0; i < left_labels.size(); ++i) {
    const auto found = shared_of.find(left_labels[i]);
    if (found == shared_of.end()) continue;
    if (found->second == kEnd) {
      found->second = shared_.size();
      shared_.emplace_back();
    }
    shared_[found->second].left_columns.push_back(i);
  }

  std::vector<Table::Label> unsorted(left_labels);
  std::vector<Source> unsorted_sources;
  unsorted_sources.reserve(left_labels.size() + right_labels.size());
  for (std::size_t i = 0; i < left_labels.size(); ++i) unsorted_sources.push_back({true, i});
  for (std::size_t j = 0; j < right_labels.size(); ++j) {
    const std::size_t shared = shared_of.at(right_labels[j]);
    if (shared != kEnd) {
      shared_[shared].right_columns.push_back(j);
    } else {
      unsorted.push_back(right_labels[j]);
      unsorted_sources.push_back({false, j});
    }
  }

  const ColumnOrder order = order_columns(unsorted);
  labels_.reserve(unsorted.size());
  sources_.reserve(unsorted.size());
  for (const std::int32_t from : order.permutation) {
    labels_.push_back(std::move(unsorted[from]));
    sources_.push_back(unsorted_sources[from]);
  }

  if (left.row_count() == 0) return;
  next_right_.assign(right.row_count(), kEnd);
  std::vector<std::string_view> cells;
  std::string key;
  for (std::size_t r = 0; r < right.row_count(); ++r) {
    right.read_row(r, cells);
    cells.resize(right_labels.size());
    if (!make_key(cells, false, key)) continue;
    const auto [group, inserted] = groups_.try_emplace(key, Group{r, r});
    if (!inserted) {
      next_right_[group->second.last] = r;
      group->second.last = r;
    }
  }
}

bool Join::make_key(const std::vector<std::string_view>& cells, bool left_side,
                    std::string& key) const {
  key.clear();
  for (const SharedLabel& shared : shared_) {
    const std::vector<std::size_t>& columns =
        left_side ? shared.left_columns : shared.right_columns;
    const std::string_view value = cells[columns.front()];
    for (const std::size_t column : columns) {
      if (cells[column] != value) return false;
    }
    append_cell(key, value);
  }
  return true;
}

bool Join::for_each_row(const Emit& emit) const {
  if (groups_.empty()) return true;
  std::vector<std::string_view> left_cells;
  std::vector<std::string_view> right_cells;
  std::vector<std::string_view> out(sources_.size());
  std::string key;
  for (std::size_t l = 0; l < left_.row_count(); ++l) {
    left_.read_row(l, left_cells);
    left_cells.resize(left_.labels().size());
    if (!make_key(left_cells, true, key)) continue;
    const auto group = groups_.find(key);
    if (group == groups_.end()) continue;
    for (std::size_t r = group->second.first; r != kEnd; r = next_right_[r]) {
      right_.read_row(r, right_cells);
      right_cells.resize(right_.labels().size());
      for (std::size_t k = 0; k < sources_.size(); ++k) {
        const Source& source = sources_[k];
        out[k] = source.from_left ? left_cells[source.column] : right_cells[source.column];
      }
      if (!emit(out)) return false;
    }
  }
  return true;
}

}  // namespace tablejoin
