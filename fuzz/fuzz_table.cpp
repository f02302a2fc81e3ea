// Builds two tables from the bytes and holds every table operation against the plain model:
// the header constructor, add_row, the text form and its read-back, join, sort, max_index and
// swap_cols.
//
// Layout of an input: byte 0 picks the separator of the second table's rows, bytes 1 and 2 pick
// columns; the rest is lines: the first table's header and rows up to an empty line, then the
// second table's header and rows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference.h"
#include "table.h"
#include "tables.h"

namespace {

using Model = reference::Table;
using tablejoin::Table;
using tablejoin::testing::text_of;

// Joins that cost more than this in the model are not made: the product is a matter of time.
constexpr std::size_t kBudget = 1 << 16;

void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "violated: %s\n", property);
  std::abort();
}

Model model_of(const Table& table) {
  Model model;
  model.name = table.get_name();
  for (const Table::Label& label : table.labels()) {
    model.labels.push_back({label.first_word, label.second_word});
  }
  for (std::size_t r = 0; r < table.row_count(); ++r) model.rows.push_back(table.row(r));
  return model;
}

// True when writing `model` and reading it back must give it again.
bool tidy(const Model& model) {
  auto clean_word = [](const std::string& word) {
    return !word.empty() && word.find_first_of(" ,\n") == std::string::npos;
  };
  if (model.name.find_first_of("(\n") != std::string::npos || model.labels.empty()) return false;
  for (const reference::Label& label : model.labels) {
    if (!clean_word(label.first) || !clean_word(label.second)) return false;
  }
  for (const reference::FieldList& row : model.rows) {
    for (const std::string& cell : row) {
      if (cell.find_first_of(",\n") != std::string::npos) return false;
      if (!cell.empty() && (cell.front() == ' ' || cell.back() == ' ')) return false;
    }
  }
  return true;
}

// Splits at LF only: these lines are whatever the bytes hold, CRs included.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

struct Built {
  Table table;
  Model model;
};

// Reads `lines` from `next`: a header, then rows up to an empty line or the end.
Built build(const std::vector<std::string>& lines, std::size_t& next,
            const std::string& separator) {
  const std::string& header = lines[next++];
  Built built{Table(header), Model(header)};
  require(model_of(built.table) == built.model, "the header constructor reads name and labels");
  for (; next < lines.size() && !lines[next].empty(); ++next) {
    require(
        tablejoin::explode(lines[next], separator) == reference::explode(lines[next], separator),
        "explode cuts and trims");
    built.table.add_row(lines[next], separator);
    built.model.add_row(lines[next], separator);
  }
  require(model_of(built.table) == built.model, "add_row appends the split row");
  return built;
}

void check_text_form(const Built& built) {
  const std::string text = text_of(built.table);
  require(text == built.model.text(), "operator<< writes the text form");
  if (!tidy(built.model)) return;
  const std::vector<std::string> lines = lines_of(text);
  // The text ends with a line end, so the last piece is empty and no line of the table.
  Table back(lines.front());
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) back.add_row(lines[i], ",");
  require(model_of(back) == built.model, "a tidy table reads back equal");
}

void check_columns(const Built& built, std::uint8_t a, std::uint8_t b) {
  Table sorted(built.table);
  require(sorted.get_name().empty(), "a copy has no name");
  Model expected = built.model;
  expected.name.clear();
  sorted.sort();
  expected.sort();
  require(model_of(sorted) == expected, "sort orders the columns like the selection sort");

  const std::size_t width = built.model.labels.size();
  if (width == 0) return;
  Table swapped;
  swapped = built.table;
  require(swapped.get_name() == built.model.name, "assignment copies the name");
  const auto first = static_cast<std::int32_t>(std::min<std::size_t>(a, b) % width);
  const auto last = static_cast<std::int32_t>(static_cast<std::size_t>(first) +
                                              std::max<std::size_t>(a, b) %
                                                  (width - static_cast<std::size_t>(first)));
  require(swapped.max_index(first, last) == built.model.max_index(first, last),
          "max_index finds the first greatest key");
  swapped.swap_cols(first, last);
  Model swapped_model = built.model;
  swapped_model.swap_cols(first, last);
  require(model_of(swapped) == swapped_model, "swap_cols exchanges labels and cells");
}

void check_join(const Built& left, const Built& right) {
  std::size_t budget = kBudget;
  const std::optional<Model> expected = left.model.join(right.model, budget);
  if (!expected) return;
  const Table result = left.table.join(right.table);
  require(model_of(result) == *expected, "join is the nested-loop natural join");
  require(model_of(left.table) == left.model && model_of(right.table) == right.model,
          "join changes neither operand");
}

constexpr std::array<const char*, 8> kSeparators = {",", ",", ";", "", ", ", "::", " ", "aa"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string separator = kSeparators[data[0] % std::size(kSeparators)];
  const std::vector<std::string> lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3));

  std::size_t next = 0;
  const Built left = build(lines, next, ",");
  if (next < lines.size()) ++next;  // the empty line that closed the first table
  const Built right = next < lines.size() ? build(lines, next, separator) : Built{Table(), Model()};

  for (const Built* built : {&left, &right}) {
    check_text_form(*built);
    check_columns(*built, data[1], data[2]);
  }
  check_join(left, right);
  check_join(right, left);  // NOLINT(readability-suspicious-call-argument): swapped on purpose
  check_join(left, left);
  return 0;
}
