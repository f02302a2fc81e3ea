// The natural join: pairing labels, matching rows, and the result's text form.

#include "join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "line_sink.h"
#include "line_writer.h"
#include "table.h"
#include "table_composer.h"
#include "tables.h"

namespace tablejoin {
namespace {

using testing::make;
using testing::text_of;

struct JoinCase {
  const char* what;
  std::string left_header;
  std::vector<std::string> left_rows;
  std::string right_header;
  std::vector<std::string> right_rows;
  std::string result;  // text of left.join(right)
};

TEST(Join, CombinesRowsThatAgreeInEveryPairedColumn) {
  const JoinCase cases[] = {
      {"one shared label",
       "l(id num, colour text)",
       {"1,red", "2,blue", "3,green"},
       "r(size text, id num)",
       {"big,1", "small,2", "tiny,1"},
       "result(colour text, id num, size text)\nred,1,big\nred,1,tiny\nblue,2,small\n"},
      {"no shared label: the cross product, left row first",
       "l(a x)",
       {"1", "2"},
       "r(b x)",
       {"p", "q"},
       "result(a x, b x)\n1,p\n1,q\n2,p\n2,q\n"},
      {"every right label shared",
       "l(k x, v y)",
       {"1,a", "2,b", "1,c"},
       "r(k x)",
       {"1", "1", "3"},
       "result(k x, v y)\n1,a\n1,a\n1,c\n1,c\n"},
      {"right table without labels or rows", "l(b x, a x)", {"1,2"}, "", {}, "result(a x, b x)\n"},
      {"left table without labels or rows", "", {}, "r(b x, a x)", {"1,2"}, "result(a x, b x)\n"},
      {"labels but no rows", "l(a x)", {}, "r(a x, b y)", {"1,2"}, "result(a x, b y)\n"},
      {"last right column a join column",
       "l(k x)",
       {"1"},
       "r(z z, k x)",
       {"9,1", "8,2"},
       "result(k x, z z)\n1,9\n"},
      {"label twice on the left",
       "l(k x, k x)",
       {"1,1", "1,2"},
       "r(k x, v y)",
       {"1,a", "2,b"},
       "result(k x, k x, v y)\n1,1,a\n"},
      {"label twice on the right",
       "l(k x)",
       {"1", "2"},
       "r(k x, k x)",
       {"1,1", "2,3"},
       "result(k x)\n1\n"},
      {"labels that differ in one word or in case are not paired",
       "l(k x, K y)",
       {"1,2"},
       "r(k y, K y)",
       {"3,2"},
       "result(K y, k x, k y)\n2,1,3\n"},
      {"cells compare whole, inner spaces and empty cells included",
       "l(k x, n y)",
       {"a b,1", ",2", "a  b,3"},
       "r(k x, m z)",
       {"a b,p", ",q"},
       "result(k x, m z, n y)\na b,p,1\n,q,2\n"},
      {"a table joined with a copy of itself",
       "t(a x, b y)",
       {"1,2", "3,4", "1,2"},
       "t(a x, b y)",
       {"1,2", "3,4", "1,2"},
       "result(a x, b y)\n1,2\n1,2\n3,4\n1,2\n1,2\n"},
      {"a label with an empty second word pairs and reads back",
       "l(k, v x)",
       {"1,a"},
       "r(k  ignored)",
       {"1"},
       "result(k , v x)\n1,a\n"},
      {"missing cells are empty, extra cells are ignored",
       "l(k x, v y)",
       {"1", "2,b,extra"},
       "r(k x, w z)",
       {"1,p,extra", ",q", "2"},
       "result(k x, v y, w z)\n1,,p\n2,b,\n"},
      {"two tables without labels: a row of no cells per pair",
       "l()",
       {"x", "y"},
       "r()",
       {"z"},
       "result()\n\n\n"},
      {"a missing right table", "l(k x)", {"1"}, "", {}, "result(k x)\n"},
  };
  for (const JoinCase& c : cases) {
    const Table left = make(c.left_header, c.left_rows);
    const Table right = make(c.right_header, c.right_rows);
    const std::string left_before = text_of(left);
    const std::string right_before = text_of(right);
    EXPECT_EQ(text_of(left.join(right)), c.result) << c.what;
    EXPECT_EQ(text_of(left), left_before) << c.what;
    EXPECT_EQ(text_of(right), right_before) << c.what;
  }
}

TEST(Join, ResultRowsHaveOneCellPerLabel) {
  const Table left = make("l(k x, v y)", {"1", "1,a,b,c"});
  const Table right = make("r(k x, w z)", {"1"});
  const Table result = left.join(right);
  ASSERT_EQ(result.row_count(), 2U);
  for (std::size_t r = 0; r < result.row_count(); ++r) EXPECT_EQ(result.row(r).size(), 3U);
  EXPECT_EQ(result.get_name(), "result");
}

TEST(Join, CellsWithTheListSeparatorStayWhole) {
  // Only add_row with another separator can make such a cell; the join keeps it one cell.
  Table left("l(k x, v y)");
  left.add_row("1;a,b", ";");
  const Table right = make("r(k x)", {"1"});
  const Table result = left.join(right);
  ASSERT_EQ(result.row_count(), 1U);
  EXPECT_EQ(result.row(0), (FieldList{"1", "a,b"}));
}

// The streamed join of a chain as text: the header line, then each row as it comes.
std::string streamed(const std::vector<const Table*>& tables,
                     Join::Filtering filtering = Join::Filtering::chosen, std::size_t threads = 1) {
  const Join join(tables, filtering, threads);
  std::ostringstream out;
  StreamLineWriter lines(out);
  TableComposer composer(lines);
  composer.header("result", join.labels());
  join.for_each_row([&](const std::vector<std::string_view>& cells) {
    composer.row(cells);
    return true;
  });
  composer.hand_over();
  return out.str();
}

// The chain joined from left to right with every result held.
std::string held(const std::vector<const Table*>& tables) {
  Table running = *tables.front();
  for (std::size_t i = 1; i < tables.size(); ++i) running = running.join(*tables[i]);
  return text_of(running);
}

struct ChainCase {
  const char* what;
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
  std::vector<std::size_t> chain;  // places in `tables`, a table may come twice
  std::string result;
};

TEST(Join, AChainStreamsWhatJoiningLeftToRightHolds) {
  const std::pair<std::string, std::vector<std::string>> a = {"a(k x, v y)", {"1,p", "2,q"}};
  const std::pair<std::string, std::vector<std::string>> b = {"b(k x, w z)", {"1,r", "1,s", "2,t"}};
  const std::pair<std::string, std::vector<std::string>> c = {"c(w z, n n)", {"r,7", "t,8", "t,9"}};
  const std::pair<std::string, std::vector<std::string>> empty = {"", {}};
  const ChainCase cases[] = {
      {"three tables, each step on another label",
       {a, b, c},
       {0, 1, 2},
       "result(k x, n n, v y, w z)\n1,7,p,r\n2,8,q,t\n2,9,q,t\n"},
      {"a table joined with itself", {a}, {0, 0}, "result(k x, v y)\n1,p\n2,q\n"},
      {"a table listed again later in the chain",
       {a, b},
       {0, 1, 0},
       "result(k x, v y, w z)\n1,p,r\n1,p,s\n2,q,t\n"},
      {"a cross product in the middle",
       {{"a(i x)", {"1", "2"}}, {"b(j x)", {"p", "q", "r"}}, {"c(i x, j x)", {"2,q", "1,r"}}},
       {0, 1, 2},
       "result(i x, j x)\n1,r\n2,q\n"},
      {"an empty table first", {empty, a, b}, {0, 1, 2}, "result(k x, v y, w z)\n"},
      {"an empty table in the middle", {a, empty, c}, {0, 1, 2}, "result(k x, n n, v y, w z)\n"},
      {"an empty table last", {a, b, empty}, {0, 1, 2}, "result(k x, v y, w z)\n"},
      {"labels but no rows in the middle",
       {a, {"b(k x, w z)", {}}, c},
       {0, 1, 2},
       "result(k x, n n, v y, w z)\n"},
      // Equal labels trade places at every sort, so a held result's cells show each step's
      // order: after one step the two k columns are swapped, after two swapped back.
      {"a label twice in the first table, over two steps",
       {{"a(k x, k x)", {"1,2"}}, {"b(v y)", {"p"}}, {"c(w z)", {"q"}}},
       {0, 1, 2},
       "result(k x, k x, v y, w z)\n1,2,p,q\n"},
      {"a label twice in the first table, over one step",
       {{"a(k x, k x)", {"1,2"}}, {"b(v y)", {"p"}}},
       {0, 1},
       "result(k x, k x, v y)\n2,1,p\n"},
      {"a label twice in a right table, kept and then paired",
       {{"a(v y)", {"p", "q"}}, {"b(w z, w z)", {"1,1", "2,3"}}, {"c(w z)", {"1", "3"}}},
       {0, 1, 2},
       "result(v y, w z, w z)\np,1,1\nq,1,1\n"},
      {"short and long rows in every table",
       {{"a(k x, v y)", {"1", "2,b,extra"}},
        {"b(k x, w z)", {"1,r,extra", "2"}},
        {"c(v y, n n)", {",7", "b"}}},
       {0, 1, 2},
       "result(k x, n n, v y, w z)\n1,7,,r\n2,,b,\n"},
      {"tables without labels: one row of no cells per combination",
       {{"a()", {"x", "y"}}, {"b()", {"z"}}},
       {0, 1, 0},
       "result()\n\n\n\n\n"},
  };
  for (const ChainCase& test : cases) {
    std::vector<Table> made;
    for (const auto& [header, rows] : test.tables) made.push_back(make(header, rows));
    std::vector<const Table*> chain;
    for (const std::size_t place : test.chain) chain.push_back(&made[place]);
    EXPECT_EQ(streamed(chain), test.result) << test.what;
    EXPECT_EQ(held(chain), test.result) << test.what;
  }
}

TEST(Join, ALongChainOfManyRowsStreamsInTheOrderOfHeldJoins) {
  // Enough rows that every step's group fills many times over, indexed right tables and
  // right tables small enough to be tried row by row, keys repeated in both.
  const auto row = [](const char* first, int i, const char* second, int j) {
    return std::string(first).append(std::to_string(i)).append(second).append(std::to_string(j));
  };
  Table a("a(i x, k x)");
  for (int i = 0; i < 300; ++i) a.add_row(row("", i, ",", i % 7), ",");
  Table b("b(j y)");
  for (int j = 0; j < 3; ++j) b.add_row(row("b", j, "", 0).substr(0, 2), ",");
  Table c("c(k x, m z)");
  for (int k = 0; k < 50; ++k) c.add_row(row("", k % 10, ",m", k), ",");
  Table d("d(j y, n z)");
  for (int j = 0; j < 6; ++j) d.add_row(row("b", j % 2, ",n", j), ",");

  const std::vector<const Table*> chain = {&a, &b, &c, &d, &b};
  const std::string result = streamed(chain);
  EXPECT_EQ(result, held(chain));
  // Every a row i with i % 7 < 7 meets the five c rows of its key, b rows 0 and 1 meet three
  // d rows each: 300 * 2 * 5 * 3 rows, first the ones of a's first row.
  EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 1 + 300 * 2 * 5 * 3);
  EXPECT_TRUE(result.starts_with("result(i x, j y, k x, m z, n z)\n0,b0,0,m0,n0\n0,b0,0,m0,n2\n"))
      << result.substr(0, 200);
}

// Chains whose steps pair a row with many right rows that the next step mostly drops, as
// a(id, g) ⋈ b(g, h) ⋈ c(id, h) does: filtered or not, the rows come in the written order.
TEST(Join, AFilteredChainGivesTheRowsOfTheChainAsWritten) {
  constexpr int kChains = 300;
  const char* const kLabels[] = {"id", "g", "h", "z", "w"};
  std::mt19937 random(7);
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int chain = 0; chain < kChains; ++chain) {
    std::vector<Table> tables;
    const int count = 3 + below(4);
    for (int t = 0; t < count; ++t) {
      // Two or three distinct labels of the five, few distinct cells: many matches a key.
      std::vector<int> labels = {0, 1, 2, 3, 4};
      std::shuffle(labels.begin(), labels.end(), random);
      labels.resize(2 + static_cast<std::size_t>(below(2)));
      std::string header = std::string("t").append(std::to_string(t)).append("(");
      for (std::size_t l = 0; l < labels.size(); ++l) {
        header.append(l > 0 ? ", " : "").append(kLabels[labels[l]]).append(" n");
      }
      Table table(header.append(")"));
      const int rows = 5 + below(20);
      const int values = 2 + below(3);
      for (int r = 0; r < rows; ++r) {
        std::string row;
        for (std::size_t l = 0; l < labels.size(); ++l) {
          row.append(l > 0 ? "," : "").append(std::to_string(below(values)));
        }
        table.add_row(row, ",");
      }
      tables.push_back(std::move(table));
    }
    std::vector<const Table*> listed;
    listed.reserve(tables.size());
    for (const Table& table : tables) listed.push_back(&table);
    const std::string expected = held(listed);
    // Built on one thread, and with the steps' indexes and filters built side by side.
    for (const std::size_t threads : {1, 4}) {
      SCOPED_TRACE(threads);
      ASSERT_EQ(streamed(listed, Join::Filtering::everywhere, threads), expected) << chain;
      ASSERT_EQ(streamed(listed, Join::Filtering::nowhere, threads), expected) << chain;
      ASSERT_EQ(streamed(listed, Join::Filtering::chosen, threads), expected) << chain;
    }
  }
}

