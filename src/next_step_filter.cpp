// The filter of a join step by the step after it: its two indexes and the lookup of a left row.

#include "next_step_filter.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tablejoin {
namespace {

using Pair = NextStepFilter::Pair;

// One past the greatest column that `pairs` names on the side that `column` picks.
template <class Column>
std::size_t width_of(const std::vector<Pair>& pairs, const Column& column) {
  std::size_t width = 0;
  for (const Pair pair : pairs) width = std::max<std::size_t>(width, column(pair) + 1);
  return width;
}

std::size_t b_width_of(const NextStepFilter::Shape& shape) {
  const auto second = [](Pair pair) { return pair.second; };
  return std::max(width_of(shape.left_b, second), width_of(shape.c_b, second));
}

std::size_t c_width_of(const NextStepFilter::Shape& shape) {
  return std::max(width_of(shape.left_c, [](Pair pair) { return pair.second; }),
                  width_of(shape.c_b, [](Pair pair) { return pair.first; }));
}

}  // namespace

template <class Cell>
std::uint64_t NextStepFilter::hash_of(std::size_t cells, const Cell& cell) {
  KeyHash hash;
  for (std::size_t k = 0; k < cells; ++k) hash.add(cell(k));
  return hash.value();
}

NextStepFilter::NextStepFilter(const Table& b, const Table& c, Shape shape,
                               double most_c_rows_per_key)
    : b_(b),
      c_(c),
      shape_(std::move(shape)),
      b_width_(b_width_of(shape_)),
      c_width_(c_width_of(shape_)),
      c_index_(
          c.row_count(),
          [this, cells = std::vector<std::string_view>()](RowNumber row,
                                                          std::uint64_t& hash) mutable {
            c_.read_row_width(row, c_width_, cells);
            hash = hash_of(shape_.left_c.size(),
                           [&](std::size_t k) { return cells[shape_.left_c[k].second]; });
            return true;
          },
          [this, cells = std::vector<std::string_view>(), other = std::vector<std::string_view>()](
              RowNumber row, RowNumber first) mutable {
            c_.read_row_width(row, c_width_, cells);
            c_.read_row_width(first, c_width_, other);
            return std::all_of(shape_.left_c.begin(), shape_.left_c.end(),
                               [&](Pair pair) { return cells[pair.second] == other[pair.second]; });
          }) {
  assert(!shape_.left_c.empty() && !shape_.c_b.empty());
  const double c_rows_per_key =
      static_cast<double>(c.row_count()) / static_cast<double>(c_index_.key_count());
  if (c_rows_per_key > most_c_rows_per_key) return;
  b_index_.emplace(
      b.row_count(),
      [this, cells = std::vector<std::string_view>()](RowNumber row, std::uint64_t& hash) mutable {
        b_.read_row_width(row, b_width_, cells);
        const std::size_t left_b = shape_.left_b.size();
        hash = hash_of(left_b + shape_.c_b.size(), [&](std::size_t k) {
          return cells[k < left_b ? shape_.left_b[k].second : shape_.c_b[k - left_b].second];
        });
        return true;
      },
      [this, cells = std::vector<std::string_view>(), other = std::vector<std::string_view>()](
          RowNumber row, RowNumber first) mutable {
        b_.read_row_width(row, b_width_, cells);
        b_.read_row_width(first, b_width_, other);
        const auto same = [&](Pair pair) { return cells[pair.second] == other[pair.second]; };
        return std::all_of(shape_.left_b.begin(), shape_.left_b.end(), same) &&
               std::all_of(shape_.c_b.begin(), shape_.c_b.end(), same);
      });
}

JoinIndex::Probe NextStepFilter::c_probe(const std::string_view* left) const {
  return c_index_.probe_of(
      hash_of(shape_.left_c.size(), [&](std::size_t k) { return left[shape_.left_c[k].first]; }));
}

void NextStepFilter::prefetch(const std::string_view* left) const {
  c_index_.prefetch_home(c_probe(left));
}

bool NextStepFilter::rows_for(const std::string_view* left, Scratch& scratch,
                              std::vector<RowNumber>& rows) const {
  assert(usable());
  rows.clear();
  std::vector<std::string_view>& c_cells = scratch.c_cells;
  std::vector<std::string_view>& b_cells = scratch.b_cells;
  const std::size_t left_b = shape_.left_b.size();
  const std::size_t b_key = left_b + shape_.c_b.size();
  // The B key of the left row and the C row in c_cells: the left row's cells, then the C row's.
  const auto key_cell = [&](std::size_t k) {
    return k < left_b ? left[shape_.left_b[k].first] : c_cells[shape_.c_b[k - left_b].first];
  };

  // First every C row's lookup in B is hashed and its home slot asked for, so that the misses
  // of the lookups overlap; then they are made.
  std::vector<std::pair<RowNumber, JoinIndex::Probe>>& lookups = scratch.lookups;
  lookups.clear();
  RowNumber c_row = c_index_.first_row(c_probe(left), [&](RowNumber row) {
    c_.read_row_width(row, c_width_, c_cells);
    return std::all_of(shape_.left_c.begin(), shape_.left_c.end(),
                       [&](Pair pair) { return left[pair.first] == c_cells[pair.second]; });
  });
  for (; c_row != JoinIndex::kNoRow; c_row = c_index_.next_row(c_row)) {
    if (lookups.size() == kMaxRows) return false;
    if (!lookups.empty()) c_.read_row_width(c_row, c_width_, c_cells);
    const JoinIndex::Probe probe = b_index_->probe_of(hash_of(b_key, key_cell));
    b_index_->prefetch_home(probe);
    lookups.emplace_back(c_row, probe);
  }
  for (const auto& [row, probe] : lookups) {
    c_.read_row_width(row, c_width_, c_cells);
    RowNumber b_row = b_index_->first_row(probe, [&](RowNumber candidate) {
      b_.read_row_width(candidate, b_width_, b_cells);
      for (std::size_t k = 0; k < b_key; ++k) {
        const Pair pair = k < left_b ? shape_.left_b[k] : shape_.c_b[k - left_b];
        if (b_cells[pair.second] != key_cell(k)) return false;
      }
      return true;
    });
    for (; b_row != JoinIndex::kNoRow; b_row = b_index_->next_row(b_row)) {
      if (rows.size() == kMaxRows) return false;
      rows.push_back(b_row);
    }
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return true;
}

}  // namespace tablejoin
