#include "run.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <istream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "join.h"
#include "line_channel.h"
#include "line_reader.h"
#include "line_sink.h"
#include "table.h"
#include "table_writer.h"

namespace tablejoin {
namespace {

// The tables of the join line's distinct names, ordered by name, so that a header line finds its
// table by binary search; a block of any other name is not stored. A listed name that no block
// defines keeps its empty table. The tables never move, so a pointer to one stays valid.
class Registry {
 public:
  // Makes an empty table for each distinct name of `names` and gives the place of each name's
  // table, in the order of `names`. Called once.
  std::vector<std::uint32_t> list(const FieldList& names) {
    std::vector<std::string> sorted;
    for (const std::string& name : names) {
      if (definable(name)) sorted.push_back(name);
    }
    std::ranges::sort(sorted);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    by_name_.reserve(sorted.size());
    // A header line without "(" is all name, so this is the table of that name without labels.
    for (const std::string& name : sorted) by_name_.emplace_back(name);
    std::vector<std::uint32_t> places;
    places.reserve(names.size());
    for (const std::string& name : names) {
      places.push_back(definable(name)
                           ? static_cast<std::uint32_t>(lower_bound(name) - by_name_.begin())
                           : kUndefined);
    }
    return places;
  }

  // The table of the listed name `name`, or null when the join line does not list it.
  Table* find(std::string_view name) {
    const auto found = lower_bound(name);
    return found != by_name_.end() && found->get_name() == name ? &*found : nullptr;
  }

  // The table at a place that list() gave.
  const Table& at(std::uint32_t place) const {
    return place == kUndefined ? undefined_ : by_name_[place];
  }

 private:
  static constexpr auto kUndefined = std::numeric_limits<std::uint32_t>::max();

  // A header's name is what stands before its first "(", so a name with one is never defined.
  static bool definable(std::string_view name) { return name.find('(') == std::string_view::npos; }

  std::vector<Table>::iterator lower_bound(std::string_view name) {
    return std::ranges::lower_bound(by_name_, name, {}, [](const Table& table) -> std::string_view {
      return table.get_name();
    });
  }

  std::vector<Table> by_name_;
  Table undefined_;  // the table of every listed name that no block can define
};

// What the lines after the join line make: the listed tables.
struct LineHandler {
  bool in_block = false;
  Table* current = nullptr;         // the table of the open block, or null when it is not listed
  const Table* previous = nullptr;  // the listed table whose header came last before it
  // The places in `tables` of the listed tables, in the join line's order.
  std::vector<std::uint32_t> join_list;
  Registry tables;

  // Acts on one line after the join line, given without its line end.
  void handle(std::string_view line) {
    if (line.empty()) {
      end_block();
    } else if (in_block) {
      if (current != nullptr) current->add_row(line, ",");
    } else {
      // A later block of the same name replaces the table, rows and all.
      current = tables.find(line.substr(0, line.find('(')));
      if (current != nullptr) {
        *current = Table(std::string(line));
        // Tables of one header, one after the other, hold their labels once.
        if (previous != nullptr) current->share_labels(*previous);
        previous = current;
      }
      in_block = true;
    }
  }

  // Ends the open block, if any: its table is complete.
  void end_block() {
    if (current != nullptr) current->release_spare();
    current = nullptr;
    in_block = false;
  }
};

// Writes the empty line and the join of the listed tables from left to right, streamed: each
// result row is written as it is found, so that neither the result nor any join before it has to
// fit in memory.
void write_result(TableWriter& writer, const std::vector<std::uint32_t>& join_list,
                  const Registry& tables) {
  writer.line("");
  if (!writer.ok()) return;
  if (join_list.size() == 1) {
    // A single table is written as read, under no name.
    writer.table("", tables.at(join_list.front()));
    return;
  }
  // The list of tables serves to build the join alone, and is gone before the rows come.
  const Join join = [&] {
    std::vector<const Table*> listed;
    listed.reserve(join_list.size());
    for (const std::uint32_t place : join_list) listed.push_back(&tables.at(place));
    return Join(listed);
  }();
  writer.header("result", join.labels());
  join.for_each_row([&](const std::vector<std::string_view>& cells) {
    writer.row(cells);
    return writer.ok();
  });
  writer.finish();
}

// The work of a run from the join line on, on whichever thread: reads the lines after it,
// handles them and hands their echo to `sink` a read at a time, then the result. Every line
// read goes to `sink`, also when handling one of them fails. `before_wait` is the reader's.
RunStatus echo_and_join(LineReader& reader, LineHandler& handler, LineSink& sink,
                        const std::function<bool()>& before_wait, std::size_t batch_bytes) {
  LineBatch batch;
  while (reader.read(batch, before_wait)) {
    try {
      batch.for_each_line(
          [&](std::string_view line) { handler.handle(line.substr(0, line.size() - 1)); });
    } catch (...) {
      sink.take(batch);
      throw;
    }
    if (!sink.take(batch)) return RunStatus::write_error;
  }
  if (reader.failed()) return RunStatus::read_error;
  handler.end_block();
  TableWriter writer(sink, batch_bytes);
  write_result(writer, handler.join_list, handler.tables);
  return writer.ok() ? RunStatus::ok : RunStatus::write_error;
}

// The second thread of a run (the README tells the design): from the join line on, it reads,
// handles and echoes the lines and composes the result, while the calling thread only writes.
// Destroying a pipeline before write() ends stops its thread and waits for it.
class Pipeline {
 public:
  // Starts the thread. With `read_ahead` its reading runs ahead of the writing; without, it
  // waits before a read that may wait until every line read so far is written. Throws
  // std::system_error when no thread can be started.
  Pipeline(LineReader& reader, LineHandler& handler, bool read_ahead)
      : thread_([this, &reader, &handler, read_ahead] { work(reader, handler, read_ahead); }) {}
  ~Pipeline() { lines_.cancel(); }

