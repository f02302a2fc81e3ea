// The table engine: a named table of text cells, its text form, and the natural join. Texts
// are bytes, never decoded and compared exactly. The engine accepts every text and reports no
// errors: the only failure that leaves it is std::bad_alloc.

#ifndef TABLEJOIN_TABLE_H_
#define TABLEJOIN_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "row_store.h"

namespace tablejoin {

// An ordered list of texts: what explode() gives, and the cells of one row.
using FieldList = std::vector<std::string>;

// The pieces of `text` between the occurrences of `separator`, found from the left so that none
// overlap, each through trim(): one more than the occurrences, empty pieces kept. An empty
// separator cuts nothing, and an empty text gives one empty piece.
FieldList explode(const std::string& text, const std::string& separator);

// Gives `text` without the spaces (byte 0x20, and no other byte) at its two ends.
std::string trim(const std::string& text);

// The name of the header line `header`: its bytes before the first "(", or all of them when it
// holds none; untrimmed.
inline std::string_view header_name(std::string_view header) {
  return header.substr(0, header.find('('));
}

class Table {
 public:
  // A column label: two words, compared exactly. Labels read from a header line hold no space
  // and no comma, and their first word is never empty.
  class Label {
   public:
    Label(std::string first, std::string second)
        : first_word(std::move(first)), second_word(std::move(second)) {}

    bool operator==(const Label& other) const = default;

    // The text that sort() orders the columns by: first_word, one space, second_word.
    std::string get_all_data() const;

    std::string first_word;
    std::string second_word;
  };

  // An empty table: no name, no labels, no rows.
  Table() = default;

  // Reads a header line such as "staff(id num, office num)" (without its line end).
  // The name is header_name(header); a line without "(" is all name and gives no labels.
  // The column list is what follows the "(" up to, not including, the line's
  // last byte, whatever that byte is. It is split at "," into declarations, and each at " "
  // into words: the first two words make a label, further words are ignored. A declaration that
  // is empty gives no label; one of a single word w gives the label w with an empty second word.
  explicit Table(const std::string& header);

  // A copy leaves the name empty; assignment copies the name too. Moves keep everything, so
  // that a table returned by value keeps its name.
  Table(const Table& other);
  Table& operator=(const Table& other) = default;
  Table(Table&& other) noexcept = default;
  Table& operator=(Table&& other) noexcept = default;
  ~Table() = default;

  // Appends one row: `row` split by explode() at `separator`. The row keeps however many cells
  // the split gives; nothing compares that with the number of labels. When memory runs out
  // (std::bad_alloc), the table stays usable but its last row may hold only some of the cells.
  void add_row(std::string_view row, std::string_view separator);

  // Appends a row for each line of `lines`, each ended by a line feed, as add_row() does. One
  // chunk of memory takes them all when their cells are short.
  void add_rows(std::string_view lines, std::string_view separator);

  // Appends the rows of `other` after this table's own, moved rather than copied, and leaves
  // `other` with none; its name and labels do not matter. Throws std::bad_alloc when memory runs
  // out, changing neither table.
  void append_rows(Table&& other) { rows_.append(std::move(other.rows_)); }

  // Gives back the memory held for more rows; for a table that is complete, since a later
  // add_row() may need it again.
  void release_spare() noexcept { rows_.release_spare(); }