// A left row that meets more rows than a filter follows is joined as written, and so is a
// row among others that the filter lists.
TEST(Join, AFilterThatGivesUpOnARowLeavesItsRowsInOrder) {
  for (const int many : {10, 2000}) {
    Table a("a(id n, g n)");
    for (int i = 0; i < 8; ++i) a.add_row(std::to_string(i % 2).append(",0"), ",");
    Table b("b(g n, h n)");
    for (int h = many; h-- > 0;) b.add_row(std::string("0,").append(std::to_string(h)), ",");
    Table c("c(id n, h n)");
    for (int h = 0; h < many; ++h)
      c.add_row(std::string("0,").append(std::to_string(h % 7 == 0 ? h : -1)), ",");
    c.add_row("1,3", ",");
    const std::vector<const Table*> chain = {&a, &b, &c};
    const std::string expected = held(chain);
    EXPECT_EQ(streamed(chain, Join::Filtering::everywhere), expected) << many;
    EXPECT_EQ(streamed(chain), expected) << many;
  }
}

TEST(Join, StreamStopsWhenAsked) {
  const Table left = make("l(a x)", {"1", "2", "3"});
  const Table right = make("r(b x)", {"p", "q"});
  const Join join(left, right);
  int seen = 0;
  EXPECT_FALSE(join.for_each_row([&](const std::vector<std::string_view>&) { return ++seen < 3; }));
  EXPECT_EQ(seen, 3);
  // Also deep in a chain, whose steps hold groups of rows.
  const Join chain({&left, &right, &left, &right});
  seen = 0;
  EXPECT_FALSE(
      chain.for_each_row([&](const std::vector<std::string_view>&) { return ++seen < 5; }));
  EXPECT_EQ(seen, 5);
}

