#include "join.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "column_order.h"
#include "prefetch.h"

namespace tablejoin {
namespace {

struct LabelHash {
  std::size_t operator()(const Table::Label& label) const {
    const std::size_t h = std::hash<std::string>{}(label.first_word);
    return h ^ (std::hash<std::string>{}(label.second_word) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                (h >> 2));
  }
};

}  // namespace

Join::Join(const Table& left, const Table& right) : left_(left), right_(right) {
  pair_columns();
  if (left.row_count() > 0) index_right_rows();
}

void Join::pair_columns() {
  const std::vector<Table::Label>& left_labels = left_.labels();
  const std::vector<Table::Label>& right_labels = right_.labels();

  // Every left column with a label that the right table also has joins the group of that label.
  std::unordered_map<Table::Label, std::size_t, LabelHash> shared_of;
  constexpr auto kNotShared = static_cast<std::size_t>(-1);
  for (const Table::Label& label : right_labels) shared_of.emplace(label, kNotShared);
  for (std::size_t i = 0; i < left_labels.size(); ++i) {
    const auto found = shared_of.find(left_labels[i]);
    if (found == shared_of.end()) continue;
    if (found->second == kNotShared) {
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
    if (shared != kNotShared) {
      shared_[shared].right_columns.push_back(j);
    } else {
      unsorted.push_back(right_labels[j]);
      unsorted_sources.push_back({false, j});
    }
  }

  for (const SharedLabel& shared : shared_) {
    left_key_width_ = std::max(left_key_width_, shared.left_columns.back() + 1);
    right_key_width_ = std::max(right_key_width_, shared.right_columns.back() + 1);
  }

  const ColumnOrder order = order_columns(unsorted);
  labels_.reserve(unsorted.size());
  sources_.reserve(unsorted.size());
  for (const std::int32_t from : order.permutation) {
    labels_.push_back(std::move(unsorted[from]));
    sources_.push_back(unsorted_sources[from]);
  }
}

void Join::index_right_rows() {
  // At most three quarters full: with the tags, a probe rarely reads a row it does not want,
  // and a smaller index is less fresh memory to fault in before the first result row.
  std::size_t slot_count = 16;
  while (slot_count * 3 < 4 * right_.row_count()) slot_count *= 2;
  slots_.resize(slot_count);
  if (right_.row_count() >= kNoRow) throw std::bad_alloc();
  next_right_.assign(right_.row_count(), kNoRow);
  std::vector<std::string_view> cells;
  std::vector<std::string_view> scratch;
  // From the last row to the first, each row goes in front of its key's chain, which thus
  // lists the rows in order without a slot having to know where its chain ends.
  Batch batch;
  for (std::size_t end = right_.row_count(); end > 0; end -= batch.count) {
    const std::size_t count = std::min(kBatch, end);
    hash_batch(false, end - count, count, batch, cells);
    for (std::size_t i = batch.count; i-- > 0;) {
      if (!batch.valid[i]) continue;
      const auto r = static_cast<RowIndex>(end - batch.count + i);
      right_.read_row_width(r, right_key_width_, cells);
      Slot& slot = slots_[find_slot(batch.hashes[i], cells, false, right_key_width_, scratch)];
      next_right_[r] = slot.first;
      slot = Slot{tag_of(batch.hashes[i]), r};
    }
  }
}

bool Join::for_each_row(const Emit& emit) const {
  if (slots_.empty()) return true;
  Cells cells;
  cells.out.resize(sources_.size());
  // Left rows go in batches. Before a batch is joined, three passes over it ask the memory for
  // what its lookups will read: the slots, where their right rows start, and those rows. The
  // misses of a whole batch then overlap instead of stalling one lookup after the other.
  Batch batch;
  for (std::size_t begin = 0; begin < left_.row_count(); begin += kBatch) {
    hash_batch(true, begin, std::min(kBatch, left_.row_count() - begin), batch, cells.left);
    for (std::size_t i = 0; i < batch.count; ++i) {
      if (const RowIndex r = likely_match(batch, i); r != kNoRow) right_.prefetch_row_start(r);
    }
    for (std::size_t i = 0; i < batch.count; ++i) {
      if (const RowIndex r = likely_match(batch, i); r != kNoRow) right_.prefetch_row(r);
    }
    for (std::size_t i = 0; i < batch.count; ++i) {
      if (batch.valid[i] && !join_left_row(begin + i, batch.hashes[i], emit, cells)) return false;
    }
  }
  return true;
}

void Join::hash_batch(bool left_side, std::size_t begin, std::size_t count, Batch& batch,
                      std::vector<std::string_view>& cells) const {
  const Table& table = left_side ? left_ : right_;
  batch.count = count;
  for (std::size_t i = 0; i < batch.count; ++i) {
    table.read_row_width(begin + i, key_width(left_side), cells);
    batch.valid[i] = hash_key(cells, left_side, batch.hashes[i]);
    if (batch.valid[i]) prefetch(&slots_[home_slot(batch.hashes[i])]);
  }
}

Join::RowIndex Join::likely_match(const Batch& batch, std::size_t i) const {
  const Slot& slot = slots_[home_slot(batch.hashes[i])];
  return batch.valid[i] && slot.tag == tag_of(batch.hashes[i]) ? slot.first : kNoRow;
}

bool Join::join_left_row(std::size_t row, std::size_t hash, const Emit& emit, Cells& cells) const {
  const std::size_t right_width = right_.labels().size();
  left_.read_row_width(row, left_.labels().size(), cells.left);
  // On a match, cells.right already holds the cells of the slot's first row.
  const Slot& slot = slots_[find_slot(hash, cells.left, true, right_width, cells.right)];
  for (RowIndex r = slot.first; r != kNoRow; r = next_right_[r]) {
    if (r != slot.first) right_.read_row_width(r, right_width, cells.right);
    for (std::size_t k = 0; k < sources_.size(); ++k) {
      const Source& source = sources_[k];
      cells.out[k] = source.from_left ? cells.left[source.column] : cells.right[source.column];
    }
    if (!emit(cells.out)) return false;
  }
  return true;
}

bool Join::hash_key(const std::vector<std::string_view>& cells, bool left_side,
                    std::size_t& hash) const {
  hash = 0x9e3779b97f4a7c15ULL;
  for (const SharedLabel& shared : shared_) {
    const std::vector<std::size_t>& columns =
        left_side ? shared.left_columns : shared.right_columns;
    const std::string_view value = cells[columns.front()];
    for (const std::size_t column : columns) {
      if (cells[column] != value) return false;
    }
    hash = (hash ^ std::hash<std::string_view>{}(value)) * 0x100000001b3ULL;
  }
  return true;
}

bool Join::same_key(const std::vector<std::string_view>& a, bool a_left,
                    const std::vector<std::string_view>& b, bool b_left) const {
  return std::ranges::all_of(shared_, [&](const SharedLabel& shared) {
    const std::size_t a_column = (a_left ? shared.left_columns : shared.right_columns).front();
    const std::size_t b_column = (b_left ? shared.left_columns : shared.right_columns).front();
    return a[a_column] == b[b_column];
  });
}

std::size_t Join::home_slot(std::size_t hash) const {
  // The multiplication spreads every bit of the hash into the bits that pick the slot.
  return ((hash * 0x9e3779b97f4a7c15ULL) >> 7) & (slots_.size() - 1);
}

std::size_t Join::find_slot(std::size_t hash, const std::vector<std::string_view>& cells,
                            bool left_side, std::size_t width,
                            std::vector<std::string_view>& scratch) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home_slot(hash);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.first == kNoRow) return i;
    if (slot.tag != tag_of(hash)) continue;
    right_.read_row_width(slot.first, width, scratch);
    if (same_key(cells, left_side, scratch, false)) return i;
  }
}

}  // namespace tablejoin
