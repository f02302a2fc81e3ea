// Table: reading header and row lines, copying, and the text form.

#include "table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "picker.h"
#include "reference.h"
#include "tables.h"

namespace tablejoin {
namespace {

using testing::make;
using testing::text_of;

using Label = Table::Label;
using Labels = std::vector<Label>;

struct HeaderCase {
  std::string line;
  std::string name;
  Labels labels;
};

TEST(Header, ReadsNameAndLabels) {
  const HeaderCase cases[] = {
      {"t1(a b, c d)", "t1", {{"a", "b"}, {"c", "d"}}},
      {"t1 (a b)", "t1 ", {{"a", "b"}}},
      {" t1(a b)", " t1", {{"a", "b"}}},
      {"(a b)", "", {{"a", "b"}}},
      {"t1( a b ,c d )", "t1", {{"a", "b"}, {"c", "d"}}},
      {"t1(a b c)", "t1", {{"a", "b"}}},
      {"t1(a  b)", "t1", {{"a", ""}}},
      {"t1(a b, a b)", "t1", {{"a", "b"}, {"a", "b"}}},
      {"t1(x(y) z)", "t1", {{"x(y)", "z"}}},
      {"t1(a b) ", "t1", {{"a", "b)"}}},
      {"t1(a b, c de", "t1", {{"a", "b"}, {"c", "d"}}},
      // Declarations of fewer than two words.
      {"t1(a)", "t1", {{"a", ""}}},
      {"t1(a b,,c d)", "t1", {{"a", "b"}, {"c", "d"}}},
      {"t1(a b, )", "t1", {{"a", "b"}}},
      {"t()", "t", {}},
      {"t( )", "t", {}},
      {"t(", "t", {}},
      {"t(x", "t", {}},
      // No "(" at all: the whole line is the name.
      {"just a name, really", "just a name, really", {}},
      {"\xC3\xA9t\t(\xA0 \x01)", "\xC3\xA9t\t", {{"\xA0", "\x01"}}},
  };
  for (const HeaderCase& c : cases) {
    const Table table(c.line);
    EXPECT_EQ(table.get_name(), c.name) << c.line;
    EXPECT_EQ(table.labels(), c.labels) << c.line;
    EXPECT_EQ(table.row_count(), 0U) << c.line;
  }
}

TEST(AddRow, SplitsAndTrimsWithoutCheckingTheWidth) {
  Table table("t(a b, c d, e f)");
  table.add_row("1, 2 ,3", ",");
  table.add_row("1,,3", ",");
  table.add_row("", ",");
  table.add_row("1,2,3,4", ",");
  table.add_row("x", ",");
  table.add_row("p;q,r", ";");
  ASSERT_EQ(table.row_count(), 6U);
  EXPECT_EQ(table.row(0), (FieldList{"1", "2", "3"}));
  EXPECT_EQ(table.row(1), (FieldList{"1", "", "3"}));
  EXPECT_EQ(table.row(2), FieldList{""});
  EXPECT_EQ(table.row(3), (FieldList{"1", "2", "3", "4"}));
  EXPECT_EQ(table.row(4), FieldList{"x"});
  EXPECT_EQ(table.row(5), (FieldList{"p", "q,r"}));
}

TEST(AddRow, KeepsLongAndBinaryCells) {
  Table table("t(a b, c d)");
  const std::string big(1 << 20, 'x');
  const std::string binary("\0\n\x80\xFF", 4);
  table.add_row(big + "," + binary, ",");
  EXPECT_EQ(table.row(0), (FieldList{big, binary}));
}

// Rows of random bytes against the plain split: separators next to each other and at 8-byte
// boundaries, bytes that differ from a separator in one bit, spaces to trim, and cells long
// enough that their stored length takes more than one byte.
TEST(AddRow, StoresThePiecesOfAnyTextAtAnySeparator) {
  const std::vector<std::string> kBits = {
      ",", ",", ";", " ", "-", "a", "\xAC", "\x80", std::string(1, '\0'), "\xFF"};
  const std::vector<std::string> kSeparators = {",", ";", " ", ", ", ",,", ""};
  for (std::uint32_t seed = 0; seed < 3000; ++seed) {
    testing::Picker pick(seed);
    std::string text;
    const std::size_t length = pick.below(40);
    for (std::size_t i = 0; i < length; ++i) {
      text += pick.chance(2) ? std::string(128 + pick.below(200), 'x') : pick.one_of(kBits);
    }
    const std::string& separator = pick.one_of(kSeparators);
    Table table("t(a b)");
    table.add_row("before", ",");
    table.add_row(text, separator);
    table.add_row("after", ",");
    ASSERT_EQ(table.row(1), reference::explode(text, separator))
        << "seed " << seed << " text \"" << reference::escape(text) << "\" separator \""
        << separator << "\"";
    ASSERT_EQ(explode(text, separator), reference::explode(text, separator)) << "seed " << seed;
    ASSERT_EQ(table.row(0), FieldList{"before"});
    ASSERT_EQ(table.row(2), FieldList{"after"});
  }
}

// The edges of the split where rows of short cells are stored in one pass: the longest cell of a
// one-byte length and the shortest of two, empty cells at either end, spaces to trim at a cell's
// either end or a long cell after short ones, and separators of other sizes.
TEST(AddRow, StoresShortAndLongCellsAtTheirEdges) {
  const std::string c127(127, 'x');
  const std::string c128(128, 'y');
  const std::vector<std::pair<std::string, std::string>> kRows = {
      {"", ","},
      {",", ","},
      {",,a,,", ","},
      {"abc", ","},
      {c127, ","},
      {c128, ","},
      {c127 + "," + c127, ","},
      {"a,b," + c127 + "," + c128 + ",c", ","},
      {"a,b,c," + c128, ","},
      {c128 + ",a", ","},
      {" a,b", ","},
      {"a ,b", ","},
      {"a,b ", ","},
      {"a, b", ","},
      {"a, ,b", ","},
      {"a b,c d", ","},
      {" ", ","},
      // Rows of eight bytes and more, with separators and spaces at every place in a word.
      {"1,22,333,4444,55555,,7,88888888", ","},
      {"abcdefg,hijklmn,", ","},
      {"abc,-de,fgh-,-ij,-", ","},
      {"abcdefgh ,x", ","},
      {"a ,bcdefgh", ","},
      {"ab, cdefghij", ","},
      {"abcdefgh, x", ","},
      {"abcdefgh,ijklmnop, ", ","},
      {"12345678," + c127 + "," + c127, ","},
      {"12345678," + c128, ","},
      {"a;b;;c", ";"},
      {"a,,b,c", ",,"},
      {"a,b", ""},
  };
  for (const auto& [text, separator] : kRows) {
    Table table("t(a b)");
    table.add_row("before,x", ",");
    table.add_row(text, separator);
    table.add_row("after,y", ",");
    ASSERT_EQ(table.row_count(), 3U);
    EXPECT_EQ(table.row(0), (FieldList{"before", "x"})) << text;
    EXPECT_EQ(table.row(1), reference::explode(text, separator)) << text;
    EXPECT_EQ(table.row(2), (FieldList{"after", "y"})) << text;
  }
}

// Lines of random rows at once: each line a row as add_row() would give it, in a table with no
// row yet, whose first chunk add_rows() sizes, and after a row.
TEST(AddRows, GivesEachLineTheRowThatAddRowGivesIt) {
  const std::vector<std::string> kBits = {",", ",", ";", " ", "a", "\x80", std::string(1, '\0')};
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    testing::Picker pick(seed);
    const std::string separator = pick.chance(25) ? ";" : ",";
    std::vector<std::string> texts(1 + pick.below(30));
    std::string lines;
    for (std::string& text : texts) {
      const std::size_t length = pick.below(30);
      for (std::size_t i = 0; i < length; ++i) {
        text += pick.chance(8) ? std::string(128 + pick.below(200), 'x') : pick.one_of(kBits);
      }
      lines += text + "\n";
    }
    const bool after_a_row = pick.chance(50);
    Table table("t(a b)");
    if (after_a_row) table.add_row("before", ",");
    table.add_rows(lines, separator);
    ASSERT_EQ(table.row_count(), texts.size() + (after_a_row ? 1 : 0)) << "seed " << seed;
    for (std::size_t r = 0; r < texts.size(); ++r) {
      ASSERT_EQ(table.row(r + (after_a_row ? 1 : 0)), reference::explode(texts[r], separator))
          << "seed " << seed << " row " << r;
    }
  }
}

TEST(AppendRows, MovesTheRowsOfAnotherTableAfterItsOwn) {
  Table table("t(a b, c d)");
  table.add_row("1,2", ",");
  Table other("u(x y)");
  other.add_rows("3,4\n5\n", ",");
  table.append_rows(std::move(other));
  // NOLINTNEXTLINE(bugprone-use-after-move): append_rows() leaves it with no rows
  EXPECT_EQ(other.row_count(), 0U);
  table.add_row("6,7", ",");
  EXPECT_EQ(table.get_name(), "t");
  EXPECT_EQ(table.labels(), (std::vector<Table::Label>{{"a", "b"}, {"c", "d"}}));
  ASSERT_EQ(table.row_count(), 4U);
  EXPECT_EQ(table.row(0), (FieldList{"1", "2"}));
  EXPECT_EQ(table.row(1), (FieldList{"3", "4"}));
  EXPECT_EQ(table.row(2), FieldList{"5"});
  EXPECT_EQ(table.row(3), (FieldList{"6", "7"}));
}

TEST(Write, WritesHeaderAndRowsInTextForm) {
  Table table("t1(a b, c d)");
  table.add_row("1,2", ",");
  table.add_row("3,4", ",");
  EXPECT_EQ(text_of(table), "t1(a b, c d)\n1,2\n3,4\n");

  EXPECT_EQ(text_of(Table("t()")), "t()\n");
  EXPECT_EQ(text_of(Table()), "()\n");

  Table one("x(a b)");
  one.add_row("", ",");
  EXPECT_EQ(text_of(one), "x(a b)\n\n");
  EXPECT_EQ(text_of(Table("x(a)")), "x(a )\n");
}

TEST(Copy, CopyLeavesTheNameEmptyAndAssignmentKeepsIt) {
  Table source("staff(id num)");
  source.add_row("7", ",");
  const Table copy(source);
  EXPECT_EQ(copy.get_name(), "");
  EXPECT_EQ(text_of(copy), "(id num)\n7\n");

  Table assigned;
  assigned = source;
  EXPECT_EQ(text_of(assigned), "staff(id num)\n7\n");

  // Copies are independent values.
  assigned.add_row("8", ",");
  EXPECT_EQ(source.row_count(), 1U);

  Table moved(std::move(assigned));
  EXPECT_EQ(moved.get_name(), "staff");
}

TEST(Copy, TablesThatShareTheirLabelsChangeThemApart) {
  // A copy, an assignment and share_labels() each hold the labels once with the original;
  // sort() and swap_cols() on either side change that side alone.
  const Labels unsorted = {{"b", "y"}, {"a", "x"}};
  const Labels sorted = {{"a", "x"}, {"b", "y"}};
  const auto changes = {+[](Table& t) { t.sort(); }, +[](Table& t) { t.swap_cols(0, 1); }};
  for (const auto change : changes) {
    Table original = make("t(b y, a x)", {"2,1"});
    Table copy(original);
    Table assigned;
    assigned = original;
    Table shared = make("s(b y, a x)", {"4,3"});
    shared.share_labels(original);
    change(copy);
    change(shared);
    EXPECT_EQ(original.labels(), unsorted);
    EXPECT_EQ(assigned.labels(), unsorted);
    EXPECT_EQ(copy.labels(), sorted);
    EXPECT_EQ(text_of(shared), "s(a x, b y)\n3,4\n");
    change(original);
    EXPECT_EQ(assigned.labels(), unsorted);
    EXPECT_EQ(original.labels(), sorted);
  }
  // Labels that differ are not shared.
  Table other = make("o(c z)", {"5"});
  other.share_labels(make("t(b y, a x)", {}));
  EXPECT_EQ(text_of(other), "o(c z)\n5\n");
}

TEST(Write, TidyTablesReadBack) {
  Table table(" my table (k\tx num, v text)");
  table.add_row("a b,\xC3\xA9", ",");
  table.add_row(",", ",");
  std::istringstream lines(text_of(table));
  std::string line;
  std::getline(lines, line);
  Table back(line);
  while (std::getline(lines, line)) back.add_row(line, ",");
  EXPECT_EQ(back.get_name(), table.get_name());
  EXPECT_EQ(back.labels(), table.labels());
  ASSERT_EQ(back.row_count(), table.row_count());
  for (std::size_t r = 0; r < table.row_count(); ++r) EXPECT_EQ(back.row(r), table.row(r));
}

TEST(Label, ComparesBothWordsExactly) {
  EXPECT_TRUE(Label("a", "b") == Label("a", "b"));
  EXPECT_FALSE(Label("a", "b") == Label("a", "c"));
  EXPECT_FALSE(Label("a", "b") == Label("b", "a"));
  EXPECT_FALSE(Label("a", "b") == Label("A", "b"));
  EXPECT_EQ(Label("a", "b").get_all_data(), "a b");
  EXPECT_EQ(Label("a", "").get_all_data(), "a ");
}

}  // namespace
}  // namespace tablejoin