  // Writes to `out` the lines that the second thread sends until it ends, and gives how the run
  // ended. Rethrows the exception that stopped the thread, unless a write failed first.
  RunStatus write(LineWriter& out) {
    WriterSink sink(out);
    LineBatch batch;
    try {
      while (lines_.receive(batch)) {
        if (!sink.take(batch)) return stop(RunStatus::write_error);
      }
    } catch (...) {
      stop(RunStatus::write_error);
      throw;
    }
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return status_;
  }

 private:
  // The threads meet once a batch. Eight batches in flight let the writing fall half a
  // megabyte behind, so that the end of the input, where the second thread builds the joins'
  // indexes, finds the writing busy with the echo.
  static constexpr std::size_t kBatchBytes = std::size_t{1} << 16;
  static constexpr std::size_t kDepth = 8;

  void work(LineReader& reader, LineHandler& handler, bool read_ahead) {
    try {
      ChannelSink sink(lines_);
      const std::function<bool()> before_wait = [this, read_ahead] {
        return read_ahead || lines_.wait_drained();
      };
      status_ = echo_and_join(reader, handler, sink, before_wait, kBatchBytes);
    } catch (...) {
      failure_ = std::current_exception();  // read by write() once the thread has ended
    }
    lines_.close();
  }

  RunStatus stop(RunStatus status) {
    lines_.cancel();
    thread_.join();
    return status;
  }

  LineChannel lines_{kDepth};
  RunStatus status_ = RunStatus::ok;
  std::exception_ptr failure_;
  std::jthread thread_;  // last: it starts once everything it uses exists, and ends first
};

// Reads one line into `line`, without its line end. False at a read error.
bool read_line(std::istream& in, std::string& line) {
  line.clear();
  try {
    std::getline(in, line);
  } catch (const std::ios_base::failure&) {
    return false;  // only when the caller asked `in` to throw on errors
  }
  if (in.bad() || (in.fail() && !in.eof())) return false;
  if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Reads and echoes the lines up to the join line, one at a time, and takes the join line's list
// of names into `handler`. Gives ok at the join line or at the end of an input without one.
RunStatus read_preamble(std::istream& in, LineWriter& out, LineHandler& handler) {
  std::string line;
  while (!in.eof()) {
    if (!read_line(in, line)) return RunStatus::read_error;
    const bool join_line = line.starts_with("join");
    if (join_line) {
      // The names stand between the fifth byte and the last one, whatever those two are; a line
      // of five bytes or fewer ("join", "join(") names the one empty name.
      const std::string inner = line.size() > 5 ? line.substr(5, line.size() - 6) : std::string();
      handler.join_list = handler.tables.list(explode(inner, ","));
      line = "join(" + inner + ")";
    }
    line.push_back('\n');
    if (!out.write_line(line)) return RunStatus::write_error;
    if (join_line) break;
  }
  return RunStatus::ok;
}

}  // namespace

RunStatus run(std::istream& in, LineWriter& out, Threading threading) {
  LineHandler handler;
  const RunStatus status = read_preamble(in, out, handler);
  if (status != RunStatus::ok || handler.join_list.empty()) return status;
  LineReader reader(in);
  if (threading != Threading::single) {
    std::optional<Pipeline> pipeline;
    try {
      pipeline.emplace(reader, handler, threading == Threading::read_ahead);
    } catch (const std::system_error&) {
      // No thread to be had: the run goes on in this one.
    }
    if (pipeline) return pipeline->write(out);
  }
  WriterSink sink(out);
  return echo_and_join(
      reader, handler, sink, [] { return true; }, TableWriter::kDefaultBatchBytes);
}

}  // namespace tablejoin
