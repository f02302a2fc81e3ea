// Whole runs on generated input files, tidy and malformed, compared byte for byte with the
// plain model of a run in reference.h. A mismatch prints the seed and the input as a C++
// string literal, ready to become a fixture.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "picker.h"
#include "reference.h"
#include "run.h"
#include "runs.h"

namespace {

using tablejoin::testing::Picker;

const std::vector<std::string> kTableNames = {"a", "b", "c", "A", ""};
// Names that no join line can list, since the names listed are trimmed.
const std::vector<std::string> kUnlistableNames = {" a", "a "};
const std::vector<std::string> kFirstWords = {"id", "x", "ab", "a-b", "x\ty", "\xc3\xa9"};
const std::vector<std::string> kSecondWords = {"num", "text", ""};
const std::vector<std::string> kCells = {"1", "2", "", "a b", "X", " 1 "};

// What one input file draws from: a few table names, labels and cells, so that listed names
// are defined, tables share labels, and rows agree in their cells.
struct Vocabulary {
  std::vector<std::string> names;
  std::vector<std::string> first_words;
  std::vector<std::string> second_words;
  std::vector<std::string> cells;
};

std::vector<std::string> some_of(Picker& pick, const std::vector<std::string>& items,
                                 std::size_t most) {
  std::vector<std::string> chosen;
  for (std::size_t k = 1 + pick.below(most); k > 0; --k) chosen.push_back(pick.one_of(items));
  return chosen;
}

Vocabulary make_vocabulary(Picker& pick) {
  Vocabulary v{some_of(pick, kTableNames, 3), some_of(pick, kFirstWords, 3),
               some_of(pick, kSecondWords, 2), some_of(pick, kCells, 2)};
  if (pick.chance(15)) v.names.push_back(pick.one_of(kUnlistableNames));
  return v;
}

// A column declaration, tidy or odd: one word, two spaces, a third word, spaces around.
std::string declaration(Picker& pick, const Vocabulary& v) {
  std::string first = pick.one_of(v.first_words);
  std::string second = pick.one_of(v.second_words);
  std::string text =
      second.empty() ? (pick.chance(50) ? first : first + "  q") : first + " " + second;
  if (pick.chance(10)) text += " more";
  if (pick.chance(10)) text = "  " + text + " ";
  return text;
}

std::string header_line(Picker& pick, const Vocabulary& v, std::size_t& width) {
  std::size_t choice = pick.below(100);
  if (choice < 4) {
    width = 0;
    return pick.chance(50) ? "  " : "no parenthesis";  // all name, no labels
  }
  std::string name = pick.one_of(v.names);
  if (choice < 8) name = "join" + name;  // a later line beginning with "join"
  width = pick.below(4);
  std::string line = name + (pick.chance(5) ? " (" : "(");
  for (std::size_t k = 0; k < width; ++k) {
    if (k > 0) line += pick.chance(50) ? ", " : ",";
    line += declaration(pick, v);
  }
  std::size_t ending = pick.below(100);
  if (ending < 85) {
    line += ")";
  } else if (ending < 92) {
    line += ") ";  // the last byte is dropped whatever it is
  } else if (ending < 96) {
    line += "]";
  }
  // Otherwise no closing parenthesis: the last byte of the last declaration is dropped.
  return line;
}

std::string row_line(Picker& pick, const Vocabulary& v, std::size_t width) {
  if (pick.chance(4)) return "join(a, b)";  // a row that looks like a join line
  std::size_t cells = width;
  if (pick.chance(12)) cells = pick.below(width + 3);
  std::string line;
  for (std::size_t k = 0; k < cells; ++k) {
    if (k > 0) line += pick.chance(85) ? "," : " , ";
    line += pick.one_of(v.cells);
  }
  if (line.empty()) line = pick.chance(50) ? " " : ",";  // an empty text would close the block
  return line;
}

std::string join_line(Picker& pick, const Vocabulary& v) {
  static const std::vector<std::string> kOddJoinLines = {"join", "join(", "joinX", "join()",
                                                         "joined(a b)"};
  if (pick.chance(6)) return pick.one_of(kOddJoinLines);
  static const std::vector<std::string> kOdd = {" a ", "missing", "", "A"};
  // Chains of up to five tables; with at most three names of their own, names repeat.
  std::size_t count = 1 + pick.below(5);
  std::string inner;
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) inner += pick.chance(70) ? ", " : ",";
    inner += pick.chance(90) ? pick.one_of(v.names) : pick.one_of(kOdd);
  }
  static const std::vector<std::string> kOpen = {"(", "(", "(", "(", "[", " "};
  static const std::vector<std::string> kClose = {")", ")", ")", ")", "]", ") ", ""};
  return "join" + pick.one_of(kOpen) + inner + pick.one_of(kClose);
}

