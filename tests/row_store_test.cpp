// The row store's encoding: every cell length at which the stored length grows a byte, each
// way of adding a row, rows that miss cells, rows that do not fit their chunk, and rewrite_row.

#include "row_store.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tablejoin {
namespace {

using Row = std::vector<std::string>;

// The lengths around each step of the stored length, from one byte to four.
constexpr std::size_t kLengths[] = {0, 1, 127, 128, 16383, 16384, std::size_t{1} << 21};

// A cell of `length` bytes of every value, 0x80 and up included, that differ with `salt`.
std::string cell_of(std::size_t length, std::size_t salt) {
  std::string cell(length, '\0');
  for (std::size_t i = 0; i < length; ++i) cell[i] = static_cast<char>((i * 131 + salt * 7) % 256);
  return cell;
}

// Rows whose cells have these lengths, `length` standing for each of kLengths.
constexpr std::size_t kLength = static_cast<std::size_t>(-1);
const std::vector<std::vector<std::size_t>> kShapes = {
    {}, {kLength}, {kLength, 0}, {0, kLength}, {1, kLength, 2}, {kLength, kLength, 127, 128},
};

// Every shape at every length, in one list, so that rows of all sizes follow one another.
std::vector<Row> rows_of_every_shape() {
  std::vector<Row> rows;
  for (const std::size_t length : kLengths) {
    for (const std::vector<std::size_t>& shape : kShapes) {
      Row row;
      for (const std::size_t each : shape) {
        row.push_back(cell_of(each == kLength ? length : each, rows.size() + row.size()));
      }
      rows.push_back(row);
    }
  }
  return rows;
}

// The two ways into a store: add_row, and begin_row then add_cell.
enum class Path { add_row, add_cell };
constexpr Path kPaths[] = {Path::add_row, Path::add_cell};

const char* name_of(Path path) { return path == Path::add_row ? "add_row" : "add_cell"; }

void add(RowStore& store, const Row& row, Path path) {
  if (path == Path::add_row) {
    store.add_row(std::vector<std::string_view>(row.begin(), row.end()));
    return;
  }
  store.begin_row();
  for (const std::string& cell : row) store.add_cell(cell);
}

Row read(const RowStore& store, std::size_t r) {
  std::vector<std::string_view> cells;
  store.read_row(r, cells);
  return Row(cells.begin(), cells.end());
}

Row read_width(const RowStore& store, std::size_t r, std::size_t width) {
  std::vector<std::string_view> cells(3, "stale");  // what the call must replace
  store.read_row_width(r, width, cells);
  return Row(cells.begin(), cells.end());
}

// Compares rows too big to print: a mismatch is shown by the cell and the sizes.
testing::AssertionResult same_row(const Row& actual, const Row& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  if (actual.size() != expected.size()) {
    return testing::AssertionFailure() << actual.size() << " cells, not " << expected.size();
  }
  std::size_t k = 0;
  while (actual[k] == expected[k]) ++k;
  return testing::AssertionFailure() << "cell " << k << " holds " << actual[k].size()
                                     << " bytes, not the " << expected[k].size() << " expected";
}

TEST(RowStore, EveryPathKeepsCellsOfEveryLength) {
  const std::vector<Row> rows = rows_of_every_shape();
  for (const Path path : kPaths) {
    SCOPED_TRACE(name_of(path));
    RowStore store;
    for (const Row& row : rows) add(store, row, path);
    ASSERT_EQ(store.row_count(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
      EXPECT_TRUE(same_row(read(store, r), rows[r])) << r;
  }
}

// add_short_cells after a cell of the row, in a store with no room left: it takes the untrimmed
// pieces of a row of cells below 128 bytes with no space at their ends, and declines the rest,
// leaving the row as it was.
TEST(RowStore, AddShortCellsTakesShortUntrimmedCellsOnly) {
  const std::string c127(127, 'x');
  const std::string c128(128, 'y');
  // Long rows of many short cells, which are searched for a space first.
  const std::string cells = "1,22,333,4444,55555,666666,7777777,88888888,999999999,aaaaaaaaaa";
  const Row cells_row = {"1",      "22",      "333",      "4444",      "55555",
                         "666666", "7777777", "88888888", "999999999", "aaaaaaaaaa"};
  struct Case {
    std::string text;
    Row taken;  // the cells it adds; none when it declines
  };
  const Case cases[] = {
      {"", {""}},
      {",", {"", ""}},
      {",,a,", {"", "", "a", ""}},
      {"a b,c", {"a b", "c"}},
      {c127 + ",\x80\xFF", {c127, "\x80\xFF"}},
      {c128, {}},
      {"a," + c128 + ",b", {}},
      {"a,b ", {}},
      {"a, b", {}},
      {" ", {}},
      {"a ,bcdefgh", {}},
      {cells + "," + cells,
       [&] {
         Row row = cells_row;
         row.insert(row.end(), cells_row.begin(), cells_row.end());
         return row;
       }()},
      {cells + ",b c",
       [&] {
         Row row = cells_row;
         row.emplace_back("b c");
         return row;
       }()},
      {cells + ",b ", {}},
      {" " + cells, {}},
      {cells + ", ," + cells, {}},
  };
  for (const Case& c : cases) {
    RowStore store;
    store.begin_row();
    store.add_cell("p");
    const bool taken = store.add_short_cells(c.text, ',');
    EXPECT_EQ(taken, !c.taken.empty()) << c.text;
    Row expected = {"p"};
    expected.insert(expected.end(), c.taken.begin(), c.taken.end());
    EXPECT_EQ(read(store, 0), expected) << c.text;
    store.begin_row();
    store.add_cell("q");
    EXPECT_EQ(read(store, 1), Row{"q"}) << c.text;
  }
}

TEST(RowStore, ReadRowWidthCutsOrPadsWithEmptyCells) {
  const std::vector<Row> rows = rows_of_every_shape();
  RowStore store;
  for (const Row& row : rows) add(store, row, Path::add_row);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t n = rows[r].size();
    for (const std::size_t width : {std::size_t{0}, n / 2, n, n + 1, n + 3}) {
      Row expected = rows[r];
      expected.resize(width);
      EXPECT_TRUE(same_row(read_width(store, r, width), expected)) << r << ", width " << width;
    }
  }
}

TEST(RowStore, ReadTwoRowsWidthReadsEachRowAsReadRowWidthDoes) {
  // Neighbouring rows of unlike shapes, so that either walk ends first, or neither.
  const std::vector<Row> rows = rows_of_every_shape();
  RowStore store;
  for (const Row& row : rows) add(store, row, Path::add_row);
  for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
    const std::size_t n = std::max(rows[r].size(), rows[r + 1].size());
    for (const std::size_t width : {std::size_t{0}, std::size_t{1}, n, n + 2}) {
      std::vector<std::string_view> cells(2 * width, "stale");  // what the call must replace
      store.read_two_rows_width(r, width, cells.data());
      const auto half = static_cast<std::ptrdiff_t>(width);
      EXPECT_TRUE(same_row(Row(cells.begin(), cells.begin() + half), read_width(store, r, width)))
          << r << ", width " << width;
      EXPECT_TRUE(same_row(Row(cells.begin() + half, cells.end()), read_width(store, r + 1, width)))
          << r + 1 << ", width " << width;
    }
  }
}

TEST(RowStore, RowsThatOutgrowTheirChunkMoveWhole) {
  // Rows of up to 3 KiB, cell by cell, in a store whose first chunk is far smaller: many rows
  // are moved to a fresh chunk while half built.
  std::vector<Row> rows;
  RowStore store;
  for (std::size_t r = 0; r < 300; ++r) {
    Row row;
    for (std::size_t k = 0; k < r % 11; ++k)
      row.push_back(cell_of((r * 37 + k * 101) % 300, r + k));
    add(store, row, kPaths[r % std::size(kPaths)]);
    rows.push_back(row);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_TRUE(same_row(read(store, r), rows[r])) << r;
}

TEST(RowStore, ReleasingTheSpareRoomKeepsEveryRowAndLetsMoreIn) {
  // Rows of every shape, then enough short rows that the offsets fill large regions too.
  std::vector<Row> rows = rows_of_every_shape();
  for (std::size_t r = 0; r < 600000; ++r) rows.push_back({cell_of(r % 5, r)});
  RowStore store;
  for (const Row& row : rows) add(store, row, Path::add_cell);
  store.release_spare();
  for (const Row& row : rows_of_every_shape()) {
    add(store, row, Path::add_row);
    rows.push_back(row);
  }
  store.release_spare();
  ASSERT_EQ(store.row_count(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_TRUE(same_row(read(store, r), rows[r])) << r;
  }
}

TEST(RowStore, AppendedStoresKeepEveryRowInOrderAndTakeMore) {
  // Rows of every shape and many short ones, so that each store spans several chunks; cut into
  // stores at these rows, an empty store among them, and appended in turn.
  std::vector<Row> rows = rows_of_every_shape();
  for (std::size_t r = 0; r < 5000; ++r) rows.push_back({cell_of(r % 7, r), cell_of(1, r)});
  const std::vector<std::vector<std::size_t>> cuts = {
      {0, 0, rows.size()}, {0, rows.size(), rows.size()}, {0, 1, 2, 20, 21, 3000, rows.size()}};
  for (const std::vector<std::size_t>& cut : cuts) {
    SCOPED_TRACE(cut.size());
    RowStore store;
    for (std::size_t i = 0; i + 1 < cut.size(); ++i) {
      RowStore part;
      for (std::size_t r = cut[i]; r < cut[i + 1]; ++r) add(part, rows[r], kPaths[r % 2]);
      part.release_spare();
      store.append(std::move(part));
      // NOLINTNEXTLINE(bugprone-use-after-move): append() leaves it empty, as its contract says
      EXPECT_EQ(part.row_count(), 0U);
      EXPECT_EQ(store.row_count(), cut[i + 1]);
    }
    std::vector<Row> expected = rows;
    for (const Row& row : rows_of_every_shape()) {
      add(store, row, Path::add_cell);
      expected.push_back(row);
    }
    ASSERT_EQ(store.row_count(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
      ASSERT_TRUE(same_row(read(store, r), expected[r])) << r;
    }
  }
}

// Parts of these many rows, a part of one row among them, and rows of every shape after, so
// that rows read from one to another start, end and cross parts anywhere.
RowStore store_of_parts() {
  RowStore store;
  std::size_t rows = 0;
  for (const std::size_t count : {1, 7, 1, 300, 2, 40}) {
    RowStore part;
    for (std::size_t r = 0; r < count; ++r, ++rows) {
      add(part, {cell_of(rows % 9, rows), cell_of(1, rows)}, kPaths[rows % 2]);
    }
    store.append(std::move(part));
  }
  for (const Row& row : rows_of_every_shape()) add(store, row, Path::add_cell);
  return store;
}

TEST(RowStore, RowsReadInTurnAreTheRowsReadOneByOne) {
  const RowStore store = store_of_parts();
  const std::size_t count = store.row_count();
  for (const std::size_t width : {0, 1, 3}) {
    for (const auto& range : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, count}, {0, 0}, {5, 9}, {7, 12}, {9, 320}, {349, count}, {count, count}}) {
      const std::size_t begin = range.first;
      const std::size_t end = range.second;
      SCOPED_TRACE(testing::Message() << "rows " << begin << " to " << end << ", width " << width);
      std::vector<std::string_view> cells(2, "stale");
      std::size_t row = begin;
      store.read_rows_width(
          begin, end, width, cells, [&](const std::vector<std::string_view>& read) {
            ASSERT_LT(row, end);
            EXPECT_EQ(Row(read.begin(), read.end()), read_width(store, row, width)) << row;
            ++row;
          });
      EXPECT_EQ(row, end);
    }
  }
}

TEST(RowStore, RowsReadNearOneAnotherAreTheRowsReadOneByOne) {
  // Each read leaves its part for the next: backwards and forwards over the ends of parts, into
  // the part of one row, and far, from parts that hold the row, parts that do not, and none.
  const RowStore store = store_of_parts();
  const std::size_t count = store.row_count();
  std::vector<std::size_t> order;
  for (std::size_t row = 12; row-- > 0;) order.push_back(row);
  for (std::size_t row = 0; row < count; ++row) order.push_back(row);
  for (const std::size_t row : {count - 1, std::size_t{0}, std::size_t{308}, std::size_t{8},
                                std::size_t{9}, std::size_t{8}, std::size_t{310}, std::size_t{7}}) {
    order.push_back(row);
  }
  for (const std::size_t width : {0, 1, 3}) {
    for (const std::size_t first_part : {0, 3, 6, 1000}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", first part " << first_part);
      std::size_t part = first_part;
      std::vector<std::string_view> cells(2, "stale");
      for (const std::size_t row : order) {
        store.read_row_width(row, width, cells, part);
        EXPECT_EQ(Row(cells.begin(), cells.end()), read_width(store, row, width)) << row;
      }
    }
  }
}

TEST(RowStore, RowsOfTheSameLeadingBytesAreRowsOfTheSameLeadingCells) {
  // Rows that share some leading cells and not others, short of cells, and of cells long enough
  // that their lengths take more than one byte.
  const std::string long_cell(300, 'l');
  const std::vector<Row> rows = {{"a", "b"},
                                 {"a", "c"},
                                 {"a"},
                                 {"a", ""},
                                 {"ab"},
                                 {"a", "b", "x"},
                                 {},
                                 {""},
                                 {"", ""},
                                 {"", "a"},
                                 {long_cell, "b"},
                                 {long_cell, "c"},
                                 {long_cell + "b"},
                                 {long_cell, "b", "y"}};
  RowStore store;
  for (const Row& row : rows) add(store, row, Path::add_cell);
  std::size_t part = 0;
  std::size_t other_part = 0;
  for (std::size_t width = 0; width <= 3; ++width) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t o = 0; o < rows.size(); ++o) {
        SCOPED_TRACE(testing::Message() << "rows " << r << " and " << o << ", width " << width);
        const bool same_bytes =
            store.leading_bytes(r, width, part) == store.leading_bytes(o, width, other_part);
        const bool same_cells = read_width(store, r, width) == read_width(store, o, width);
        if (same_bytes) {
          EXPECT_TRUE(same_cells);
        }
        // Rows that hold the cells alike: a row that lacks a cell reads it as empty.
        if (same_cells && rows[r].size() >= width && rows[o].size() >= width) {
          EXPECT_TRUE(same_bytes);
        }
      }
    }
  }
}

