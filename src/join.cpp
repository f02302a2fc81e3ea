// Join: pairing the labels of each step of a chain, indexing the right tables, and the walk
// that streams the result rows through the steps.

#include "join.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "column_order.h"
#include "side_by_side.h"

namespace tablejoin {
namespace {

// Hashes a label for the maps from labels to columns.
struct LabelHash {
  std::size_t operator()(const Table::Label& label) const {
    return static_cast<std::size_t>(hash_bytes(label.second_word, hash_bytes(label.first_word, 0)));
  }
};

// The tasks of building a join's indexes that run at once, at most. Two gave chain4's build
// most of what eight did, 23 ms against 21 (one alone took 30), and raised its peak of memory
// by 0.2 MiB where eight raised it by 0.5.
constexpr std::size_t kMostSideBySide = 2;

// Rows move through the chain in groups of at most kGroupRows rows at each step, and all the
// steps' groups together hold at most about kWalkCells cells, however long the chain.
constexpr std::size_t kGroupRows = 64;
constexpr std::size_t kWalkCells = std::size_t{1} << 14;
// The first table's rows of this many cells or more are read two at a time. Narrower rows
// have too few cells for two walks side by side to make up for the second walk's tests.
constexpr std::size_t kPairedReadWidth = 8;

// A step's result column, before the result is sorted, names the column it copies by a
// source: column i of the left row is the source i, column j of the right row the source ~j,
// which is negative.
constexpr std::int32_t left_source(std::size_t i) { return static_cast<std::int32_t>(i); }
constexpr std::int32_t right_source(std::size_t j) { return ~static_cast<std::int32_t>(j); }
constexpr bool is_right_source(std::int32_t source) { return source < 0; }
// The column of its own row that `source` names.
constexpr std::uint32_t column_of(std::int32_t source) {
  return static_cast<std::uint32_t>(is_right_source(source) ? ~source : source);
}

// The first of `tables`, the left table of the chain's first step.
// REQUIRES: two tables or more.
const Table& first_of(const std::vector<const Table*>& tables) {
  assert(tables.size() >= 2);
  return *tables.front();
}

// A step is filtered by the next only when it pairs a left row with this many right rows or
// more on average, and the next step's table gives a left row this many times fewer.
constexpr double kFilterRowsPerKey = 8;
constexpr double kFilterGain = 3;

}  // namespace

// The rows on their way through the chain: for each step, the rows waiting for it (views of
// the cells of the tables' own rows, so they stay valid while the rows wait) and how far the
// step has got with them.
struct Join::Walk {
  // The group of rows waiting for one step. Small, since a chain may have a step for each of a
  // million small tables.
  struct Group {
    std::size_t begin = 0;    // the first cell of its rows in `cells`
    std::size_t width = 0;    // cells per row
    std::uint32_t count = 0;  // rows waiting
    std::uint32_t done = 0;   // rows joined to their last match
    // The right row that row `done` goes on with; kNoRow: from the start.
    RowNumber resume = kNoRow;

