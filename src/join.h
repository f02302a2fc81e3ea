// The natural join of a chain of tables, ((t1 ⋈ t2) ⋈ t3) ..., as a stream of result rows:
// no result is held, not even of the joins before the last.
//
// Each step indexes its right table once, by the hash of the cells in the shared columns (see
// join_index.h). Rows go through each step in groups whose lookups are prefetched together, so
// that their misses overlap; a combined row waits in the next step's group, depth first, so
// rows come out in the order of joining one table after another.
//
// A step whose right rows the next step mostly drops, as in a(id, g) ⋈ b(g, h) ⋈ c(id, h),
// may look its rows up from the next step's table instead (next_step_filter.h): the same rows,
// in the same order, without the ones that would be dropped.

#ifndef TABLEJOIN_JOIN_H_
#define TABLEJOIN_JOIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "join_index.h"
#include "next_step_filter.h"
#include "table.h"

namespace tablejoin {

class Join {
  // What for_each_row works on: the rows waiting at each step, and how far each step has
  // got with them. Defined in join.cpp.
  struct Walk;

 public:
  // The join of `left` (the left table) and `right`, as Table::join pairs and orders them.
  Join(const Table& left, const Table& right);

  // Where a step's right rows are filtered by the next step (see next_step_filter.h): where the
  // tables' sizes show it pays, everywhere that the labels allow, or nowhere. The rows that
  // come out are the same, in the same order.
  enum class Filtering { chosen, everywhere, nowhere };

  // The join of `tables` from left to right, each step as Table::join would pair and order it;
  // a table may be listed more than once. The tables must outlive the Join unchanged. The right
  // tables are indexed side by side, on up to `threads` threads in all. Throws std::bad_alloc
  // for a right table too large to index in this address space.
  // REQUIRES: tables.size() >= 2 (a run writes a table listed alone without a Join);
  // threads >= 1.
  explicit Join(const std::vector<const Table*>& tables, Filtering filtering = Filtering::chosen,
                std::size_t threads = 1);

  // The result's labels, in the order that Table::sort() would give them.
  const std::vector<Table::Label>& labels() const { return labels_; }

  // Calls `emit` with each result row, in the order of the left-to-right Table::join() of the
  // tables, its cells in the order of labels() and valid during the call only. Stops, giving
  // false, once `emit` gives false. Memory: a few hundred rows of views at most.
  using Emit = std::function<bool(const std::vector<std::string_view>& cells)>;
  bool for_each_row(const Emit& emit) const { return for_each_row(0, first_rows(), emit); }

  // The rows of the first table, which for_each_row can join in ranges apart.
  std::size_t first_rows() const { return first_.row_count(); }
  // The rows that for_each_row reads of each table at a time: as many as fit the walk's
  // budget of cells across the whole chain, and at least one, so that every walk moves on.
  std::size_t group_rows() const;
  // The same as for_each_row, for the result rows that the first table's rows from `begin` up
  // to `end` give: the whole result is the rows of consecutive ranges, range after range. Any
  // number of threads may call it at once.
  // REQUIRES: begin <= end <= first_rows().
  bool for_each_row(std::size_t begin, std::size_t end, const Emit& emit) const;

  // The memory that for_each_row works in. The first call given a Scratch sets it up for this
  // join, and later calls use it again, so that a thread that joins many ranges sets it up only
  // once. A Scratch serves one call at a time, and belongs to the Join that first used it.
  class Scratch {
   public:
    Scratch();
    ~Scratch();

   private:
    friend class Join;
    std::unique_ptr<Walk> walk_;
  };
  bool for_each_row(std::size_t begin, std::size_t end, Scratch& scratch, const Emit& emit) const;

 private:
  // A right row's number, as the index counts them.
  using RowNumber = JoinIndex::RowNumber;
  static constexpr RowNumber kNoRow = JoinIndex::kNoRow;

