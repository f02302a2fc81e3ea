// Composing row lines into batches: every cell size the copy tells apart, rows of no cells or
// empty cells, and rows that meet the end of a batch, each against the cells joined plainly.

#include "table_composer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "line_batch.h"
#include "line_sink.h"
#include "runs.h"
#include "table.h"

namespace tablejoin {
namespace {

using testing::KeepingSink;

// Cells of the given sizes, each in storage of exactly its own size, so that a copy which reads
// past a cell's end reads outside its allocation (AddressSanitizer builds report it). Neighbour
// bytes differ, so that a copy of the wrong bytes shows.
class Cells {
 public:
  explicit Cells(const std::vector<std::size_t>& sizes) {
    for (std::size_t c = 0; c < sizes.size(); ++c) {
      std::vector<char>& bytes = storage_.emplace_back(sizes[c]);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('A' + (c * 7 + i) % 26);
      }
    }
    for (const std::vector<char>& bytes : storage_) views_.emplace_back(bytes.data(), bytes.size());
  }

  const std::vector<std::string_view>& views() const { return views_; }

  // The row line as a plain join: the cells with "," between them and a line feed.
  std::string line() const {
    std::string line;
    for (std::size_t c = 0; c < views_.size(); ++c) {
      if (c > 0) line += ',';
      line += views_[c];
    }
    return line + '\n';
  }

 private:
  std::vector<std::vector<char>> storage_;
  std::vector<std::string_view> views_;
};

// Rows around each size at which the copy may switch its way of copying, and rows longer than
// the room that the composer adds at a time.
const std::vector<std::vector<std::size_t>> kRows = {
    {},
    {0},
    {0, 0},
    {0, 0, 0},
    {1},
    {2},
    {3},
    {4},
    {5},
    {7},
    {8},
    {9},
    {15},
    {16},
    {17},
    {31},
    {32},
    {33},
    {64},
    {1000},
    {3000},
    {1100, 2},
    {1, 0, 3},
    {0, 6},
    {6, 0},
    {33, 32, 31, 17, 16, 15, 9, 8, 7, 5, 4, 3, 2, 1, 0},
    {2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3},
};

TEST(TableComposerRow, WritesTheCellsJoinedByCommasAtEveryBatchSize) {
  std::vector<Cells> rows;
  std::string expected;
  for (const std::vector<std::size_t>& sizes : kRows) {
    expected += rows.emplace_back(sizes).line();
  }
  // Batches from a byte to more than all the rows: every row meets the end of some batch.
  for (const std::size_t batch_bytes :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{16},
        std::size_t{17}, std::size_t{33}, std::size_t{100}, std::size_t{1001},
        TableComposer::kDefaultBatchBytes}) {
    KeepingSink sink;
    TableComposer composer(sink, batch_bytes);
    for (const Cells& row : rows) composer.row(row.views());
    composer.hand_over();
    EXPECT_TRUE(composer.ok());
    EXPECT_EQ(sink.text, expected) << "batches of " << batch_bytes << " bytes";
  }
}

TEST(TableComposerRow, WritesEachRowAloneAsTheCellsJoinedByCommas) {
  for (const std::vector<std::size_t>& sizes : kRows) {
    const Cells row(sizes);
    KeepingSink sink;
    TableComposer composer(sink);
    composer.row(row.views());
    composer.hand_over();
    EXPECT_EQ(sink.text, row.line()) << ::testing::PrintToString(sizes);
  }
}

TEST(TableComposerTable, WritesTheHeaderAndEachRowOfOneTable) {
  const std::vector<std::vector<std::size_t>> tables[] = {
      {{0}, {1}, {3}, {4}, {7}, {8}, {15}, {16}, {17}, {31}, {32}, {33}},
      {{0, 0, 0}, {16, 0, 17}, {1, 2, 3}, {33, 31, 32}, {0, 8, 0}},
  };
  for (const std::vector<std::vector<std::size_t>>& sizes : tables) {
    std::string header = "t(";
    for (std::size_t c = 0; c < sizes.front().size(); ++c) {
      header += (c > 0 ? ", c" : "c") + std::to_string(c) + " x";
    }
    header += ')';
    std::string expected = "named" + header.substr(1) + '\n';
    Table table(header);
    for (const std::vector<std::size_t>& row_sizes : sizes) {
      const Cells row(row_sizes);
      std::string line = row.line();
      expected += line;
      line.pop_back();
      table.add_row(line, ",");
    }
    for (const std::size_t batch_bytes : {std::size_t{1}, std::size_t{20}, std::size_t{1} << 14}) {
      KeepingSink sink;
      TableComposer composer(sink, batch_bytes);
      composer.table("named", table);
      EXPECT_EQ(sink.text, expected) << "batches of " << batch_bytes << " bytes";
    }
  }
}

}  // namespace
}  // namespace tablejoin
