// A deliberately plain model of the program: the expected behaviour for the tests and the
// fuzzers alike.
//
// Everything here is written for obviousness, not speed: the join is a nested loop over the
// rows, the column order is a literal selection sort, and a whole run is a loop over the
// input's lines. None of it shares code with the engine in src/, so a fault there cannot hide
// here. The fuzzers give the joins a budget, so that a huge product is skipped, not waited on.

#ifndef TABLEJOIN_TESTS_REFERENCE_H_
#define TABLEJOIN_TESTS_REFERENCE_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reference {

using FieldList = std::vector<std::string>;

// Gives `text` without the space bytes at its two ends; no other byte is removed.
inline std::string trim(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size() && text[begin] == ' ') ++begin;
  std::size_t end = text.size();
  while (end > begin && text[end - 1] == ' ') --end;
  return text.substr(begin, end - begin);
}

// Cuts `text` at each non-overlapping occurrence of `separator`, leftmost first; every piece is
// trimmed and none is dropped, so there is one piece more than occurrences. An empty separator
// cuts nothing.
inline FieldList explode(const std::string& text, const std::string& separator) {
  if (separator.empty()) return {trim(text)};
  FieldList fields;
  std::size_t p = 0;
  std::size_t s = 0;
  while (p < text.size()) {
    if (text.compare(p, separator.size(), separator) == 0) {
      fields.push_back(trim(text.substr(s, p - s)));
      p += separator.size();
      s = p;
    } else {
      ++p;
    }
  }
  fields.push_back(trim(text.substr(s)));
  return fields;
}

// A column label: two words.
struct Label {
  std::string first;
  std::string second;

  bool operator==(const Label& other) const {
    return first == other.first && second == other.second;
  }
  // The ordering key of the column.
  std::string key() const { return first + " " + second; }
};

// True when `a` comes after `b`, comparing bytes as unsigned values and a proper prefix as the
// smaller text.
inline bool greater_key(const std::string& a, const std::string& b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t k = 0; k < n; ++k) {
    unsigned char x = static_cast<unsigned char>(a[k]);
    unsigned char y = static_cast<unsigned char>(b[k]);
    if (x != y) return x > y;
  }
  return a.size() > b.size();
}

struct Table {
  std::string name;
  std::vector<Label> labels;
  std::vector<FieldList> rows;

  Table() = default;

  // Reads a header line: the name is every byte before the first "(" (the whole line when there
  // is none, and then no labels); the column list runs from after the "(" to before the line's
  // last byte. Each declaration yields a label of its first two words, a single word w the
  // label (w, ""), and an empty declaration nothing.
  explicit Table(const std::string& header) {
    std::size_t paren = header.find('(');
    if (paren == std::string::npos) {
      name = header;
      return;
    }
    name = header.substr(0, paren);
    std::string list;
    if (paren + 2 <= header.size()) list = header.substr(paren + 1, header.size() - paren - 2);
    for (const std::string& declaration : explode(list, ",")) {
      if (declaration.empty()) continue;
      FieldList words = explode(declaration, " ");
      labels.push_back({words[0], words.size() > 1 ? words[1] : std::string()});
    }
  }

  bool operator==(const Table& other) const = default;

  void add_row(const std::string& row, const std::string& separator) {
    rows.push_back(explode(row, separator));
  }

  // Column numbers are those of the engine: signed 32-bit.
  std::int32_t max_index(std::int32_t first, std::int32_t last) const {
    std::int32_t best = first;
    std::string best_key = labels[first].key();
    for (std::int32_t j = first; j <= last; ++j) {
      std::string k = labels[j].key();
      if (greater_key(k, best_key)) {
        best = j;
        best_key = k;
      }
    }
    return best;
  }

  // A row too short to hold both cells is left as it is.
  void swap_cols(std::int32_t a, std::int32_t b) {
    std::swap(labels[a], labels[b]);
    std::size_t need = static_cast<std::size_t>(a > b ? a : b);
    for (FieldList& row : rows) {
      if (row.size() > need) std::swap(row[a], row[b]);
    }
  }

  // The selection sort of the columns; gives its exchanges, in the order made.
  std::vector<std::pair<std::int32_t, std::int32_t>> sort() {
    std::vector<std::pair<std::int32_t, std::int32_t>> swaps;
    for (std::int32_t i = static_cast<std::int32_t>(labels.size()) - 1; i > 0; --i) {
      std::int32_t m = max_index(0, i);
      swap_cols(m, i);
      swaps.emplace_back(m, i);
    }
    return swaps;
  }

  // The header line, as written to the output.
  std::string header_line() const {
    std::string line = name + "(";
    for (std::size_t k = 0; k < labels.size(); ++k) {
      if (k > 0) line += ", ";
      line += labels[k].key();
    }
    return line + ")";
  }

  // The text form: the header line, then one line per row, each ended by "\n".
  std::string text() const {
    std::string out = header_line() + "\n";
    for (const FieldList& row : rows) {
      for (std::size_t k = 0; k < row.size(); ++k) {
        if (k > 0) out += ",";
        out += row[k];
      }
      out += "\n";
    }
    return out;
  }

