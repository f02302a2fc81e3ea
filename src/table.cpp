#include "table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <utility>

#include "bytes.h"
#include "column_order.h"
#include "join.h"
#include "line_sink.h"
#include "table_writer.h"

namespace tablejoin {
namespace {

std::string_view trim_view(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && *begin == ' ') ++begin;
  while (end > begin && end[-1] == ' ') --end;
  return {begin, static_cast<std::size_t>(end - begin)};
}

// The one splitting rule of the program: calls `piece` with each trimmed piece of `text`
// between non-overlapping occurrences of `separator`, found from the left.
template <class OnPiece>
void split(std::string_view text, std::string_view separator, OnPiece&& piece) {
  if (separator.empty()) {
    piece(trim_view(text));
    return;
  }
  if (separator.size() == 1) {  // every separator the program uses: a byte search suffices
    const char* start = text.data();
    const char* const end = start + text.size();
    // Most rows hold no space at all, and then no piece needs trimming.
    const bool has_space = text.find(' ') != std::string_view::npos;
    const auto cut = [&](const char* at) {  // the piece from `start` to `at`
      const std::string_view raw(start, static_cast<std::size_t>(at - start));
      piece(has_space ? trim_view(raw) : raw);
    };
    for_each_byte(start, end, separator[0], [&](const char* at) {
      cut(at);
      start = at + 1;
    });
    cut(end);
    return;
  }
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    piece(trim_view(text.substr(start, at - start)));
    start = at + separator.size();
  }
  piece(trim_view(text.substr(start)));
}

}  // namespace

FieldList explode(const std::string& text, const std::string& separator) {
  FieldList fields;
  split(text, separator, [&](std::string_view piece) { fields.emplace_back(piece); });
  return fields;
}

std::string trim(const std::string& text) { return std::string(trim_view(text)); }

std::string Table::Label::get_all_data() const {
  std::string key;
  key.reserve(first_word.size() + 1 + second_word.size());
  key.append(first_word).append(" ").append(second_word);
  return key;
}

Table::Table(const std::string& header) {
  const std::size_t paren = header.find('(');
  name_ = header.substr(0, paren);
  if (paren == std::string::npos || header.size() - paren < 2) return;
  const std::string_view columns =
      std::string_view(header).substr(paren + 1, header.size() - paren - 2);
  split(columns, ",", [&](std::string_view declaration) {
    if (declaration.empty()) return;
    std::array<std::string_view, 2> words;
    int count = 0;
    split(declaration, " ", [&](std::string_view word) {
      if (count < 2) words[count] = word;
      ++count;
    });
    labels_.emplace_back(std::string(words[0]), std::string(words[1]));
  });
}

Table::Table(const Table& other) : labels_(other.labels_), rows_(other.rows_) {}

void Table::add_row(std::string_view row, std::string_view separator) {
  rows_.add_row_of_pieces(row, [&](const auto& cell) { split(row, separator, cell); });
}

FieldList Table::row(std::size_t index) const {
  std::vector<std::string_view> cells;
  rows_.read_row(index, cells);
  return FieldList(cells.begin(), cells.end());
}

Table Table::join(const Table& other) const {
  const Join join(*this, other);
  Table result;
  result.name_ = "result";
  result.labels_ = join.labels();
  join.for_each_row([&](const std::vector<std::string_view>& cells) {
    result.rows_.add_row(cells);
    return true;
  });
  return result;
}

void Table::sort() {
  const ColumnOrder order = order_columns(labels_);
  const std::size_t width = labels_.size();
  std::vector<Label> sorted_labels;
  sorted_labels.reserve(width);
  for (const std::int32_t from : order.permutation) sorted_labels.push_back(labels_[from]);

  RowStore sorted_rows;
  std::vector<std::string_view> cells;
  std::vector<std::string_view> moved;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    rows_.read_row(r, cells);
    if (cells.size() >= width) {
      moved.assign(cells.begin(), cells.end());
      for (std::size_t k = 0; k < width; ++k) moved[k] = cells[order.permutation[k]];
    } else {
      // A short row lacks some cells, so the swaps, not the permutation, say where the others go.
      moved = cells;
      for (const auto& [a, b] : order.swaps) {
        if (static_cast<std::size_t>(std::max(a, b)) < moved.size()) std::swap(moved[a], moved[b]);
      }
    }
    sorted_rows.add_row(moved);
  }
  labels_ = std::move(sorted_labels);
  rows_ = std::move(sorted_rows);
}

std::int32_t Table::max_index(std::int32_t first, std::int32_t last) const {
  std::int32_t best = first;
  std::string best_key = labels_[first].get_all_data();
  for (std::int32_t j = first; j <= last; ++j) {
    std::string key = labels_[j].get_all_data();
    if (key > best_key) {
      best = j;
      best_key = std::move(key);
    }
  }
  return best;
}

void Table::swap_cols(std::int32_t a, std::int32_t b) {
  std::swap(labels_[a], labels_[b]);
  const auto needed = static_cast<std::size_t>(std::max(a, b));
  std::vector<std::string_view> cells;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    rows_.read_row(r, cells);
    if (cells.size() <= needed) continue;
    std::swap(cells[a], cells[b]);
    rows_.rewrite_row(r, cells);
  }
}

std::ostream& operator<<(std::ostream& os, const Table& table) {
  StreamSink sink(os);
  TableWriter(sink).table(table.name_, table);
  return os;
}

}  // namespace tablejoin
