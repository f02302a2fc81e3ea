// The input format: the join line, which names a block can define, the registry of listed
// tables, and the reading loop: the echo it leaves of a batch, and the tables its blocks leave.

#include "input_format.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picker.h"

namespace tablejoin {
namespace {

using Labels = std::vector<Table::Label>;

TEST(JoinLine, IsALineThatBeginsWithJoin) {
  for (const char* line : {"join", "join(a)", "joinery", "join(a) x"}) {
    EXPECT_TRUE(is_join_line(line)) << line;
  }
  for (const char* line : {"", "joi", "Join(a)", "JOIN(a)", " join(a)", "x join(a)", "jo in"}) {
    EXPECT_FALSE(is_join_line(line)) << line;
  }
}

struct JoinCase {
  std::string line;
  FieldList names;
  std::string echo;
};

TEST(JoinLine, GivesTheNamesBetweenTheFifthAndTheLastByte) {
  const JoinCase cases[] = {
      {"join(a,b)", {"a", "b"}, "join(a,b)"},
      {"join( a , b )", {"a", "b"}, "join( a , b )"},
      {"join[a, b]", {"a", "b"}, "join(a, b)"},
      {"join(a, b) ", {"a", "b)"}, "join(a, b))"},
      {"joined(a b)", {"d(a b"}, "join(d(a b)"},
      {"join(a,,b)", {"a", "", "b"}, "join(a,,b)"},
      {"join(,)", {"", ""}, "join(,)"},
      {"join(a b)", {"a b"}, "join(a b)"},
      {"join()", {""}, "join()"},
      {"join(", {""}, "join()"},
      {"joinX", {""}, "join()"},
      {"join", {""}, "join()"},
      {std::string("join(\0,\xFF)", 9),
       {std::string(1, '\0'), "\xFF"},
       std::string("join(\0,\xFF)", 9)},
  };
  for (const JoinCase& c : cases) {
    const JoinLine join = read_join_line(c.line);
    EXPECT_EQ(join.names, c.names) << c.line;
    EXPECT_EQ(join.echo, c.echo) << c.line;
  }
}

TEST(Names, ABlockDefinesExactlyTheNamesWithoutAParenthesis) {
  const struct {
    std::string name;
    bool definable;
  } cases[] = {
      {"t", true},  {"", true},       {" t ", true}, {"a b, c", true}, {"t)", true},
      {"(", false}, {"d(a b", false}, {"t(", false}, {"(t", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_definable(c.name), c.definable) << c.name;
    // The same answer as the header line that begins with the name gives.
    EXPECT_EQ(header_name(c.name + "(k x)") == c.name, c.definable) << c.name;
  }
}

TEST(Registry, FindsTheTablesOfTheListedDefinableNamesOnly) {
  Registry tables;
  const FieldList names = {"b", "a", "b", "d(x", "a "};
  const std::vector<Registry::Id> ids = tables.list(names);
  ASSERT_EQ(ids.size(), names.size());
  EXPECT_EQ(ids[0], ids[2]);  // one table a name
  for (const std::size_t listed : {0, 1, 4}) {
    EXPECT_EQ(tables.find(names[listed]), &tables.at(ids[listed])) << names[listed];
  }
  for (const char* other : {"c", "", "A", " a", "ab", "d(x", "d"}) {
    EXPECT_EQ(tables.find(other), nullptr) << other;
  }
  // Every listed table starts empty, also the one that no block can define.
  for (const std::uint32_t id : ids) {
    EXPECT_TRUE(tables.at(id).labels().empty());
    EXPECT_EQ(tables.at(id).row_count(), 0U);
  }
  EXPECT_NE(&tables.at(ids[1]), &tables.at(ids[3]));
}

// Reads into `input` the blocks of `lines` after a join line that lists `names`.
void read_blocks(InputReader& input, const FieldList& names,
                 const std::vector<std::string>& lines) {
  std::string join_line = "join(";
  for (std::size_t i = 0; i < names.size(); ++i) join_line += (i > 0 ? "," : "") + names[i];
  input.handle(join_line + ")");
  EXPECT_TRUE(input.joined());
  for (const std::string& line : lines) input.handle(line);
  input.end_block();
}

// `lines` as one batch, each ended by a line feed.
LineBatch batch_of(const std::vector<std::string>& lines) {
  LineBatch batch;
  for (const std::string& line : lines) batch.add(line);
  return batch;
}

TEST(InputReader, EchoesEveryLineButTheJoinLineAsRead) {
  struct EchoCase {
    std::vector<std::string> lines;
    std::string echo;
  };
  const std::vector<EchoCase> cases = {
      {{"a(k x)", "1", "", "join[a]", "a(k x)", "2"}, "a(k x)\n1\n\njoin(a)\na(k x)\n2\n"},
      // A join line shorter than six bytes has a longer echo; one of six, the same length.
      {{"join", "join", "x"}, "join()\njoin\nx\n"},
      {{"joinX", ""}, "join()\n\n"},
      {{"joinXY", "joinZ"}, "join()\njoinZ\n"},
      {{"join(a, b)"}, "join(a, b)\n"},
      {{"no", "join", "line"}, "no\njoin()\nline\n"},
      {{"", " join(a)", "Join(a)"}, "\n join(a)\nJoin(a)\n"},
  };
  for (const EchoCase& c : cases) {
    InputReader input;
    LineBatch batch = batch_of(c.lines);
    input.read(batch);
    EXPECT_EQ(batch.text, c.echo);
  }
}

TEST(InputReader, ReadsTheJoinLineAndTheBlocksAcrossBatches) {
  InputReader input;
  LineBatch preamble = batch_of({"a(k x)", "1"});  // before the join line: only echoed
  input.read(preamble);
  EXPECT_FALSE(input.joined());
  EXPECT_TRUE(input.join_list().empty());
  LineBatch rest = batch_of({"", "join(a,a)", "a(k x)", "2"});
  input.read(rest);
  ASSERT_TRUE(input.joined());
  LineBatch last = batch_of({"3", "", "b(k x)", "4"});
  input.read(last);
  input.end_block();
  const std::vector<Registry::Id>& ids = input.join_list();
  ASSERT_EQ(ids.size(), 2U);
  const Table& a = input.tables().at(ids[0]);
  EXPECT_EQ(&a, &input.tables().at(ids[1]));
  ASSERT_EQ(a.row_count(), 2U);
  EXPECT_EQ(a.row(0), FieldList{"2"});
  EXPECT_EQ(a.row(1), FieldList{"3"});
}

TEST(InputReader, KeepsTheLastBlockOfEachListedName) {
  InputReader blocks;
  read_blocks(blocks, {"a", "b", "a", "u(k x"},
              {"a(k x)", "1", "", "u(k x)", "9", "", "", "b(k x)", "2", "a(k x)", "", "a(k x, v y)",
               "4,p", "", "u(k x)", "5"});
  const std::vector<Registry::Id>& ids = blocks.join_list();
  ASSERT_EQ(ids.size(), 4U);
  const Table& a = blocks.tables().at(ids[0]);
  EXPECT_EQ(&a, &blocks.tables().at(ids[2]));
  EXPECT_EQ(a.get_name(), "a");
  EXPECT_EQ(a.labels(), (Labels{{"k", "x"}, {"v", "y"}}));
  ASSERT_EQ(a.row_count(), 1U);
  EXPECT_EQ(a.row(0), (FieldList{"4", "p"}));
  const Table& b = blocks.tables().at(ids[1]);
  EXPECT_EQ(b.get_name(), "b");
  ASSERT_EQ(b.row_count(), 2U);  // a header line inside a block is one of its rows
  EXPECT_EQ(b.row(1), FieldList{"a(k x)"});
  const Table& undefined = blocks.tables().at(ids[3]);
  EXPECT_TRUE(undefined.labels().empty());
  EXPECT_EQ(undefined.row_count(), 0U);
}

TEST(InputReader, ListedTablesOfOneHeaderHoldTheirLabelsOnce) {
  InputReader blocks;
  read_blocks(
      blocks, {"a", "b", "c"},
      {"a(k x, v y)", "1,2", "", "u(k x, v y)", "", "b(k x, v y)", "3,4", "", "c(k x, w z)"});
  const std::vector<Registry::Id>& ids = blocks.join_list();
  const Table& a = blocks.tables().at(ids[0]);
  const Table& b = blocks.tables().at(ids[1]);
  const Table& c = blocks.tables().at(ids[2]);
  // Across a block that the join line does not list.
  EXPECT_EQ(&a.labels(), &b.labels());
  EXPECT_EQ(c.labels(), (Labels{{"k", "x"}, {"w", "z"}}));
  EXPECT_EQ(b.row(0), (FieldList{"3", "4"}));
}

TEST(InputReader, ThreadsThatSplitTheRowsLeaveTheSameTablesAndEcho) {
  // Blocks of many parts and of few rows, an unlisted one, a header line as a row, empty lines
  // in a row, a listed name defined again and a last block that no empty line ends.
  std::vector<std::string> lines = {"tables", "join(a, b, c)", "a(k x, v y)"};
  const auto add_rows = [&lines](std::size_t count, const std::string& prefix) {
    for (std::size_t r = 0; r < count; ++r) {
      lines.push_back(prefix + std::to_string(r) + (r % 7 == 0 ? " , spaced " : ",") +
                      std::string(r % 50, 'v'));
    }
  };
  add_rows(20000, "a");
  lines.insert(lines.end(), {"", "", "u(k x)"});
  add_rows(3000, "u");
  lines.insert(lines.end(), {"", "b(k x)", "1", "", "a(k x, w z)"});
  add_rows(30000, "A");
  lines.insert(lines.end(), {"", "c(k x)", "c(k x)"});
  add_rows(9000, "c");
  testing::Picker pick(7);
  std::vector<LineBatch> batches;
  for (std::size_t i = 0; i < lines.size();) {
    LineBatch& batch = batches.emplace_back();
    for (std::size_t end = i + 1 + pick.below(600); i < end && i < lines.size(); ++i) {
      batch.add(lines[i]);
    }
  }
  InputReader one_thread;
  InputReader threads(3);
  for (const LineBatch& batch : batches) {
    LineBatch echo = batch;
    one_thread.read(echo);
    LineBatch threads_echo = batch;
    threads.read(threads_echo);
    ASSERT_EQ(threads_echo.text, echo.text);
  }
  one_thread.end();
  threads.end();
  ASSERT_EQ(threads.join_list(), one_thread.join_list());
  for (const Registry::Id id : one_thread.join_list()) {
    const Table& expected = one_thread.tables().at(id);
    const Table& table = threads.tables().at(id);
    EXPECT_EQ(table.labels(), expected.labels());
    ASSERT_EQ(table.row_count(), expected.row_count()) << expected.get_name();
    for (std::size_t r = 0; r < expected.row_count(); ++r) {
      ASSERT_EQ(table.row(r), expected.row(r)) << expected.get_name() << " row " << r;
    }
  }
  EXPECT_EQ(one_thread.tables().at(one_thread.join_list()[0]).row_count(), 30000U);
  EXPECT_EQ(one_thread.tables().at(one_thread.join_list()[2]).row_count(), 9001U);
}

}  // namespace
}  // namespace tablejoin