  // The columns of one label that both sides of a step have: all of them must hold the same
  // cell for a pair of rows to match.
  struct SharedLabel {
    std::vector<std::size_t> left_columns;
    std::vector<std::size_t> right_columns;
    bool operator==(const SharedLabel& other) const = default;
  };
  // A cell of a result row and the cell of a left or right row that it copies.
  struct Move {
    std::uint32_t to = 0;
    std::uint32_t from = 0;
    bool operator==(const Move& other) const = default;
  };
  // How one step combines a left row (the running result's) with a right row: what the labels
  // alone decide, so that steps that pair alike share one plan.
  struct Plan {
    // The result row's cells: `width` of them, each copied by one move of either list. With a
    // list for each side, copying a cell takes no branch on which side it comes from.
    std::size_t width = 0;
    std::vector<Move> from_left;
    std::vector<Move> from_right;
    std::vector<SharedLabel> shared;
    // How many leading cells of a right row hold all the shared columns: all that hashing and
    // comparing its key read.
    std::size_t right_key_width = 0;
    // The right table's columns, all that a right row is read as.
    std::size_t right_width = 0;
    // The step's filter by the next step in filters_ (and its rows in Walk::cursors), or
    // kNoFilter. A filtered step has a plan of its own.
    std::size_t filter = kNoFilter;
    bool operator==(const Plan& other) const = default;
  };
  // One join of the chain: its right table, its plan, and the right rows by key. A right table
  // of at most kScanRows rows is not indexed: its rows are simply tried in turn.
  static constexpr std::size_t kScanRows = 4;
  // Small, since a chain may have a step for each of a million small tables.
  struct Step {
    const Table* right = nullptr;
    std::size_t plan = 0;              // in plans_
    std::unique_ptr<JoinIndex> index;  // none when the right rows are tried in turn
  };
  enum class Progress { drained, blocked, stopped };

  static constexpr std::size_t kNoFilter = static_cast<std::size_t>(-1);

  // Pairs `left_labels` (the running result's) with the labels of `right`, appends the step,
  // and replaces `left_labels` by the step's result labels.
  void add_step(std::vector<Table::Label>& left_labels, const Table& right);
  // A step's result labels before sorting: every left label, then the right labels that no left
  // column has. sources[k] names the column that column k copies: left column i as i, right
  // column j as ~j, which is negative (left_source() and right_source() in join.cpp).
  struct UnsortedLabels {
    std::vector<Table::Label> labels;
    std::vector<std::int32_t> sources;
  };
  // Fills in the shared labels of `plan` and the widths it reads of a right row, and gives the
  // step's unsorted result labels.
  static UnsortedLabels pair_labels(std::vector<Table::Label> left_labels,
                                    const std::vector<Table::Label>& right_labels, Plan& plan);
  // Sorts `unsorted` as Table::sort() would, fills in the cells of `plan`'s result row, and
  // gives the sorted labels.
  static std::vector<Table::Label> sort_labels(UnsortedLabels unsorted, Plan& plan);
  // An index of every right row of `step` that can match at all.
  std::unique_ptr<JoinIndex> index_of(const Step& step, std::size_t threads) const;
  // The shape of a filter of a step (left labels, right labels `b_labels`) by the next (right
  // labels `c_labels`), or none when the labels allow none: a label twice on a side, or a next
  // step whose key does not span both.
  static std::optional<NextStepFilter::Shape> filter_shape(
      const std::vector<Table::Label>& left_labels, const std::vector<Table::Label>& b_labels,
      const std::vector<Table::Label>& c_labels);
  // Indexes each step's right table, unless it is small enough to be tried row by row, and
  // gives each step of `shapes` (a step and the shape of its filter, in step order) its filter
  // where make_filter builds one; on up to `threads` threads. REQUIRES: every table has rows.
  void build_indexes(std::vector<std::pair<std::size_t, NextStepFilter::Shape>> shapes,
                     Filtering filtering, std::size_t threads);
  // A filter of steps_[s] of `shape` by the next step, with the next step's table indexed on
  // up to `threads` threads hashing: all of it that needs nothing of the step's own index.
  // REQUIRES: the next step's table has more than kScanRows rows.
  std::unique_ptr<NextStepFilter> start_filter(std::size_t s, const NextStepFilter::Shape& shape,
                                               std::size_t threads) const;
  // The filter of steps_[s] of `shape`, `started` or else one start_filter makes, with its index
  // of the step's table built, where `filtering` and the tables' sizes say it pays; else null.
  // REQUIRES: steps_[s] is indexed, and the next step's table has more than kScanRows rows.
  std::unique_ptr<NextStepFilter> make_filter(std::size_t s, const NextStepFilter::Shape& shape,
                                              std::unique_ptr<NextStepFilter> started,
                                              Filtering filtering, std::size_t threads) const;
  // Makes steps_[s] look its rows up through `filter`, with a plan of its own that names it.
  void attach_filter(std::size_t s, std::unique_ptr<NextStepFilter> filter);

