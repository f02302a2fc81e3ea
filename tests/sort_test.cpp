// Column ordering: sort(), max_index() and swap_cols().

#include <gtest/gtest.h>

#include <sstream>

#include "table.h"
#include "tables.h"

namespace tablejoin {
namespace {

using testing::make;
using testing::text_of;

struct SortCase {
  std::string header;
  std::vector<std::string> rows;
  std::string sorted;  // the table's text after sort()
};

TEST(Sort, OrdersColumnsByTheBytesOfTheirKeys) {
  const SortCase cases[] = {
      {"t()", {"x"}, "t()\nx\n"},
      {"t(a x)", {"1"}, "t(a x)\n1\n"},
      {"t(a x, b y, c z)", {"1,2,3"}, "t(a x, b y, c z)\n1,2,3\n"},
      {"t(b y, a x)", {"1,2"}, "t(a x, b y)\n2,1\n"},
      {"t(d x, c x, b x, a x)",
       {"1,2,3,4", "5,6,7,8"},
       "t(a x, b x, c x, d x)\n4,3,2,1\n8,7,6,5\n"},
      {"t(a x, B x)", {"1,2"}, "t(B x, a x)\n2,1\n"},
      {"t(9 x, 10 x)", {"1,2"}, "t(10 x, 9 x)\n2,1\n"},
      {"t(id text, id int)", {"1,2"}, "t(id int, id text)\n2,1\n"},
      {"t(a bc, a b)", {"1,2"}, "t(a b, a bc)\n2,1\n"},
      {"t(a x, a)", {"1,2"}, "t(a , a x)\n2,1\n"},
      {"t(a-b c, a b)", {"1,2"}, "t(a b, a-b c)\n2,1\n"},
      {"t(ab a, a z)", {"1,2"}, "t(a z, ab a)\n2,1\n"},
      {"t(a z, a\tx y)", {"1,2"}, "t(a\tx y, a z)\n2,1\n"},
      {"t(\xC3\xA9 a, z z)", {"1,2"}, "t(z z, \xC3\xA9 a)\n2,1\n"},
      // Equal keys: the selection moves the first of them behind the others.
      {"t(a x, a x)", {"1,2"}, "t(a x, a x)\n2,1\n"},
      {"t(x y, x y, x y)", {"1,2,3"}, "t(x y, x y, x y)\n2,3,1\n"},
      {"t(b x, a x, b x)", {"B1,A,B2"}, "t(a x, b x, b x)\nA,B2,B1\n"},
      // Rows of the wrong width: cells past the labels stay; a short row keeps the cells that
      // no exchange can reach as a pair.
      {"t(c x, b x, a x)", {"1,2,3,4", "1,2"}, "t(a x, b x, c x)\n3,2,1,4\n1,2\n"},
  };
  for (const SortCase& c : cases) {
    Table table = make(c.header, c.rows);
    table.sort();
    EXPECT_EQ(text_of(table), c.sorted) << c.header;
  }
}

TEST(Sort, KeepsRowOrderAndName) {
  Table table = make("n(b x, a x)", {"1,a", "2,b", "3,c"});
  table.sort();
  EXPECT_EQ(text_of(table), "n(a x, b x)\na,1\nb,2\nc,3\n");
}

TEST(Sort, MatchesSelectionByMaxIndexAndSwapCols) {
  // Many equal and near-equal keys, so that the tie-break decides most places.
  const std::vector<std::string> words = {"a x", "a", "b x", "a\tx y", "a x", "b x", "ab a"};
  for (int n = 2; n <= 40; ++n) {
    std::string header = "t(";
    std::string row;
    for (int k = 0; k < n; ++k) {
      if (k > 0) {
        header += ", ";
        row += ",";
      }
      header += words[(k * 5 + n) % words.size()];
      row += std::to_string(k);
    }
    Table fast = make(header + ")", {row});
    Table slow;
    slow = fast;
    fast.sort();
    for (std::int32_t i = n - 1; i > 0; --i) slow.swap_cols(slow.max_index(0, i), i);
    EXPECT_EQ(text_of(fast), text_of(slow)) << header;
  }
}

TEST(MaxIndex, GivesTheFirstOfTheGreatestKeysInRange) {
  const Table table = make("t(b x, c x, a x, c x, c x)", {});
  EXPECT_EQ(table.max_index(0, 4), 1);
  EXPECT_EQ(table.max_index(2, 4), 3);
  EXPECT_EQ(table.max_index(2, 2), 2);
  EXPECT_EQ(table.max_index(0, 0), 0);
}

TEST(SwapCols, ExchangesLabelsAndCellsOfEveryRowThatHasBoth) {
  Table table = make("t(a x, b y, c z)", {"1,2,3", "4", "5,6,7,8"});
  table.swap_cols(0, 2);
  EXPECT_EQ(text_of(table), "t(c z, b y, a x)\n3,2,1\n4\n7,6,5,8\n");
  table.swap_cols(1, 1);
  EXPECT_EQ(text_of(table), "t(c z, b y, a x)\n3,2,1\n4\n7,6,5,8\n");
}

}  // namespace
}  // namespace tablejoin