    // Empties the group: every row it held is joined, or the walk starts again.
    void clear() {
      count = 0;
      done = 0;
      resume = kNoRow;
    }
  };
  std::vector<Group> groups;
  // The rows that a group holds at most. The pending lookups of group s stand from
  // s * capacity on in `pending`.
  std::size_t capacity = 0;
  std::vector<std::string_view> cells;
  // The lookup that a waiting row will make in its step's index: made from the hash of the
  // row's cells in the step's shared columns, with the right row it likely finds. Not valid
  // when the row disagrees with itself in those columns, and so matches nothing.
  struct Pending {
    JoinIndex::Lookup lookup;
    RowNumber likely = kNoRow;
    bool valid = false;
  };
  std::vector<Pending> pending;
  std::vector<std::string_view> right;  // the cells of the right row at hand
  std::vector<std::string_view> out;    // the last step's result row
  // For each filtered step, the right rows that its filter lets through for the row at hand,
  // unless it gave up on that row.
  struct Cursor {
    std::vector<RowNumber> rows;
    std::size_t next = 0;  // in `rows`
    bool listed = false;
    NextStepFilter::Scratch scratch;
  };
  std::vector<Cursor> cursors;
};

Join::Join(const Table& left, const Table& right)
    : Join(std::vector<const Table*>{&left, &right}) {}

Join::Join(const std::vector<const Table*>& tables, Filtering filtering, std::size_t threads)
    : first_(first_of(tables)) {
  labels_ = first_.labels();
  steps_.reserve(tables.size() - 1);
  // The filters that the labels allow, by step; whether each pays, the indexes tell.
  std::vector<std::pair<std::size_t, NextStepFilter::Shape>> shapes;
  for (std::size_t i = 1; i < tables.size(); ++i) {
    if (filtering != Filtering::nowhere && i + 1 < tables.size() &&
        tables[i]->row_count() > kScanRows && tables[i + 1]->row_count() > kScanRows) {
      std::optional<NextStepFilter::Shape> shape =
          filter_shape(labels_, tables[i]->labels(), tables[i + 1]->labels());
      if (shape) shapes.emplace_back(i - 1, std::move(*shape));
    }
    add_step(labels_, *tables[i]);
  }
  all_have_rows_ = std::all_of(tables.begin(), tables.end(),
                               [](const Table* table) { return table->row_count() > 0; });
  if (all_have_rows_) build_indexes(std::move(shapes), filtering, threads);
}

// The indexes of a chain's steps do not depend on one another, and a filter only on its own
// step's index, which tells whether the filter pays, so they are built side by side
// (side_by_side.h), up to kMostSideBySide at once: two indexes, or a step's index and its
// filter, then take about as long as the longer, where one after the other they took the sum.
// The tasks stand in step order, each step's index just before its filter, whose choice waits
// for it. On one thread they run in that order, a filter before the indexes of the steps after
// it, so that the memory its building takes for a while comes before theirs.
void Join::build_indexes(std::vector<std::pair<std::size_t, NextStepFilter::Shape>> shapes,
                         Filtering filtering, std::size_t threads) {
  struct Task {
    std::size_t step = 0;
    // The shape of the step's filter, whose index the task before builds; none for the index.
    std::optional<NextStepFilter::Shape> shape;
    std::unique_ptr<NextStepFilter> filter;  // what a filter's task built, where it pays
  };
  std::vector<Task> tasks;
  auto shape = shapes.begin();
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    if (steps_[s].right->row_count() > kScanRows) tasks.push_back({s, std::nullopt, nullptr});
    if (shape != shapes.end() && shape->first == s) {  // a step with a shape is indexed
      tasks.push_back({s, std::move((shape++)->second), nullptr});
    }
  }
  // Each task hashes its rows on a share of the threads (HashesAhead).
  const std::size_t side_by_side =
      std::clamp<std::size_t>(tasks.size(), 1, std::min(threads, kMostSideBySide));
  const std::size_t hashing_threads = std::max<std::size_t>(threads / side_by_side, 1);
  run_side_by_side(tasks.size(), side_by_side, [&](std::size_t t, const WaitFor& wait_for) {
    Task& task = tasks[t];
    Step& step = steps_[task.step];
    if (!task.shape) {
      step.index = index_of(step, hashing_threads);
      return;
    }
    // Only the choice to keep the filter waits for the step's index, so beside it the filter's
    // index of the next step's table is built meanwhile. On one thread the choice comes first,
    // and a filter that does not pay costs nothing.
    std::unique_ptr<NextStepFilter> started;
    if (side_by_side > 1) started = start_filter(task.step, *task.shape, hashing_threads);
    wait_for(t - 1);
    // None when building the index threw, which ends the whole build.
    if (step.index) {
      task.filter =
          make_filter(task.step, *task.shape, std::move(started), filtering, hashing_threads);
    }
  });
  for (Task& task : tasks) {
    if (task.filter) attach_filter(task.step, std::move(task.filter));
  }
}

