// A plain model of tables and of a whole run, for the fuzzers to hold the engine against.
//
// Written for obviousness: a byte-by-byte splitter, a nested-loop join and a literal selection
// sort on vectors of strings. It shares no code with src/, so a fault there cannot hide here.

#ifndef TABLEJOIN_FUZZ_MODEL_H_
#define TABLEJOIN_FUZZ_MODEL_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzzmodel {

using Cells = std::vector<std::string>;
using Label = std::pair<std::string, std::string>;

struct Model {
  std::string name;
  std::vector<Label> labels;
  std::vector<Cells> rows;

  bool operator==(const Model& other) const = default;
};

inline std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// Cuts `text` at non-overlapping occurrences of `separator` found from the left; every piece is
// trimmed. An empty separator cuts nothing.
inline Cells split(std::string_view text, std::string_view separator) {
  Cells pieces;
  if (separator.empty()) {
    pieces.push_back(trim(text));
    return pieces;
  }
  std::size_t start = 0;
  std::size_t at = 0;
  while (at + separator.size() <= text.size()) {
    if (text.compare(at, separator.size(), separator) == 0) {
      pieces.push_back(trim(text.substr(start, at - start)));
      at += separator.size();
      start = at;
    } else {
      ++at;
    }
  }
  pieces.push_back(trim(text.substr(start)));
  return pieces;
}

// The name is everything before the first "("; the column list runs from after it to the line's
// last byte, excluded. Empty declarations give no label, a single word gives an empty second
// word, and words past the second are ignored.
inline Model parse_header(std::string_view line) {
  Model model;
  std::size_t paren = 0;
  while (paren < line.size() && line[paren] != '(') ++paren;
  model.name = std::string(line.substr(0, paren));
  if (paren + 2 > line.size()) return model;
  const std::string_view columns = line.substr(paren + 1, line.size() - paren - 2);
  for (const std::string& declaration : split(columns, ",")) {
    if (declaration.empty()) continue;
    const Cells words = split(declaration, " ");
    model.labels.emplace_back(words[0], words.size() > 1 ? words[1] : std::string());
  }
  return model;
}

inline void add_row(Model& model, std::string_view row, std::string_view separator) {
  model.rows.push_back(split(row, separator));
}

inline std::string key(const Label& label) { return label.first + " " + label.second; }

inline std::size_t max_index(const Model& model, std::size_t first, std::size_t last) {
  std::size_t best = first;
  for (std::size_t j = first; j <= last; ++j) {
    if (key(model.labels[j]) > key(model.labels[best])) best = j;
  }
  return best;
}

inline void swap_cols(Model& model, std::size_t a, std::size_t b) {
  std::swap(model.labels[a], model.labels[b]);
  for (Cells& row : model.rows) {
    if (a < row.size() && b < row.size()) std::swap(row[a], row[b]);
  }
}

inline void sort(Model& model) {
  for (std::size_t i = model.labels.size(); i-- > 1;) swap_cols(model, max_index(model, 0, i), i);
}

// The natural join by nested loops. Each pair of labels or of rows tested and each result cell
// costs one unit of `budget`; nothing is given once it runs out (the caller then skips the input
// rather than wait on a huge product).
inline std::optional<Model> join(const Model& left, const Model& right, std::size_t& budget) {
  const std::size_t tests =
      left.rows.size() * right.rows.size() + left.labels.size() * right.labels.size();
  if (tests > budget) return std::nullopt;
  budget -= tests;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<bool> joined(right.labels.size(), false);
  for (std::size_t i = 0; i < left.labels.size(); ++i) {
    for (std::size_t j = 0; j < right.labels.size(); ++j) {
      if (left.labels[i] == right.labels[j]) {
        pairs.emplace_back(i, j);
        joined[j] = true;
      }
    }
  }
  Model result;
  result.name = "result";
  result.labels = left.labels;
  for (std::size_t j = 0; j < right.labels.size(); ++j) {
    if (!joined[j]) result.labels.push_back(right.labels[j]);
  }
  auto cell = [](const Cells& row, std::size_t k) { return k < row.size() ? row[k] : ""; };
  for (const Cells& l : left.rows) {
    for (const Cells& r : right.rows) {
      bool match = true;
      for (const auto& [i, j] : pairs) match = match && cell(l, i) == cell(r, j);
      if (!match) continue;
      if (budget < result.labels.size() + 1) return std::nullopt;
      budget -= result.labels.size() + 1;
      Cells row;
      for (std::size_t i = 0; i < left.labels.size(); ++i) row.push_back(cell(l, i));
      for (std::size_t j = 0; j < right.labels.size(); ++j) {
        if (!joined[j]) row.push_back(cell(r, j));
      }
      result.rows.push_back(std::move(row));
    }
  }
  sort(result);
  return result;
}

