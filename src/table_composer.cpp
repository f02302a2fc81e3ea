// Composing the text form of tables: header and row lines, gathered into batches.

#include "table_composer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>

#include "line_writer.h"

namespace tablejoin {
namespace {

// The room for rows that a batch gains at a time. Small, so that filling it, which resizing
// does, is a few vector stores into bytes that stay in the cache until the rows overwrite them.
constexpr std::size_t kRoomBytes = 1024;

// Copies `cell` to `out` and gives the end of the copy. Reads and writes the cell's own bytes
// alone: a cell may end where its mapping does. Short cells, most of a table, take two
// overlapping fixed-size copies rather than a call.
char* put_cell(char* out, std::string_view cell) {
  const char* const in = cell.data();
  const std::size_t n = cell.size();
  if (n < 4) {
    if (n > 0) {
      out[0] = in[0];
      out[n / 2] = in[n / 2];
      out[n - 1] = in[n - 1];
    }
  } else if (n < 8) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else if (n <= 16) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else {
    std::memcpy(out, in, n);
  }
  return out + n;
}

}  // namespace

void TableComposer::line(std::string_view text) {
  hand_over();
  pending_.add(text);
  pass_on();
}

void TableComposer::header(std::string_view name, const std::vector<Table::Label>& labels) {
  hand_over();
  pending_.text.assign(name);
  pending_.text.push_back('(');
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) pending_.text.append(", ");
    pending_.text.append(labels[i].first_word).append(" ").append(labels[i].second_word);
  }
  pending_.text.append(")\n");
  pass_on();
}

template <class ForEachCell>
void TableComposer::add_row(std::size_t cell_count, std::size_t cell_bytes,
                            const ForEachCell& for_each_cell) {
  // The cells, a comma after each but the last, and a line feed: one byte per cell besides the
  // cells' own, or just the line feed when there are none.
  const std::size_t line_bytes = cell_bytes + std::max<std::size_t>(cell_count, 1);
  std::string& text = pending_.text;
  if (text.size() - composed_ < line_bytes) {
    // A whole batch at once, rather than doubling up to it: the smaller texts that doubling
    // leaves behind stay with the allocator, resident, a composing thread's worth each.
    if (text.capacity() < batch_bytes_ + kRoomBytes) text.reserve(batch_bytes_ + kRoomBytes);
    // Room for the next rows too: resizing fills what it adds, and filling each row's bytes
    // on their own costs a call a row.
    text.resize(composed_ + std::max(line_bytes, kRoomBytes));
  }
  assert(composed_ + line_bytes <= text.size());
  char* const line = text.data() + composed_;
  char* out = line;
  for_each_cell([&](std::string_view cell) {
    assert(cell.size() < line_bytes - static_cast<std::size_t>(out - line));
    out = put_cell(out, cell);
    *out++ = ',';
  });
  assert(static_cast<std::size_t>(out - line) + (cell_count == 0 ? 1 : 0) == line_bytes);
  line[line_bytes - 1] = '\n';  // over the last comma
  composed_ += line_bytes;
  if (composed_ >= batch_bytes_) hand_over();
}

void TableComposer::row(const std::vector<std::string_view>& cells) {
  // In any order, so that the sizes of a wide row are added up side by side.
  const std::size_t bytes =
      std::transform_reduce(cells.begin(), cells.end(), std::size_t{0}, std::plus<>(),
                            [](std::string_view cell) { return cell.size(); });
  add_row(cells.size(), bytes, [&cells](const auto& visit) {
    for (const std::string_view cell : cells) visit(cell);
  });
}

void TableComposer::table(std::string_view name, const Table& table) {
  header(name, table.labels());
  for (std::size_t r = 0; r < table.row_count() && ok(); ++r) {
    // Counted first and then copied, so that a row of millions of cells needs no list of them.
    std::size_t count = 0;
    std::size_t bytes = 0;
    table.for_each_cell(r, [&](std::string_view cell) {
      ++count;
      bytes += cell.size();
    });
    add_row(count, bytes, [&](const auto& visit) { table.for_each_cell(r, visit); });
  }
  hand_over();
}

void TableComposer::hand_over() {
  pending_.text.resize(composed_);  // drops the room for rows
  composed_ = 0;
  pass_on();
}

void TableComposer::pass_on() {
  if (pending_.empty()) return;
  if (ok_) ok_ = sink_.take(pending_);
  pending_.clear();  // what a failed sink left in it
}

std::ostream& operator<<(std::ostream& os, const Table& table) {
  StreamLineWriter lines(os);
  TableComposer(lines).table(table.get_name(), table);
  return os;
}

}  // namespace tablejoin