std::optional<NextStepFilter::Shape> Join::filter_shape(
    const std::vector<Table::Label>& left_labels, const std::vector<Table::Label>& b_labels,
    const std::vector<Table::Label>& c_labels) {
  // Each label in one column of each side, so that its cell alone decides a pairing.
  using Columns = std::unordered_map<Table::Label, std::uint32_t, LabelHash>;
  const auto columns_of = [](const std::vector<Table::Label>& labels) -> std::optional<Columns> {
    Columns columns;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (!columns.emplace(labels[i], static_cast<std::uint32_t>(i)).second) return std::nullopt;
    }
    return columns;
  };
  const std::optional<Columns> left = columns_of(left_labels);
  const std::optional<Columns> b = columns_of(b_labels);
  if (!left || !b || !columns_of(c_labels)) return std::nullopt;
  NextStepFilter::Shape shape;
  for (std::size_t j = 0; j < b_labels.size(); ++j) {
    const auto found = left->find(b_labels[j]);
    if (found != left->end()) {
      shape.left_b.push_back({found->second, static_cast<std::uint32_t>(j)});
    }
  }
  for (std::size_t j = 0; j < c_labels.size(); ++j) {
    const auto column = static_cast<std::uint32_t>(j);
    if (const auto found = left->find(c_labels[j]); found != left->end()) {
      shape.left_c.push_back({found->second, column});
    } else if (const auto in_b = b->find(c_labels[j]); in_b != b->end()) {
      shape.c_b.push_back({column, in_b->second});
    }
  }
  if (shape.left_c.empty() || shape.c_b.empty()) return std::nullopt;
  return shape;
}

std::unique_ptr<NextStepFilter> Join::start_filter(std::size_t s,
                                                   const NextStepFilter::Shape& shape,
                                                   std::size_t threads) const {
  assert(steps_[s + 1].right->row_count() > kScanRows);
  return std::make_unique<NextStepFilter>(*steps_[s].right, *steps_[s + 1].right, shape, threads);
}

std::unique_ptr<NextStepFilter> Join::make_filter(std::size_t s, const NextStepFilter::Shape& shape,
                                                  std::unique_ptr<NextStepFilter> started,
                                                  Filtering filtering, std::size_t threads) const {
  const Step& step = steps_[s];
  assert(step.index);
  const double b_rows_per_key =
      static_cast<double>(step.right->row_count()) /
      static_cast<double>(std::max<std::uint64_t>(step.index->key_count(), 1));
  if (filtering == Filtering::chosen && b_rows_per_key < kFilterRowsPerKey) return nullptr;
  std::unique_ptr<NextStepFilter> filter =
      started ? std::move(started) : start_filter(s, shape, threads);
  filter->index_b(filtering == Filtering::chosen ? b_rows_per_key / kFilterGain
                                                 : std::numeric_limits<double>::infinity(),
                  threads);
  if (!filter->usable()) return nullptr;
  return filter;
}

void Join::attach_filter(std::size_t s, std::unique_ptr<NextStepFilter> filter) {
  Step& step = steps_[s];
  Plan plan = plans_[step.plan];
  plan.filter = filters_.size();
  filters_.push_back(std::move(filter));
  plans_.push_back(std::move(plan));
  step.plan = plans_.size() - 1;
}

void Join::add_step(std::vector<Table::Label>& left_labels, const Table& right) {
  Plan plan;
  UnsortedLabels unsorted = pair_labels(std::move(left_labels), right.labels(), plan);
  left_labels = sort_labels(std::move(unsorted), plan);
  // A chain of tables alike, such as one table listed many times, needs a single plan.
  if (plans_.empty() || !(plans_.back() == plan)) plans_.push_back(std::move(plan));
  Step& step = steps_.emplace_back();
  step.right = &right;
  step.plan = plans_.size() - 1;
}