  // Hashes the cells of a row of one side of `plan` in the shared columns into `hash`, or gives
  // false when the row disagrees with itself in the columns of one shared label and so
  // matches nothing.
  static bool hash_key(const Plan& plan, const std::string_view* cells, bool left_side,
                       std::uint64_t& hash);
  // True when `row`, of the given side, and the right row `right` hold the same cells in every
  // shared label.
  static bool same_key(const Plan& plan, const std::string_view* row, bool left_side,
                       const std::string_view* right);
  // True when the right row `right` agrees with itself in every shared label.
  static bool consistent_right(const Plan& plan, const std::string_view* right);

  // The first right row of `step` that matches the left row `left`, or kNoRow; walk.right then
  // holds its cells. When the step is indexed, `lookup` is the lookup of the left row's key.
  // With a filter, the first of those that the next step keeps.
  RowNumber first_match(Walk& walk, const Step& step, JoinIndex::Lookup lookup,
                        const std::string_view* left) const;
  // The same for the next right row after `row`.
  RowNumber next_match(Walk& walk, const Step& step, RowNumber row,
                       const std::string_view* left) const;
  // The next right row of those that the filter of `step` lists for the left row at hand.
  static RowNumber next_listed(Walk& walk, const Step& step, const Plan& plan);
  // The first matching right row of `step`, and the next after `row`, without a filter.
  RowNumber first_key_match(const Step& step, JoinIndex::Lookup lookup,
                            const std::string_view* left,
                            std::vector<std::string_view>& right) const;
  RowNumber next_key_match(const Step& step, RowNumber row, const std::string_view* left,
                           std::vector<std::string_view>& right) const;
  // The first matching right row at or after `row` when the rows are tried in turn.
  RowNumber scan_from(const Step& step, std::size_t row, const std::string_view* left,
                      std::vector<std::string_view>& right) const;

  // Sizes the groups and the cells of `walk` for this join.
  void set_up(Walk& walk) const;
  // The cells of a row of step `s`'s group: the first table's for step 0, else the joined
  // right table's.
  std::size_t group_width(std::size_t s) const;
  // Moves the first table's rows from `begin` to `end` through the steps of `walk`, whose
  // groups are empty, handing the result rows to `emit`; false once `emit` gave false.
  bool walk_rows(Walk& walk, std::size_t begin, std::size_t end, const Emit& emit) const;
  // Reads the first table's rows from `row` on, up to `end`, into the group of step 0 until it
  // is full, and gives the row after the last one read.
  std::size_t read_first_rows(Walk& walk, std::size_t row, std::size_t end) const;
  // Hashes the group of rows waiting for step `s` and asks the memory for what their lookups
  // will read.
  void prepare(Walk& walk, std::size_t s) const;
  // Joins the group of step `s` from where it stopped, handing each combined row to the next
  // step's group or, at the last step, to `emit`; stops early when the next step's group is
  // full (blocked) or `emit` asked to stop (stopped).
  Progress advance(Walk& walk, std::size_t s, const Emit& emit) const;
  // The same for the row of step `s` that its group has got to: drained once all its matches
  // are handed on.
  Progress join_row(Walk& walk, std::size_t s, const Emit& emit) const;

  const Table& first_;
  std::vector<Step> steps_;
  std::vector<Plan> plans_;
  std::vector<Table::Label> labels_;
  std::vector<std::unique_ptr<NextStepFilter>> filters_;
  // Unless every table has rows, nothing is indexed and no row comes out.
  bool all_have_rows_ = false;
};

}  // namespace tablejoin

#endif  // TABLEJOIN_JOIN_H_
