// Randomized comparison of the engine's join and column ordering with the plain model in
// reference.h, on small tables whose labels and cells come from tiny vocabularies so that
// shared labels, repeated labels, equal keys and matching cells are common.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "picker.h"
#include "reference.h"
#include "table.h"

namespace {

using tablejoin::testing::Picker;

// First words include prefixes of one another, a tab (below the space), a byte >= 0x80 and
// differing letter case; second words include the empty word.
const std::vector<std::string> kFirstWords = {"a", "ab", "a-b", "a\tx", "B",
                                              "b", "id", "10",  "9",    "\xc3\xa9"};
const std::vector<std::string> kSecondWords = {"", "x", "y", "num", "\x80"};

// The text of one column declaration for a label, in one of the forms that read back as it.
std::string declaration(Picker& pick, const reference::Label& label) {
  std::string text;
  if (label.second.empty()) {
    // A single word, or two words two spaces apart (the real second word is then ignored).
    text = pick.chance(50) ? label.first : label.first + "  z";
  } else {
    text = label.first + " " + label.second;
    if (pick.chance(15)) text += " extra";
  }
  if (pick.chance(20)) text = " " + text;
  if (pick.chance(20)) text += "  ";
  return text;
}

struct Case {
  std::string header;
  std::vector<std::string> row_lines;
};

// A header line over labels drawn from `pool`, with rows over cells drawn from `cells`. Some
// rows are shorter or longer than the labels, some headers hold empty declarations.
Case make_case(Picker& pick, const std::vector<reference::Label>& pool,
               const std::vector<std::string>& cells) {
  static const std::vector<std::string> kNames = {"t", "left", "", " t "};
  Case c;
  std::size_t label_count = pick.below(5);
  c.header = pick.one_of(kNames) + "(";
  for (std::size_t k = 0; k < label_count; ++k) {
    if (k > 0) c.header += pick.chance(50) ? "," : ", ";
    if (pick.chance(5)) c.header += " ,";  // an empty declaration: no label
    c.header += declaration(pick, pick.one_of(pool));
  }
  c.header += ")";
  std::size_t row_count = pick.below(5);
  for (std::size_t r = 0; r < row_count; ++r) {
    std::size_t width = label_count;
    if (pick.chance(15)) width = pick.below(label_count + 3);
    std::string line;
    for (std::size_t k = 0; k < width; ++k) {
      if (k > 0) line += ",";
      if (pick.chance(10)) line += " ";
      line += pick.one_of(cells);
      if (pick.chance(10)) line += "  ";
    }
    c.row_lines.push_back(line);
  }
  return c;
}

// The case as escaped literals: the header line, then each row line.
std::string describe(const Case& c) {
  std::string text = "\"";
  text += reference::escape(c.header);
  text += "\"";
  for (const std::string& line : c.row_lines) {
    text += " / \"";
    text += reference::escape(line);
    text += "\"";
  }
  return text;
}

tablejoin::Table engine_table(const Case& c) {
  tablejoin::Table table(c.header);
  for (const std::string& line : c.row_lines) table.add_row(line, ",");
  return table;
}

reference::Table reference_table(const Case& c) {
  reference::Table table(c.header);
  for (const std::string& line : c.row_lines) table.add_row(line, ",");
  return table;
}

// Compares name, labels and every cell of every row.
void expect_same(const tablejoin::Table& actual, const reference::Table& expected,
                 const std::string& context) {
  SCOPED_TRACE(context);
  EXPECT_EQ(reference::escape(actual.get_name()), reference::escape(expected.name));
  ASSERT_EQ(actual.labels().size(), expected.labels.size())
      << "expected header \"" << reference::escape(expected.header_line()) << "\"";
  for (std::size_t k = 0; k < expected.labels.size(); ++k) {
    EXPECT_EQ(reference::escape(actual.labels()[k].first_word),
              reference::escape(expected.labels[k].first))
        << "label " << k;
    EXPECT_EQ(reference::escape(actual.labels()[k].second_word),
              reference::escape(expected.labels[k].second))
        << "label " << k;
  }
  ASSERT_EQ(actual.row_count(), expected.rows.size());
  for (std::size_t r = 0; r < expected.rows.size(); ++r) {
    tablejoin::FieldList row = actual.row(r);
    ASSERT_EQ(row.size(), expected.rows[r].size()) << "row " << r;
    for (std::size_t k = 0; k < row.size(); ++k) {
      EXPECT_EQ(reference::escape(row[k]), reference::escape(expected.rows[r][k]))
          << "row " << r << " cell " << k;
    }
  }
}

// A per-seed vocabulary: a few labels out of all word pairs, and a few cells, so that two
// tables of one case often share labels and agree in cells.
struct Vocabulary {
  std::vector<reference::Label> labels;
  std::vector<std::string> cells;
};

Vocabulary make_vocabulary(Picker& pick) {
  static const std::vector<std::string> kCells = {"", "1", "2", "x", "a b", "\t", "\xff", "X"};
  Vocabulary v;
  std::size_t label_count = 1 + pick.below(5);
  for (std::size_t k = 0; k < label_count; ++k) {
    v.labels.push_back({pick.one_of(kFirstWords), pick.one_of(kSecondWords)});
  }
  std::size_t cell_count = 1 + pick.below(3);
  for (std::size_t k = 0; k < cell_count; ++k) v.cells.push_back(pick.one_of(kCells));
  return v;
}

constexpr std::uint32_t kCases = 3000;

TEST(ReferenceJoinTest, HeaderAndRowsReadAsTheReferenceReadsThem) {
  for (std::uint32_t seed = 1; seed <= kCases; ++seed) {
    Picker pick(seed);
    Vocabulary v = make_vocabulary(pick);
    Case c = make_case(pick, v.labels, v.cells);
    expect_same(engine_table(c), reference_table(c),
                "seed " + std::to_string(seed) + ": " + describe(c));
    if (testing::Test::HasFailure()) return;
  }
}

TEST(ReferenceJoinTest, JoinMatchesNestedLoop) {
  for (std::uint32_t seed = 1; seed <= kCases; ++seed) {
    Picker pick(seed * 7919U);
    Vocabulary v = make_vocabulary(pick);
    Case left = make_case(pick, v.labels, v.cells);
    Case right = make_case(pick, v.labels, v.cells);
    // Sometimes the right table has the very header of the left, as in a self join.
    if (pick.chance(10)) right.header = left.header;
    std::string context =
        "seed " + std::to_string(seed) + ": left " + describe(left) + ", right " + describe(right);

    tablejoin::Table engine_left = engine_table(left);
    tablejoin::Table engine_right = engine_table(right);
    reference::Table ref_left = reference_table(left);
    reference::Table ref_right = reference_table(right);
    expect_same(engine_left.join(engine_right), ref_left.join(ref_right), context);
    // Neither operand changes.
    expect_same(engine_left, ref_left, context + " (left after join)");
    expect_same(engine_right, ref_right, context + " (right after join)");
    if (testing::Test::HasFailure()) return;
  }
}

TEST(ReferenceJoinTest, ChainedJoinsMatchReference) {
  // Three tables joined left to right, the second join taking the first one's result.
  for (std::uint32_t seed = 1; seed <= kCases / 3; ++seed) {
    Picker pick(seed * 104729U);
    Vocabulary v = make_vocabulary(pick);
    Case a = make_case(pick, v.labels, v.cells);
    Case b = make_case(pick, v.labels, v.cells);
    Case c = make_case(pick, v.labels, v.cells);
    std::string context = "seed " + std::to_string(seed) + ": " + describe(a) + " | " +
                          describe(b) + " | " + describe(c);
    tablejoin::Table engine = engine_table(a).join(engine_table(b)).join(engine_table(c));
    reference::Table expected =
        reference_table(a).join(reference_table(b)).join(reference_table(c));
    expect_same(engine, expected, context);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(ReferenceJoinTest, SortMatchesSelectionSortWithShortAndLongRows) {
  for (std::uint32_t seed = 1; seed <= kCases; ++seed) {
    Picker pick(seed * 31U + 5U);
    Vocabulary v = make_vocabulary(pick);
    Case c = make_case(pick, v.labels, v.cells);
    // More columns than the join tests use, so that longer swap sequences occur.
    for (std::size_t extra = pick.below(4); extra > 0; --extra) {
      c.header.insert(c.header.find('(') + 1, declaration(pick, pick.one_of(v.labels)) + ",");
    }
    tablejoin::Table engine = engine_table(c);
    reference::Table expected = reference_table(c);
    engine.sort();
    expected.sort();
    expect_same(engine, expected, "seed " + std::to_string(seed) + ": " + describe(c));
    if (testing::Test::HasFailure()) return;
  }
}

TEST(ReferenceJoinTest, MaxIndexAndSwapColsMatchReference) {
  for (std::uint32_t seed = 1; seed <= kCases; ++seed) {
    Picker pick(seed * 613U + 1U);
    Vocabulary v = make_vocabulary(pick);
    Case c = make_case(pick, v.labels, v.cells);
    tablejoin::Table engine = engine_table(c);
    reference::Table expected = reference_table(c);
    auto n = static_cast<std::int32_t>(expected.labels.size());
    if (n == 0) continue;
    std::string context = "seed " + std::to_string(seed) + ": " + describe(c);
    for (int step = 0; step < 6; ++step) {
      auto first = static_cast<std::int32_t>(pick.below(static_cast<std::size_t>(n)));
      auto last =
          first + static_cast<std::int32_t>(pick.below(static_cast<std::size_t>(n - first)));
      EXPECT_EQ(engine.max_index(first, last), expected.max_index(first, last))
          << context << " range " << first << ".." << last;
      auto a = static_cast<std::int32_t>(pick.below(static_cast<std::size_t>(n)));
      auto b = static_cast<std::int32_t>(pick.below(static_cast<std::size_t>(n)));
      engine.swap_cols(a, b);
      expected.swap_cols(a, b);
      expect_same(
          engine, expected,
          context + " after swap_cols(" + std::to_string(a) + ", " + std::to_string(b) + ")");
      if (testing::Test::HasFailure()) return;
    }
  }
}

// The model itself, on the worked examples that its rules were written from, so that a fault
// in it cannot hide behind an engine with the same fault.
TEST(ReferenceJoinTest, ModelGivesTheWorkedExamples) {
  reference::Table left("t(id num, colour text)");
  left.add_row("1,red", ",");
  left.add_row("2,blue", ",");
  left.add_row("3,green", ",");
  reference::Table right("u(size text, id num)");
  right.add_row("big,1", ",");
  right.add_row("small,2", ",");
  right.add_row("tiny,1", ",");
  EXPECT_EQ(left.join(right).text(),
            "result(colour text, id num, size text)\nred,1,big\nred,1,tiny\nblue,2,small\n");

  // Equal keys do not keep their order: X1, X2, X3 end as X2, X3, X1.
  reference::Table same("t(k v, k v, k v)");
  same.add_row("1,2,3", ",");
  same.sort();
  EXPECT_EQ(same.text(), "t(k v, k v, k v)\n2,3,1\n");
  // B1, A, B2 end as A, B2, B1; a short row stays as it is.
  reference::Table mixed("t(b x, a x, b x)");
  mixed.add_row("B1,A,B2", ",");
  mixed.add_row("s", ",");
  mixed.sort();
  EXPECT_EQ(mixed.text(), "t(a x, b x, b x)\nA,B2,B1\ns\n");
  // A tab after a shared first word sorts before the joining space; 0x80 and up sort last.
  reference::Table keys("t(\xc3\xa9 a, a z, a\tx y, a b, ab a, a-b c)");
  keys.sort();
  EXPECT_EQ(keys.header_line(), "t(a\tx y, a b, a z, a-b c, ab a, \xc3\xa9 a)");

  EXPECT_EQ(reference::explode("a,,,b", ",,"), (reference::FieldList{"a", ",b"}));
  EXPECT_EQ(reference::explode(" a , ", ","), (reference::FieldList{"a", ""}));
  EXPECT_EQ(reference::Table("t(a  b, c)").labels,
            (std::vector<reference::Label>{{"a", ""}, {"c", ""}}));
}

}  // namespace