Join::UnsortedLabels Join::pair_labels(std::vector<Table::Label> left_labels,
                                       const std::vector<Table::Label>& right_labels, Plan& plan) {
  // Every left column with a label that the right table also has is paired under that label.
  std::unordered_map<Table::Label, std::size_t, LabelHash> shared_of;
  constexpr auto kNotShared = static_cast<std::size_t>(-1);
  for (const Table::Label& label : right_labels) shared_of.emplace(label, kNotShared);
  for (std::size_t i = 0; i < left_labels.size(); ++i) {
    const auto found = shared_of.find(left_labels[i]);
    if (found == shared_of.end()) continue;
    if (found->second == kNotShared) {
      found->second = plan.shared.size();
      plan.shared.emplace_back();
    }
    plan.shared[found->second].left_columns.push_back(i);
  }

  // The result holds every left column, then each right column of a label the left lacks.
  UnsortedLabels unsorted{std::move(left_labels), {}};
  unsorted.sources.reserve(unsorted.labels.size() + right_labels.size());
  for (std::size_t i = 0; i < unsorted.labels.size(); ++i) {
    unsorted.sources.push_back(left_source(i));
  }
  for (std::size_t j = 0; j < right_labels.size(); ++j) {
    const std::size_t shared = shared_of.at(right_labels[j]);
    if (shared != kNotShared) {
      plan.shared[shared].right_columns.push_back(j);
    } else {
      unsorted.labels.push_back(right_labels[j]);
      unsorted.sources.push_back(right_source(j));
    }
  }

  for (const SharedLabel& shared : plan.shared) {
    plan.right_key_width = std::max(plan.right_key_width, shared.right_columns.back() + 1);
  }
  plan.right_width = right_labels.size();
  return unsorted;
}

std::vector<Table::Label> Join::sort_labels(UnsortedLabels unsorted, Plan& plan) {
  const ColumnOrder order = order_columns(unsorted.labels);
  std::vector<Table::Label> sorted;
  sorted.reserve(unsorted.labels.size());
  plan.width = unsorted.labels.size();
  for (const std::int32_t from : order.permutation) {
    const auto to = static_cast<std::uint32_t>(sorted.size());
    sorted.push_back(std::move(unsorted.labels[from]));
    const std::int32_t source = unsorted.sources[from];
    (is_right_source(source) ? plan.from_right : plan.from_left).push_back({to, column_of(source)});
  }
  return sorted;
}

std::unique_ptr<JoinIndex> Join::index_of(const Step& step, std::size_t threads) const {
  const Table& right = *step.right;
  const Plan& plan = plans_[step.plan];
  const auto hash_rows = [&](RowNumber begin, RowNumber end, HashesAhead::Hash* hashes) {
    std::vector<std::string_view> cells;
    right.read_rows_width(
        begin, end, plan.right_key_width, cells, [&](const std::vector<std::string_view>& row) {
          std::uint64_t hash = 0;
          *hashes++ =
              hash_key(plan, row.data(), false, hash) ? HashesAhead::Hash(hash) : std::nullopt;
        });
  };
  // The rows placed come one after another, and the first rows of their keys mostly near them.
  std::vector<std::string_view> cells;
  std::vector<std::string_view> other;
  std::size_t part = 0;
  std::size_t other_part = 0;
  const auto same = [&](RowNumber row, RowNumber first) {
    // Where the key's columns lead the row, as they mostly do, rows of one key have the same
    // leading bytes, and one comparison settles it.
    if (right.leading_bytes(row, plan.right_key_width, part) ==
        right.leading_bytes(first, plan.right_key_width, other_part)) {
      return true;
    }
    right.read_row_width(row, plan.right_key_width, cells, part);
    right.read_row_width(first, plan.right_key_width, other, other_part);
    return same_key(plan, cells.data(), false, other.data());
  };
  return std::make_unique<JoinIndex>(right.row_count(), hash_rows, same, threads);
}

Join::Scratch::Scratch() = default;
Join::Scratch::~Scratch() = default;