  const std::string& get_name() const { return name_; }
  const std::vector<Label>& labels() const {
    static const std::vector<Label> kNoLabels;
    return labels_ ? *labels_ : kNoLabels;
  }
  // Makes this table hold its labels in one copy with `other` when the two have equal labels,
  // so that a thousand tables of one header cost one list of labels. Nothing else changes.
  void share_labels(const Table& other);
  std::size_t row_count() const { return rows_.row_count(); }
  // The cells of row `row`.
  // REQUIRES: row < row_count().
  FieldList row(std::size_t row) const;
  // Replaces `cells` by exactly `width` views of row `row`, valid until the table is next
  // changed: the row's first `width` cells, then empty views for any it lacks.
  // REQUIRES: row < row_count().
  void read_row_width(std::size_t row, std::size_t width,
                      std::vector<std::string_view>& cells) const {
    rows_.read_row_width(row, width, cells);
  }
  // The same into the `width` views from `cells` on.
  // REQUIRES: row < row_count().
  void read_row_width(std::size_t row, std::size_t width, std::string_view* cells) const {
    rows_.read_row_width(row, width, cells);
  }
  // The same into `cells`, where `part` carries what the read of a row near this one found, so
  // that rows read near one another find their place faster (RowStore::read_row_width).
  // REQUIRES: row < row_count().
  void read_row_width(std::size_t row, std::size_t width, std::vector<std::string_view>& cells,
                      std::size_t& part) const {
    rows_.read_row_width(row, width, cells, part);
  }
  // The bytes that hold the first `width` cells of row `row`: rows whose leading bytes are
  // equal hold the same first `width` cells (RowStore::leading_bytes).
  // REQUIRES: row < row_count().
  std::string_view leading_bytes(std::size_t row, std::size_t width, std::size_t& part) const {
    return rows_.leading_bytes(row, width, part);
  }
  // Calls `visit(cells)` for each row from `begin` up to `end` in order, `cells` read as
  // read_row_width reads it; faster a row than read_row_width (RowStore::read_rows_width).
  // REQUIRES: begin <= end <= row_count().
  template <class Visit>
  void read_rows_width(std::size_t begin, std::size_t end, std::size_t width,
                       std::vector<std::string_view>& cells, const Visit& visit) const {
    rows_.read_rows_width(begin, end, width, cells, visit);
  }
  // Rows `row` and `row` + 1 the same way, into the `width` views from `cells` on and the
  // `width` after them (RowStore::read_two_rows_width).
  // REQUIRES: row + 1 < row_count().
  void read_two_rows_width(std::size_t row, std::size_t width, std::string_view* cells) const {
    rows_.read_two_rows_width(row, width, cells);
  }
  // Calls `visit` with a view of each cell of row `row` in order.
  // REQUIRES: row < row_count().
  template <class Visit>
  void for_each_cell(std::size_t row, const Visit& visit) const {
    rows_.for_each_cell(row, visit);
  }

  // Hints that row `row` will soon be read; see RowStore::prefetch_start and
  // RowStore::prefetch_bytes.
  // REQUIRES: row < row_count().
  void prefetch_row_start(std::size_t row) const { rows_.prefetch_start(row); }
  void prefetch_row(std::size_t row) const { rows_.prefetch_bytes(row); }

  // The natural join of this table (left) and `other` (right). Columns whose labels are equal
  // are paired; a left row and a right row combine when they agree in every paired column, and
  // the combined rows come in the order of left rows, then of right rows. The result, named
  // "result", holds every left column and every right column whose label no left column has,
  // in the order that sort() gives. Neither operand changes.
  //
  // Each row is read as exactly as wide as its table's labels: a missing cell is the empty
  // text and a cell past the last label is ignored, so every result row has one cell per
  // label. Cells are copied as they are; a cell holding "," (which only add_row with another
  // separator can make) stays one cell.
  Table join(const Table& other) const;

  // Orders the columns by their labels' get_all_data(), bytes compared unsigned, exactly as a
  // selection sort does: for i from the last column down to 1, swap_cols() of column i and the
  // first column of greatest get_all_data() among 0..i.
  void sort();

  // The column of greatest get_all_data() among columns first..last (inclusive), the lowest
  // column among equal ones.
  // REQUIRES: 0 <= first <= last < labels().size().
  std::int32_t max_index(std::int32_t first, std::int32_t last) const;

  // Exchanges the labels of columns `a` and `b` and, in every row, the cells of those columns.
  // A row that lacks either cell is left as it is.
  // REQUIRES: 0 <= a, b < labels().size().
  void swap_cols(std::int32_t a, std::int32_t b);

 private:
  // The labels for a change: first a copy of its own, when other tables share them.
  // REQUIRES: at least one label, as swap_cols() and a sort() that moves a column have.
  std::vector<Label>& own_labels();
  // Appends the cells of `row` to the row that begin_row() started, as add_row() splits them.
  void add_cells(std::string_view row, std::string_view separator);

  std::string name_;
  // Shared between copies and by share_labels(), and copied before a change; null for none.
  std::shared_ptr<std::vector<Label>> labels_;
  RowStore rows_;
};

// Writes `table` in its text form under its own name; defined with TableComposer, in
// table_composer.cpp.
std::ostream& operator<<(std::ostream& os, const Table& table);

}  // namespace tablejoin

#endif  // TABLEJOIN_TABLE_H_