TEST(Join, WideFirstRowsOfAnyLengthGiveTheirCellsOrEmptyOnes) {
  // Rows of eight cells or more are read two at a time: rows that lack cells or have more,
  // beside each other, a last row on its own, and groups of the walk that take the places of
  // rows of other lengths. The expected rows are built here cell by cell: a left row's first
  // nine cells, empty ones for those it lacks, then each right row of its key.
  const std::vector<std::string> shapes = {
      "1,a,b,c,d,e,f,g,h", "2,a", "1,a,b,c,d,e,f,g,h,i,j", "3", "2,,,,,,,,", "1,a,b,c"};
  const std::vector<std::string> right_rows = {"1,p", "2,q", "2,s", "3,t"};
  const Table right = make("r(k n, x n)", right_rows);
  const auto cells_of = [](const std::string& row, std::size_t width) {
    std::vector<std::string> cells;
    std::istringstream in(row);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    if (!row.empty() && row.back() == ',') cells.emplace_back();
    cells.resize(width);
    return cells;
  };
  for (const std::size_t count : {1, 2, 3, 5, 6, 131}) {
    SCOPED_TRACE(count);
    std::vector<std::string> rows;
    std::string expected = "result(c1 n, c2 n, c3 n, c4 n, c5 n, c6 n, c7 n, c8 n, k n, x n)\n";
    for (std::size_t i = 0; i < count; ++i) {
      rows.push_back(shapes[(i + i / 7) % shapes.size()]);
      const std::vector<std::string> left = cells_of(rows.back(), 9);
      for (const std::string& right_row : right_rows) {
        const std::vector<std::string> match = cells_of(right_row, 2);
        if (match[0] != left[0]) continue;
        for (std::size_t c = 1; c < 9; ++c) expected += left[c] + ",";
        expected += left[0] + "," + match[1] + "\n";
      }
    }
    const Table left = make("l(k n, c1 n, c2 n, c3 n, c4 n, c5 n, c6 n, c7 n, c8 n)", rows);
    EXPECT_EQ(streamed({&left, &right}), expected);
  }
}

TEST(Join, EveryGroupOfTheWalkHoldsARowHoweverWideTheTables) {
  // A walk whose groups held no row would never move on: the join would hang, not fail.
  for (const std::size_t width : {1, 100, 20000, 100000}) {
    SCOPED_TRACE(width);
    std::string header = "wide(";
    std::string row;
    for (std::size_t i = 0; i < width; ++i) {
      header.append(i > 0 ? ", c" : "c").append(std::to_string(i)).append(" t");
      row.append(i > 0 ? ",v" : "v").append(std::to_string(i));
    }
    const Table left = make(header + ")", {row, row});
    const Table right = make("narrow(c0 t, x t)", {"v0,1"});
    const Join join(left, right);
    ASSERT_GE(join.group_rows(), 1U);  // before a walk that would hang
    if (width <= 100) {
      EXPECT_GT(join.group_rows(), 1U);  // narrow rows are read in groups
    }
    int rows = 0;
    join.for_each_row([&](const std::vector<std::string_view>& cells) {
      EXPECT_EQ(cells.size(), width + 1);
      return ++rows < 10;
    });
    EXPECT_EQ(rows, 2);
  }
}

}  // namespace
}  // namespace tablejoin