bool Join::for_each_row(std::size_t begin, std::size_t end, const Emit& emit) const {
  Scratch scratch;
  return for_each_row(begin, end, scratch, emit);
}

std::size_t Join::group_width(std::size_t s) const {
  return s == 0 ? first_.labels().size() : plans_[steps_[s - 1].plan].width;
}

std::size_t Join::group_rows() const {
  // Each step's group holds as many rows as the cells of all the groups allow, within bounds.
  std::size_t total_width = 0;
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    total_width += std::max<std::size_t>(group_width(s), 1);
  }
  return std::clamp<std::size_t>(kWalkCells / total_width, 1, kGroupRows);
}

void Join::set_up(Walk& walk) const {
  walk.groups.resize(steps_.size());
  for (std::size_t s = 0; s < steps_.size(); ++s) walk.groups[s].width = group_width(s);
  walk.capacity = group_rows();
  std::size_t cells = 0;
  for (Walk::Group& group : walk.groups) {
    group.begin = cells;
    cells += walk.capacity * group.width;
  }
  walk.cells.resize(cells);
  walk.pending.resize(steps_.size() * walk.capacity);
  walk.out.resize(labels_.size());
  walk.cursors.resize(filters_.size());
}

bool Join::for_each_row(std::size_t begin, std::size_t end, Scratch& scratch,
                        const Emit& emit) const {
  assert(begin <= end && end <= first_rows());
  if (!all_have_rows_ || begin == end) return true;
  if (!scratch.walk_) {
    scratch.walk_ = std::make_unique<Walk>();
    set_up(*scratch.walk_);
  }
  Walk& walk = *scratch.walk_;
  for (Walk::Group& group : walk.groups) group.clear();  // what a walk that was stopped left
  return walk_rows(walk, begin, end, emit);
}

// How the walk goes from step to step. Each step has a group of rows waiting for it, and works
// on it until one of three things happens:
//
//   stopped: `emit` asked to stop, and so does the walk.
//   blocked: the next step's group is full. The next step goes first, so that the rows it was
//            handed are joined before any that come later: depth first, which keeps the
//            result rows in the order of joining one table after another. The blocked step
//            goes on where it stopped once that group is drained.
//   drained: every waiting row is joined to its last match. The step before may then hand on
//            more rows, and goes next.
//
// `finished` counts the leading steps that are done for good: their groups are empty and no
// more rows will come to them, since all the steps before them are done too. Step 0 is done
// once the first table's rows from `begin` to `end` are all read into its group and drained.
// When a step drains and every step before it is done, it is done as well, and the walk moves
// on to the next; once the last is done, the walk is over. So `s` never goes below
// `finished`, and it goes back only to a step that may still receive rows.
bool Join::walk_rows(Walk& walk, std::size_t begin, std::size_t end, const Emit& emit) const {
  std::size_t next_first_row = begin;
  std::size_t finished = 0;
  std::size_t s = 0;
  for (;;) {
    const Progress progress = advance(walk, s, emit);
    if (progress == Progress::stopped) return false;
    if (progress == Progress::blocked) {
      prepare(walk, ++s);
      continue;
    }
    walk.groups[s].clear();
    if (s > finished) {
      --s;
      continue;
    }
    if (s == 0 && next_first_row < end) {
      next_first_row = read_first_rows(walk, next_first_row, end);
      prepare(walk, 0);
      continue;
    }
    if (++finished == steps_.size()) return true;
    prepare(walk, ++s);
  }
}

std::size_t Join::read_first_rows(Walk& walk, std::size_t row, std::size_t end) const {
  Walk::Group& group = walk.groups[0];
  if (group.width >= kPairedReadWidth) {
    for (; group.count + 2 <= walk.capacity && row + 2 <= end; row += 2, group.count += 2) {
      first_.read_two_rows_width(row, group.width,
                                 walk.cells.data() + group.begin + group.count * group.width);
    }
  }
  for (; group.count < walk.capacity && row < end; ++row, ++group.count) {
    first_.read_row_width(row, group.width,
                          walk.cells.data() + group.begin + group.count * group.width);
  }
  return row;
}

