// The text form of tables, composed line by line into batches for a LineSink.

#ifndef TABLEJOIN_TABLE_COMPOSER_H_
#define TABLEJOIN_TABLE_COMPOSER_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "line_batch.h"
#include "line_sink.h"
#include "table.h"

namespace tablejoin {

// Composes lines into a batch and hands the batch to the sink.
//
// Row lines gather in the batch: it goes to the sink once it reaches `batch_bytes`, when another
// kind of line comes, or at hand_over(). So the rows are composed together, not between the
// sink's writes, which would evict them from the caches. Every other line goes to the sink at
// once. Call hand_over() after the last row().
class TableComposer {
 public:
  static constexpr std::size_t kDefaultBatchBytes = std::size_t{1} << 14;

  explicit TableComposer(LineSink& sink, std::size_t batch_bytes = kDefaultBatchBytes)
      : sink_(sink), batch_bytes_(batch_bytes) {}

  // Any text without a line feed as one line.
  void line(std::string_view text);
  // The header line: `name` + "(" + each label's two words joined by one space, with ", "
  // between labels, + ")". Nothing is quoted or escaped.
  void header(std::string_view name, const std::vector<Table::Label>& labels);
  // A row line: the cells with "," between them. It may wait for hand_over() or the next line.
  void row(const std::vector<std::string_view>& cells);
  // The header line of `table` under `name` (instead of the table's own), then its rows.
  void table(std::string_view name, const Table& table);
  // Hands the lines that wait to the sink; after a failed sink, drops them.
  void hand_over();

  // False once the sink has failed.
  bool ok() const { return ok_; }

 private:
  // Appends a row line of the cells that `for_each_cell(visit)` hands to `visit` one by one.
  // REQUIRES: they are `cell_count` cells of `cell_bytes` bytes in all.
  template <class ForEachCell>
  void add_row(std::size_t cell_count, std::size_t cell_bytes, const ForEachCell& for_each_cell);

  // Hands `pending_` to the sink as it stands; after a failed sink, drops it.
  void pass_on();

  LineSink& sink_;
  const std::size_t batch_bytes_;
  // Lines composed and not yet handed over, each ended by its line feed, in the first
  // `composed_` bytes of its text. Between rows the bytes after them are room for the next
  // rows, which hand_over() drops; line() and header() find no room.
  LineBatch pending_;
  std::size_t composed_ = 0;
  bool ok_ = true;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_TABLE_COMPOSER_H_