  // Row `r` cut or padded with empty cells to one cell per label.
  FieldList cells_of(std::size_t r) const {
    FieldList cells = rows[r];
    cells.resize(labels.size());
    return cells;
  }

  // The natural join with `right`, made as a nested loop over the rows. Each pair of labels or
  // of rows tested, and each result cell, costs one unit of `budget`; once it runs out, nothing
  // is given.
  std::optional<Table> join(const Table& right, std::size_t& budget) const {
    std::size_t tests = rows.size() * right.rows.size() + labels.size() * right.labels.size();
    if (tests > budget) return std::nullopt;
    budget -= tests;
    std::vector<std::pair<std::size_t, std::size_t>> column_pairs;
    std::vector<bool> is_join_column(right.labels.size(), false);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      for (std::size_t j = 0; j < right.labels.size(); ++j) {
        if (labels[i] == right.labels[j]) {
          column_pairs.push_back({i, j});
          is_join_column[j] = true;
        }
      }
    }

    Table result;
    result.name = "result";
    result.labels = labels;
    for (std::size_t j = 0; j < right.labels.size(); ++j) {
      if (!is_join_column[j]) result.labels.push_back(right.labels[j]);
    }

    std::vector<FieldList> right_rows;
    for (std::size_t r = 0; r < right.rows.size(); ++r) right_rows.push_back(right.cells_of(r));
    for (std::size_t l = 0; l < rows.size(); ++l) {
      FieldList left_cells = cells_of(l);
      for (const FieldList& right_cells : right_rows) {
        bool match = true;
        for (const auto& [i, j] : column_pairs) {
          if (left_cells[i] != right_cells[j]) match = false;
        }
        if (!match) continue;
        if (budget < result.labels.size() + 1) return std::nullopt;
        budget -= result.labels.size() + 1;
        FieldList row = left_cells;
        for (std::size_t j = 0; j < right_cells.size(); ++j) {
          if (!is_join_column[j]) row.push_back(right_cells[j]);
        }
        result.rows.push_back(row);
      }
    }
    result.sort();
    return result;
  }

  // The same, without a budget.
  Table join(const Table& right) const {
    std::size_t unlimited = std::numeric_limits<std::size_t>::max();
    return *join(right, unlimited);
  }
};

// The lines of an input as the program reads them: they end at LF, and the piece after the
// last LF is a line too, empty when the input ends with an LF. A CR just before an LF is not
// part of its line.
inline std::vector<std::string> lines_of(const std::string& input) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t lf = input.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(input.substr(start));
      return lines;
    }
    std::string line = input.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = lf + 1;
  }
}

// What a whole run writes, in its two parts.
struct Output {
  std::string echo;  // every line, the join line rebuilt, each ended by "\n"
  bool has_join = false;
  std::size_t result_rows = 0;
  std::string result;  // the empty line and the joined table; nothing without a join line

  std::string text() const { return echo + result; }
};

// The output of a whole run on `input`: the echo of every line, then, when a join line was
// read, an empty line and the join of the listed tables. Nothing when the joins exceed `budget`
// (see Table::join).
inline std::optional<Output> run(const std::string& input, std::size_t budget) {
  Output output;
  bool in_block = false;
  std::string current_name;
  FieldList join_list;
  std::map<std::string, Table> tables;
  for (std::string line : lines_of(input)) {
    if (!output.has_join) {
      if (line.size() >= 4 && line.compare(0, 4, "join") == 0) {
        std::string inner;
        if (line.size() >= 6) inner = line.substr(5, line.size() - 6);
        join_list = explode(inner, ",");
        line = "join(" + inner + ")";
        output.has_join = true;
      }
    } else if (line.empty()) {
      in_block = false;
    } else if (in_block) {
      tables[current_name].add_row(line, ",");
    } else {
      Table table(line);
      current_name = table.name;
      tables[current_name] = table;
      in_block = true;
    }
    output.echo += line + "\n";
  }
  if (!output.has_join) return output;

  Table result = tables[join_list[0]];
  result.name.clear();
  for (std::size_t k = 1; k < join_list.size(); ++k) {
    std::optional<Table> joined = result.join(tables[join_list[k]], budget);
    if (!joined) return std::nullopt;
    result = *joined;
  }
  output.result_rows = result.rows.size();
  output.result = "\n" + result.text();
  return output;
}

// The same, without a budget: the whole output as one text.
inline std::string run(const std::string& input) {
  return run(input, std::numeric_limits<std::size_t>::max())->text();
}

// `text` with every byte outside printable ASCII, and the backslash, written as an escape, so
// that a failing input can be read in a test log and pasted into a C++ string literal.
inline std::string escape(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7f) {
      // The "" after a hex escape keeps a following hex digit out of it in a literal.
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
      out += "\"\"";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace reference

#endif  // TABLEJOIN_TESTS_REFERENCE_H_