inline std::string write(const Model& model, std::string_view name) {
  std::string text(name);
  text += "(";
  for (std::size_t i = 0; i < model.labels.size(); ++i) {
    if (i > 0) text += ", ";
    text += key(model.labels[i]);
  }
  text += ")\n";
  for (const Cells& row : model.rows) {
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (k > 0) text += ",";
      text += row[k];
    }
    text += "\n";
  }
  return text;
}

// True when writing `model` and reading it back must give it again.
inline bool tidy(const Model& model) {
  auto clean_word = [](const std::string& word) {
    return !word.empty() && word.find_first_of(" ,\n") == std::string::npos;
  };
  if (model.name.find_first_of("(\n") != std::string::npos || model.labels.empty()) return false;
  for (const Label& label : model.labels) {
    if (!clean_word(label.first) || !clean_word(label.second)) return false;
  }
  for (const Cells& row : model.rows) {
    for (const std::string& cell : row) {
      if (cell.find_first_of(",\n") != std::string::npos) return false;
      if (!cell.empty() && (cell.front() == ' ' || cell.back() == ' ')) return false;
    }
  }
  return true;
}

// The lines of an input file as the program reads them: split at LF, a CR before an LF dropped.
inline std::vector<std::string> input_lines(std::string_view input) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < input.size(); ++at) {
    if (input[at] != '\n') continue;
    std::string line(input.substr(start, at - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = at + 1;
  }
  lines.emplace_back(input.substr(start));
  return lines;
}

// What a whole run writes for `input`: `echo` is the echoed lines, `result` the empty line and
// the table after them (empty without a join line). Nothing when the joins exceed `budget`.
struct Output {
  std::string echo;
  bool has_join = false;
  std::size_t result_rows = 0;
  std::string result;
};

inline std::optional<Output> run(std::string_view input, std::size_t budget) {
  Output output;
  bool in_block = false;
  std::string current;
  Cells join_list;
  std::map<std::string, Model> tables;
  for (std::string& line : input_lines(input)) {
    if (!output.has_join) {
      if (line.size() >= 4 && line.compare(0, 4, "join") == 0) {
        const std::string inner = line.size() > 5 ? line.substr(5, line.size() - 6) : "";
        join_list = split(inner, ",");
        line = "join(" + inner + ")";
        output.has_join = true;
      }
    } else if (line.empty()) {
      in_block = false;
    } else if (in_block) {
      add_row(tables[current], line, ",");
    } else {
      Model table = parse_header(line);
      current = table.name;
      tables[current] = std::move(table);
      in_block = true;
    }
    output.echo += line;
    output.echo += "\n";
  }
  if (!output.has_join) return output;
  Model result = tables[join_list[0]];
  for (std::size_t i = 1; i < join_list.size(); ++i) {
    std::optional<Model> joined = join(result, tables[join_list[i]], budget);
    if (!joined) return std::nullopt;
    result = std::move(*joined);
  }
  output.result_rows = result.rows.size();
  output.result = "\n" + write(result, join_list.size() == 1 ? "" : "result");
  return output;
}

}  // namespace fuzzmodel

#endif  // TABLEJOIN_FUZZ_MODEL_H_
