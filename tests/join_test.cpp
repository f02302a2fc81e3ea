// The natural join: pairing labels, matching rows, and the result's text form.

#include "join.h"

#include <gtest/gtest.h>

#include <sstream>

#include "table.h"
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
  ASSERT_EQ(result.row_count(), 2u);
  for (std::size_t r = 0; r < result.row_count(); ++r) EXPECT_EQ(result.row(r).size(), 3u);
  EXPECT_EQ(result.get_name(), "result");
}

TEST(Join, CellsWithTheListSeparatorStayWhole) {
  // Only add_row with another separator can make such a cell; the join keeps it one cell.
  Table left("l(k x, v y)");
  left.add_row("1;a,b", ";");
  const Table right = make("r(k x)", {"1"});
  const Table result = left.join(right);
  ASSERT_EQ(result.row_count(), 1u);
  EXPECT_EQ(result.row(0), (FieldList{"1", "a,b"}));
}

TEST(Join, StreamStopsWhenAsked) {
  const Table left = make("l(a x)", {"1", "2", "3"});
  const Table right = make("r(b x)", {"p", "q"});
  const Join join(left, right);
  int seen = 0;
  EXPECT_FALSE(join.for_each_row([&](const std::vector<std::string_view>&) { return ++seen < 3; }));
  EXPECT_EQ(seen, 3);
}

}  // namespace
}  // namespace tablejoin
