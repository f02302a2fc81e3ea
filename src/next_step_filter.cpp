// The filter of a join step by the step after it: its two indexes and the lookup of a left row.

#include "next_step_filter.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tablejoin {
namespace {

using Pair = NextStepFilter::Pair;
using RowNumber = NextStepFilter::RowNumber;

// The hash of a key of `cells` cells, those that `cell(k)` gives in the key's order.
template <class Cell>
std::uint64_t hash_of(std::size_t cells, const Cell& cell) {
  KeyHash hash;
  for (std::size_t k = 0; k < cells; ++k) hash.add(cell(k));
  return hash.value();
}

// The columns of C's key, in its order: those of left_c.
std::vector<std::uint32_t> c_key_of(const NextStepFilter::Shape& shape) {
  std::vector<std::uint32_t> columns;
  for (const Pair pair : shape.left_c) columns.push_back(pair.second);
  return columns;
}

// The columns of B's key, in its order: those of left_b, then those of c_b.
std::vector<std::uint32_t> b_key_of(const NextStepFilter::Shape& shape) {
  std::vector<std::uint32_t> columns;
  for (const Pair pair : shape.left_b) columns.push_back(pair.second);
  for (const Pair pair : shape.c_b) columns.push_back(pair.second);
  return columns;
}

// How wide a row is read to hold every column of `columns`.
std::size_t width_of(const std::vector<std::uint32_t>& columns) {
  std::size_t width = 0;
  for (const std::uint32_t column : columns) width = std::max<std::size_t>(width, column + 1);
  return width;
}

// How wide a row of C is read: for its key, and for the cells that look it up in B.
std::size_t c_width_of(const NextStepFilter::Shape& shape) {
  std::vector<std::uint32_t> columns = c_key_of(shape);
  for (const Pair pair : shape.c_b) columns.push_back(pair.first);
  return width_of(columns);
}

// An index of the rows of `table` by their cells in `columns`, hashed on up to `threads` threads.
JoinIndex index_by(const Table& table, const std::vector<std::uint32_t>& columns,
                   std::size_t threads) {
  const std::size_t width = width_of(columns);
  // As in Join::index_of, the rows compared lie near those compared before.
  std::vector<std::string_view> cells;
  std::vector<std::string_view> other;
  std::size_t part = 0;
  std::size_t other_part = 0;
  return {
      table.row_count(),
      [&](RowNumber begin, RowNumber end, HashesAhead::Hash* hashes) {
        std::vector<std::string_view> row_cells;
        table.read_rows_width(
            begin, end, width, row_cells, [&](const std::vector<std::string_view>& row) {
              *hashes++ = hash_of(columns.size(), [&](std::size_t k) { return row[columns[k]]; });
            });
      },
      [&](RowNumber row, RowNumber first) {
        if (table.leading_bytes(row, width, part) ==
            table.leading_bytes(first, width, other_part)) {
          return true;
        }
        table.read_row_width(row, width, cells, part);
        table.read_row_width(first, width, other, other_part);
        return std::all_of(columns.begin(), columns.end(),
                           [&](std::uint32_t column) { return cells[column] == other[column]; });
      },
      threads};
}

}  // namespace

NextStepFilter::NextStepFilter(const Table& b, const Table& c, Shape shape, std::size_t threads)
    : b_(b),
      c_(c),
      shape_(std::move(shape)),
      b_key_(b_key_of(shape_)),
      c_key_(c_key_of(shape_)),
      b_width_(width_of(b_key_)),
      c_width_(c_width_of(shape_)),
      c_index_(index_by(c, c_key_, threads)) {
  assert(!shape_.left_c.empty() && !shape_.c_b.empty());
}

void NextStepFilter::index_b(double most_c_rows_per_key, std::size_t threads) {
  assert(!b_index_);
  const double c_rows_per_key =
      static_cast<double>(c_.row_count()) / static_cast<double>(c_index_.key_count());
  if (c_rows_per_key > most_c_rows_per_key) return;
  b_index_.emplace(index_by(b_, b_key_, threads));
}

JoinIndex::Lookup NextStepFilter::c_lookup(const std::string_view* left) const {
  return c_index_.lookup_of(
      hash_of(shape_.left_c.size(), [&](std::size_t k) { return left[shape_.left_c[k].first]; }));
}

void NextStepFilter::prefetch(const std::string_view* left) const {
  c_index_.prefetch_home(c_lookup(left));
}

bool NextStepFilter::rows_for(const std::string_view* left, Scratch& scratch,
                              std::vector<RowNumber>& rows) const {
  assert(usable());
  rows.clear();
  std::vector<std::string_view>& c_cells = scratch.c_cells;
  std::vector<std::string_view>& b_cells = scratch.b_cells;
  const std::size_t left_b = shape_.left_b.size();
  // The B key of the left row and the C row in c_cells: the left row's cells, then the C row's.
  const auto key_cell = [&](std::size_t k) {
    return k < left_b ? left[shape_.left_b[k].first] : c_cells[shape_.c_b[k - left_b].first];
  };

  // First every C row's lookup in B is hashed and its home slot asked for, so that the misses
  // of the lookups overlap; then they are made.
  std::vector<std::pair<RowNumber, JoinIndex::Lookup>>& lookups = scratch.lookups;
  lookups.clear();
  RowNumber c_row = c_index_.first_row(c_lookup(left), [&](RowNumber row) {
    c_.read_row_width(row, c_width_, c_cells);
    return std::all_of(shape_.left_c.begin(), shape_.left_c.end(),
                       [&](Pair pair) { return left[pair.first] == c_cells[pair.second]; });
  });
  for (; c_row != JoinIndex::kNoRow; c_row = c_index_.next_row(c_row)) {
    if (lookups.size() == kMaxRows) return false;
    if (!lookups.empty()) c_.read_row_width(c_row, c_width_, c_cells);
    const JoinIndex::Lookup lookup = b_index_->lookup_of(hash_of(b_key_.size(), key_cell));
    b_index_->prefetch_home(lookup);
    lookups.emplace_back(c_row, lookup);
  }
  for (const auto& [row, lookup] : lookups) {
    c_.read_row_width(row, c_width_, c_cells);
    RowNumber b_row = b_index_->first_row(lookup, [&](RowNumber candidate) {
      b_.read_row_width(candidate, b_width_, b_cells);
      for (std::size_t k = 0; k < b_key_.size(); ++k) {
        if (b_cells[b_key_[k]] != key_cell(k)) return false;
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
