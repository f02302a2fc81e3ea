// Whole in-memory runs at sizes far past the usual: very long lines, very wide tables, very long
// join lists, and bytes that fit no form. Each checks the complete output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run.h"
#include "runs.h"

namespace {

using tablejoin::testing::output_of;

// The pieces as one text. (Built this way rather than with "..." + std::string, which draws a
// false -Wrestrict from GCC 12.)
std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

// The echo of an input that ends with LF, holds no CR and has its join line in the rebuilt form.
std::string echo_of(const std::string& input) {
  return cat({input, "\n"});  // the read that meets the end after the final LF is an empty line
}

// Compares texts too big to print: a mismatch is shown by its first offset and the sizes.
testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return testing::AssertionFailure()
         << "first difference at byte " << (mismatch.first - actual.begin()) << "; sizes "
         << actual.size() << " and " << expected.size();
}

TEST(LimitsTest, FiftyMegabyteCellIsEchoedAndWrittenByteExact) {
  // Every byte but LF and the comma, with inner spaces and CRs; no space at either end.
  std::string cell(50U << 20, 'x');
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const char c = static_cast<char>(i * 131 % 251);
    cell[i] = c == '\n' || c == ',' ? 'y' : c;
  }
  cell.front() = 'a';
  cell.back() = 'z';
  const std::string input = cat({"join(t)\nt(a b)\n", cell, "\n"});
  EXPECT_TRUE(same_text(output_of(input), cat({echo_of(input), "\n(a b)\n", cell, "\n"})));
}

TEST(LimitsTest, HundredThousandColumnsJoinOnSharedLabels) {
  constexpr std::size_t kWidth = 100000;
  // Labels in a scrambled order (7919 is prime to kWidth, so every number comes once).
  std::vector<std::pair<std::string, std::string>> columns;  // (declaration, cell)
  for (std::size_t i = 0; i < kWidth; ++i) {
    const std::string n = std::to_string(i * 7919 % kWidth);
    columns.emplace_back(cat({"c", n, " t"}), cat({"v", n}));
  }
  std::string left_header = "wide(";
  std::string left_row;
  for (std::size_t i = 0; i < kWidth; ++i) {
    left_header.append(i > 0 ? ", " : "").append(columns[i].first);
    left_row.append(i > 0 ? "," : "").append(columns[i].second);
  }
  left_header += ")";
  // The right table shares every 1000th label and brings two of its own; its first row
  // differs from the left row in one shared cell and so matches nothing.
  std::string right_header = "narrow(zz new";
  std::string failing = "z";
  std::string matching = "z";
  for (std::size_t i = 0; i < kWidth; i += 1000) {
    right_header.append(", ").append(columns[i].first);
    failing.append(",").append(i == 5000 ? "other" : columns[i].second);
    matching.append(",").append(columns[i].second);
  }
  right_header += ", aa new)";
  failing += ",b";
  matching += ",a";
  columns.emplace_back("zz new", "z");
  columns.emplace_back("aa new", "a");

  const std::string input = cat({"join(wide, narrow)\n", left_header, "\n", left_row, "\n\n",
                                 right_header, "\n", failing, "\n", matching, "\n"});
  // Distinct labels: the result's order is plain ascending order of "first second".
  std::sort(columns.begin(), columns.end());
  std::string header = "result(";
  std::string row;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    header.append(i > 0 ? ", " : "").append(columns[i].first);
    row.append(i > 0 ? "," : "").append(columns[i].second);
  }
  EXPECT_TRUE(same_text(output_of(input), cat({echo_of(input), "\n", header, ")\n", row, "\n"})));
}

TEST(LimitsTest, TenThousandDistinctNamesInTheJoinList) {
  constexpr int kNames = 10000;
  std::string join_line = "join(";
  std::string blocks;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = cat({"t", std::to_string(i)});
    join_line.append(i > 0 ? "," : "").append(i % 3, ' ').append(name).append(i % 2, ' ');
    // Every table holds "kept"; each also holds a value of its own that no other table has.
    blocks.append(name).append("(k num)\nkept\nonly").append(std::to_string(i)).append("\n\n");
  }
  const std::string input = cat({join_line, ")\n", blocks});
  EXPECT_TRUE(same_text(output_of(input), cat({echo_of(input), "\nresult(k num)\nkept\n"})));
}

TEST(LimitsTest, ThreeHundredCopiesOfOneNameGiveTheTableWithSortedColumns) {
  std::string input = "join(t";
  for (int i = 1; i < 300; ++i) input += ", t";
  input += ")\nt(z last, a first, m mid)\n";
  std::string expected = "result(a first, m mid, z last)\n";
  for (int r = 0; r < 50; ++r) {
    const std::string z = cat({"z", std::to_string(r % 7)});
    const std::string a = cat({"a", std::to_string(r)});
    const std::string m = cat({"m", std::to_string(r % 3)});
    input += cat({z, ",", a, ",", m, "\n"});
    expected += cat({a, ",", m, ",", z, "\n"});
  }
  EXPECT_EQ(output_of(input), cat({echo_of(input), "\n", expected}));
}

TEST(LimitsTest, MebibyteOfRandomBytesAfterTheJoinLine) {
  std::mt19937 random(20240607);
  std::string input = "join(t)\n";
  for (int i = 0; i < (1 << 20); ++i) input.push_back(static_cast<char>(random() & 0xFF));

  // The echo: the lines split at LF, a CR before an LF dropped.
  std::string echo;
  std::size_t start = 0;
  for (std::size_t at = input.find('\n'); at != std::string::npos; at = input.find('\n', start)) {
    std::string_view line = std::string_view(input).substr(start, at - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    echo.append(line).append("\n");
    start = at + 1;
  }
  echo.append(input, start).append("\n");
  // With this seed no block is named "t", so the one listed table is empty.
  EXPECT_TRUE(same_text(output_of(input), cat({echo, "\n()\n"})));
}

}  // namespace
