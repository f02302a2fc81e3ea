// The input file's format as the run reads it: the join line, the blocks that follow it, and
// the tables that those blocks define for the names that the join line lists.

#ifndef TABLEJOIN_INPUT_FORMAT_H_
#define TABLEJOIN_INPUT_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_loader.h"
#include "line_batch.h"
#include "table.h"

namespace tablejoin {

// What separates the cells of a row line.
inline constexpr std::string_view kCellSeparator = ",";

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
  // What names a listed table: its rank among the tables, or one id for all that no block can
  // define.
  using Id = std::uint32_t;

  // Makes the empty table of each distinct definable name of `names` and gives the id of each
  // name's table, in the order of `names`. REQUIRES: nothing listed yet.
  std::vector<Id> list(const FieldList& names);

  // The table of the listed name `name`, or null when the join line does not list it.
  Table* find(std::string_view name);

  // The table of an id that list() gave.
  const Table& at(Id id) const;

 private:
  static constexpr Id kUndefined = std::numeric_limits<Id>::max();

  // The first table whose name is not less than `name`.
  std::vector<Table>::iterator lower_bound(std::string_view name);

  std::vector<Table> tables_;  // ordered by name, each name once
  Table undefined_;            // the table of every listed name that no block can define
};

// The reading loop over the input's lines, from the first, as a state machine:
//
//   preamble ── the join line ──▶ between blocks ── a non-empty line (a header) ──▶ in a block
//                                       ▲                                               │
//                                       └──────── an empty line, or the end ────────────┘
//
// Lines of the preamble are only echoed. The join line lists the tables to join. In a block,
// a non-empty line is a row of its table. Only the listed tables are kept; a later block of a
// listed name replaces its table.
class InputReader {
 public:
  // Splits the rows of the listed tables on the reading thread, or, given `loading_threads`,
  // on as many threads of their own besides it (block_loader.h).
  explicit InputReader(std::size_t loading_threads = 0);

  // Acts on each line of `lines` in order and leaves there what is echoed of them: each line as
  // it is, but the join line as its JoinLine::echo. When std::bad_alloc leaves, `lines` holds
  // the echo of every line, or of those before a join line of five bytes or fewer.
  // Where threads split the rows, a large batch of rows alone may be split where it lies instead
  // of copied: read() then takes its text, leaving `lines` empty, until take_lent() gives it back.
  // REQUIRES: every line ends with a line feed.
  void read(LineBatch& lines);
  // Replaces `lines` by the oldest batch that read() took and has not given back, once its rows
  // are split (BlockLoader::take_lent); with `wait`, waits for them. False where none is taken,
  // or, without `wait`, while its rows are still being split.
  bool take_lent(LineBatch& lines, bool wait) noexcept {
    return loader_ && loader_->take_lent(lines.text, wait);
  }

  // Acts on `line`, given without its line end, as read() does.
  void handle(std::string_view line);

  // Closes the open block, if any: its table is complete.
  void end_block();
  // Ends the input: closes the open block and stops the threads that split rows, which give
  // back what they held (BlockLoader::stop); they are waited for when the reader goes.
  void end();

  // True once the join line has been read.
  bool joined() const { return state_ != State::preamble; }

  // The ids in tables() of the listed tables, in the join line's order; empty until joined().
  const std::vector<Registry::Id>& join_list() const { return join_list_; }
  const Registry& tables() const { return tables_; }

 private:
  enum class State { preamble, between_blocks, in_block };

  // Lists the tables of the join line `line`. REQUIRES: in the preamble.
  void list_tables(std::string_view line);
  // Opens the block of the header line `line`.
  void open_block(std::string_view line);
  // Adds the row line `line` to the open block's table. REQUIRES: current_ is not null.
  void add_row(std::string_view line) {
    if (loader_) {
      loader_->add(line);
    } else {
      current_->add_row(line, kCellSeparator);
    }
  }

  State state_ = State::preamble;
  Table* current_ = nullptr;         // the table of the open block, or null when it is not listed
  const Table* previous_ = nullptr;  // the listed table whose header came last before it
  std::vector<Registry::Id> join_list_;
  Registry tables_;
  std::optional<BlockLoader> loader_;  // where rows are split on threads of their own
};

// Inline, since the run calls it for every line.
inline void InputReader::handle(std::string_view line) {
  switch (state_) {
    case State::preamble:
      if (is_join_line(line)) list_tables(line);
      return;
    case State::between_blocks:
      if (!line.empty()) open_block(line);
      return;
    case State::in_block:
      if (line.empty()) {
        end_block();
      } else if (current_ != nullptr) {
        add_row(line);
      }
      return;
  }
}

inline void InputReader::end_block() {
  if (current_ != nullptr) {
    if (loader_) loader_->finish();
    current_->release_spare();
  }
  current_ = nullptr;
  if (state_ == State::in_block) state_ = State::between_blocks;
}

}  // namespace tablejoin

#endif  // TABLEJOIN_INPUT_FORMAT_H_
