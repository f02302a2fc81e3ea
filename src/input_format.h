// The input file's format as the run reads it: the join line, the blocks that follow it, and
// the tables that those blocks define for the names that the join line lists.

#ifndef TABLEJOIN_INPUT_FORMAT_H_
#define TABLEJOIN_INPUT_FORMAT_H_

#include <cassert>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "table.h"

namespace tablejoin {

// True when `line` is a join line: its first four bytes are "join", exactly.
inline bool is_join_line(std::string_view line) { return line.starts_with("join"); }

// What a join line gives. Its names stand between its fifth byte and its last one, whatever
// those two are; a line of five bytes or fewer names the one empty name.
struct JoinLine {
  FieldList names;   // that text split by explode() at ","
  std::string echo;  // the line as it is echoed: "join(" + that text + ")"
};

// Reads the join line `line`, given without its line end. REQUIRES: is_join_line(line).
JoinLine read_join_line(std::string_view line);

// True when a block can define the table of `name`: when some header line has `name` for its
// header_name(), which is when `name` holds no "(".
bool is_definable(std::string_view name);

// The tables of the join line's distinct definable names, ordered by name, so that a header
// line finds its table by binary search. A listed name that no block defines keeps the empty
// table. The tables never move, so a pointer to one stays valid.
class Registry {
 public:
  // Makes the empty table of each distinct definable name of `names` and gives the place of
  // each name's table, in the order of `names`. REQUIRES: nothing listed yet.
  std::vector<std::uint32_t> list(const FieldList& names);

  // The table of the listed name `name`, or null when the join line does not list it.
  Table* find(std::string_view name);

  // The table at a place that list() gave.
  const Table& at(std::uint32_t place) const;

 private:
  static constexpr auto kUndefined = std::numeric_limits<std::uint32_t>::max();

  // The first table whose name is not less than `name`.
  std::vector<Table>::iterator lower_bound(std::string_view name);

  std::vector<Table> tables_;  // ordered by name, each name once
  Table undefined_;            // the table of every listed name that no block can define
};

// The lines after the join line, one at a time: a non-empty line outside a block is a header
// that opens a block, one inside a block a row of its table, and an empty line closes the block.
// Only the listed tables are kept; a later block of a listed name replaces its table.
class BlockReader {
 public:
  // Lists the tables of the join line's `names`. REQUIRES: nothing listed yet.
  void list(const FieldList& names) {
    assert(join_list_.empty());
    join_list_ = tables_.list(names);
  }

  // Acts on `line`, given without its line end.
  void handle(std::string_view line);

  // Closes the open block, if any: its table is complete.
  void end_block();

  // The places in tables() of the listed tables, in the join line's order; empty until list().
  const std::vector<std::uint32_t>& join_list() const { return join_list_; }
  const Registry& tables() const { return tables_; }

 private:
  bool in_block_ = false;
  Table* current_ = nullptr;         // the table of the open block, or null when it is not listed
  const Table* previous_ = nullptr;  // the listed table whose header came last before it
  std::vector<std::uint32_t> join_list_;
  Registry tables_;
};

// Inline, since the run calls it for every line.
inline void BlockReader::handle(std::string_view line) {
  if (line.empty()) {
    end_block();
  } else if (in_block_) {
    if (current_ != nullptr) current_->add_row(line, ",");
  } else {
    current_ = tables_.find(header_name(line));
    if (current_ != nullptr) {
      *current_ = Table(std::string(line));
      // Tables of one header, one after the other, hold their labels once.
      if (previous_ != nullptr) current_->share_labels(*previous_);
      previous_ = current_;
    }
    in_block_ = true;
  }
}

inline void BlockReader::end_block() {
  if (current_ != nullptr) current_->release_spare();
  current_ = nullptr;
  in_block_ = false;
}

}  // namespace tablejoin

#endif  // TABLEJOIN_INPUT_FORMAT_H_