void Join::prepare(Walk& walk, std::size_t s) const {
  const Walk::Group& group = walk.groups[s];
  const Step& step = steps_[s];
  const Plan& plan = plans_[step.plan];
  Walk::Pending* const pending = walk.pending.data() + s * walk.capacity;
  for (std::size_t i = 0; i < group.count; ++i) {
    std::uint64_t hash = 0;
    pending[i].valid =
        hash_key(plan, walk.cells.data() + group.begin + i * group.width, true, hash);
    if (pending[i].valid && step.index) {
      pending[i].lookup = step.index->lookup_of(hash);
      if (plan.filter == kNoFilter) step.index->prefetch_home(pending[i].lookup);
    }
  }
  // A filtered step reads its own index only for a row that its filter gives up on: the
  // memory is asked for what the filter reads instead.
  if (plan.filter != kNoFilter) {
    for (std::size_t i = 0; i < group.count; ++i) {
      filters_[plan.filter]->prefetch(walk.cells.data() + group.begin + i * group.width);
    }
    return;
  }
  if (!step.index) return;
  // Before a group is joined, two more passes over it ask the memory for where the right rows
  // that its lookups will likely meet start, and for those rows. The misses of a whole group
  // then overlap instead of stalling one lookup after the other.
  for (std::size_t i = 0; i < group.count; ++i) {
    pending[i].likely = pending[i].valid ? step.index->likely_row(pending[i].lookup) : kNoRow;
    if (pending[i].likely != kNoRow) step.right->prefetch_row_start(pending[i].likely);
  }
  for (std::size_t i = 0; i < group.count; ++i) {
    if (pending[i].likely != kNoRow) step.right->prefetch_row(pending[i].likely);
  }
}

Join::Progress Join::advance(Walk& walk, std::size_t s, const Emit& emit) const {
  Walk::Group& in = walk.groups[s];
  for (; in.done < in.count; ++in.done, in.resume = kNoRow) {
    const Progress progress = join_row(walk, s, emit);
    if (progress != Progress::drained) return progress;
  }
  return Progress::drained;
}

Join::Progress Join::join_row(Walk& walk, std::size_t s, const Emit& emit) const {
  Walk::Group& in = walk.groups[s];
  const Walk::Pending& pending = walk.pending[s * walk.capacity + in.done];
  if (!pending.valid) return Progress::drained;
  const Step& step = steps_[s];
  const Plan& plan = plans_[step.plan];
  const std::string_view* const left = walk.cells.data() + in.begin + in.done * in.width;
  Walk::Group* const next = s + 1 == steps_.size() ? nullptr : &walk.groups[s + 1];
  RowNumber r = in.resume;
  if (r == kNoRow) {
    r = first_match(walk, step, pending.lookup, left);
  } else {
    step.right->read_row_width(r, plan.right_width, walk.right);
  }
  for (; r != kNoRow; r = next_match(walk, step, r, left)) {
    std::string_view* const out = next == nullptr
                                      ? walk.out.data()
                                      : walk.cells.data() + next->begin + next->count * next->width;
    for (const Move move : plan.from_left) out[move.to] = left[move.from];
    for (const Move move : plan.from_right) out[move.to] = walk.right[move.from];
    if (next == nullptr) {
      if (!emit(walk.out)) return Progress::stopped;
    } else if (++next->count == walk.capacity) {
      in.resume = next_match(walk, step, r, left);
      if (in.resume == kNoRow) ++in.done;
      return Progress::blocked;
    }
  }
  return Progress::drained;
}

Join::RowNumber Join::first_match(Walk& walk, const Step& step, JoinIndex::Lookup lookup,
                                  const std::string_view* left) const {
  const Plan& plan = plans_[step.plan];
  if (plan.filter != kNoFilter) [[unlikely]] {
    Walk::Cursor& cursor = walk.cursors[plan.filter];
    cursor.listed = filters_[plan.filter]->rows_for(left, cursor.scratch, cursor.rows);
    cursor.next = 0;
    if (cursor.listed) return next_listed(walk, step, plan);
  }
  return first_key_match(step, lookup, left, walk.right);
}

