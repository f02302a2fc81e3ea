// Table's members, from reading a header line and rows to swap_cols(), sort() and join(); and
// explode() and trim(), by which rows and header lines are cut into cells and words.

#include "table.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <utility>

#include "column_order.h"
#include "join.h"

namespace tablejoin {
namespace {

std::string_view trim_view(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && *begin == ' ') ++begin;
  while (end > begin && end[-1] == ' ') --end;
  return {begin, static_cast<std::size_t>(end - begin)};
}

// The one splitting rule of the program, explode() without the list: calls `piece` with each
// trimmed piece of `text` between non-overlapping occurrences of `separator`, found from the left.
template <class OnPiece>
void for_each_piece(std::string_view text, std::string_view separator, OnPiece&& piece) {
  // Most rows hold no space at all, and then no piece needs trimming.
  const bool has_space = text.find(' ') != std::string_view::npos;
  const auto cut = [&](std::size_t from, std::size_t to) {
    const std::string_view raw = text.substr(from, to - from);
    piece(has_space ? trim_view(raw) : raw);
  };
  if (separator.empty()) {
    cut(0, text.size());
    return;
  }
  // Every row's separator is one byte, found by a plain scan: cells are short, and a call of
  // memchr per cell costs more than the few bytes it passes.
  const bool one_byte = separator.size() == 1;
  const char byte = separator[0];
  const auto find = [&](std::size_t from) {
    if (!one_byte) return text.find(separator, from);
    for (; from < text.size(); ++from) {
      if (text[from] == byte) return from;
    }
    return std::string_view::npos;
  };
  std::size_t start = 0;
  for (std::size_t at = find(0); at != std::string_view::npos; at = find(start)) {
    cut(start, at);
    start = at + separator.size();
  }
  cut(start, text.size());
}

}  // namespace

FieldList explode(const std::string& text, const std::string& separator) {
  FieldList fields;
  for_each_piece(text, separator, [&](std::string_view piece) { fields.emplace_back(piece); });
  return fields;
}

std::string trim(const std::string& text) { return std::string(trim_view(text)); }

std::string Table::Label::get_all_data() const { return first_word + " " + second_word; }

Table::Table(const std::string& header) {
  name_ = header_name(header);
  // The "(" stands right after the name, if at all; the column list lies between it and the
  // line's last byte.
  const std::size_t paren = name_.size();
  if (paren == header.size() || header.size() - paren < 2) return;
  const std::string_view columns =
      std::string_view(header).substr(paren + 1, header.size() - paren - 2);
  std::vector<Label> labels;
  for_each_piece(columns, ",", [&](std::string_view declaration) {
    if (declaration.empty()) return;
    std::array<std::string_view, 2> words;
    int count = 0;
    for_each_piece(declaration, " ", [&](std::string_view word) {
      if (count < 2) words[count] = word;
      ++count;
    });
    labels.emplace_back(std::string(words[0]), std::string(words[1]));
  });
  if (!labels.empty()) labels_ = std::make_shared<std::vector<Label>>(std::move(labels));
}

Table::Table(const Table& other) : labels_(other.labels_), rows_(other.rows_) {}

void Table::share_labels(const Table& other) {
  if (labels_ && other.labels_ && *labels_ == *other.labels_) labels_ = other.labels_;
}

std::vector<Table::Label>& Table::own_labels() {
  assert(labels_ != nullptr);
  if (labels_.use_count() > 1) labels_ = std::make_shared<std::vector<Label>>(*labels_);
  return *labels_;
}

void Table::add_row(std::string_view row, std::string_view separator) {
  // The cells take at most a byte more than the row's text, unless one is 128 bytes or more.
  // The row lies in memory after address 0, so its size is below SIZE_MAX and the sum fits.
  rows_.begin_row(row.size() + 1);
  add_cells(row, separator);
}

void Table::add_rows(std::string_view lines, std::string_view separator) {
  // The places of all the rows at once: a list grown by doubling leaves its smaller copies
  // with the allocator, in the pool of the thread that splits the lines.
  rows_.reserve_rows(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')));
  for (std::size_t start = 0; start < lines.size();) {
    const std::size_t end = lines.find('\n', start);
    assert(end != std::string_view::npos);
    const std::string_view row = lines.substr(start, end - start);
    // Short cells take exactly the bytes of their lines, a length for each line end or
    // separator: the first row asks for room for them all.
    rows_.begin_row(start == 0 ? lines.size() : row.size() + 1);
    add_cells(row, separator);
    start = end + 1;
  }
}

void Table::add_cells(std::string_view row, std::string_view separator) {
  if (separator.size() == 1 && rows_.add_short_cells(row, separator[0])) return;
  for_each_piece(row, separator, [this](std::string_view cell) { rows_.add_cell(cell); });
}

FieldList Table::row(std::size_t row) const {
  std::vector<std::string_view> cells;
  rows_.read_row(row, cells);
  return FieldList(cells.begin(), cells.end());
}

std::int32_t Table::max_index(std::int32_t first, std::int32_t last) const {
  assert(0 <= first && first <= last && static_cast<std::size_t>(last) < labels().size());
  std::int32_t best = first;
  const std::vector<Label>& labels = *labels_;
  for (std::int32_t j = first + 1; j <= last; ++j) {
    if (labels[j].get_all_data() > labels[best].get_all_data()) best = j;
  }
  return best;
}

void Table::swap_cols(std::int32_t a, std::int32_t b) {
  assert(0 <= a && static_cast<std::size_t>(a) < labels().size());
  assert(0 <= b && static_cast<std::size_t>(b) < labels().size());
  std::vector<Label>& labels = own_labels();
  std::swap(labels[a], labels[b]);
  const auto needed = static_cast<std::size_t>(std::max(a, b));
  std::vector<std::string_view> cells;
  for (std::size_t r = 0; r < rows_.row_count(); ++r) {
    rows_.read_row(r, cells);
    if (cells.size() <= needed) continue;
    std::swap(cells[a], cells[b]);
    rows_.rewrite_row(r, cells);
  }
}

// Built on order_columns(). It replays the swaps on each row, so that a row lacking either cell
// of a swap keeps both where they are, as in swap_cols().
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

Table Table::join(const Table& other) const {
  const Join join(*this, other);
  Table result;
  result.name_ = "result";
  if (!join.labels().empty()) result.labels_ = std::make_shared<std::vector<Label>>(join.labels());
  join.for_each_row([&](const std::vector<std::string_view>& cells) {
    result.rows_.add_row(cells);
    return true;
  });
  return result;
}

}  // namespace tablejoin