TEST(RowStore, RewriteRowReordersOneRowOnly) {
  const std::vector<Row> rows = rows_of_every_shape();
  for (const Path path : kPaths) {
    SCOPED_TRACE(name_of(path));
    RowStore store;
    for (const Row& row : rows) add(store, row, path);
    std::vector<Row> expected = rows;
    std::vector<std::string_view> cells;
    // Every other row reversed, through views of the store's own bytes.
    for (std::size_t r = 0; r < rows.size(); r += 2) {
      store.read_row(r, cells);
      store.rewrite_row(r, std::vector<std::string_view>(cells.rbegin(), cells.rend()));
      expected[r].assign(rows[r].rbegin(), rows[r].rend());
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      EXPECT_TRUE(same_row(read(store, r), expected[r])) << r;
    }
  }
}

TEST(RowStore, AGrownChunkHoldsTheRowEvenWhereDoublingWouldWrap) {
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
  const std::size_t capacities[] = {0, 1, 4096, kHugePage, kMost / 2, kMost / 2 + 1, kMost};
  const std::size_t needs[] = {1, 4097, kHugePage + 1, kMost / 2, kMost / 2 + 1, kMost - 1, kMost};
  for (const std::size_t capacity : capacities) {
    for (const std::size_t needed : needs) {
      const std::size_t grown = grown_capacity(capacity, needed);
      EXPECT_GE(grown, needed) << capacity << ", " << needed;
      // Room to grow, so that a row moved while it grows is moved a few times only.
      if (capacity > 0 && needed <= kMost / 2) {
        EXPECT_GE(grown, 2 * needed) << capacity;
      }
    }
  }
}

}  // namespace
}  // namespace tablejoin