// Inline: it runs once per result row.
inline Join::RowNumber Join::next_match(Walk& walk, const Step& step, RowNumber row,
                                        const std::string_view* left) const {
  const Plan& plan = plans_[step.plan];
  if (plan.filter != kNoFilter && walk.cursors[plan.filter].listed) [[unlikely]] {
    return next_listed(walk, step, plan);
  }
  return next_key_match(step, row, left, walk.right);
}

Join::RowNumber Join::next_listed(Walk& walk, const Step& step, const Plan& plan) {
  Walk::Cursor& cursor = walk.cursors[plan.filter];
  if (cursor.next == cursor.rows.size()) return kNoRow;
  const RowNumber next = cursor.rows[cursor.next++];
  step.right->read_row_width(next, plan.right_width, walk.right);
  return next;
}

Join::RowNumber Join::first_key_match(const Step& step, JoinIndex::Lookup lookup,
                                      const std::string_view* left,
                                      std::vector<std::string_view>& right) const {
  if (!step.index) return scan_from(step, 0, left, right);
  // On a match, `right` already holds the cells of the key's first row.
  const Plan& plan = plans_[step.plan];
  return step.index->first_row(lookup, [&](RowNumber row) {
    step.right->read_row_width(row, plan.right_width, right);
    return same_key(plan, left, true, right.data());
  });
}

inline Join::RowNumber Join::next_key_match(const Step& step, RowNumber row,
                                            const std::string_view* left,
                                            std::vector<std::string_view>& right) const {
  if (!step.index) return scan_from(step, std::size_t{row} + 1, left, right);
  const RowNumber next = step.index->next_row(row);
  if (next != kNoRow) step.right->read_row_width(next, plans_[step.plan].right_width, right);
  return next;
}

Join::RowNumber Join::scan_from(const Step& step, std::size_t row, const std::string_view* left,
                                std::vector<std::string_view>& right) const {
  const Plan& plan = plans_[step.plan];
  for (; row < step.right->row_count(); ++row) {
    step.right->read_row_width(row, plan.right_width, right);
    if (consistent_right(plan, right.data()) && same_key(plan, left, true, right.data())) {
      return static_cast<RowNumber>(row);
    }
  }
  return kNoRow;
}

bool Join::hash_key(const Plan& plan, const std::string_view* cells, bool left_side,
                    std::uint64_t& hash) {
  KeyHash key;
  for (const SharedLabel& shared : plan.shared) {
    const std::vector<std::size_t>& columns =
        left_side ? shared.left_columns : shared.right_columns;
    const std::string_view value = cells[columns.front()];
    // From the second column on: a comparison of a cell with itself still costs a memcmp.
    for (std::size_t k = 1; k < columns.size(); ++k) {
      if (cells[columns[k]] != value) return false;
    }
    key.add(value);
  }
  hash = key.value();
  return true;
}

bool Join::same_key(const Plan& plan, const std::string_view* row, bool left_side,
                    const std::string_view* right) {
  return std::all_of(plan.shared.begin(), plan.shared.end(), [&](const SharedLabel& shared) {
    const std::size_t column = (left_side ? shared.left_columns : shared.right_columns).front();
    return row[column] == right[shared.right_columns.front()];
  });
}

bool Join::consistent_right(const Plan& plan, const std::string_view* right) {
  return std::all_of(plan.shared.begin(), plan.shared.end(), [&](const SharedLabel& shared) {
    const std::string_view value = right[shared.right_columns.front()];
    // From the second column on, as in hash_key().
    return std::all_of(shared.right_columns.begin() + 1, shared.right_columns.end(),
                       [&](std::size_t column) { return right[column] == value; });
  });
}

}  // namespace tablejoin
