// Generated input files, tidy and malformed, for whole runs: a seed makes one file.

#ifndef TABLEJOIN_TESTS_GENERATED_INPUT_H_
#define TABLEJOIN_TESTS_GENERATED_INPUT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "picker.h"

namespace tablejoin::testing {

inline const std::vector<std::string> kTableNames = {"a", "b", "c", "A", ""};
// Names that no join line can list, since the names listed are trimmed.
inline const std::vector<std::string> kUnlistableNames = {" a", "a "};
inline const std::vector<std::string> kFirstWords = {"id", "x", "ab", "a-b", "x\ty", "\xc3\xa9"};
inline const std::vector<std::string> kSecondWords = {"num", "text", ""};
inline const std::vector<std::string> kCells = {"1", "2", "", "a b", "X", " 1 "};

// What one input file draws from: a few table names, labels and cells, so that listed names
// are defined, tables share labels, and rows agree in their cells.
struct Vocabulary {
  std::vector<std::string> names;
  std::vector<std::string> first_words;
  std::vector<std::string> second_words;
  std::vector<std::string> cells;
};

inline std::vector<std::string> some_of(Picker& pick, const std::vector<std::string>& items,
                                        std::size_t most) {
  std::vector<std::string> chosen;
  for (std::size_t k = 1 + pick.below(most); k > 0; --k) chosen.push_back(pick.one_of(items));
  return chosen;
}

inline Vocabulary make_vocabulary(Picker& pick) {
  Vocabulary v{some_of(pick, kTableNames, 3), some_of(pick, kFirstWords, 3),
               some_of(pick, kSecondWords, 2), some_of(pick, kCells, 2)};
  if (pick.chance(15)) v.names.push_back(pick.one_of(kUnlistableNames));
  return v;
}

// A column declaration, tidy or odd: one word, two spaces, a third word, spaces around.
inline std::string declaration(Picker& pick, const Vocabulary& v) {
  std::string first = pick.one_of(v.first_words);
  std::string second = pick.one_of(v.second_words);
  std::string text =
      second.empty() ? (pick.chance(50) ? first : first + "  q") : first + " " + second;
  if (pick.chance(10)) text += " more";
  if (pick.chance(10)) text = "  " + text + " ";
  return text;
}

inline std::string header_line(Picker& pick, const Vocabulary& v, std::size_t& width) {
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

// A row of `width` cells, or now and then of fewer or more. With a `spread`, most cells are
// numbers below it instead of the vocabulary's.
inline std::string row_line(Picker& pick, const Vocabulary& v, std::size_t width,
                            std::size_t spread) {
  if (pick.chance(4)) return "join(a, b)";  // a row that looks like a join line
  std::size_t cells = width;
  if (pick.chance(12)) cells = pick.below(width + 3);
  std::string line;
  for (std::size_t k = 0; k < cells; ++k) {
    if (k > 0) line += pick.chance(85) ? "," : " , ";
    line +=
        spread > 0 && pick.chance(70) ? std::to_string(pick.below(spread)) : pick.one_of(v.cells);
  }
  // An empty text would close the block. (One byte assigned, not a literal: GCC 12 draws a
  // false -Wrestrict from assigning a literal here.)
  if (line.empty()) line.assign(1, pick.chance(50) ? ' ' : ',');
  return line;
}

inline std::string join_line(Picker& pick, const Vocabulary& v) {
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
// final line end. A `large` input now and then has a block of up to a few hundred rows.
inline std::string make_input(Picker& pick, bool large = false) {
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
    // Often 2^k - 1, 2^k or 2^k + 1 rows, where the index's tag bits and slot count change.
    // Keys drawn from numbers up to half the rows repeat now and then, so that the index has
    // chains, and is resized when few keys are many rows.
    std::size_t spread = 0;
    if (large && pick.chance(40)) {
      rows = pick.chance(40) ? (std::size_t{8} << pick.below(6)) + pick.below(3) - 1
                             : 5 + pick.below(300);
      spread = 1 + (pick.chance(20) ? pick.below(4) : rows / 2);
    }
    for (; rows > 0; --rows) {
      lines.push_back(row_line(pick, v, width, spread));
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

}  // namespace tablejoin::testing

#endif  // TABLEJOIN_TESTS_GENERATED_INPUT_H_
