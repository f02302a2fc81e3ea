// Splitting a block's rows on threads of their own: the tables they give, part after part and
// block after block, against the same lines added one by one on one thread.

#include "block_loader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picker.h"

namespace tablejoin {
namespace {

// `count` row lines of random shapes: short cells and long ones, spaces to trim, empty cells.
std::vector<std::string> random_rows(std::size_t count, std::uint32_t seed) {
  const std::vector<std::string> kBits = {",", ",", " ", "a", "17", "\x80", "xyz"};
  testing::Picker pick(seed);
  std::vector<std::string> rows(count);
  for (std::string& row : rows) {
    const std::size_t length = 1 + pick.below(40);
    for (std::size_t i = 0; i < length; ++i) {
      row += pick.chance(2) ? std::string(130 + pick.below(100), 'x') : pick.one_of(kBits);
    }
  }
  return rows;
}

void expect_same_rows(const Table& actual, const Table& expected) {
  ASSERT_EQ(actual.row_count(), expected.row_count());
  for (std::size_t r = 0; r < expected.row_count(); ++r) {
    ASSERT_EQ(actual.row(r), expected.row(r)) << "row " << r;
  }
}

TEST(BlockLoader, GivesEachBlockTheRowsOfItsLinesAddedOneByOne) {
  // A block of many parts, one that fills none, an empty one, and another of many parts: the
  // lines come one by one and in runs of up to 200.
  const std::vector<std::vector<std::string>> blocks = {
      random_rows(40000, 1), random_rows(30, 2), {}, random_rows(20000, 3)};
  for (const std::size_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    BlockLoader loader(threads, ",");
    testing::Picker pick(threads);
    for (const std::vector<std::string>& lines : blocks) {
      Table table("t(a b)");
      loader.open(table);
      Table expected("t(a b)");
      for (const std::string& line : lines) expected.add_row(line, ",");
      for (std::size_t i = 0; i < lines.size();) {
        if (pick.chance(50)) {
          loader.add(lines[i++]);
          continue;
        }
        std::string run;
        for (std::size_t end = i + 1 + pick.below(200); i < lines.size() && i < end; ++i) {
          run += lines[i] + "\n";
        }
        loader.add_lines(run);
      }
      loader.finish();
      expect_same_rows(table, expected);
    }
  }
}

TEST(BlockLoader, LentTextsComeBackAsTheyWereInTheOrderLent) {
  // Runs of lines lent and runs added, mixed in one block of many parts: the table holds the
  // rows of every line in order, and each text lent comes back as it was, in its turn.
  const std::vector<std::string> lines = random_rows(10000, 4);
  for (const std::size_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    BlockLoader loader(threads, ",");
    testing::Picker pick(threads + 10);
    Table table("t(a b)");
    Table expected("t(a b)");
    for (const std::string& line : lines) expected.add_row(line, ",");
    loader.open(table);
    std::vector<std::string> lent;
    std::vector<std::string> back;
    std::string taken;
    for (std::size_t i = 0; i < lines.size();) {
      std::string run;
      for (std::size_t end = i + 1 + pick.below(30); i < lines.size() && i < end; ++i) {
        run += lines[i] + "\n";
      }
      const std::string as_it_was = run;
      if (pick.chance(50) && loader.lend(run)) {
        lent.push_back(as_it_was);
      } else {
        ASSERT_EQ(run, as_it_was);  // a text not lent is left as it was
        loader.add_lines(run);
      }
      // Now and then waiting for the oldest, so that the ring of texts lent is seldom full.
      if (loader.take_lent(taken, pick.chance(30))) back.push_back(taken);
    }
    loader.finish();
    while (loader.take_lent(taken, true)) back.push_back(taken);
    EXPECT_GT(lent.size(), 50U);
    EXPECT_TRUE(back == lent) << back.size() << " texts back of " << lent.size();
    expect_same_rows(table, expected);
  }
}

}  // namespace
}  // namespace tablejoin
