// Reading the input's format: the join line, the tables it lists, and the loop over its lines.

#include "input_format.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <string>

namespace tablejoin {

JoinLine read_join_line(std::string_view line) {
  assert(is_join_line(line));
  const std::string inner(line.size() > 5 ? line.substr(5, line.size() - 6) : std::string_view());
  return {explode(inner, ","), "join(" + inner + ")"};
}

bool is_definable(std::string_view name) { return header_name(name).size() == name.size(); }

namespace {

// The table of `name` before any block defines it: named, with no labels and no rows. It is
// the header constructor's reading of `name` alone, since a definable name holds no "(".
Table empty_table_named(const std::string& name) {
  assert(is_definable(name));
  return Table(name);
}

}  // namespace

std::vector<Registry::Id> Registry::list(const FieldList& names) {
  assert(tables_.empty());
  // The names live in the tables alone: a million one-row tables must not hold theirs twice.
  std::vector<std::string> sorted;
  for (const std::string& name : names) {
    if (is_definable(name)) sorted.push_back(name);
  }
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.size() >= kUndefined) throw std::bad_alloc();
  tables_.reserve(sorted.size());
  for (const std::string& name : sorted) tables_.push_back(empty_table_named(name));
  std::vector<Id> ids;
  ids.reserve(names.size());
  for (const std::string& name : names) {
    ids.push_back(is_definable(name) ? static_cast<Id>(lower_bound(name) - tables_.begin())
                                     : kUndefined);
  }
  return ids;
}

Table* Registry::find(std::string_view name) {
  const auto found = lower_bound(name);
  return found != tables_.end() && found->get_name() == name ? &*found : nullptr;
}

std::vector<Table>::iterator Registry::lower_bound(std::string_view name) {
  return std::lower_bound(tables_.begin(), tables_.end(), name,
                          [](const Table& table, std::string_view wanted) {
                            return std::string_view(table.get_name()) < wanted;
                          });
}

const Table& Registry::at(Id id) const {
  assert(id == kUndefined || id < tables_.size());
  return id == kUndefined ? undefined_ : tables_[id];
}

namespace {

// Rebuilds the join line that spans [at, end) of `text` as it is echoed, "join(" + its names +
// ")", and gives where it now ends. A line of six bytes or more keeps its length and is rebuilt
// in place, so that its batch holds its echo whatever reading the names later costs.
std::size_t rebuild_join_line(std::string& text, std::size_t at, std::size_t end) {
  if (end - at >= 6) {
    text[at + 4] = '(';
    text[end - 1] = ')';
    return end;
  }
  try {
    text.replace(at, end - at, "join()");
  } catch (...) {
    text.resize(at);  // the echo ends with the line before rather than with a wrong one
    throw;
  }
  return at + 6;
}

// Batches of rows alone from this size on are lent to the threads that split rows rather than
// copied for them: most are whole reads. Smaller ones, as a quiet pipe gives, are gathered with
// others, so that a thread meets the others no more often than for whole reads.
constexpr std::size_t kLentBytes = std::size_t{1} << 15;

// Where the row lines that start at `at` in `text` end: at the next empty line, or at the end.
// REQUIRES: a line starts at `at`.
std::size_t end_of_rows(std::string_view text, std::size_t at) {
  if (text[at] == '\n') return at;
  const std::size_t feeds = text.find("\n\n", at);
  return feeds == std::string_view::npos ? text.size() : feeds + 1;
}

}  // namespace

InputReader::InputReader(std::size_t loading_threads) {
  if (loading_threads > 0) loader_.emplace(loading_threads, kCellSeparator);
}

void InputReader::end() {
  end_block();
  if (loader_) loader_->stop();
}

void InputReader::read(LineBatch& lines) {
  std::string& text = lines.text;
  std::size_t at = 0;  // where the next line starts
  while (!joined() && at < text.size()) {
    std::size_t end = text.find('\n', at);
    assert(end != std::string::npos);
    if (is_join_line(std::string_view(text).substr(at, end - at))) {
      end = rebuild_join_line(text, at, end);
      handle(std::string_view(text).substr(at, end - at));
    }
    at = end + 1;
  }
  const std::string_view rest(text);
  while (at < rest.size()) {
    if (state_ == State::in_block && current_ != nullptr && loader_) {
      // The rows up to the block's end go to the loader in one piece, found by one search.
      const std::size_t rows_end = end_of_rows(rest, at);
      if (at == 0 && rows_end == rest.size() && rest.size() >= kLentBytes && loader_->lend(text)) {
        return;
      }
      loader_->add_lines(rest.substr(at, rows_end - at));
      at = rows_end;
      if (at == rest.size()) return;
    }
    const std::size_t end = rest.find('\n', at);
    handle(rest.substr(at, end - at));
    at = end + 1;
  }
}

void InputReader::list_tables(std::string_view line) {
  assert(state_ == State::preamble);
  join_list_ = tables_.list(read_join_line(line).names);
  state_ = State::between_blocks;
}

void InputReader::open_block(std::string_view line) {
  current_ = tables_.find(header_name(line));
  if (current_ != nullptr) {
    *current_ = Table(std::string(line));
    if (loader_) loader_->open(*current_);
    // Tables of one header, one after the other, hold their labels once.
    if (previous_ != nullptr) current_->share_labels(*previous_);
    previous_ = current_;
  }
  state_ = State::in_block;
}

}  // namespace tablejoin