// An input file as a list of lines, then joined with LF, CR LF or a mix, with or without a
// final line end.
std::string make_input(Picker& pick) {
  Vocabulary v = make_vocabulary(pick);
  std::vector<std::string> lines;
  static const std::vector<std::string> kPreamble = {"tables",  "",         "a(id num)", "1,2",
                                                     "Join(a)", " join(a)", "jo",        "x\ry"};
  for (std::size_t k = pick.below(4); k > 0; --k) lines.push_back(pick.one_of(kPreamble));
  if (pick.chance(5)) lines.emplace_back("a(id num)");  // a block above the join line is no table
  if (pick.chance(94)) lines.push_back(join_line(pick, v));
  for (std::size_t blocks = pick.below(10) == 0 ? 0 : 1 + pick.below(5); blocks > 0; --blocks) {
    std::size_t width = 0;
    lines.push_back(header_line(pick, v, width));
    // Now and then enough rows that a join indexes the table instead of trying each row.
    std::size_t rows = pick.below(10) == 0 ? 0 : 1 + pick.below(4);
    if (pick.chance(10)) rows = 5 + pick.below(5);
    for (; rows > 0; --rows) {
      lines.push_back(row_line(pick, v, width));
    }
    std::size_t gap = pick.below(100);
    if (gap < 75) {
      lines.emplace_back("");
    } else if (gap < 88) {
      lines.emplace_back("");
      lines.emplace_back("");
    } else if (gap < 94) {
      lines.emplace_back("  ");  // not an empty line: a row, or a nameless header
    }
    // Otherwise no gap: the next header line is read as a row of this block.
  }
  std::size_t line_ends = pick.below(100);
  std::string input;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    input += lines[k];
    bool last = k + 1 == lines.size();
    if (last && pick.chance(40)) break;  // no final line end
    bool crlf = line_ends < 25 || (line_ends < 40 && pick.chance(50));
    input += crlf ? "\r\n" : "\n";
  }
  if (pick.chance(3)) input += "\r";  // a CR at the very end stays in the last line
  return input;
}

constexpr std::uint32_t kCases = 600;

TEST(DifferentialTest, RunMatchesReferenceByteForByte) {
  int mismatches = 0;
  for (std::uint32_t seed = 1; seed <= kCases && mismatches < 3; ++seed) {
    Picker pick(seed);
    std::string input = make_input(pick);
    std::string expected = reference::run(input);
    for (const tablejoin::Threading threading : tablejoin::testing::kThreadings) {
      std::istringstream in(input);
      std::ostringstream out;
      tablejoin::StreamLineWriter out_lines(out);
      tablejoin::RunStatus status = tablejoin::run(in, out_lines, threading);
      if (status != tablejoin::RunStatus::ok || out.str() != expected) {
        ++mismatches;
        ADD_FAILURE() << "seed " << seed << ", threading " << static_cast<int>(threading)
                      << "\ninput:    \"" << reference::escape(input) << "\"\nexpected: \""
                      << reference::escape(expected) << "\"\nactual:   \""
                      << reference::escape(out.str()) << "\"\nstatus " << static_cast<int>(status);
      }
    }
  }
}

// The model of a run, on inputs whose output is known by hand, so that the comparison above
// stands on a checked model.
TEST(DifferentialTest, ModelRunGivesKnownOutputs) {
  struct Known {
    std::string input;
    std::string output;
  };
  const std::vector<Known> known = {
      {"tables\njoin(staff, offices)\nstaff(id num, office num)\n1,10\n2,20\n\n"
       "offices(office num, city text)\n10,Oslo\n",
       "tables\njoin(staff, offices)\nstaff(id num, office num)\n1,10\n2,20\n\n"
       "offices(office num, city text)\n10,Oslo\n\n\nresult(city text, id num, office num)\n"
       "Oslo,1,10\n"},
      {"", "\n"},
      {"no join\n", "no join\n\n"},
      {"join[a, b]", "join(a, b)\n\nresult()\n"},
      {"join(s)\r\ns(id num)\r\n1 ,x\r\n", "join(s)\ns(id num)\n1 ,x\n\n\n(id num)\n1,x\n"},
      {"join(a, b) \na(x y)\n1", "join(a, b))\na(x y)\n1\n\nresult(x y)\n"},
      {"join\n", "join()\n\n\n()\n"},
      {"join(t,t)\nt(k v)\n1\n\nt(k v)\n2\n\r",
       "join(t,t)\nt(k v)\n1\n\nt(k v)\n2\n\r\n\nresult(k v)\n2\n\r\n"},
  };
  for (const Known& k : known) {
    EXPECT_EQ(reference::escape(reference::run(k.input)), reference::escape(k.output))
        << "input \"" << reference::escape(k.input) << "\"";
  }
}

}  // namespace
